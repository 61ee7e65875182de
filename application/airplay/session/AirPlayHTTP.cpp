/*
 * Parses HTTP request heads and builds the answers for files on disk. A request goes through
 * parse(), its Range value through parseRange() with the file's length, and the resulting range
 * into response(), which opens the file and fills status, headers and body. Small bodies are
 * copied into memory, while larger ones travel as an open file that the sender reads in pieces;
 * headData() then gives the bytes that precede the body. Failures come back as an empty optional,
 * and the caller chooses the status to send.
 */
#include "application/airplay/session/AirPlayHTTP.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/URL.h"

namespace tavren {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b])) ++b;
    while (e > b && isSpace(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// Changes ASCII letters alone, independent of locale, so UTF-8 bytes pass through and the length
// stays the same. parseRange() relies on that when it tests the lowered copy but cuts the
// original.
std::string lowerHTTPText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Decodes each sequence to its code point, since well-formed bits are not enough. E2 82 AC gives
// 0x02, then 0x82, then 0x20AC and passes; C0 80 gives 0, which fits in one byte, so it is refused
// as overlong.
bool isValidUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c >> 5) == 0x6) { n = 1; cp = c & 0x1F; }
        else if ((c >> 4) == 0xE) { n = 2; cp = c & 0x0F; }
        else if ((c >> 3) == 0x1E) { n = 3; cp = c & 0x07; }
        else return false;
        // The last continuation byte sits at i + n, so a sequence cut off by the end of the text
        // is refused before it is read.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d >> 6) != 0x2) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses code points encoded longer than necessary, those past 0x10FFFF, and the
        // surrogates, which are not characters.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

