#include "application/airplay/session/AirPlayLogSanitizer.h"

#include <arpa/inet.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/values/MediaValues.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/StringEncoding.h"

namespace tavren {
namespace {

using platform::RegularExpression;

// Changes ASCII letters only, whatever the locale, so the bytes of other UTF-8 characters and the
// length of the text stay as they are.
std::string lowerLogText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// patterns() fills these by position, and all have one type: a changed order would still compile
// and run the wrong pattern in each step.
struct Patterns {
    RegularExpression url, quotedPath, path, ipv4, ipv6, localHost, fileName;
};

RegularExpression compile(std::string_view pattern, unsigned options = 0) {
    auto re = RegularExpression::make(pattern, options);
    if (!re) std::abort();  // fixed patterns: a failure here is a programming error caught by every test run
    return *re;
}

const Patterns& patterns() {
    // Kept for the whole process (never destroyed): a worker thread may still log while the process exits.
    static const Patterns& p = *new Patterns{
        compile(R"(\b[a-z][a-z0-9+.-]*://[^\s<>"']+)", RegularExpression::caseInsensitive),
        compile(R"((["'])(/[^\r\n"']+)\1)"),
        compile(R"((?<![A-Za-z0-9:])/[^\s,;)\]}]+)"),
        compile(R"((?<![A-Za-z0-9])(?:[0-9]{1,3}\.){3}[0-9]{1,3}(?![A-Za-z0-9]))"),
        compile(R"((?<![0-9A-Fa-f:.])(?:[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]+)(?![0-9A-Fa-f:.]))"),
        compile(R"(\b[a-z0-9][a-z0-9-]*(?:\.[a-z0-9-]+)*\.local\b)", RegularExpression::caseInsensitive),
        compile(R"((?<![A-Za-z0-9_/<])([^\s/\\,;:()\[\]{}=<>"]+\.([A-Za-z0-9]{1,12}))(?![A-Za-z0-9_]))"),
    };
    return p;
}

// Guards namesOverride(). Both objects are never destroyed, so that a thread still logging at exit
// finds them alive.
std::mutex& namesMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// An empty optional means no override, so the names are computed; an empty list is an override
// that leaves the computer without names.
std::optional<std::vector<std::string>>& namesOverride() {
    static auto* names = new std::optional<std::vector<std::string>>;
    return *names;
}

std::vector<std::string> computeLocalHostNames() {
    std::set<std::string> names;
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
        std::string name(host);
        names.insert(name);
        // "studio.local" (12 characters) also yields "studio". The length test keeps a bare
        // ".local" from yielding an empty name.
        if (name.size() > 6 && lowerLogText(name).ends_with(".local")) names.insert(name.substr(0, name.size() - 6));
    }
    // The computer's display name, where the system keeps one.
    std::ifstream info("/etc/machine-info");
    std::string line;
    while (std::getline(info, line)) {
        if (!line.starts_with("PRETTY_HOSTNAME=")) continue;
        std::string value = line.substr(16);
        // Quotes go only as a matching pair; the size test keeps a single quote character from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) names.insert(value);
    }
    names.erase("");
    return {names.begin(), names.end()};
}

// The names accepted here are the ones that reach the log unredacted, from redactFileName,
// sanitizeText and sanitizeValue alike.
bool isHLSName(std::string_view name) { return HLSFileCatalog::isPresentationFile(name); }

std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string redactedPath(const std::string& path) {
    return "<" + AirPlayLogSanitizer::volumeKind(path) + ">/" + AirPlayLogSanitizer::redactFileName(lastComponent(path));
}

// The number in the token is the replacement's index, so it must be taken before the push: the
// third one stored gets 2 between the two marks.
std::u16string protect(const std::string& replacement, std::vector<std::string>& list) {
    std::u16string token(1, u'\uE000');
    token += platform::toUtf16(std::to_string(list.size()));
    token += u'\uE001';
    list.push_back(replacement);
    return token;
}

