#include "application/foundation/FileNameSimilarity.h"

#include "application/foundation/CompactEncDet.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RegularExpression.h"
#include "platform/foundation/StringEncoding.h"

#include <fstream>
#include <sstream>

namespace tavren {
using namespace platform;

namespace {

constexpr unsigned nameOptions = caseInsensitiveCompare | widthInsensitiveCompare;
constexpr unsigned orderOptions = caseInsensitiveCompare | numericCompare | widthInsensitiveCompare;
const char16_t* const episodeTag = u"[sS](\\d+)[eE](\\d+)";
const char16_t* const episodePattern = u"[eE](\\d+)";
const char16_t* const discPattern = u"[cC][dD](\\d+)";

bool sameName(std::u16string_view a, std::u16string_view b) {
    return compareStrings(a, b, nameOptions, std::string()) == ComparisonResult::same;
}

std::u16string withoutExtension(const std::string& lastComponent) {
    std::u16string name = toUtf16(lastComponent);
    auto dot = name.rfind(u'.');
    if (dot != std::u16string::npos && dot > 0) name.resize(dot);
    return name;
}

// Passes at 0; otherwise the units before the one just in front of the match compare as the same.
bool prefixTest(std::u16string_view a, std::u16string_view b, size_t location) {
    if (location == 0) return true;
    size_t n = location - 1;
    return sameName(a.substr(0, std::min(n, a.size())), b.substr(0, std::min(n, b.size())));
}

std::optional<size_t> matchLocation(std::u16string_view text, std::u16string_view pattern) {
    auto r = findPattern(text, pattern);
    if (!r) return std::nullopt;
    return r->location;
}

}  // namespace

NameSimilarity seriesRelationOfNames(std::u16string_view a, std::u16string_view b) {
    if (a.empty() || b.empty()) return NameSimilarity::different;
    if (sameName(a, b)) return NameSimilarity::same;
    if (a.size() < b.size() && containsString(b, a, nameOptions)) return NameSimilarity::similar;
    for (const char16_t* pattern : {episodeTag, episodePattern, discPattern}) {
        auto la = matchLocation(a, pattern), lb = matchLocation(b, pattern);
        if (la && lb && *la == *lb && prefixTest(a, b, *la)) return NameSimilarity::similar;
    }
    std::u16string prefix = commonPrefix(a, b, nameOptions);
    if (prefix.empty()) return NameSimilarity::different;
    if (prefix.size() >= a.size() / 3 && prefix.size() >= b.size() / 3) return NameSimilarity::similar;
    // The shared prefix followed by a number; the prefix is matched literally (a name may hold "(" or "[").
    std::u16string numbered = RegularExpression::escapedPattern(prefix) + u"(\\d+)";
    auto la = matchLocation(a, numbered), lb = matchLocation(b, numbered);
    if (la && lb && *la == *lb && prefixTest(a, b, *la)) return NameSimilarity::similar;
    std::u16string tag = trimming(prefix, CharacterSet::whitespaces());
    if (tag.empty()) return NameSimilarity::different;
    auto wrapped = [&](char16_t open, char16_t close) { return tag.front() == open && tag.back() == close; };
    if (wrapped(u'[', u']') || wrapped(u'<', u'>') || wrapped(u'(', u')')) return NameSimilarity::similar;
    return NameSimilarity::different;
}

NameSimilarity seriesRelation(const URL& url, const URL& other) {
    if (url == other) return NameSimilarity::same;
    auto baseName = [](const URL& u) {
        return withoutExtension(u.isFileURL() ? u.filePath().filename().string() : u.lastPathComponent());
    };
    return seriesRelationOfNames(baseName(url), baseName(other));
}

NameSimilarity fileNameSimilarityOfNames(std::u16string_view a, std::u16string_view b, std::u16string_view receiverFileName) {
    if (a.empty() || b.empty()) return NameSimilarity::different;
    if (a.size() == b.size() && sameName(a, b)) return NameSimilarity::same;
    std::u16string_view shorter = a.size() < b.size() ? a : b;
    std::u16string_view longer = a.size() < b.size() ? b : a;
    if (sameName(shorter, longer.substr(0, shorter.size()))) return NameSimilarity::similar;
    std::u16string prefix = commonPrefix(a, b, nameOptions);
    if (prefix.empty()) return NameSimilarity::different;
    auto ra = findPattern(a, episodeTag), rb = findPattern(b, episodeTag);
    if (ra && rb && ra->location == rb->location && prefixTest(a, b, ra->location)) {
        std::u16string_view tagA = a.substr(ra->location, ra->length);
        std::u16string_view tagB = b.substr(rb->location, std::min(ra->length, b.size() - rb->location));
        return sameName(tagA, tagB) ? NameSimilarity::similar : NameSimilarity::different;
    }
    if (prefix.size() < a.size() * 2 / 3) return NameSimilarity::different;
    if (containsString(receiverFileName, u"sample", nameOptions)) return NameSimilarity::different;
    return NameSimilarity::similar;
}

NameSimilarity fileNameSimilarity(const URL& url, const URL& other) {
    return fileNameSimilarityOfNames(withoutExtension(url.lastPathComponent()), withoutExtension(other.lastPathComponent()),
                                     toUtf16(url.lastPathComponent()));
}

std::optional<std::pair<std::u16string, std::u16string>> episodeNumber(std::u16string_view a, std::u16string_view b) {
    auto ra = findPattern(a, episodeTag), rb = findPattern(b, episodeTag);
    if (!ra || !rb) return std::nullopt;
    return std::make_pair(std::u16string(a.substr(ra->location, ra->length)), std::u16string(b.substr(rb->location, rb->length)));
}

ComparisonResult compareURLs(const URL& url, const URL& other, URLCompareOptions options) {
    if (!url.isFileURL())
        return compareStrings(toUtf16(url.absoluteString()), toUtf16(other.absoluteString()), orderOptions, std::string());
    if (options.contains(URLCompareOptions::byFolder)) {
        std::string folderA = url.deletingLastPathComponent().path(), folderB = other.deletingLastPathComponent().path();
        if (folderA != folderB)
            return compareStrings(toUtf16(url.path()), toUtf16(other.path()), orderOptions, std::string());
    }
    std::u16string a = toUtf16(url.lastPathComponent()), b = toUtf16(other.lastPathComponent());
    if (options.contains(URLCompareOptions::byEpisode))
        if (auto tags = episodeNumber(a, b)) a = tags->first, b = tags->second;
    return compareStrings(a, b, orderOptions, std::string());
}

bool looksLikeSubtitleText(std::string_view bytes) {
    auto decoded = CompactEncDet::detectStringEncoding(bytes);
    if (!decoded) return false;
    const std::u16string& text = decoded->first;
    if (findPattern(std::u16string_view(text).substr(0, std::min<size_t>(64, text.size())), u"(\\d+):(\\d+):(\\d+):"))
        return true;
    return findPattern(text, u"(-?(\\d+):)?-?(\\d+):-?(\\d+)[,.]-?(\\d+)[\\s\\t]+-->[\\s\\t]+(-?(\\d+):)?-?(\\d+):-?(\\d+)[,.]-?(\\d+)")
        .has_value();
}

bool isSubtitleFile(const URL& url) {
    std::string extension = url.pathExtension();
    for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != "txt") return true;
    std::ifstream in(url.filePath(), std::ios::binary);
    if (!in) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return false;
    return looksLikeSubtitleText(bytes.str());
}

std::optional<MediaType> mediaType(const URL& url) {
    if (url.isFileURL()) {
        bool isDirectory = false;
        if (FileManager::defaultManager().fileExists(url.filePath(), &isDirectory) && isDirectory) return std::nullopt;
    }
    std::string extension = url.pathExtension();
    for (auto& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension.empty()) return std::nullopt;
    return mediaTypeForExtension(extension);
}

std::string displayPath(const URL& url) {
    if (url.isFileURL()) return url.path();
    const std::string& absolute = url.absoluteString();
    if (absolute.find('%') == std::string::npos) return absolute;
    return URL::percentDecode(absolute).value_or(absolute);
}

}  // namespace tavren
