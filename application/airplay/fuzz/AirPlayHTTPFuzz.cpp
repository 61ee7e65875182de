// Fuzz target over what a peer of the local HTTP server controls: the request head and its range header.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "application/airplay/session/AirPlayHTTP.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto request = tavren::AirPlayHTTPRequestParser::parse(input);
    if (request) {
        auto it = request->headers.find("range");
        if (it != request->headers.end()) {
            for (int64_t length : {int64_t(0), int64_t(1), int64_t(1000), INT64_MAX}) {
                auto range = tavren::AirPlayHTTPRequestParser::parseRange(it->second, length);
                if (range && (range->first < 0 || range->last < range->first || range->last >= length)) __builtin_trap();
            }
        }
    }
    return 0;
}
