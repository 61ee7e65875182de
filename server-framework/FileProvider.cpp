#include "server-framework/FileProvider.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "server-framework/transfer/AtomicFile.h"
#include "server-framework/transfer/CurlTransfer.h"
#include "server-framework/transfer/ListingLimits.h"
#include "server-framework/transfer/NetworkTimeouts.h"

namespace farshore {
namespace fs = std::filesystem;

namespace {

std::once_flag librariesOnce;
void setUpLibraries() {
    std::call_once(librariesOnce, [] {
        curl_global_init(CURL_GLOBAL_ALL);
        xmlInitParser();
    });
}

struct ParsedURL {
    std::string scheme;
    std::string host;
    std::string text;  // scheme://host[:port]/path without user information, query or fragment
};

// Parses an absolute URL with libcurl's URL parser; user information is dropped (credentials never ride in a URL).
std::optional<ParsedURL> parseURL(const std::string& text) {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    std::optional<ParsedURL> result;
    if (curl_url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        curl_url_set(url, CURLUPART_USER, nullptr, 0);
        curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(url, CURLUPART_OPTIONS, nullptr, 0);
        curl_url_set(url, CURLUPART_QUERY, nullptr, 0);
        curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
        char* scheme = nullptr;
        char* host = nullptr;
        char* full = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK && host && *host) {
            result = ParsedURL{scheme, host, full};
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(full);
    }
    curl_url_cleanup(url);
    return result;
}

std::optional<std::string> percentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
                return std::nullopt;
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string lastComponent(const std::string& path) {
    std::string p = withoutTrailingSlash(path);
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The path part of an href (an absolute path, or a full URL).
std::string hrefPath(const std::string& href) {
    auto scheme = href.find("://");
    if (scheme != std::string::npos && scheme < href.find('/')) {
        auto slash = href.find('/', scheme + 3);
        return slash == std::string::npos ? "/" : href.substr(slash);
    }
    return href;
}

bool isDAV(const xmlNode* node, const char* name) {
    return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0 && node->ns &&
           xmlStrcmp(node->ns->href, BAD_CAST "DAV:") == 0;
}

std::string textOf(const xmlNode* node) {
    std::string out;
    for (const xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
            out += reinterpret_cast<const char*>(c->content);
    auto first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of(" \t\r\n") - first + 1);
}

// An answer read into memory, up to a limit: a listing answer up to the listing size, anything sent with an error
// status up to the (smaller) error-page size. Past the limit the transfer is cut off.
struct BoundedBody {
    CURL* handle = nullptr;
    std::string text;
    bool overflow = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<BoundedBody*>(target);
    long status = 0;
    curl_easy_getinfo(body->handle, CURLINFO_RESPONSE_CODE, &status);
    size_t limit = status >= 200 && status < 300 ? ListingLimits::maxBodyBytes() : ListingLimits::maxErrorBodyBytes();
    size_t n = size * count;
    if (body->text.size() + n > limit) {
        body->text.append(data, limit - std::min(limit, body->text.size()));
        body->overflow = true;
        return 0;
    }
    body->text.append(data, n);
    return n;
}

const char* reasonPhrase(long status) {
    switch (status) {
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 409: return "Conflict";
        case 423: return "Locked";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 507: return "Insufficient Storage";
        default: return nullptr;
    }
}

ProviderError httpError(long status, const std::string& body) {
    ProviderError error;
    error.kind = ProviderError::Kind::http;
    error.code = status;
    if (!body.empty()) error.serverDescription = body;
    const char* reason = reasonPhrase(status);
    error.description = "The server answered " + std::to_string(status) + (reason ? std::string(" ") + reason : "");
    return error;
}

ProviderError otherError(std::string text) {
    ProviderError error;
    error.description = std::move(text);
    return error;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Parsing

std::optional<std::vector<ProviderFile>> parseMultistatus(const std::string& xml) {
    setUpLibraries();
    if (xml.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    // No network, no entity substitution, no DTD loading; warnings stay out of the program's output.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA);
    if (!doc) return std::nullopt;
    std::optional<std::vector<ProviderFile>> result;
    xmlNode* root = xmlDocGetRootElement(doc);
    // A multistatus answer has no business declaring entities: a document with a DTD is refused outright.
    if (!doc->intSubset && !doc->extSubset && isDAV(root, "multistatus")) {
        result.emplace();
        for (xmlNode* response = root->children; response; response = response->next) {
            if (!isDAV(response, "response")) continue;
            ProviderFile file;
            bool haveHref = false, haveProps = false;
            for (xmlNode* part = response->children; part; part = part->next) {
                if (isDAV(part, "href")) {
                    auto decoded = percentDecode(hrefPath(textOf(part)));
                    if (decoded) {
                        file.path = withoutTrailingSlash(*decoded);
                        file.name = lastComponent(file.path);
                        haveHref = true;
                    }
                } else if (isDAV(part, "propstat")) {
                    xmlNode* prop = nullptr;
                    std::string status;
                    for (xmlNode* p = part->children; p; p = p->next) {
                        if (isDAV(p, "prop")) prop = p;
                        if (isDAV(p, "status")) status = textOf(p);
                    }
                    if (!prop || status.find(" 200") == std::string::npos) continue;
                    haveProps = true;
                    for (xmlNode* p = prop->children; p; p = p->next) {
                        if (isDAV(p, "resourcetype")) {
                            bool collection = false;
                            for (xmlNode* t = p->children; t; t = t->next) collection = collection || isDAV(t, "collection");
                            file.type = collection ? ProviderFile::ResourceType::directory
                                                   : ProviderFile::ResourceType::regular;
                        } else if (isDAV(p, "getcontentlength")) {
                            std::string text = textOf(p);
                            if (!text.empty() && text.size() < 19 &&
                                text.find_first_not_of("0123456789") == std::string::npos)
                                file.size = std::stoll(text);
                        }
                    }
                }
            }
            if (haveHref && haveProps) {
                if (file.type == ProviderFile::ResourceType::other) file.type = ProviderFile::ResourceType::regular;
                result->push_back(std::move(file));
                // One more than a folder may hold (the folder itself comes first): enough to tell it is too many.
                if (result->size() > ListingLimits::maxEntries() + 1) break;
            }
        }
    }
    xmlFreeDoc(doc);
    return result;
}

std::optional<std::string> plainTextFromHTML(const std::string& html) {
    setUpLibraries();
    if (html.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    htmlDocPtr doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    std::string out;
    bool pendingSpace = false;
    auto isBlock = [](const xmlChar* name) {
        static const char* blocks[] = {"p", "div", "br", "h1", "h2", "h3", "h4", "h5", "h6", "li", "tr", "ul", "ol",
                                       "table", "pre", "blockquote", "hr", "dt", "dd", "section", "article", "header",
                                       "footer", "address", "center", "body"};
        for (const char* b : blocks)
            if (xmlStrcasecmp(name, BAD_CAST b) == 0) return true;
        return false;
    };
    auto newline = [&out, &pendingSpace] {
        pendingSpace = false;
        while (!out.empty() && out.back() == ' ') out.pop_back();
        if (!out.empty() && out.back() != '\n') out.push_back('\n');
    };
    // Iterative walk: what is not shown (head, scripts, styles) is skipped.
    std::vector<std::pair<xmlNode*, bool>> stack;  // node, and whether its children were visited
    for (xmlNode* n = doc->children; n; n = n->next) stack.push_back({n, false});
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        auto [node, closing] = stack.back();
        stack.pop_back();
        if (node->type == XML_ELEMENT_NODE) {
            if (closing) {
                if (isBlock(node->name)) newline();
                continue;
            }
            if (xmlStrcasecmp(node->name, BAD_CAST "head") == 0 || xmlStrcasecmp(node->name, BAD_CAST "script") == 0 ||
                xmlStrcasecmp(node->name, BAD_CAST "style") == 0 || xmlStrcasecmp(node->name, BAD_CAST "title") == 0)
                continue;
            if (isBlock(node->name)) newline();
            stack.push_back({node, true});
            std::vector<xmlNode*> children;
            for (xmlNode* c = node->children; c; c = c->next) children.push_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
        } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            for (const char* c = reinterpret_cast<const char*>(node->content); c && *c; ++c) {
                if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\r') {
                    pendingSpace = true;
                } else {
                    if (pendingSpace && !out.empty() && out.back() != '\n') out.push_back(' ');
                    pendingSpace = false;
                    out.push_back(*c);
                }
            }
        }
    }
    xmlFreeDoc(doc);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// ---------------------------------------------------------------------------------------------------------------
// FileProvider

void FileProvider::setCredential(std::optional<std::string> user, std::optional<std::string> password) {
    std::lock_guard<std::mutex> lock(mutex_);
    credential_ = Credential{std::move(user), std::move(password)};
}

FileProvider::Credential FileProvider::credential() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return credential_;
}

void FileProvider::setCallbackQueue(platform::DispatchQueuePtr queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    callbackQueue_ = std::move(queue);
}

void FileProvider::setOperationQueue(platform::DispatchQueuePtr queue) {
    std::lock_guard<std::mutex> lock(mutex_);
    operationQueue_ = std::move(queue);
}

void FileProvider::run(std::function<void()> operation) {
    platform::DispatchQueuePtr queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!operationQueue_) operationQueue_ = platform::DispatchQueue::makeSerial("com.tavren.fileprovider.operations");
        queue = operationQueue_;
    }
    queue->async(std::move(operation));
}

void FileProvider::deliver(std::function<void()> completion) {
    platform::DispatchQueuePtr queue;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue = callbackQueue_;
    }
    if (queue) queue->async(std::move(completion));
    else completion();
}

