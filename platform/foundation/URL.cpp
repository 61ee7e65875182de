#include "platform/foundation/URL.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

// The components of a resolved URL, percent-encoded as written.
struct URL::Parts {
    std::string relative;  // the text the URL was made from
    std::string absolute;  // the resolved text
    std::shared_ptr<const URL> base;

    std::optional<std::string> scheme;  // as written
    std::optional<std::string> authority;
    std::optional<std::string> user, password, host, port;
    std::string path;
    std::optional<std::string> query, fragment;
};

namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(unsigned char c) { return std::string_view("!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos; }
bool isHex(unsigned char c) { return std::isxdigit(c) != 0; }
int hexValue(unsigned char c) { return std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10); }

// Characters allowed anywhere in URL text (each part is checked more closely below).
bool isURLCharacter(unsigned char c) {
    return isUnreserved(c) || isSubDelim(c) || std::string_view(":/?#[]@%").find(static_cast<char>(c)) != std::string_view::npos;
}

bool validPercents(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) || !isHex(static_cast<unsigned char>(s[i + 2])))
            return false;
        i += 2;
    }
    return true;
}

// Checks a part against its allowed characters (besides unreserved, sub-delims and valid %XX).
bool validPart(std::string_view s, std::string_view extra) {
    for (unsigned char c : s)
        if (!isUnreserved(c) && !isSubDelim(c) && c != '%' && extra.find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    return validPercents(s);
}

std::optional<std::string> decodeBytes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            if (i + 2 >= s.size() || !isHex(static_cast<unsigned char>(s[i + 1])) || !isHex(static_cast<unsigned char>(s[i + 2])))
                return std::nullopt;
            out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(s[i + 1])) * 16 +
                                            hexValue(static_cast<unsigned char>(s[i + 2]))));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

bool isValidURLUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        if (n == 2 && c < 0xC2) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string lowerURLPart(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// RFC 3986 5.2.4.
std::string removeDotSegments(std::string_view input) {
    std::string in(input);
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.erase(0, 3);
        } else if (in.starts_with("./")) {
            in.erase(0, 2);
        } else if (in.starts_with("/./")) {
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in.clear();
        } else {
            size_t start = in[0] == '/' ? 1 : 0;
            size_t next = in.find('/', start);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return out;
}

// Splits URL text into its parts; nothing when it is not valid URL text.
std::optional<URL::Parts> parse(std::string_view text) {
    for (unsigned char c : text)
        if (!isURLCharacter(c)) return std::nullopt;
    URL::Parts p;
    p.relative = std::string(text);
    std::string_view rest = text;
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view fragment = rest.substr(hash + 1);
        if (!validPart(fragment, ":@/?")) return std::nullopt;
        p.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        std::string_view query = rest.substr(q + 1);
        if (!validPart(query, ":@/?[]")) return std::nullopt;  // brackets are common in queries and harmless
        p.query = std::string(query);
        rest = rest.substr(0, q);
    }
    // Scheme: letters first, up to the first ':' before any '/'.
    if (auto colon = rest.find(':'); colon != std::string_view::npos && colon > 0 && rest.substr(0, colon).find('/') == std::string_view::npos) {
        std::string_view scheme = rest.substr(0, colon);
        bool ok = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
        for (unsigned char c : scheme) ok = ok && (std::isalnum(c) || c == '+' || c == '-' || c == '.');
        if (ok) {
            p.scheme = std::string(scheme);
            rest = rest.substr(colon + 1);
        }
    }
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        size_t end = rest.find('/');
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        p.authority = std::string(authority);
        std::string_view hostPort = authority;
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userInfo = authority.substr(0, at);
            hostPort = authority.substr(at + 1);
            if (auto colon = userInfo.find(':'); colon != std::string_view::npos) {
                if (!validPart(userInfo.substr(0, colon), "") || !validPart(userInfo.substr(colon + 1), ":"))
                    return std::nullopt;
                p.user = std::string(userInfo.substr(0, colon));
                p.password = std::string(userInfo.substr(colon + 1));
            } else {
                if (!validPart(userInfo, "")) return std::nullopt;
                p.user = std::string(userInfo);
            }
        }
        std::string_view host = hostPort;
        if (hostPort.starts_with("[")) {
            auto close = hostPort.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = hostPort.substr(0, close + 1);
            std::string_view after = hostPort.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                p.port = std::string(after.substr(1));
            }
            if (!validPart(host.substr(1, host.size() - 2), ":")) return std::nullopt;
        } else {
            if (auto colon = hostPort.rfind(':'); colon != std::string_view::npos) {
                host = hostPort.substr(0, colon);
                p.port = std::string(hostPort.substr(colon + 1));
            }
            if (!validPart(host, "")) return std::nullopt;
        }
        if (p.port) {
            if (p.port->empty()) {
                p.port.reset();
            } else {
                if (p.port->size() > 5 || !std::all_of(p.port->begin(), p.port->end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
                    return std::nullopt;
                if (std::stoi(*p.port) > 65535) return std::nullopt;
            }
        }
        p.host = std::string(host);
    }
    if (!validPart(rest, ":@/")) return std::nullopt;
    p.path = std::string(rest);
    return p;
}

