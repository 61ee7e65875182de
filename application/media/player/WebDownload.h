#pragma once
// Fetching a small file (a web page's subtitle file) over HTTP or HTTPS with libcurl, on the calling thread. Only
// the schemes http and https are fetched, redirects included; anything else answers none at once.
#include <cstddef>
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

}  // namespace tavren