// Replaces every match of a pattern, last to first, with what `replace` gives (nothing leaves the match alone).
template <typename F>
std::u16string replaceMatches(const RegularExpression& re, const std::u16string& text, F replace) {
    auto matches = re.matches(text);
    std::u16string out = text;
    // Going backwards keeps the ranges valid: a replacement of another length moves only the text
    // behind it, which has already been handled.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        auto replacement = replace(*it, out);
        if (!replacement) continue;
        out.replace(it->range.location, it->range.length, *replacement);
    }
    return out;
}

// Applies a step that replaces without protecting to the text between the protection tokens only. Run over the whole
// text, such a step could start or end a match inside a token (a file name's characters include the token's digits and
// marks) and cut it, so that the protected replacement is never put back and its mark stays in the log.
template <typename F>
std::u16string outsideTokens(const std::u16string& text, size_t tokenCount, F step) {
    std::u16string out;
    out.reserve(text.size());
    size_t plainStart = 0, at = 0;
    while ((at = text.find(u'\uE000', at)) != std::u16string::npos) {
        size_t end = at + 1;
        size_t number = 0;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
            // Digits stop counting once the number reaches tokenCount, so a long run of digits in
            // the text cannot overflow; such a number fails the test below anyway.
            if (number < tokenCount) number = number * 10 + static_cast<size_t>(text[end] - u'0');
            ++end;
        }
        // Only a token this pass made is kept whole; marks that came with the text are text like any other.
        bool made = end > at + 1 && end < text.size() && text[end] == u'\uE001' && number < tokenCount &&
                    (text[at + 1] != u'0' || end == at + 2);
        // plainStart stays put, so the mark and what follows it join the next plain piece and
        // still go through the step.
        if (!made) {
            ++at;
            continue;
        }
        out += step(text.substr(plainStart, at - plainStart));
        out.append(text, at, end + 1 - at);
        plainStart = at = end + 1;
    }
    out += step(text.substr(plainStart));
    return out;
}

std::string substring(const std::u16string& text, platform::TextRange r) {
    return platform::toUtf8(std::u16string_view(text).substr(r.location, r.length));
}

// For these schemes describeURL writes neither host nor port. It looks them up in lower case, so
// new entries must be lower case too.
const std::set<std::string, std::less<>>& fileServerSchemes() {
    static const auto& s = *new std::set<std::string, std::less<>>{"afp", "ftp", "nfs", "sftp", "smb", "webdav"};
    return s;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    // find() reports an empty needle in every text, which would make every text seem to hold a
    // name.
    if (needle.empty()) return false;
    std::string h = lowerLogText(haystack), n = lowerLogText(needle);
    return h.find(n) != std::string::npos;
}

}  // namespace

// The override is consulted only during the first call; what useLocalHostNames sets afterwards has
// no effect.
const std::vector<std::string>& AirPlayLogSanitizer::localHostNames() {
    static const std::vector<std::string>& names = *new std::vector<std::string>([] {
        std::lock_guard lock(namesMutex());
        return namesOverride() ? *namesOverride() : computeLocalHostNames();
    }());
    return names;
}

void AirPlayLogSanitizer::useLocalHostNames(std::vector<std::string> names) {
    // unique() drops only neighbouring duplicates, so the list has to be sorted first.
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::lock_guard lock(namesMutex());
    namesOverride() = std::move(names);
}

