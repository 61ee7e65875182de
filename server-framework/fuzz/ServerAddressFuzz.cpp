// A server address as the user types it, as any bytes, through the typed-address reader (for each server type's
// schemes) and the URL parsers behind it: an accepted address has one of the allowed schemes and a host, and its text
// reads back as the same address; an address is never made of one the user typed with another scheme.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "server-framework/ServerURL.h"

using namespace farshore::detail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    static const std::vector<std::vector<std::string>> kinds = {{"ftp"}, {"smb"}, {"http", "https"}, {"sftp", "ssh"}};
    for (const auto& schemes : kinds) {
        auto typed = parseTypedAddress(text, schemes, std::nullopt);
        if (!typed.address) {
            if (typed.error.empty() || typed.problem == TypedAddress::Problem::none) std::abort();
            continue;
        }
        const ServerAddress& a = *typed.address;
        bool allowed = false;
        for (const auto& s : schemes) allowed = allowed || a.scheme == s;
        if (!allowed || a.host.empty()) std::abort();
        auto again = parseServerAddress(a.text());
        if (!again || again->scheme != a.scheme || again->host != a.host || again->port != a.port) std::abort();
    }
    if (auto url = platform::URL::make(text)) {
        (void)url->path();
        (void)url->host();
        if (auto again = platform::URL::make(url->absoluteString()); !again) std::abort();
    }
    (void)platform::URL::percentDecode(text);
    return 0;
}