void FileProvider::attributesOfItem(const std::string& path, AttributesCompletion completion) {
    auto self = shared_from_this();
    run([self, path, completion = std::move(completion)] {
        auto result = self->attributes(path);
        self->deliver([completion, result] { completion(result.first, result.second); });
    });
}

void FileProvider::contentsOfDirectory(const std::string& path, ContentsCompletion completion) {
    auto self = shared_from_this();
    run([self, path, completion = std::move(completion)] {
        auto result = self->contents(path);
        self->deliver([completion, result] { completion(result.first, result.second); });
    });
}

void FileProvider::copyItem(const std::string& path, const fs::path& to, CopyCompletion completion) {
    auto self = shared_from_this();
    run([self, path, to, completion = std::move(completion)] {
        auto error = self->copy(path, to);
        self->deliver([completion, error] { completion(error); });
    });
}

void FileProvider::readData(const std::string& path, int64_t offset, int64_t size, ReadCompletion completion) {
    auto self = shared_from_this();
    run([self, path, offset, size, completion = std::move(completion)] {
        auto result = self->read(path, offset, size);
        self->deliver([completion, result] { completion(result.first, result.second); });
    });
}

std::pair<std::optional<std::vector<uint8_t>>, std::optional<ProviderError>> FileProvider::read(const std::string&,
                                                                                                int64_t, int64_t) {
    return {std::nullopt, otherError("This server's files are not read in ranges")};
}

