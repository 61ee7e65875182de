#pragma once
// Addresses that web pages and other programs hand to the player through its own URL schemes ("tavrenpro" and
// "tavrenpro-debug"): after the scheme and its colon comes a percent-encoded JSON object with a command, an optional
// title and the media addresses. Any other address handed over the same way is a media address to open.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/URL.h"

namespace tavren {

enum class RemoteURLCommand { open, addtoplaylist, subtitle, play, forward, backward };
// The command a text names exactly ("open", "addtoplaylist", ...); none for any other text.
std::optional<RemoteURLCommand> remoteURLCommandFromRaw(std::string_view raw);
std::string rawValue(RemoteURLCommand command);

struct RemoteURLResource {
    std::optional<std::string> title;
    std::optional<std::vector<platform::URL>> mediaURLs;
    RemoteURLCommand command = RemoteURLCommand::open;

    // The parsed specifier of an address of our schemes (none when it does not read); for any other address, a
    // resource opening that address alone.
    static std::optional<RemoteURLResource> make(const platform::URL& url);
    // Reads a resource specifier: percent-encoded JSON whose top level is an object.
    static std::optional<RemoteURLResource> parse(std::string_view specifier);
    // The one media address chosen from the object's "url", "embededs" and "videos" (see the .cpp); none when none
    // applies. `json` is the object's JSON text.
    static std::optional<std::vector<platform::URL>> mediaURLsFromJSON(std::string_view json);
};

struct RemoteURL {
    explicit RemoteURL(platform::URL url);
    const platform::URL url;
    const std::optional<RemoteURLResource> resource;
    const RemoteURLCommand command;

    // The schemes read as resource specifiers, in their order.
    static const std::vector<std::string>& schemes();
};

// Whether the address's host ends with one of the video-sharing sites' host suffixes (plain text comparison, letter
// case included, no dot required before the suffix).
bool isKnownVideoSite(const platform::URL& url);
// The fifteen host suffixes of well-known video-sharing sites, in their order (shared with the extractor's site list).
const std::vector<std::string>& knownVideoSiteSuffixes();

}  // namespace tavren
