#pragma once
// Server addresses built from what the user typed, parsed with libcurl's URL parser. User information is always
// dropped: credentials travel beside an address, never inside it.
#include <cstdint>
#include <optional>
#include <string>

namespace farshore::detail {

struct ServerAddress {
    std::string scheme;  // lower case
    std::string host;
    std::optional<int64_t> port;
    std::string path;  // as written (percent-encoded), "/" at least
    // scheme://host[:port] followed by the path when it is not just "/".
    std::string text() const;
};

// An absolute URL with a host; none when the text does not parse as one.
std::optional<ServerAddress> parseServerAddress(const std::string& text);

}  // namespace farshore::detail
