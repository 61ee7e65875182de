// Fuzz target over what a peer of the local HTTP server controls: the request head and its range header. A head
// parses only with a method that is an HTTP token, and a method other than GET and HEAD is refused (405 with its
// "Allow" header, no body) before any file is read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "application/airplay/session/AirPlayHTTP.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "broken: %s\n", what);
    __builtin_trap();
}

bool isToken(std::string_view word) {
    if (word.empty()) return false;
    for (char c : word) {
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto request = tavren::AirPlayHTTPRequestParser::parse(input);
    if (!request) return 0;
    if (!isToken(request->method)) fault("a method that is no token parsed");
    if (!tavren::AirPlayHTTPRequest::isServedMethod(request->method)) {
        // The path is never opened for such a request: even a missing file gives the refusal.
        auto refused = tavren::AirPlayHTTPResponder::response("/nonexistent/video-000001.m4s", *request, "video/mp4",
                                                               std::nullopt);
        if (!refused || refused->statusCode != 405 || refused->bodyLength() != 0 ||
            refused->headers["Allow"] != tavren::AirPlayHTTPRequest::allowedMethods)
            fault("another method was not refused with 405");
    }
    auto it = request->headers.find("range");
    if (it != request->headers.end()) {
        for (int64_t length : {int64_t(0), int64_t(1), int64_t(1000), INT64_MAX}) {
            auto range = tavren::AirPlayHTTPRequestParser::parseRange(it->second, length);
            if (range && (range->first < 0 || range->last < range->first || range->last >= length))
                fault("a range outside the file");
        }
    }
    return 0;
}