// Finds the type of the mount that holds the path by taking the longest mount point above it.
// Symbolic links are resolved first, since they may lead to another mount; a path that cannot be
// resolved is used as given.
std::optional<std::string> fileSystemTypeName(const std::string& path) {
    char resolved[PATH_MAX];
    std::string real = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::string line, bestType;
    size_t bestLength = 0;
    bool found = false;
    // The kernel writes spaces and some other characters in mount points as three octal digits:
    // \040 is 4 * 8 + 0 = 32, a space. A backslash without three such digits stays.
    auto unescape = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\\' && i + 3 < s.size()) {
                int v = 0;
                bool ok = true;
                for (size_t k = 1; k <= 3; ++k) {
                    if (i + k >= s.size() || s[i + k] < '0' || s[i + k] > '7') { ok = false; break; }
                    v = v * 8 + (s[i + k] - '0');
                }
                if (ok) {
                    out += static_cast<char>(v);
                    i += 3;
                    continue;
                }
            }
            out += s[i];
        }
        return out;
    };
    while (std::getline(mountinfo, line)) {
        std::istringstream in(line);
        std::string id, parent, device, root, mountPoint;
        if (!(in >> id >> parent >> device >> root >> mountPoint)) continue;
        std::string word, type;
        // The number of optional fields before "-" varies, so the type cannot be found by
        // position. Without a "-" the stream ends and the line is skipped.
        while (in >> word)
            if (word == "-") break;
        if (!(in >> type)) continue;
        mountPoint = unescape(mountPoint);
        // The slash after the prefix matters: "/mnt/media" holds "/mnt/media/a" but not
        // "/mnt/media2/a".
        bool contains = mountPoint == "/" || real == mountPoint ||
                        (real.starts_with(mountPoint) && real.size() > mountPoint.size() && real[mountPoint.size()] == '/');
        // With equal lengths the later line wins, because a later mount on the same point covers
        // the earlier one.
        if (contains && mountPoint.size() >= bestLength) {
            bestLength = mountPoint.size();
            bestType = type;
            found = true;
        }
    }
    if (!found) return std::nullopt;
    return bestType;
}

std::string AirPlayLogSanitizer::volumeKind(const std::string& path) {
    struct statfs info{};
    // statfs only tells whether the path can be reached; the type comes from the mount table.
    if (path.empty() || ::statfs(path.c_str(), &info) != 0) return "unknown";
    std::string type = lowerLogText(fileSystemTypeName(path).value_or(""));
    // "fuse.sshfs" is judged as "sshfs" and ends as "network". The prefix tests below also take
    // versioned names, such as "nfs4" for "nfs".
    std::string name = type.starts_with("fuse.") ? type.substr(5) : type;
    if (name.starts_with("smb") || name.starts_with("cifs")) return "smb";
    if (name.starts_with("afp")) return "afp";
    if (name.starts_with("ftp") || name == "curlftpfs") return "ftp";
    if (name.starts_with("nfs")) return "nfs";
    if (name.starts_with("web") || name.starts_with("dav")) return "webdav";
    static const auto& network = *new std::set<std::string, std::less<>>{
        "sshfs", "9p", "ceph", "glusterfs", "afs", "ncpfs", "lustre", "rclone", "s3fs", "gcsfuse", "orangefs"};
    // A type in none of the lists, or one that could not be found, counts as "local"; a further
    // network file system has to be listed.
    return network.count(name) ? "network" : "local";
}

// Returns nothing when the text is no address: redactHost then compares names, and sanitizeText
// leaves the match alone. Brackets are stripped first, as in "[::1]".
std::optional<std::string> AirPlayLogSanitizer::classifyAddress(std::string_view text) {
    std::string s(text);
    while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.erase(s.begin());
    while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.pop_back();
    unsigned char v4[4];
    if (::inet_pton(AF_INET, s.c_str(), v4) == 1) {
        bool local = v4[0] == 0 || v4[0] == 10 || v4[0] == 127 || (v4[0] == 169 && v4[1] == 254) ||
                     (v4[0] == 172 && v4[1] >= 16 && v4[1] <= 31) || (v4[0] == 192 && v4[1] == 168);
        return std::string(local ? "<local-ip>" : "<public-ip>");
    }
    unsigned char v6[16];
    if (::inet_pton(AF_INET6, s.c_str(), v6) == 1) {
        static const unsigned char zero[16] = {};
        unsigned char loop[16] = {};
        loop[15] = 1;
        // Local are the unspecified address, loopback, link-local fe80::/10 (second byte 0x80 to
        // 0xBF) and unique local fc00::/7 (first byte 0xFC or 0xFD).
        bool local = std::memcmp(v6, zero, 16) == 0 || std::memcmp(v6, loop, 16) == 0 ||
                     (v6[0] == 0xFE && v6[1] >= 0x80 && v6[1] <= 0xBF) || v6[0] == 0xFC || v6[0] == 0xFD;
        return std::string(local ? "<local-ip>" : "<public-ip>");
    }
    return std::nullopt;
}

