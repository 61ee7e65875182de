#include "application/foundation/Localization.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NumberText.h"

#include <algorithm>
#include <cstdio>

namespace tavren {

std::string localized(const std::string& key, const std::string& table) {
    return platform::Bundle::main().localizedString(key, {}, table);
}

namespace {

// Numbers are written in the C locale's form (a point before the fraction), whatever locale the process has: the
// formats of the tables fix how a number reads.
std::string number(const char* spec, int64_t v) {
    char buffer[64];
    platform::cSnprintf(buffer, sizeof buffer, spec, static_cast<long long>(v));
    return buffer;
}

std::string real(int precision, char conversion, double v) {
    char spec[16];
    platform::cSnprintf(spec, sizeof spec, "%%.%d%c", precision, conversion);
    char buffer[512];
    platform::cSnprintf(buffer, sizeof buffer, spec, v);
    return buffer;
}

std::string asText(const FormatArgument& a) {
    if (auto s = std::get_if<std::string>(&a)) return *s;
    if (auto i = std::get_if<int64_t>(&a)) return number("%lld", *i);
    return real(6, 'g', std::get<double>(a));
}

}  // namespace

std::string formatText(std::string_view f, const std::vector<FormatArgument>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') {
            out += f[i];
            continue;
        }
        size_t start = i++;
        if (i < f.size() && f[i] == '%') {
            out += '%';
            continue;
        }
        // optional position "n$"
        size_t position = 0, j = i;
        while (j < f.size() && f[j] >= '0' && f[j] <= '9') position = position * 10 + size_t(f[j++] - '0');
        if (j < f.size() && f[j] == '$' && position > 0) i = j + 1; else position = 0;
        int precision = -1;
        if (i < f.size() && f[i] == '.') {
            precision = 0;
            ++i;
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') precision = std::min(100, precision * 10 + (f[i++] - '0'));
        }
        while (i < f.size() && (f[i] == 'l' || f[i] == 'q' || f[i] == 'z' || f[i] == 'h')) ++i;
        if (i >= f.size()) {
            out.append(f.substr(start));
            break;
        }
        char conversion = f[i];
        size_t index = position ? position - 1 : next;
        std::string_view written = f.substr(start, i - start + 1);
        if (index >= args.size() || std::string_view("@dDiuUxXfFgGeEs").find(conversion) == std::string_view::npos) {
            out.append(written);
            continue;
        }
        if (!position) ++next;
        const FormatArgument& a = args[index];
        switch (conversion) {
        case '@':
        case 's':
            out += asText(a);
            break;
        case 'd': case 'D': case 'i': case 'u': case 'U': case 'x': case 'X':
            if (auto n = std::get_if<int64_t>(&a))
                out += number(conversion == 'x' ? "%llx" : conversion == 'X' ? "%llX" : "%lld", *n);
            else if (auto d = std::get_if<double>(&a))
                out += real(0, 'f', *d);
            else
                out += asText(a);
            break;
        default:  // reals
            if (auto d = std::get_if<double>(&a))
                out += real(precision < 0 ? 6 : precision, conversion, *d);
            else if (auto n = std::get_if<int64_t>(&a))
                out += real(precision < 0 ? 6 : precision, conversion, double(*n));
            else
                out += asText(a);
        }
    }
    return out;
}

std::string localizedFormat(const std::string& key, const std::vector<FormatArgument>& arguments, const std::string& table) {
    return formatText(localized(key, table), arguments);
}

const std::array<const char*, 123>& localizationKeys() {
    static const std::array<const char*, 123> keys = {
        "URL > Text Encoding", "URL > Show in Finder", "URL > Remove File", "Media > Size", "Media > Duration",
        "Media > Streaming", "Media > Quality", "Media > Decoder", "Track > Mono", "Track > Stereo",
        "Track > pg Ch", "Track > Embedded", "Video > Keep Current Size", "Video > Renderer",
        "Video > HDR Tone Mapping", "System Default (fastest)", "Video > BT709", "RendererMode.automatic",
        "RendererMode.displayLink", "RendererMode.synchronizer", "Playlist > When media ended",
        "Playlist > When playlist ended", "Open URL", "OpenPanel > AppSandboxInfo", "OpenPanel > Choose folders.",
        "OpenPanel > Choose media files.", "OpenPanel > Choose external files.",
        "ControlPanel > Filters > Click button to add.", "AddName > Enter playlist name.",
        "AddName > Enter filter preset name.", "AddName > Enter equalizer preset name.", "ManageNames > Playlists",
        "ManageNames > Filter Presets", "ManageNames > Equalizer Presets", "Report > Error Occurred",
        "Report > Please_Send_Bug_Report", "Report > Bug Report", "Report > AirPlay Logs",
        "Alert > Thank you very much for your feedback.", "Alert > Screenshot folder is not specified.",
        "Menu > Video Decode", "Menu > Digital Audio Out", "Menu > Sort by Ascending Order",
        "Menu > Sort by Descending Order", "Menu > Including Path", "Menu > Show External Files",
        "Menu > Hide External Files", "Menu > Add Playlist Item(s)…", "Menu > Manage Playlists…", "Menu > Update %@",
        "Menu > Add Preset…", "Menu > Manage Presets…", "Menu > Presets", "Menu > Remove All", "Menu > Remove Selected",
        "Menu > Remove %@", "Menu > Show Font Panel", "Menu > Copy From Language", "Menu > Copy from Template",
        "Button > OK", "Button > Cancel", "Button > Close", "Button > Save", "Button > Add",
        "Button > Choose a folder to save screenshots…", "Button > Choose a file to attach…", "State > N/A",
        "State > Unknown", "State > On", "State > Off", "State > Auto", "State > None", "State > No title",
        "State > No track", "State > No content", "State > Loading…", "State > Autodetected", "State > Already Added",
        "State > Already Exist", "State > Failed", "State > Muted", "State > This video is playing on AirPlay",
        "State > Initializing playlist…", "State > Adding files to playlist…", "State > Media not found",
        "State > %ld items added", "State > No filtered item", "State > Fetching URL…", "State > Updating yt-dlp…",
        "State > Opening with %@…", "State > Loading embedded fonts…", "State > Loading embedded subtitles…",
        "State > Loading remote subtitles…", "State > Unarchiving…", "State > Changing video quality to %@…",
        "State > Select track", "State > Deselect track", "State > Video Size", "State > Filter Preset",
        "State > Add Filter", "State > Remove Filter", "State > Revert Filter", "State > Audio Sync",
        "State > Subtitle Sync", "State > Seek to", "State > Seek to Subtitle", "State > Seek to Chapter",
        "State > Seek to Bookmark", "State > Window will close after %d sec.", "State > Tavren will quit after %d sec.",
        "State > Sending bug report…", "Preview > Default Style", "Preview > Status Message",
        "Preview > Full Screen Time", "Default", "System Default", "Space", "UserDefaults.userLanguageIdentifiers",
        "Import > Message", "Import > Information", "Import > Import", "Import > Success", "Import > Failed",
    };
    return keys;
}

}  // namespace tavren
