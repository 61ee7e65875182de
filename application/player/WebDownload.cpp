/*
 * Makes blocking libcurl requests on the calling thread, each with a fresh handle that is released
 * on every way out. A download lets libcurl follow the redirects and collects the body in memory
 * up to a limit. A question to a server takes the redirects one at a time instead, so that each
 * target can be examined before it is asked, and breaks off as soon as a body starts. Both first
 * refuse an address that is not http or https.
 */
#include "application/player/WebDownload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <memory>
#include <mutex>

namespace tavren {

namespace {

// curl_global_init has to be done before a handle is made, and call_once makes threads that arrive
// together wait until it is.
void globalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyHandle {
    CURL* handle = curl_easy_init();
    ~EasyHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};

struct Body {
    std::string data;
    size_t limit;
    bool overLimit = false;
};

// libcurl takes a return value other than the length it offered as a write error and ends the
// transfer. A body of exactly the limit still passes; the chunk that would exceed it is dropped
// whole.
size_t writeBody(char* bytes, size_t size, size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const size_t length = size * count;
    if (body->data.size() + length > body->limit) {
        body->overLimit = true;
        return 0;  // ends the transfer
    }
    body->data.append(bytes, length);
    return length;
}

size_t stopAtBody(char*, size_t, size_t, void*) {
    return 0;  // the first bytes of a body end the transfer: only the head is read
}

// A non-zero answer makes libcurl abort the transfer. Both the pointer and the function behind it
// may be empty, which means that nobody can cancel.
int cancelTransfer(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::function<bool()>*>(user);
    return cancelled && *cancelled && (*cancelled)() ? 1 : 0;
}

}  // namespace

bool isWebDownloadURL(const platform::URL& url) {
    std::string scheme = url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

std::optional<std::string> downloadWebData(const platform::URL& url, const WebDownloadLimits& limits) {
    if (!isWebDownloadURL(url)) return std::nullopt;
    globalInitOnce();
    EasyHandle easy;
    if (!easy.handle) return std::nullopt;
    Body body{{}, limits.maxBytes};
    const std::string address = url.absoluteString();
    CURL* h = easy.handle;
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    // Only web transfers, also after a redirect: a page cannot send the player to file://, ftp:// or anything else.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // curl_easy_setopt is variadic and reads a long here, so the product must be converted
    // explicitly: 60 seconds become 60000L.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(limits.timeoutSeconds * 1000));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connectTimeoutSeconds * 1000));
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Tavren");
    if (curl_easy_perform(h) != CURLE_OK || body.overLimit) return std::nullopt;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) return std::nullopt;
    return std::move(body.data);
}

std::optional<platform::URL> webRedirectOffTheWeb(const platform::URL& url, const WebDownloadLimits& limits,
                                                  const std::function<bool()>& cancelled) {
    return askWebServer(url, limits, cancelled).offTheWeb;
}

// Returns early wherever the chain ends or fails, keeping what was learned so far: otherServer can
// be set even though a later hop gave no answer.
WebAnswer askWebServer(const platform::URL& url, const WebDownloadLimits& limits, const std::function<bool()>& cancelled) {
    WebAnswer answer;
    if (!isWebDownloadURL(url)) return answer;
    globalInitOnce();
    platform::URL current = url;
    std::set<std::string> asked;
    // Hop 0 is the address itself, so a limit of 5 allows six requests: the first one and five
    // redirect targets.
    for (long hop = 0; hop <= limits.maxRedirects; ++hop) {
        if (cancelled && cancelled()) return answer;
        EasyHandle easy;
        if (!easy.handle) return answer;
        CURL* h = easy.handle;
        const std::string address = current.absoluteString();
        // An address that is already in the set closes a circle: with A to B to A, the third round
        // finds A and stops without asking it again.
        if (!asked.insert(address).second) {
            answer.isRedirectLoop = true;
            return answer;
        }
        curl_easy_setopt(h, CURLOPT_URL, address.c_str());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(limits.timeoutSeconds * 1000));
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(limits.connectTimeoutSeconds * 1000));
        // Asks for the first byte alone. A server that ignores the range and sends everything is
        // cut off by stopAtBody.
        curl_easy_setopt(h, CURLOPT_RANGE, "0-0");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, stopAtBody);
        curl_easy_setopt(h, CURLOPT_USERAGENT, "Tavren");
        // libcurl calls the progress function only when NOPROGRESS is off, so without this line a
        // cancellation would go unnoticed during the transfer.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, cancelTransfer);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &cancelled);
        const CURLcode result = curl_easy_perform(h);
        // A body that began ends the transfer on purpose: the head was read whole.
        if (result != CURLE_OK && result != CURLE_WRITE_ERROR) return answer;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300) {
            char* type = nullptr;
            curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
            std::string lower = type ? type : "";
            for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            answer.isWebPage = lower.rfind("text/html", 0) == 0 || lower.rfind("application/xhtml+xml", 0) == 0;
            return answer;
        }
        if (status < 300 || status >= 400) return answer;
        char* target = nullptr;
        // With following switched off, libcurl reports here the absolute address it would have
        // gone to. The string belongs to the handle, so it is turned into a URL before this round
        // ends and the handle is cleaned up.
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target);
        if (!target) return answer;
        auto next = platform::URL::make(target);
        if (!next) return answer;
        if (!isWebDownloadURL(*next)) {
            answer.offTheWeb = next;
            return answer;
        }
        // The comparison is with the address first asked, not with the previous hop, and the first
        // differing target is kept even if the chain later returns.
        if (!answer.otherServer && (next->host() != url.host() || next->port() != url.port())) answer.otherServer = next;
        current = *next;
    }
    // Still sent on after the last hop allowed.
    answer.isRedirectLoop = true;
    return answer;
}

}  // namespace tavren