// Addresses are tried before names. "<public-host>" covers every name that is not localhost, one
// of the computer's own or under ".local".
std::string AirPlayLogSanitizer::redactHost(std::string_view host) {
    if (auto placeholder = classifyAddress(host)) return *placeholder;
    std::string h = lowerLogText(host);
    bool dotLocal = h.ends_with(".local");
    bool local = h == "localhost" || dotLocal;
    for (const auto& name : localHostNames()) local = local || h == lowerLogText(name);
    if (!local) return "<public-host>";
    return dotLocal ? "<local-host>.local" : "<local-host>";
}

std::string AirPlayLogSanitizer::redactFileName(std::string_view name) {
    if (name.empty()) return "<file>";
    if (isHLSName(name)) return std::string(name);
    auto dot = name.rfind('.');
    std::string extension = dot == std::string_view::npos ? std::string() : lowerLogText(name.substr(dot + 1));
    return extension.empty() ? "<file>" : "<file>." + extension;
}

std::string AirPlayLogSanitizer::describeURL(const platform::URL& url) {
    if (url.isFileURL()) return redactedPath(url.path());
    std::string scheme = url.scheme().empty() ? "unknown" : lowerLogText(url.scheme());
    std::string last = url.lastPathComponent();
    // Otherwise a URL that ends at its root would be logged as if it named a file.
    if (last == "/") last.clear();
    if (fileServerSchemes().count(scheme)) return "<" + scheme + ">/" + redactFileName(last);
    std::string out = scheme + "://";
    auto host = url.host();
    out += host && !host->empty() ? redactHost(*host) : "<public-host>";
    if (auto port = url.port()) out += ":" + std::to_string(*port);
    if (!last.empty()) out += "/" + redactFileName(last);
    return out;
}