// ---------------------------------------------------------------------------------------------------------------
// WebDAV

struct WebDAVFileProvider::Response {
    long status = 0;
    std::string body;
    std::optional<ProviderError> error;  // a transport failure (no HTTP answer), or an answer too large to take
    std::string redirect;                // where a redirecting answer points, made absolute
    std::string url;                     // what was asked for (after a redirect, where it led)
};

std::shared_ptr<WebDAVFileProvider> WebDAVFileProvider::make(const std::string& baseURL) {
    setUpLibraries();
    auto parsed = parseURL(baseURL);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return nullptr;
    return std::shared_ptr<WebDAVFileProvider>(new WebDAVFileProvider(parsed->text));
}

WebDAVFileProvider::WebDAVFileProvider(std::string baseURL) : FileProvider(std::move(baseURL)) {}

WebDAVFileProvider::~WebDAVFileProvider() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

std::string WebDAVFileProvider::urlFor(const std::string& path, bool isDirectory) const {
    std::string url = baseURL();
    while (!url.empty() && url.back() == '/') url.pop_back();
    std::string rest = path;
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    url += "/" + transfer::percentEncodePath(rest);
    if (isDirectory && url.back() != '/') url.push_back('/');
    return url;
}

namespace {
// The options every WebDAV request shares: credentials through libcurl's options, certificate checks left on,
// http(s) only, no redirects, and the time-outs.
void prepare(CURL* h, const std::string& url, const std::optional<std::string>& user,
             const std::optional<std::string>& password, char* errorBuffer) {
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    if (user) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user->c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password ? password->c_str() : "");
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    long ioSeconds = std::max(1L, std::lround(NetworkTimeouts::io()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::lround(NetworkTimeouts::connect() * 1000));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, ioSeconds);
}

