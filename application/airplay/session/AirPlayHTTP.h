#pragma once
// The request and response values of the local AirPlay HTTP/1.1 server: one request head parsed into method, token,
// file name and headers; one file answered whole or as a single byte range; the wire form of a response head.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavren {

struct AirPlayHTTPRequest {
    std::string method;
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

struct AirPlayHTTPResponse {
    int64_t statusCode = 200;
    std::string reason;
    std::map<std::string, std::string> headers;  // ordered by character code, as written
    std::optional<std::vector<uint8_t>> bodyData;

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
    // Nothing when the file's size or requested bytes cannot be read (then the answer is 500): a whole-file read that
    // fails is an error just like its ranged twin, never an empty 200.
    static std::optional<AirPlayHTTPResponse> response(const std::string& path, const AirPlayHTTPRequest& request,
                                                       const std::string& contentType,
                                                       std::optional<AirPlayHTTPByteRange> range);
    static std::optional<std::vector<uint8_t>> readRange(const std::string& path, AirPlayHTTPByteRange range);
};

}  // namespace tavren