std::string AirPlayLogSanitizer::sanitizeText(std::string_view text) {
    const auto& names = localHostNames();
    bool hasTrigger = text.find_first_of("/:.") != std::string_view::npos;
    bool hasName = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return containsIgnoringCase(text, n); });
    // Every pattern below needs one of these three characters to match, so most plain text is done
    // here. A new pattern that can match without them must extend the set.
    if (!hasTrigger && !hasName) return std::string(text);
    // Such a text is taken as one path, spaces included; the bare path pattern would stop at the
    // first space.
    if (text.starts_with('/') && text.find_first_of("\n=;") == std::string_view::npos)
        return redactedPath(std::string(text));

    const Patterns& p = patterns();
    std::vector<std::string> replacements;
    std::u16string s = platform::toUtf16(text);

    // 1. URLs, with trailing punctuation kept outside.
    s = replaceMatches(p.url, s, [&](const RegularExpression::Match& m, const std::u16string& t) -> std::optional<std::u16string> {
        std::string match = substring(t, m.range);
        std::string trailing;
        while (!match.empty() && std::string_view(",.;!?)]}").find(match.back()) != std::string_view::npos) {
            // Inserting at the front keeps the order: from "a.mp4)." first "." and then ")" is
            // taken, giving ").".
            trailing.insert(trailing.begin(), match.back());
            match.pop_back();
        }
        auto url = platform::URL::make(match);
        // A match that does not parse stays unprotected, so the later steps still work on it.
        if (!url || url->scheme().empty()) return std::nullopt;
        return protect(describeURL(*url), replacements) + platform::toUtf16(trailing);
    });
    // 2. Quoted paths.
    s = replaceMatches(p.quotedPath, s, [&](const RegularExpression::Match& m, const std::u16string& t) -> std::optional<std::u16string> {
        std::string quote = substring(t, *m.group(1));
        std::string path = substring(t, *m.group(2));
        // Quoted paths go before bare ones because they may hold spaces, where a bare match would
        // end.
        return protect(quote + redactedPath(path) + quote, replacements);
    });
    // 3. Bare paths.
    s = replaceMatches(p.path, s, [&](const RegularExpression::Match& m, const std::u16string& t) -> std::optional<std::u16string> {
        return protect(redactedPath(substring(t, m.range)), replacements);
    });
    // 4-8 replace without protecting: they see only the text outside the tokens of 1-3.
    std::vector<RegularExpression> namePatterns;
    // Names are escaped, so a dot in one matches only a dot; a name that gives no valid pattern is
    // skipped.
    for (const auto& name : names)
        if (auto re = RegularExpression::make(RegularExpression::escapedPattern(platform::toUtf16(name)),
                                              RegularExpression::caseInsensitive))
            namePatterns.push_back(std::move(*re));
    // The patterns only find candidates and classifyAddress decides: the time "12:30:45" fits the
    // IPv6 pattern but is no address, so it stays.
    auto address = [](const RegularExpression::Match& m, const std::u16string& t) -> std::optional<std::u16string> {
        auto placeholder = classifyAddress(substring(t, m.range));
        if (!placeholder) return std::nullopt;
        return platform::toUtf16(*placeholder);
    };
    s = outsideTokens(s, replacements.size(), [&](std::u16string part) {
        // 4. The computer's own names, anywhere.
        for (const auto& re : namePatterns)
            part = replaceMatches(re, part, [](const RegularExpression::Match&, const std::u16string&) -> std::optional<std::u16string> {
                // Names are sorted, so "studio" is tried before "studio.local", and the text
                // "studio.local" becomes "<local-host>.local", the same form step 5 gives.
                return std::u16string(u"<local-host>");
            });
        // 5. ".local" names.
        part = replaceMatches(p.localHost, part, [](const RegularExpression::Match&, const std::u16string&) -> std::optional<std::u16string> {
            return std::u16string(u"<local-host>.local");
        });
        // 6, 7. Addresses.
        part = replaceMatches(p.ipv4, part, address);
        part = replaceMatches(p.ipv6, part, address);
        // 8. Media and playlist file names.
        return replaceMatches(p.fileName, part, [](const RegularExpression::Match& m, const std::u16string& t) -> std::optional<std::u16string> {
            std::string name = substring(t, *m.group(1));
            std::string extension = lowerLogText(substring(t, *m.group(2)));
            if (isHLSName(name)) return std::nullopt;
            // Other dotted words stay readable; only known media extensions and these two
            // streaming ones mark a file name.
            if (!mediaTypeForExtension(extension) && extension != "m3u8" && extension != "m4s") return std::nullopt;
            return platform::toUtf16("<file>." + extension);
        });
    });
    // 9. Put the protected replacements back, the last first: a later replacement may hold an earlier one's token
    // (a URL inside a quoted path's last component), which is then put back in its turn.
    std::string out = platform::toUtf8(s);
    for (size_t i = replacements.size(); i-- > 0;) {
        std::string token = platform::toUtf8(std::u16string(1, u'\uE000') + platform::toUtf16(std::to_string(i)) + u'\uE001');
        // The search resumes behind the inserted text; tokens with lower numbers inside it are
        // found in later rounds.
        for (size_t at = out.find(token); at != std::string::npos; at = out.find(token, at + replacements[i].size()))
            out.replace(at, token.size(), replacements[i]);
    }
    return out;
}

std::string AirPlayLogSanitizer::sanitizeValue(const AirPlayLogValue& value, std::string_view key) {
    // The key decides before the type, so these values are hidden in whatever form they come.
    if (key == "initiator" || key == "deviceId" || key == "previousDeviceIds") return "<device>";
    if (auto text = std::get_if<std::string>(&value); text && isHLSName(*text)) return *text;
    if (auto url = std::get_if<platform::URL>(&value)) return describeURL(*url);
    // These types skip sanitizeText; an AirPlayLogDebugText is therefore logged with whatever it
    // holds.
    if (std::holds_alternative<int64_t>(value) || std::holds_alternative<double>(value) ||
        std::holds_alternative<float>(value) || std::holds_alternative<bool>(value) ||
        std::holds_alternative<Time>(value) || std::holds_alternative<AirPlayLogDebugText>(value))
        return airPlayLogPlainText(value);
    return sanitizeText(airPlayLogPlainText(value));
}

// Each value is sanitised before it is joined to its key, so a value that is wholly a path still
// begins with its slash. Fields without a value leave no trace, not even a space.
std::string AirPlayLogSanitizer::formatFields(const AirPlayLogFields& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!value) continue;
        if (!out.empty()) out += ' ';
        out += airPlayLogField(key, sanitizeValue(*value, key));
    }
    return out;
}

}  // namespace tavren
