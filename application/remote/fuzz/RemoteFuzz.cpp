// The remote-source parsers of outside input: yt-dlp's JSON description of a page (its mapping into formats and
// subtitles), and the resource specifier of an address of the player's own schemes. Whatever comes in, what comes out
// reaches web addresses only.
#include "application/remote/RemoteURL.h"
#include "application/remote/YTDLPController.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace tavren;

namespace {
void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}
#if defined(TAVREN_FUZZ_REMOTE_ytdlp_json)
bool isWeb(const platform::URL& url) { return url.scheme() == "http" || url.scheme() == "https"; }
#endif
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
#if defined(TAVREN_FUZZ_REMOTE_ytdlp_json)
    static const platform::URL page = *platform::URL::make("https://video.example/watch?v=1");
    if (auto media = remoteWebMediaFromToolJSON(text, page)) {
        require(!media->formats.empty(), "a record has a format");
        for (const auto& format : media->formats) {
            if (format.resolvedURL && format.resolvedURL->scheme() != RemoteFileDictionary::fragmentsScheme)
                require(isWeb(*format.resolvedURL), "formats are web addresses");
            if (format.fragments)
                for (const auto& fragment : *format.fragments) require(isWeb(fragment), "fragments are web addresses");
        }
        if (media->subtitles)
            for (const auto& subtitle : *media->subtitles) require(isWeb(subtitle.url), "subtitles are web addresses");
    }
#else
    if (auto resource = RemoteURLResource::parse(text))
        require(!resource->mediaURLs || resource->mediaURLs->size() == 1, "a specifier names one media address");
    if (auto urls = RemoteURLResource::mediaURLsFromJSON(text))
        require(urls->size() == 1, "an object gives one media address");
#endif
    return 0;
}