std::string compose(const URL::Parts& p) {
    std::string s;
    if (p.scheme) s += *p.scheme + ":";
    if (p.authority) s += "//" + *p.authority;
    s += p.path;
    if (p.query) s += "?" + *p.query;
    if (p.fragment) s += "#" + *p.fragment;
    return s;
}

// RFC 3986 5.2.2: the target of a reference against an absolute base.
URL::Parts resolve(const URL::Parts& ref, const URL::Parts& base) {
    URL::Parts t;
    if (ref.scheme) {
        t = ref;
        t.path = removeDotSegments(ref.path);
    } else {
        if (ref.authority) {
            t.authority = ref.authority;
            t.user = ref.user;
            t.password = ref.password;
            t.host = ref.host;
            t.port = ref.port;
            t.path = removeDotSegments(ref.path);
            t.query = ref.query;
        } else {
            if (ref.path.empty()) {
                t.path = base.path;
                t.query = ref.query ? ref.query : base.query;
            } else {
                if (ref.path.starts_with("/")) {
                    t.path = removeDotSegments(ref.path);
                } else {
                    std::string merged;
                    if (base.authority && base.path.empty()) {
                        merged = "/" + ref.path;
                    } else {
                        auto slash = base.path.rfind('/');
                        merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
                    }
                    t.path = removeDotSegments(merged);
                }
                t.query = ref.query;
            }
            t.authority = base.authority;
            t.user = base.user;
            t.password = base.password;
            t.host = base.host;
            t.port = base.port;
        }
        t.scheme = base.scheme;
    }
    t.fragment = ref.fragment;
    return t;
}

std::shared_ptr<const URL::Parts> finish(URL::Parts parts) {
    parts.absolute = parts.base ? compose(parts) : parts.relative;
    return std::make_shared<const URL::Parts>(std::move(parts));
}

}  // namespace

URL::URL() : parts_(std::make_shared<const Parts>()) {}
URL::URL(std::shared_ptr<const Parts> parts) : parts_(std::move(parts)) {}

std::optional<URL> URL::make(std::string_view text) {
    auto parts = parse(text);
    if (!parts) return std::nullopt;
    return URL(finish(std::move(*parts)));
}

std::optional<URL> URL::make(std::string_view text, const URL& base) {
    auto ref = parse(text);
    if (!ref) return std::nullopt;
    URL absoluteBase = base.absoluteURL();
    if (!absoluteBase.parts_->scheme) return make(text);  // no usable base
    Parts resolved = resolve(*ref, *absoluteBase.parts_);
    resolved.relative = std::string(text);
    resolved.base = std::make_shared<const URL>(base);
    return URL(finish(std::move(resolved)));
}