// Yields at least one piece, an empty one for empty text, so callers may take element 0 unchecked.
// The separator must not be empty, or the search would never advance. The pieces are views and
// must not outlive the text.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// Digits with an optional leading "+", filling the whole piece, within 64 bits.
std::optional<int64_t> readNumber(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') return std::nullopt;
        // Tests before multiplying, as signed overflow is undefined. At 922337203685477580 a next
        // digit 7 still fits and gives INT64_MAX, while 8 is refused.
        if (value > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// A method is an HTTP token: letters, digits and "!#$%&'*+-.^_`|~", at least one.
bool isMethodToken(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// The comparison is case-sensitive; parse() has already raised the method to upper case, so "get"
// is served too.
bool AirPlayHTTPRequest::isServedMethod(std::string_view method) { return method == "GET" || method == "HEAD"; }

std::string_view airPlayHTTPReason(int64_t statusCode) {
    switch (statusCode) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    }
    return "Unknown";
}

// Sets neither body nor Content-Length; a caller that needs the length adds it to the headers
// before calling headData().
AirPlayHTTPResponse AirPlayHTTPResponse::status(int64_t code) {
    AirPlayHTTPResponse r;
    r.statusCode = code;
    r.reason = std::string(airPlayHTTPReason(code));
    if (code == 405) r.headers["Allow"] = std::string(AirPlayHTTPRequest::allowedMethods);
    return r;
}

std::string AirPlayHTTPResponse::headData() {
    // Replaces an earlier Connection value and stays in the response's headers, which is why this
    // method is not const.
    headers["Connection"] = "close";
    std::string head = "HTTP/1.1 " + std::to_string(statusCode) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

std::optional<AirPlayHTTPRequest> AirPlayHTTPRequestParser::parse(std::string_view head) {
    if (!isValidUTF8(head)) return std::nullopt;
    auto lines = split(head, "\r\n");
    auto words = split(lines[0], " ");
    // Needs a method and a target. The protocol version, the third word, is neither required nor
    // checked.
    if (words.size() < 2 || !isMethodToken(words[0])) return std::nullopt;
    AirPlayHTTPRequest request;
    request.method = upper(words[0]);
    std::string_view target = words[1];
    // The query is cut before decoding, so an encoded "%3F" remains part of the path instead of
    // starting a query.
    if (auto q = target.find('?'); q != std::string_view::npos) target = target.substr(0, q);
    // Decoding precedes the split at slashes, so "%2F" separates components as well and no
    // component can contain a slash. Where decoding yields nothing, the raw target is used.
    std::string path = platform::URL::percentDecode(target).value_or(std::string(target));
    std::vector<std::string> components;
    for (auto piece : split(path, "/"))
        if (!piece.empty()) components.emplace_back(piece);
    // "/abc/seg1.ts" gives token "abc" and filename "seg1.ts"; empty pieces from doubled slashes
    // were dropped. With one component, or more than two, filename stays unset although the token
    // is known.
    if (!components.empty()) request.token = components[0];
    if (components.size() == 2) request.filename = components[1];
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        auto colon = line.find(':');
        if (line.empty() || colon == std::string_view::npos) continue;
        // Names are stored in lower case, so lookups must use "range", not "Range". Splitting at
        // the first colon keeps later ones: "Host: localhost:8080" has the value "localhost:8080".
        // A repeated header replaces the earlier value.
        request.headers[lowerHTTPText(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return request;
}

// For a length of 1000, "bytes=200-" gives 200 to 999 and "bytes=900-5000" is clipped to 900 to
// 999. A list such as "bytes=0-1,5-6" splits into three pieces at the dashes and is refused.
std::optional<AirPlayHTTPByteRange> AirPlayHTTPRequestParser::parseRange(std::string_view value, int64_t length) {
    if (!lowerHTTPText(value).starts_with("bytes=")) return std::nullopt;
    auto pieces = split(value.substr(6), "-");
    if (pieces.size() != 2) return std::nullopt;
    if (!pieces[0].empty()) {
        auto first = readNumber(pieces[0]);
        // A start at or past the end cannot be satisfied; this also covers an empty file, where
        // even 0 is refused.
        if (!first || *first >= length) return std::nullopt;
        if (pieces[1].empty()) return AirPlayHTTPByteRange{*first, length - 1};
        auto last = readNumber(pieces[1]);
        if (!last || *last < *first) return std::nullopt;
        return AirPlayHTTPByteRange{*first, std::min(length - 1, *last)};
    }
    auto suffix = readNumber(pieces[1]);
    if (!suffix || *suffix <= 0) return std::nullopt;
    // An empty file has no last bytes to give.
    if (length <= 0) return std::nullopt;
    // A suffix counts from the end: "-200" of 1000 bytes starts at 800, and "-5000" is limited to
    // the whole file, starting at 0.
    int64_t first = length - std::min(length, *suffix);
    return AirPlayHTTPByteRange{first, std::max(first, length - 1)};
}

// Expects a range with last not before first, since the buffer is sized from it up front. If the
// file ends early the result is shorter than asked; no bytes at all counts as failure.
std::optional<std::vector<uint8_t>> AirPlayHTTPResponder::readRange(const std::string& path,
                                                                    AirPlayHTTPByteRange range) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(range.length()));
    size_t got = 0;
    bool failed = false;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, range.first + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed || got == 0) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

// The body owns its descriptor, so the file stays open until the last response sharing this object
// is gone.
AirPlayHTTPFileBody::~AirPlayHTTPFileBody() {
    if (fd_ >= 0) ::close(fd_);
}

long AirPlayHTTPFileBody::read(int64_t position, uint8_t* into, size_t size) const {
    if (position >= length_) return 0;
    // Clipping to the body's own length keeps a ranged body from running on into the file bytes
    // after it. pread() leaves the file offset alone, so reads at different positions do not
    // disturb each other.
    size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size), length_ - position));
    for (;;) {
        ssize_t n = ::pread(fd_, into, size, static_cast<off_t>(offset_ + position));
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

int64_t AirPlayHTTPResponse::bodyLength() const {
    if (bodyFile) return bodyFile->length();
    return bodyData ? static_cast<int64_t>(bodyData->size()) : 0;
}

std::optional<AirPlayHTTPResponse> AirPlayHTTPResponder::response(const std::string& path,
                                                                  const AirPlayHTTPRequest& request,
                                                                  const std::string& contentType,
                                                                  std::optional<AirPlayHTTPByteRange> range) {
    // Files are only read: every other method is refused before the file is touched.
    if (!AirPlayHTTPRequest::isServedMethod(request.method)) return AirPlayHTTPResponse::status(405);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    // fstat() on the open descriptor describes the very file that will be read, even if the path
    // is replaced meanwhile. Directories and devices are turned away.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const int64_t size = static_cast<int64_t>(st.st_size);
    // The requested bytes, as far as the file has them.
    int64_t first = range ? range->first : 0;
    // With a 1000-byte file and range 900 to 1099 this is min(200, 100) = 100. It turns negative
    // when the range starts past the end.
    int64_t length = range ? std::min(range->length(), size - first) : size;
    // From here the object closes the descriptor on each return path, so the early exits below
    // need no close(). It is therefore made before the range is judged.
    auto file = std::make_shared<AirPlayHTTPFileBody>(fd, first, std::max<int64_t>(length, 0));
    bool head = request.method == "HEAD";
    AirPlayHTTPResponse response;
    if (range && length <= 0) return std::nullopt;  // nothing of the range exists
    // An empty file skips the probe, as it has no first byte to read, and goes out as a 200 with
    // an empty body.
    if (length > 0 && (head || length > inMemoryBodyLimit)) {
        uint8_t probe;
        if (file->read(0, &probe, 1) != 1) return std::nullopt;  // unreadable now: an error, not a broken body later
        if (!head) response.bodyFile = file;
    } else if (!head) {
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        size_t got = 0;
        while (got < bytes.size()) {
            long n = file->read(static_cast<int64_t>(got), bytes.data() + got, bytes.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // A whole-file answer must be complete, whereas a range may come up short if the file
        // shrank after fstat(), as long as something was read.
        if (range ? got == 0 : got != bytes.size()) return std::nullopt;
        bytes.resize(got);
        response.bodyData = std::move(bytes);
    }
    if (!range) {
        response.statusCode = 200;
        response.reason = "OK";
    } else {
        response.statusCode = 206;
        response.reason = "Partial Content";
        response.headers["Content-Range"] = "bytes " + std::to_string(range->first) + "-" +
                                            std::to_string(range->last) + "/" + std::to_string(size);
    }
    response.headers["Accept-Ranges"] = "bytes";
    response.headers["Content-Type"] = contentType;
    // HEAD has no body to measure, so its length comes from the range or the file size; otherwise
    // the length follows the body actually held.
    int64_t contentLength = head ? (range ? range->length() : size) : response.bodyLength();
    response.headers["Content-Length"] = std::to_string(contentLength);
    return response;
}

}  // namespace tavren
