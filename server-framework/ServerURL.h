#pragma once
// Server addresses built from what the user typed, parsed with libcurl's URL parser. User information is always
// dropped: credentials travel beside an address, never inside it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// What the user typed as a server's host, made into the server's address: "host", "host:port", or
// "scheme://host[:port][/path]", white space around it ignored. A typed scheme must be one of `schemes` (compared
// without regard to case); with none typed the address takes the first of them. So "ftps://host" for a server that
// speaks plain FTP is refused, never read as a host named "ftps". The saved port, when there is one, wins over a typed
// one.
struct TypedAddress {
    enum class Problem { none, unparsable, unsupportedScheme };
    std::optional<ServerAddress> address;
    Problem problem = Problem::none;
    std::string error;  // why there is no address, for the user
};
TypedAddress parseTypedAddress(const std::string& typed, const std::vector<std::string>& schemes,
                               std::optional<int64_t> port = std::nullopt);

}  // namespace farshore::detail