std::optional<URL> URL::makeEncodingInvalidCharacters(std::string_view text) {
    std::string encoded;
    bool seenHash = false;
    static const char* hex = "0123456789ABCDEF";
    // Brackets belong only to an IP-literal host, inside the authority.
    size_t authorityEnd = 0;
    if (auto slashes = text.find("://"); slashes != std::string_view::npos) {
        authorityEnd = text.find_first_of("/?#", slashes + 3);
        if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
    }
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool keep = isURLCharacter(c) && !((c == '[' || c == ']') && i >= authorityEnd);
        if (c == '%') keep = i + 2 < text.size() && isHex(static_cast<unsigned char>(text[i + 1])) && isHex(static_cast<unsigned char>(text[i + 2]));
        if (c == '#') {
            keep = !seenHash;
            seenHash = true;
        }
        if (keep) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 15]);
        }
    }
    return make(encoded);
}

URL URL::fileURL(const fs::path& path, std::optional<bool> isDirectory) {
    fs::path absolute = path;
    if (!absolute.is_absolute()) {
        std::error_code ec;
        absolute = fs::current_path(ec) / path;
    }
    std::string text = absolute.string();
    bool directory = isDirectory ? *isDirectory : fs::is_directory(absolute);
    if (directory && !text.ends_with('/')) text += '/';
    Parts p;
    p.scheme = "file";
    p.authority = "";
    p.host = "";
    p.path = percentEncode(text, kPathAllowed);
    p.relative = compose(p);
    return URL(finish(std::move(p)));
}

bool URL::isEmpty() const { return parts_->absolute.empty(); }
const std::string& URL::absoluteString() const { return parts_->absolute; }
const std::string& URL::relativeString() const { return parts_->relative; }
const URL* URL::baseURL() const { return parts_->base.get(); }

URL URL::absoluteURL() const {
    if (!parts_->base) return *this;
    Parts p = *parts_;
    p.base.reset();
    p.relative = p.absolute;
    return URL(std::make_shared<const Parts>(std::move(p)));
}

std::string URL::scheme() const { return parts_->scheme ? lowerURLPart(*parts_->scheme) : std::string(); }

std::optional<std::string> URL::percentEncodedHost() const {
    if (!parts_->host || parts_->host->empty()) return std::nullopt;
    return parts_->host;
}

std::optional<std::string> URL::host() const {
    auto encoded = percentEncodedHost();
    if (!encoded) return std::nullopt;
    std::string_view h = *encoded;
    if (h.starts_with("[") && h.ends_with("]")) h = h.substr(1, h.size() - 2);
    return decodeBytes(h);
}

std::optional<int> URL::port() const {
    if (!parts_->port) return std::nullopt;
    return std::stoi(*parts_->port);
}

std::optional<std::string> URL::percentEncodedUser() const { return parts_->user; }
std::optional<std::string> URL::percentEncodedPassword() const { return parts_->password; }
std::optional<std::string> URL::user() const { return parts_->user ? decodeBytes(*parts_->user) : std::nullopt; }
std::optional<std::string> URL::password() const { return parts_->password ? decodeBytes(*parts_->password) : std::nullopt; }

std::string URL::percentEncodedPath() const { return parts_->path; }

std::string URL::path() const {
    std::string decoded = decodeBytes(parts_->path).value_or(parts_->path);
    if (decoded.size() > 1 && decoded.back() == '/') decoded.pop_back();
    return decoded;
}

std::optional<std::string> URL::query() const { return parts_->query; }
std::optional<std::string> URL::fragment() const { return parts_->fragment; }
std::optional<std::string> URL::authority() const { return parts_->authority; }

bool URL::isFileURL() const { return scheme() == "file"; }
bool URL::hasDirectoryPath() const { return parts_->path.ends_with('/'); }

fs::path URL::filePath() const { return isFileURL() ? fs::path(path()) : fs::path(); }

std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> out;
    std::string p = path();
    if (p.empty()) return out;
    if (p[0] == '/') out.push_back("/");
    size_t i = 0;
    while (i < p.size()) {
        size_t next = p.find('/', i);
        if (next == std::string::npos) next = p.size();
        if (next > i) out.push_back(p.substr(i, next - i));
        i = next + 1;
    }
    return out;
}