ProviderError transportError(CURLcode code, const char* errorBuffer) {
    if (code == CURLE_OPERATION_TIMEDOUT) return otherError("The server did not answer in time");
    return otherError(errorBuffer && errorBuffer[0] ? errorBuffer : curl_easy_strerror(code));
}

// Scheme, host and port of two absolute URLs are the same (the port made explicit from the scheme's default).
bool sameOrigin(const std::string& a, const std::string& b) {
    auto origin = [](const std::string& text) -> std::optional<std::string> {
        CURLU* url = curl_url();
        if (!url) return std::nullopt;
        std::optional<std::string> out;
        if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
            char *scheme = nullptr, *host = nullptr, *port = nullptr;
            if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
                curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
                out = std::string(scheme) + "://" + host + ":" + port;
            curl_free(scheme);
            curl_free(host);
            curl_free(port);
        }
        curl_url_cleanup(url);
        return out;
    };
    auto left = origin(a), right = origin(b);
    return left && right && *left == *right;
}
}  // namespace

WebDAVFileProvider::Response WebDAVFileProvider::propfind(const std::string& url, int depth) {
    Response response;
    response.url = url;
    if (!handle_) handle_ = curl_easy_init();
    CURL* h = static_cast<CURL*>(handle_);
    if (!h) {
        response.error = otherError("failed to initialize curl");
        return response;
    }
    Credential c = credential();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    prepare(h, url, c.user, c.password, errorBuffer);
    static const char* body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:resourcetype/><D:getcontentlength/></D:prop></D:propfind>\n";
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, depth == 0 ? "Depth: 0" : "Depth: 1");
    headers = curl_slist_append(headers, "Content-Type: application/xml; charset=utf-8");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PROPFIND");
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
    BoundedBody answer;
    answer.handle = h;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    // A listing answer is due within the I/O time-out of the connection: a server that trickles it never holds the
    // client longer than that.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::lround((NetworkTimeouts::connect() + NetworkTimeouts::io()) * 1000));
    CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    if (answer.overflow && response.status >= 200 && response.status < 300) {
        response.error = otherError(ListingLimits::tooLarge());
    } else if (code == CURLE_OK || (answer.overflow && response.status != 0)) {
        // (An error page cut off at its limit still describes the error.)
        char* location = nullptr;
        if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) response.redirect = location;
    } else {
        response.error = transportError(code, errorBuffer);
    }
    response.body = std::move(answer.text);
    curl_easy_reset(h);  // nothing of this call stays referenced by the handle
    curl_slist_free_all(headers);
    return response;
}

WebDAVFileProvider::Response WebDAVFileProvider::propfindFollowingOneRedirect(const std::string& url, int depth) {
    Response response = propfind(url, depth);
    bool redirected = response.status == 301 || response.status == 302 || response.status == 307 || response.status == 308;
    if (response.error || !redirected || response.redirect.empty()) return response;
    // Servers answer a folder asked for without its closing "/" with a redirect to it. One redirect is followed, and
    // only to the same scheme, host and port: credentials never go to a place the user did not name.
    auto from = parseURL(url);
    auto to = parseURL(response.redirect);
    if (!from || !to || from->scheme != to->scheme || !sameOrigin(url, response.redirect)) return response;
    return propfind(to->text, depth);
}

std::pair<std::optional<ProviderFile>, std::optional<ProviderError>> WebDAVFileProvider::attributes(
    const std::string& path) {
    Response response = propfindFollowingOneRedirect(urlFor(path, path.empty() || path.back() == '/'), 0);
    if (response.error) return {std::nullopt, response.error};
    if (response.status != 207) return {std::nullopt, httpError(response.status, response.body)};
    auto items = parseMultistatus(response.body);
    if (!items || items->empty()) return {std::nullopt, otherError("The server's answer is not a WebDAV listing")};
    ProviderFile file = items->front();
    file.path = withoutTrailingSlash(path.empty() ? "/" : path);
    file.name = file.path == "/" ? "/" : lastComponent(file.path);
    return {file, std::nullopt};
}

