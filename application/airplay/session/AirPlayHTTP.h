#pragma once
// The request and response values of the local AirPlay HTTP/1.1 server: one request head parsed into method, token,
// file name and headers; one file answered whole or as a single byte range; the wire form of a response head.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavren {

struct AirPlayHTTPRequest {
    // Files are only read: GET and HEAD are served, any other method is answered 405 with this "Allow" value.
    static constexpr std::string_view allowedMethods = "GET, HEAD";
    static bool isServedMethod(std::string_view method);

    std::string method;  // an HTTP token (a head whose method is not one does not parse: 400)
    std::optional<std::string> token;
    std::optional<std::string> filename;
    std::map<std::string, std::string> headers;
};

struct AirPlayHTTPByteRange {
    int64_t first = 0;
    int64_t last = 0;
    int64_t length() const { return last - first + 1; }
    friend bool operator==(const AirPlayHTTPByteRange&, const AirPlayHTTPByteRange&) = default;
};

// A body sent straight from an open file, chunk by chunk: a segment is never held in memory whole.
class AirPlayHTTPFileBody {
public:
    AirPlayHTTPFileBody(int fd, int64_t offset, int64_t length) : fd_(fd), offset_(offset), length_(length) {}
    ~AirPlayHTTPFileBody();
    AirPlayHTTPFileBody(const AirPlayHTTPFileBody&) = delete;
    AirPlayHTTPFileBody& operator=(const AirPlayHTTPFileBody&) = delete;
    int64_t length() const { return length_; }
    // Up to `size` bytes from `position` within the body into `into`: the count (0 at the file's end), or -1 with
    // errno set.
    long read(int64_t position, uint8_t* into, size_t size) const;

private:
    int fd_;
    int64_t offset_;
    int64_t length_;
};

struct AirPlayHTTPResponse {
    int64_t statusCode = 200;
    std::string reason;
    std::map<std::string, std::string> headers;  // ordered by character code, as written
    std::optional<std::vector<uint8_t>> bodyData;
    // Instead of bodyData for a body larger than AirPlayHTTPResponder::inMemoryBodyLimit.
    std::shared_ptr<const AirPlayHTTPFileBody> bodyFile;

    // Bytes of the body, in memory or in the file.
    int64_t bodyLength() const;

    // A head-only answer of that status (405 carries its "Allow" header).
    static AirPlayHTTPResponse status(int64_t code);
    // "HTTP/1.1 <code> <reason>\r\n", the headers with "Connection: close", "\r\n".
    std::string headData();
};

std::string_view airPlayHTTPReason(int64_t statusCode);

struct AirPlayHTTPRequestParser {
    static std::optional<AirPlayHTTPRequest> parse(std::string_view head);
    // One satisfiable range of a file of `length` bytes, or nothing (then the answer is 416).
    static std::optional<AirPlayHTTPByteRange> parseRange(std::string_view value, int64_t length);
};

struct AirPlayHTTPResponder {
    // Bodies up to this size are read at once (a playlist goes out with its head in one send); larger ones are
    // streamed from the file.
    static constexpr int64_t inMemoryBodyLimit = 65536;

    // Nothing when the file's size or requested bytes cannot be read (then the answer is 500): a whole-file read that
    // fails is an error just like its ranged twin, never an empty 200. A body past inMemoryBodyLimit is not read
    // here: the response carries the open file (its first byte checked) and the sender streams it.
    static std::optional<AirPlayHTTPResponse> response(const std::string& path, const AirPlayHTTPRequest& request,
                                                       const std::string& contentType,
                                                       std::optional<AirPlayHTTPByteRange> range);
    static std::optional<std::vector<uint8_t>> readRange(const std::string& path, AirPlayHTTPByteRange range);
};

}  // namespace tavren
