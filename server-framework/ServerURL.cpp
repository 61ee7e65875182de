#include "server-framework/ServerURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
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

namespace {
std::string lowercaseURLText(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool isSchemeText(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
    });
}
}  // namespace

TypedAddress parseTypedAddress(const std::string& typed, const std::vector<std::string>& schemes,
                               std::optional<int64_t> port) {
    TypedAddress result;
    const char* space = " \t\r\n\v\f";
    auto first = typed.find_first_not_of(space);
    std::string text = first == std::string::npos ? std::string() : typed.substr(first, typed.find_last_not_of(space) - first + 1);
    auto unparsable = [&result, &text] {
        result.problem = TypedAddress::Problem::unparsable;
        result.error = text.empty() ? "No server address was given" : "\u201C" + text + "\u201D is not a server address";
        return result;
    };
    if (text.empty() || schemes.empty()) return unparsable();
    std::string scheme = schemes.front();
    auto separator = text.find("://");
    if (separator != std::string::npos) {
        std::string written = text.substr(0, separator);
        if (!isSchemeText(written)) return unparsable();
        scheme = lowercaseURLText(written);
        if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) {
            std::string allowed;
            for (const auto& s : schemes) allowed += (allowed.empty() ? "" : " or ") + s + "://";
            result.problem = TypedAddress::Problem::unsupportedScheme;
            result.error = "The address \u201C" + text + "\u201D asks for " + written +
                           ", which this server type does not speak (use " + allowed + " or just the host name)";
            return result;
        }
        text = text.substr(separator + 3);
    }
    // "ftp://ftps://host" is no address of a host named "ftps".
    if (text.find("://") != std::string::npos) return unparsable();
    // A host name is typed as it is: escapes ("%41") would make a host of whatever they decode to, control characters
    // included (only an IPv6 zone, inside brackets, is written with one).
    std::string authority = text.substr(0, text.find_first_of("/?#"));
    // With no host before the path, the URL parser would read the path's first segment as the host ("ftp:///x" is
    // taken for "ftp://x"), past the checks on what was typed as the host.
    if (authority.empty()) return unparsable();
    auto percent = authority.find('%');
    if (percent != std::string::npos && !(authority.front() == '[' && percent < authority.find(']')))
        return unparsable();
    auto address = parseServerAddress(scheme + "://" + text);
    // Once more from its own text: the parser decodes a host written with escapes ("%39" is "9") and a decoded host
    // may read differently again ("99" is the address 0.0.0.99). The address is what its text means.
    if (address) address = parseServerAddress(address->text());
    if (!address) return unparsable();
    for (unsigned char c : address->host)
        if (c <= 0x20 || c == 0x7F) return unparsable();
    address->scheme = scheme;
    if (port) address->port = port;
    result.address = address;
    return result;
}

}  // namespace farshore::detail
