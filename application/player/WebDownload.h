#pragma once
// Fetching a small file (a web page's subtitle file) over HTTP or HTTPS with libcurl, on the calling thread. Only
// the schemes http and https are fetched, redirects included; anything else answers none at once.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"

namespace tavren {

struct WebDownloadLimits {
    double timeoutSeconds = 60;                // the whole transfer
    double connectTimeoutSeconds = 15;
    size_t maxBytes = size_t(64) << 20;        // a subtitle file is far smaller
    long maxRedirects = 5;
};

// True for http and https URLs (scheme compared without case).
bool isWebDownloadURL(const platform::URL& url);

// The body of a successful response (status below 400), or none: another scheme, a transfer error, an error status,
// or a body over the size limit.
std::optional<std::string> downloadWebData(const platform::URL& url, const WebDownloadLimits& limits = {});

// Where the server of a web address sends the player when that is no longer the web: asks the server (and each web
// address it redirects to, up to the redirect limit) once, following nothing itself and reading no body, and returns
// the first redirect target whose scheme is neither http nor https. None when the chain stays on the web, ends without
// a redirect, fails, or `cancelled` answers true (asked while it waits).
std::optional<platform::URL> webRedirectOffTheWeb(const platform::URL& url, const WebDownloadLimits& limits = {},
                                                  const std::function<bool()>& cancelled = {});

// What the server of a web address answers at the end of its redirects on the web, asked as webRedirectOffTheWeb()
// asks: the target off the web, if the chain leads there; or whether the answer is a web page (a success whose content
// type is HTML), which is no film; or whether the redirects go round without end.
struct WebAnswer {
    std::optional<platform::URL> offTheWeb;
    bool isWebPage = false;
    // The redirects came back to an address already asked, or still went on after the redirect limit.
    bool isRedirectLoop = false;
    // The first redirect target on the web at another host or port than the address asked.
    std::optional<platform::URL> otherServer;
};
WebAnswer askWebServer(const platform::URL& url, const WebDownloadLimits& limits = {},
                       const std::function<bool()>& cancelled = {});

}  // namespace tavren