std::pair<std::vector<ProviderFile>, std::optional<ProviderError>> WebDAVFileProvider::contents(const std::string& path) {
    std::string url = urlFor(path, true);
    Response response = propfindFollowingOneRedirect(url, 1);
    if (response.error) return {{}, response.error};
    if (response.status != 207) return {{}, httpError(response.status, response.body)};
    auto items = parseMultistatus(response.body);
    if (!items) return {{}, otherError("The server's answer is not a WebDAV listing")};
    if (items->size() > ListingLimits::maxEntries() + 1) return {{}, otherError(ListingLimits::tooManyEntries())};
    // The listed directory itself is among the answers; everything else is a child.
    std::string self = withoutTrailingSlash(percentDecode(hrefPath(response.url)).value_or(""));
    // Only the folder's own children are its contents: an answer naming a file elsewhere (another folder, a folder
    // below, a path that walks out with "..") lists nothing there. A name holding a control character (a NUL, a line
    // break) or one that is no name ("." or "..") is no file of the folder either.
    const std::string parent = self == "/" ? "" : self;
    auto isOwnChild = [&parent](const ProviderFile& item) {
        const std::string path = withoutTrailingSlash(item.path);
        if (item.name.empty() || item.name == "." || item.name == "..") return false;
        if (path.size() != parent.size() + 1 + item.name.size() || path.compare(0, parent.size(), parent) != 0 ||
            path[parent.size()] != '/')
            return false;
        return std::none_of(item.name.begin(), item.name.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    };
    std::vector<ProviderFile> children;
    for (auto& item : *items) {
        if (withoutTrailingSlash(item.path) == self || !isOwnChild(item)) continue;
        children.push_back(std::move(item));
    }
    return {children, std::nullopt};
}

std::optional<ProviderError> WebDAVFileProvider::copy(const std::string& path, const fs::path& to) {
    if (!handle_) handle_ = curl_easy_init();
    CURL* h = static_cast<CURL*>(handle_);
    if (!h) return otherError("failed to initialize curl");
    detail::AtomicFile output(to);
    if (!output.isOpen()) return otherError(output.error());
    Credential c = credential();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    prepare(h, urlFor(path, false), c.user, c.password, errorBuffer);
    // Only a successful answer's body goes into the file; an error page is kept to describe the failure.
    struct Sink {
        detail::AtomicFile& output;
        CURL* handle;
        WebDAVFileProvider* provider;
        std::string errorBody;
    } sink{output, h, this, {}};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* target) -> size_t {
        auto* s = static_cast<Sink*>(target);
        long status = 0;
        curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
        s->provider->noteProgress();
        if (status >= 200 && status < 300) return s->output.write(data, size * count) ? size * count : 0;
        // An error page is kept only to describe the failure, and only so much of it.
        size_t room = ListingLimits::maxErrorBodyBytes() - std::min(ListingLimits::maxErrorBodyBytes(), s->errorBody.size());
        s->errorBody.append(data, std::min(room, size * count));
        return room >= size * count ? size * count : 0;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    bool errorStatus = status != 0 && (status < 200 || status >= 300);
    std::optional<ProviderError> error;
    if (errorStatus && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) error = httpError(status, sink.errorBody);
    else if (code != CURLE_OK) error = transportError(code, errorBuffer);
    else if (errorStatus || status == 0) error = httpError(status, sink.errorBody);
    curl_easy_reset(h);
    if (!error && !output.commit()) error = otherError(output.error());
    return error;
}

std::pair<std::optional<std::vector<uint8_t>>, std::optional<ProviderError>> WebDAVFileProvider::read(
    const std::string& path, int64_t offset, int64_t size) {
    if (offset < 0 || size < 0) return {std::nullopt, otherError("invalid range")};
    if (size == 0) return {std::vector<uint8_t>{}, std::nullopt};
    int64_t last;
    if (__builtin_add_overflow(offset, size - 1, &last)) return {std::nullopt, otherError("invalid range")};
    if (!handle_) handle_ = curl_easy_init();
    CURL* h = static_cast<CURL*>(handle_);
    if (!h) return {std::nullopt, otherError("failed to initialize curl")};
    Credential c = credential();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    prepare(h, urlFor(path, false), c.user, c.password, errorBuffer);
    std::string range = std::to_string(offset) + "-" + std::to_string(last);
    curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    // Only the bytes asked for are kept: from a server that ignores the range (and sends the file from its start),
    // what comes before the offset is skipped and the transfer ends once the range is complete.
    struct Sink {
        CURL* handle;
        WebDAVFileProvider* provider;
        uint64_t offset;
        size_t want;
        bool started = false;
        uint64_t skip = 0;
        bool ok = false;
        bool complete = false;
        std::vector<uint8_t> bytes;
        std::string errorBody;
    } sink{h, this, static_cast<uint64_t>(offset), static_cast<size_t>(size), false, 0, false, false, {}, {}};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* target) -> size_t {
        auto* s = static_cast<Sink*>(target);
        size_t n = size * count;
        if (!s->started) {
            s->started = true;
            long status = 0;
            curl_easy_getinfo(s->handle, CURLINFO_RESPONSE_CODE, &status);
            s->ok = status == 200 || status == 206;
            s->skip = status == 200 ? s->offset : 0;
        }
        s->provider->noteProgress();
        if (!s->ok) {
            size_t room = ListingLimits::maxErrorBodyBytes() - std::min(ListingLimits::maxErrorBodyBytes(), s->errorBody.size());
            s->errorBody.append(data, std::min(room, n));
            return room >= n ? n : 0;
        }
        size_t at = 0;
        if (s->skip) {
            size_t skipped = static_cast<size_t>(std::min<uint64_t>(s->skip, n));
            s->skip -= skipped;
            at = skipped;
        }
        size_t take = std::min(n - at, s->want - s->bytes.size());
        s->bytes.insert(s->bytes.end(), data + at, data + at + take);
        if (s->bytes.size() == s->want) {
            s->complete = true;
            return at + take < n ? 0 : n;  // more than the range: cut off
        }
        return n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_reset(h);
    if (status == 416) return {std::vector<uint8_t>{}, std::nullopt};  // at or past the end
    if (status != 0 && status != 200 && status != 206) return {std::nullopt, httpError(status, sink.errorBody)};
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink.complete))
        return {std::nullopt, transportError(code, errorBuffer)};
    return {std::move(sink.bytes), std::nullopt};
}

