#include "server-framework/ServerURL.h"

#include <curl/curl.h>

#include <mutex>

namespace farshore::detail {

std::string ServerAddress::text() const {
    std::string authority = host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
    std::string out = scheme + "://" + authority;
    if (port) out += ":" + std::to_string(*port);
    if (!path.empty() && path != "/") out += path;
    return out;
}

std::optional<ServerAddress> parseServerAddress(const std::string& text) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    std::optional<ServerAddress> result;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char *scheme = nullptr, *host = nullptr, *port = nullptr, *path = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
            ServerAddress address;
            address.scheme = scheme;
            address.host = host;
            if (curl_url_get(url, CURLUPART_PORT, &port, 0) == CURLUE_OK && port) address.port = std::stoll(port);
            if (curl_url_get(url, CURLUPART_PATH, &path, 0) == CURLUE_OK && path) address.path = path;
            if (address.path.empty()) address.path = "/";
            result = address;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
        curl_free(path);
    }
    curl_url_cleanup(url);
    return result;
}

}  // namespace farshore::detail
