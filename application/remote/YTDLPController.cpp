#include "application/remote/YTDLPController.h"

#include <unistd.h>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "application/foundation/SupportFolders.h"
#include "application/playlist/StableSort.h"
#include "application/remote/RemoteURL.h"
#include "application/remote/ToolProcess.h"
#include "platform/foundation/NumberText.h"

namespace tavren {

using platform::URL;

namespace {

using ToolJSON = nlohmann::json;
using FormatType = RemoteWebMediaFormat::Type;

std::optional<std::string> toolText(const ToolJSON& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> toolNumber(const ToolJSON& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

std::optional<int64_t> toolInteger(const ToolJSON& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<int64_t>();
}

// Only web addresses are ever fetched for a page: a format or subtitle of any other scheme is dropped.
bool isToolWebAddress(const URL& url) { return url.scheme() == "http" || url.scheme() == "https"; }

// A fresh random key (a UUID text) for a fragmented format's placeholder address.
std::string toolFragmentKey() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    const uint64_t high = generator(), low = generator();
    char text[40];
    platform::cSnprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012llx", unsigned(high >> 32), unsigned((high >> 16) & 0xffff),
                  unsigned(high & 0x0fff), unsigned(0x8000 | ((low >> 48) & 0x3fff)),
                  static_cast<unsigned long long>(low & 0xffffffffffffULL));
    return text;
}

std::optional<URL> toolManifestURL(const ToolJSON& object) {
    auto protocol = toolText(object, "protocol");
    auto manifest = toolText(object, "manifest_url");
    if (!protocol || !protocol->starts_with("m3u8") || !manifest) return std::nullopt;
    auto url = URL::makeEncodingInvalidCharacters(*manifest);
    if (!url || !isToolWebAddress(*url)) return std::nullopt;
    return url;
}

// A format object's web address and preference, as both tools give them; none for a format that is dropped (a
// preference below -9999, no address, or one of another scheme: rtmp, file...).
std::optional<std::pair<URL, int64_t>> toolAddressAndPreference(const ToolJSON& object) {
    int64_t preference = 0;
    if (auto p = toolInteger(object, "preference")) {
        if (*p < -9999) return std::nullopt;
        preference = *p;
    }
    auto address = toolText(object, "url");
    auto url = address ? URL::make(*address) : std::nullopt;
    if (!url || !isToolWebAddress(*url)) return std::nullopt;
    return std::make_pair(*url, preference);
}

std::optional<RemoteWebMediaFormat> toolFormatOf(const ToolJSON& object, const URL& pageURL) {
    auto base = toolAddressAndPreference(object);
    if (!base) return std::nullopt;
    const auto& [url, preference] = *base;
    RemoteWebMediaFormat format;
    format.resolvedURL = url;
    // Fragmented formats: the fragments laid end to end, read through a placeholder address of their own.
    if (auto protocol = toolText(object, "protocol"); protocol && protocol->find("segments") != std::string::npos) {
        auto baseText = toolText(object, "fragment_base_url");
        auto base = baseText ? URL::make(*baseText) : std::nullopt;
        auto list = object.find("fragments");
        if (base && isToolWebAddress(*base) && list != object.end() && list->is_array()) {
            std::vector<URL> fragments;
            for (const auto& fragment : *list) {
                if (!fragment.is_object()) continue;
                if (auto path = toolText(fragment, "path")) fragments.push_back(base->appendingPathComponent(*path));
            }
            format.fragments = fragments;
            auto placeholder = URL::make(std::string(RemoteFileDictionary::fragmentsScheme) + "://" + toolFragmentKey());
            if (!placeholder) return std::nullopt;
            format.resolvedURL = *placeholder;
        }
    }
    const auto vcodec = toolText(object, "vcodec");
    const auto acodec = toolText(object, "acodec");
    const char* codecKey = "vcodec";
    if (vcodec == "none") {
        if (acodec == "none") return std::nullopt;
        format.type = FormatType::audio;
        codecKey = "acodec";
    } else {
        auto width = toolInteger(object, "width");
        auto height = toolInteger(object, "height");
        if (width && height) format.size = platform::Size{double(*width), double(*height)};
        format.fps = toolNumber(object, "fps");
        format.type = acodec == "none" ? FormatType::videoNoAudio : FormatType::video;
    }
    auto codec = toolText(object, codecKey);
    if (!codec) codec = toolText(object, "format");
    format.codec = normalizedToolCodec(codec);
    format.quality = toolNumber(object, "quality");
    format.ext = toolText(object, "ext");
    if (format.ext == "gif") return std::nullopt;
    if (auto name = toolText(object, "format"); name && name->starts_with("hls") && hostIsInDomain(pageURL, lectureVideoSiteDomain))
        return std::nullopt;
    if (auto protocol = toolText(object, "protocol");
        protocol && protocol->starts_with("m3u8") && hostIsInDomain(pageURL, portalVideoServiceDomain))
        return std::nullopt;
    if (object.contains("format_note")) format.desc = toolText(object, "format_note");
    else format.desc = toolText(object, "format");
    format.point = preference;
    if (auto it = object.find("http_headers"); it != object.end() && it->is_object()) {
        std::map<std::string, std::string> headers;
        bool texts = true;
        for (auto h = it->begin(); h != it->end(); ++h) {
            if (!h.value().is_string()) texts = false;
            else headers[h.key()] = h.value().get<std::string>();
        }
        if (texts) format.headers = headers;
    }
    return format;
}

}  // namespace

bool hostIsInDomain(const URL& url, std::string_view domain) {
    auto host = url.host();
    if (!host || host->empty() || domain.empty()) return false;
    std::string name = *host;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (name.ends_with('.')) name.pop_back();  // a fully qualified "ted.com."
    return name == domain || (name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.');
}

// H.264 first: the codec this player decodes most cheaply. A codec's place is that of the first entry it begins with.
const std::vector<std::string>& toolCodecPreference() {
    static const std::vector<std::string> order = {"avc1", "h264", "av1", "av01", "vp9", "m4a", "aac", "mp3", "opus"};
    return order;
}

namespace {
size_t toolCodecPlace(const std::string& codec) {
    const auto& order = toolCodecPreference();
    for (size_t i = 0; i < order.size(); ++i)
        if (codec.starts_with(order[i])) return i;
    return order.size();
}


// The page's subtitles of both tools' JSON: web addresses with an extension, by language.
std::vector<RemoteMediaSubtitle> toolSubtitlesOf(const ToolJSON& root) {
    std::vector<RemoteMediaSubtitle> subtitles;
    if (auto it = root.find("subtitles"); it != root.end() && it->is_object())
        for (auto language = it->begin(); language != it->end(); ++language) {
            if (!language.value().is_array()) continue;
            for (const auto& entry : language.value()) {
                if (!entry.is_object()) continue;
                auto address = toolText(entry, "url");
                auto ext = toolText(entry, "ext");
                auto url = address ? URL::make(*address) : std::nullopt;
                if (url && ext && isToolWebAddress(*url)) subtitles.push_back({language.key(), *ext, *url});
            }
        }
    return subtitles;
}

// The size rule of both tools' order (a size first; then the greater height, then the greater width); none when it
// does not decide.
std::optional<bool> toolSizeOrder(const RemoteWebMediaFormat& a, const RemoteWebMediaFormat& b) {
    if (a.size && !b.size) return true;
    if (!a.size && b.size) return false;
    if (a.size && b.size) {
        if (a.size->height != b.size->height) return a.size->height > b.size->height;
        if (a.size->width != b.size->width) return a.size->width > b.size->width;
    }
    return std::nullopt;
}

// The codec rule of both tools' order: the lower place in the preference list; none when it does not decide.
std::optional<bool> toolCodecOrder(const RemoteWebMediaFormat& a, const RemoteWebMediaFormat& b) {
    if (!a.codec || !b.codec || *a.codec == *b.codec) return std::nullopt;
    const size_t pa = toolCodecPlace(*a.codec), pb = toolCodecPlace(*b.codec);
    if (pa == pb) return std::nullopt;
    return pa < pb;
}

std::string toolFormatKey(const RemoteWebMediaFormat& f) {
    if (!f.size) return f.desc.value_or("");
    char key[96];
    platform::cSnprintf(key, sizeof key, "%gx%g@%g", f.size->width, f.size->height, f.fps.value_or(0));
    return key;
}

std::vector<RemoteWebMediaFormat> toolThinnedFormats(const std::vector<RemoteWebMediaFormat>& sorted) {
    std::vector<RemoteWebMediaFormat> kept;
    std::set<std::string> withAudio;
    for (const auto& f : sorted) {
        if (!f.type || *f.type == FormatType::audio) {
            kept.push_back(f);
            continue;
        }
        const std::string key = toolFormatKey(f);
        if (key.empty()) continue;
        if (*f.type == FormatType::video) {
            withAudio.insert(key);
            kept.push_back(f);
        } else if (!withAudio.contains(key)) {
            kept.push_back(f);
        }
    }
    return kept;
}

void toolAssignAdditionalAudio(std::vector<RemoteWebMediaFormat>& formats) {
    const RemoteWebMediaFormat* chosen = nullptr;
    for (const auto& f : formats) {
        if (f.type != FormatType::audio) continue;
        if (!chosen) chosen = &f;
        if (f.quality == 3.0 || f.desc == "medium") {
            chosen = &f;
            break;
        }
    }
    if (!chosen) return;
    const auto audio = chosen->resolvedURL;
    for (auto& f : formats)
        if (f.type == FormatType::videoNoAudio) f.additionalAudioURL = audio;
}

}  // namespace

std::optional<std::string> normalizedToolCodec(const std::optional<std::string>& codec) {
    if (!codec) return std::nullopt;
    const auto end = codec->find_first_of(".,  _-/");
    std::string piece = codec->substr(0, end);
    std::transform(piece.begin(), piece.end(), piece.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (piece.starts_with("avc")) return "h264";
    if (piece.ends_with("av01")) return "av1";
    return piece;
}

bool toolFormatPrecedes(const RemoteWebMediaFormat& a, const RemoteWebMediaFormat& b) {
    if (auto size = toolSizeOrder(a, b)) return *size;
    if (a.fps && b.fps && *a.fps != *b.fps) return *a.fps > *b.fps;
    if (a.type && b.type && *a.type != *b.type) return int(*a.type) < int(*b.type);
    if (a.quality && b.quality && *a.quality != *b.quality) return *a.quality > *b.quality;
    if (a.ext && b.ext && *a.ext != *b.ext) return *a.ext == "mp4" || (*b.ext != "mp4" && *a.ext < *b.ext);
    if (auto codec = toolCodecOrder(a, b)) return *codec;
    return false;  // equal: the stable sort keeps the tool's own order
}

std::optional<RemoteWebMedia> remoteWebMediaFromToolJSON(std::string_view json, const URL& pageURL) {
    auto root = ToolJSON::parse(json, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return std::nullopt;
    RemoteWebMedia media;
    media.webURL = pageURL;
    media.title = toolText(root, "title");
    // Live when the tool says true or 1; anything else (also no value) is not live.
    media.isLive = false;
    if (auto it = root.find("is_live"); it != root.end())
        media.isLive = (it->is_boolean() && it->get<bool>()) || (it->is_number_integer() && it->get<int64_t>() == 1);

    media.subtitles = toolSubtitlesOf(root);

    // Each format travels with the manifest of its object, so that sorting and thinning keep them together.
    using Entry = std::pair<RemoteWebMediaFormat, std::optional<URL>>;
    std::vector<Entry> entries;
    std::optional<URL> firstManifest;
    if (auto it = root.find("formats"); it != root.end() && it->is_array()) {
        for (const auto& object : *it) {
            if (!object.is_object()) continue;
            auto format = toolFormatOf(object, pageURL);
            if (!format) continue;
            auto manifest = toolManifestURL(object);
            if (manifest && !firstManifest) firstManifest = manifest;
            entries.push_back({*format, manifest});
        }
        stableSort(entries, [](const Entry& a, const Entry& b) { return toolFormatPrecedes(a.first, b.first); });
        std::vector<RemoteWebMediaFormat> sorted;
        for (const auto& e : entries) sorted.push_back(e.first);
        // Thinning keeps formats in order: walk both lists to keep each kept format's manifest.
        auto thinned = toolThinnedFormats(sorted);
        std::vector<Entry> kept;
        size_t next = 0;
        for (const auto& f : thinned) {
            while (next < entries.size() && entries[next].first.resolvedURL != f.resolvedURL) ++next;
            if (next < entries.size()) kept.push_back(entries[next++]);
        }
        std::vector<RemoteWebMediaFormat> formats;
        for (const auto& e : kept) formats.push_back(e.first);
        toolAssignAdditionalAudio(formats);
        media.formats = formats;
        std::optional<URL> hls, firstCandidate;
        for (const auto& e : kept) {
            if (!e.second) continue;
            if (!firstCandidate) firstCandidate = e.second;
            if (e.first.type == FormatType::video) {
                hls = e.second;
                break;
            }
        }
        media.hlsURL = hls ? hls : firstCandidate ? firstCandidate : firstManifest;
    } else if (auto address = toolText(root, "url")) {
        auto url = URL::makeEncodingInvalidCharacters(*address);
        if (url && isToolWebAddress(*url)) {
            RemoteWebMediaFormat format;
            format.resolvedURL = *url;
            media.formats.push_back(format);
        }
        media.hlsURL = toolManifestURL(root);
    }
    if (media.formats.empty()) return std::nullopt;
    return media;
}

// --- Running the tool ---------------------------------------------------------------------------------------------

YTDLPController::YTDLPController(std::optional<std::filesystem::path> tool)
    : tool_(tool ? *tool : installedToolPath()),
      checksToolSize_(!tool),
      queue_(platform::DispatchQueue::makeSerial("com.tavren.Tavren.ytdlp")) {}

std::filesystem::path YTDLPController::toolFolder() { return applicationSupportURL("yt-dlp").filePath(); }

std::filesystem::path YTDLPController::installedToolPath() { return toolFolder() / "yt-dlp_macos"; }

bool YTDLPController::isValidTool(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    const auto size = std::filesystem::file_size(path, error);
    return !error && size > 1048576;
}

bool YTDLPController::canExtract(const URL& url) { return isToolWebAddress(url) && url.host() && !url.host()->empty(); }

std::vector<std::string> YTDLPController::argumentsFor(const URL& url, bool forcedFormat) {
    // The page address is one argument after "--": it can never be read as an option. The user's own tool settings
    // are ignored, and the tool prints the page's description instead of downloading anything.
    std::vector<std::string> arguments = {"--ignore-config", "--no-playlist", "--dump-single-json", "--cache-dir",
                                          toolFolder().string()};
    if (forcedFormat) arguments.push_back("-f0");
    if (url.host() && !url.host()->empty() && !hostIsInDomain(url, lectureVideoSiteDomain)) arguments.push_back("--all-subs");
    arguments.push_back("--");
    arguments.push_back(url.absoluteString());
    return arguments;
}

std::vector<std::string> YTDLPController::environment() { return {"LANG=C.UTF-8", "PATH=/usr/bin:/bin"}; }

namespace {
int64_t ytdlpSteadySeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count() + 1;
}
}  // namespace

std::filesystem::path YTDLPController::checkFilePath() { return installedToolPath().string() + ".check"; }

void YTDLPController::setInstallSettings(YTDLPInstallSettings settings) {
    std::lock_guard lock(settingsMutex_);
    settings_ = std::move(settings);
}

YTDLPInstallSettings YTDLPController::installSettings() const {
    {
        std::lock_guard lock(settingsMutex_);
        if (settings_) return *settings_;
    }
    return YTDLPInstallSettings::fromUserDefaults();
}

void YTDLPController::checkToolInBackground() {
    std::weak_ptr<YTDLPController> weak = weak_from_this();
    platform::DispatchQueue::global(platform::QoS::background)->async([weak] {
        auto self = weak.lock();
        if (!self || !self->checksToolSize_) return;
        std::error_code ignored;
        std::filesystem::remove(applicationSupportURL("yt-dlp_macos").filePath(), ignored);  // an older layout's tool
        std::filesystem::create_directories(toolFolder(), ignored);
        self->prepareTool(nullptr, false);
    });
}

bool YTDLPController::prepareTool(const OutcomeHandler& handler, bool forceUpdate) {
    std::lock_guard lock(prepareMutex_);
    // Every way out without a usable tool tells the handler, so that a waiting resolve always ends.
    auto fail = [&handler](const std::string& why) {
        if (handler)
            handler({Outcome::Kind::failed, std::nullopt, std::make_exception_ptr(std::runtime_error(why))});
        return false;
    };
    if (!checksToolSize_) {
        // A program a test names is used as it is.
        if (std::filesystem::is_regular_file(tool_)) return true;
        return fail("the extraction tool is missing");
    }
    const bool present = isValidTool(tool_);
    if (present && !forceUpdate && !YTDLPInstaller::needsUpdateCheck(checkFilePath())) return true;
    const auto settings = installSettings();
    if (settings.signingKey.empty()) {
        // Nothing can be checked, so nothing is fetched.
        if (present) return true;
        return fail("yt-dlp is not installed, and without a signing key none can be checked and installed");
    }
    if (handler) handler({Outcome::Kind::willUpdateBinary, std::nullopt, nullptr});
    std::string why;
    const bool installed = YTDLPInstaller::installVerified(settings, tool_, why);
    if (!installed) std::fprintf(stderr, "tavren: yt-dlp was not %s: %s\n", present ? "updated" : "installed", why.c_str());
    if (installed || present) {
        // A failed update keeps the tool in use; the next check is due in 48 h either way.
        YTDLPInstaller::touchCheckFile(checkFilePath());
        lastUpdate_ = ytdlpSteadySeconds();
        if (handler) handler({Outcome::Kind::didUpdateBinary, std::nullopt, nullptr});
        return true;
    }
    return fail("yt-dlp could not be installed: " + why);
}

std::optional<std::filesystem::path> YTDLPController::systemToolPath() {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::filesystem::path folder(std::string(rest.substr(0, colon)));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (!folder.is_absolute()) continue;  // never a tool of the current folder
        const auto candidate = folder / "yt-dlp";
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool YTDLPController::canReadPages() const {
    if (!checksToolSize_) return std::filesystem::is_regular_file(tool_);
    return isValidTool(tool_) || !installSettings().signingKey.empty() || systemToolPath().has_value();
}

std::optional<RemoteWebMedia> YTDLPController::extract(const URL& url, const OutcomeHandler& handler,
                                                       const std::optional<std::filesystem::path>& systemTool) {
    std::error_code ignored;
    std::filesystem::create_directories(toolFolder(), ignored);
    // The installed tool runs only as it was verified: checked again against the digest list and signature kept
    // beside it, before every run. A tool changed since (or never verified) does not run; the page plays as it is.
    auto verified = [&] {
        if (!checksToolSize_ || systemTool) return true;  // a program a test names, or the package manager's
        std::string why;
        if (YTDLPInstaller::verifyInstalled(installSettings(), tool_, why)) return true;
        std::fprintf(stderr, "tavren: yt-dlp was not run: %s\n", why.c_str());
        return false;
    };
    if (!verified()) return std::nullopt;
    auto run = [&](bool forced) {
        ToolProcessRequest request;
        request.program = systemTool ? *systemTool : tool_;
        request.arguments = argumentsFor(url, forced);
        request.environment = environment();
        request.workingFolder = toolFolder();
        request.timeoutSeconds = timeoutSeconds_;
        return runToolProcess(request);
    };
    auto result = run(false);
    if (!result.timedOut && result.standardError.find("ERROR: requested format not available") != std::string::npos) {
        result = run(true);
    } else if (!result.timedOut && result.standardError.find("yt-dlp -U") != std::string::npos) {
        // The tool asks to be updated: through the verified download, at most once in 600 s, never by itself.
        const int64_t last = lastUpdate_;
        if (!systemTool && (last == 0 || ytdlpSteadySeconds() - last > 600) && installSettings().signingKey.size() &&
            prepareTool(handler, true) && verified())
            result = run(false);
    }
    if (result.timedOut) {
        std::fprintf(stderr, "tavren: yt-dlp took longer than %g s on a page and was stopped\n", timeoutSeconds_.load());
        return std::nullopt;
    }
    return remoteWebMediaFromToolJSON(result.standardOutput, url);
}

bool YTDLPController::resolve(const URL& url, OutcomeHandler handler) {
    if (!canExtract(url)) return false;
    // Without a tool and without a way to install a checked one, the page plays as it is.
    std::error_code error;
    const bool usable = checksToolSize_ ? isValidTool(tool_) : std::filesystem::is_regular_file(tool_, error);
    std::optional<std::filesystem::path> systemTool;
    if (!usable && (!checksToolSize_ || installSettings().signingKey.empty())) {
        // No verified download: the desktop's own tool, when the package manager installed one.
        if (checksToolSize_) systemTool = systemToolPath();
        if (!systemTool) {
            static std::once_flag said;
            if (checksToolSize_)
                std::call_once(said, [] {
                    std::fprintf(stderr, "tavren: web pages play as they are: yt-dlp is not on the system's path, and "
                                         "without a signing key (\"%s\") none can be checked and installed\n",
                                 YTDLPInstallSettings::signingKeyKey);
                });
            return false;
        }
    }
    // One extraction at a time, each with its own address and handler; a page the tool cannot read plays as it is.
    std::weak_ptr<YTDLPController> weak = weak_from_this();
    queue_->async([weak, url, handler, systemTool] {
        auto self = weak.lock();
        if (self && !systemTool && !self->prepareTool(handler, false)) return;  // the handler heard why
        Outcome outcome{Outcome::Kind::completed, std::nullopt, nullptr};
        if (self) outcome.media = self->extract(url, handler, systemTool);
        if (!outcome.media) outcome.media = RemoteURLResolver::directPage(url);
        handler(outcome);
    });
    return true;
}

}  // namespace tavren
