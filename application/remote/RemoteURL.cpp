/*
 * Turns an address handed to the player into a command, an optional title and at most one media
 * address. A RemoteURL gets its resource from RemoteURLResource::make, which passes what follows
 * one of our schemes to parse and wraps any other address as it stands. parse undoes the percent
 * encoding, reads the JSON and lets remoteMediaURLsOf choose the address; mediaURLsFromJSON makes
 * the same choice from plain JSON text.
 */
#include "application/remote/RemoteURL.h"

#include <nlohmann/json.hpp>

namespace tavren {

using platform::URL;

namespace {

using RemoteJSON = nlohmann::json;

// The addresses of a list holding only texts (those that parse); none when the value is no such list.
std::optional<std::vector<URL>> remoteURLTextList(const RemoteJSON& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return std::nullopt;
    std::vector<URL> urls;
    for (const auto& element : *it) {
        if (!element.is_string()) return std::nullopt;
        if (auto url = URL::make(element.get_ref<const std::string&>())) urls.push_back(*url);
    }
    // May be empty, when the array is empty or none of its texts parse, so a caller must check for
    // that as well as for none.
    return urls;
}

// The order of the tests is the priority: "url" on a known video site, the first embedded address
// on such a site, the first video, then "url" whatever its host. A page on an unlisted host with a
// youtu.be embed and a video gives the embed; without the embed, the video; with neither, the page
// itself.
std::optional<std::vector<URL>> remoteMediaURLsOf(const RemoteJSON& object) {
    std::optional<URL> u;
    if (auto it = object.find("url"); it != object.end() && it->is_string()) u = URL::make(it->get_ref<const std::string&>());
    if (u && isKnownVideoSite(*u)) return std::vector<URL>{*u};
    if (auto embedded = remoteURLTextList(object, "embededs"))
        for (const auto& url : *embedded)
            if (isKnownVideoSite(url)) return std::vector<URL>{url};
    if (auto videos = remoteURLTextList(object, "videos"); videos && !videos->empty())
        return std::vector<URL>{videos->front()};
    if (u) return std::vector<URL>{*u};
    return std::nullopt;
}

// The scheme exactly as written (letter case kept), or none.
std::optional<std::string> remoteWrittenScheme(const std::string& text) {
    const auto colon = text.find(':');
    // A colon in first place would give an empty scheme, which counts as none.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    return text.substr(0, colon);
}

}  // namespace

std::optional<RemoteURLCommand> remoteURLCommandFromRaw(std::string_view raw) {
    static const std::pair<std::string_view, RemoteURLCommand> table[] = {
        {"open", RemoteURLCommand::open},         {"addtoplaylist", RemoteURLCommand::addtoplaylist},
        {"subtitle", RemoteURLCommand::subtitle}, {"play", RemoteURLCommand::play},
        {"forward", RemoteURLCommand::forward},   {"backward", RemoteURLCommand::backward}};
    for (const auto& [name, command] : table)
        if (name == raw) return command;
    return std::nullopt;
}

// The reverse of remoteURLCommandFromRaw; a new command needs an entry in both.
std::string rawValue(RemoteURLCommand command) {
    switch (command) {
        case RemoteURLCommand::open: return "open";
        case RemoteURLCommand::addtoplaylist: return "addtoplaylist";
        case RemoteURLCommand::subtitle: return "subtitle";
        case RemoteURLCommand::play: return "play";
        case RemoteURLCommand::forward: return "forward";
        case RemoteURLCommand::backward: return "backward";
    }
    return "open";
}

const std::vector<std::string>& knownVideoSiteSuffixes() {
    static const std::vector<std::string> suffixes = {
        "youtube.com",  "youtu.be",      "vimeo.com",  "dailymotion.com", "twitch.tv",
        "bilibili.com", "nicovideo.jp",  "facebook.com", "instagram.com", "twitter.com",
        "tiktok.com",   "soundcloud.com", "vk.com",    "rumble.com",      "streamable.com"};
    return suffixes;
}

bool isKnownVideoSite(const URL& url) {
    auto host = url.host();
    if (!host) return false;
    for (const auto& suffix : knownVideoSiteSuffixes())
        if (host->ends_with(suffix)) return true;
    return false;
}

std::optional<std::vector<URL>> RemoteURLResource::mediaURLsFromJSON(std::string_view json) {
    // The last argument turns exceptions off: malformed text gives a discarded value, tested on
    // the next line, instead of throwing.
    auto object = RemoteJSON::parse(json, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    return remoteMediaURLsOf(object);
}

std::optional<RemoteURLResource> RemoteURLResource::parse(std::string_view specifier) {
    auto text = URL::percentDecode(specifier);
    if (!text) return std::nullopt;
    auto object = RemoteJSON::parse(*text, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    RemoteURLResource resource;
    // An unknown command text becomes open, the same as a missing or non-text command, which
    // leaves the default.
    if (auto it = object.find("command"); it != object.end() && it->is_string())
        resource.command = remoteURLCommandFromRaw(it->get_ref<const std::string&>()).value_or(RemoteURLCommand::open);
    if (auto it = object.find("title"); it != object.end() && it->is_string())
        resource.title = it->get_ref<const std::string&>();
    // This may be none and the resource is still returned, so a command can arrive without an
    // address.
    resource.mediaURLs = remoteMediaURLsOf(object);
    return resource;
}

std::optional<RemoteURLResource> RemoteURLResource::make(const URL& url) {
    const std::string& text = url.absoluteString();
    const auto scheme = remoteWrittenScheme(text);
    bool ours = false;
    // Compared letter by letter as written, so a scheme in other letter case is treated as a
    // foreign address.
    if (scheme)
        for (const auto& s : RemoteURL::schemes()) ours = ours || *scheme == s;
    if (!ours) {
        RemoteURLResource resource;
        resource.mediaURLs = std::vector<URL>{url};
        return resource;
    }
    // The 1 skips the colon: "tavrenpro:%7B%7D" has a scheme of 9 characters, so the specifier
    // starts at 10 and decodes to {}. The view points into `text` and is used only within this
    // call.
    const std::string_view specifier = std::string_view(text).substr(scheme->size() + 1);
    if (specifier.empty()) return std::nullopt;
    return parse(specifier);
}

// Members are initialised in the order the struct declares them: `url` first, then `resource`,
// which reads the member and not the moved-from parameter, then `command`, which reads `resource`.
// Reordering the declarations would break this. An unreadable specifier leaves `resource` empty
// and `command` at open.
RemoteURL::RemoteURL(URL url_)
    : url(std::move(url_)), resource(RemoteURLResource::make(url)),
      command(resource ? resource->command : RemoteURLCommand::open) {}

const std::vector<std::string>& RemoteURL::schemes() {
    static const std::vector<std::string> list = {"tavrenpro-debug", "tavrenpro"};
    return list;
}

}  // namespace tavren