// ---------------------------------------------------------------------------------------------------------------
// FTP

std::shared_ptr<FTPFileProvider> FTPFileProvider::make(const std::string& baseURL) {
    setUpLibraries();
    auto parsed = parseURL(baseURL);
    if (!parsed || (parsed->scheme != "ftp" && parsed->scheme != "ftps")) return nullptr;
    return std::shared_ptr<FTPFileProvider>(new FTPFileProvider(parsed->text));
}

std::pair<std::optional<ProviderFile>, std::optional<ProviderError>> FTPFileProvider::attributes(const std::string& path) {
    Credential c = credential();
    transfer::FTPClient ftp(baseURL(), c.user, c.password);
    ProviderFile file;
    file.path = withoutTrailingSlash(path.empty() ? "/" : path);
    file.name = file.path == "/" ? "/" : lastComponent(file.path);
    try {
        if (file.path != "/") {
            try {
                auto opened = ftp.openFile(file.path);
                file.type = ProviderFile::ResourceType::regular;
                file.size = opened->size();
                return {file, std::nullopt};
            } catch (const transfer::TransferError&) {
                // not a file: maybe a directory
            }
        }
        ftp.listLines(file.path);
        file.type = ProviderFile::ResourceType::directory;
        return {file, std::nullopt};
    } catch (const transfer::TransferError& e) {
        return {std::nullopt, otherError(e.localizedDescription())};
    }
}

std::pair<std::vector<ProviderFile>, std::optional<ProviderError>> FTPFileProvider::contents(const std::string& path) {
    Credential c = credential();
    transfer::FTPClient ftp(baseURL(), c.user, c.password);
    try {
        std::vector<ProviderFile> files;
        std::string base = withoutTrailingSlash(path.empty() ? "/" : path);
        for (const auto& entry : ftp.listEntries(base)) {
            if (entry.name == "." || entry.name == "..") continue;
            ProviderFile file;
            file.name = entry.name;
            file.path = (base == "/" ? "" : base) + "/" + entry.name;
            file.size = entry.size;
            file.type = entry.isDirectory ? ProviderFile::ResourceType::directory : ProviderFile::ResourceType::regular;
            files.push_back(std::move(file));
        }
        return {files, std::nullopt};
    } catch (const transfer::TransferError& e) {
        return {{}, otherError(e.localizedDescription())};
    }
}

std::optional<ProviderError> FTPFileProvider::copy(const std::string& path, const fs::path& to) {
    Credential c = credential();
    transfer::FTPClient ftp(baseURL(), c.user, c.password);
    try {
        ftp.download(path, to);
        return std::nullopt;
    } catch (const transfer::TransferError& e) {
        return otherError(e.localizedDescription());
    }
}

}  // namespace farshore