std::string URL::lastPathComponent() const {
    std::string p = path();
    if (p == "/" || p.empty()) return p;
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string URL::pathExtension() const {
    std::string last = lastPathComponent();
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
    std::string ext = last.substr(dot + 1);
    if (ext.find(' ') != std::string::npos) return {};
    return ext;
}

namespace {
URL withPath(const URL& url, std::string encodedPath) {
    std::string text;
    URL absolute = url.absoluteURL();
    std::string s = absolute.absoluteString();
    // Rebuild: everything before the path, the new path, then query and fragment.
    std::string prefix;
    if (!absolute.scheme().empty()) {
        prefix = s.substr(0, s.find(':') + 1);
    }
    if (auto authority = absolute.authority()) prefix += "//" + *authority;
    text = prefix + encodedPath;
    if (auto q = absolute.query()) text += "?" + *q;
    if (auto f = absolute.fragment()) text += "#" + *f;
    auto made = URL::make(text);
    return made ? *made : url;
}
}  // namespace

URL URL::appendingPathComponent(std::string_view component, std::optional<bool> isDirectory) const {
    std::string path = parts_->base ? absoluteURL().percentEncodedPath() : parts_->path;
    std::string encoded = percentEncode(component, kPathAllowed);
    if (!path.ends_with('/') && !encoded.starts_with('/')) path += '/';
    if (path.ends_with('/') && encoded.starts_with('/')) encoded.erase(0, 1);
    path += encoded;
    bool directory = false;
    if (isDirectory) {
        directory = *isDirectory;
    } else if (isFileURL()) {
        directory = fs::is_directory(decodeBytes(path).value_or(path));
    }
    if (directory && !path.ends_with('/')) path += '/';
    if (!directory && isDirectory && path.size() > 1 && path.ends_with('/')) path.pop_back();
    return withPath(*this, path);
}

URL URL::appendingPathExtension(std::string_view extension) const {
    std::string path = absoluteURL().percentEncodedPath();
    bool directory = path.size() > 1 && path.ends_with('/');
    if (directory) path.pop_back();
    if (path.empty() || path == "/" || extension.empty()) return *this;
    path += "." + percentEncode(extension, kPathSegmentAllowed);
    if (directory) path += '/';
    return withPath(*this, path);
}

URL URL::deletingLastPathComponent() const {
    std::string path = absoluteURL().percentEncodedPath();
    if (path.empty() || path == "/") return *this;
    if (path.ends_with('/')) path.pop_back();
    auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    return withPath(*this, path);
}

URL URL::deletingPathExtension() const {
    std::string ext = pathExtension();
    if (ext.empty()) return *this;
    std::string path = absoluteURL().percentEncodedPath();
    bool directory = path.size() > 1 && path.ends_with('/');
    if (directory) path.pop_back();
    auto dot = path.rfind('.');
    path.erase(dot);
    if (directory) path += '/';
    return withPath(*this, path);
}

URL URL::standardized() const {
    std::string path = absoluteURL().percentEncodedPath();
    if (path.empty()) return absoluteURL();
    return withPath(*this, removeDotSegments(path));
}

URL URL::settingQuery(std::optional<std::string_view> query) const {
    URL absolute = absoluteURL();
    Parts p = *absolute.parts_;
    if (query && !validPart(*query, ":@/?[]")) return *this;
    p.query = query ? std::optional<std::string>(std::string(*query)) : std::nullopt;
    p.relative = compose(p);
    p.base.reset();
    return URL(finish(std::move(p)));
}

std::string URL::displayString() const {
    if (isFileURL()) return path();
    return percentDecode(absoluteString()).value_or(absoluteString());
}

std::string URL::percentEncode(std::string_view text, std::string_view allowed) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> URL::percentDecode(std::string_view text) {
    auto decoded = decodeBytes(text);
    if (!decoded || !isValidURLUtf8(*decoded)) return std::nullopt;
    return decoded;
}

}  // namespace platform
