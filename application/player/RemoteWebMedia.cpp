/*
 * Chooses among the formats of a resolved web page, names their quality, and keeps the
 * process-wide stores that go with such pages. A quality setting enters through
 * formatForVideoQuality, which turns a resolution into a label and width for formatForQuality and
 * decides the other settings by size alone. Sizes are compared by their longer side, so a portrait
 * film counts like a landscape one. The live-stream domain and the installed resolver each sit
 * behind a mutex of their own and are handed out as copies, while the fragment dictionary locks
 * itself.
 */
#include "application/player/RemoteWebMedia.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tavren {

std::string RemoteWebMediaFormat::qualityTitle() const {
    static const std::pair<const char*, int> table[] = {{"360p", 640},   {"720p", 1280},  {"1080p", 1920}, {"1440p", 2560},
                                                        {"2160p", 3840}, {"2160p", 4096}, {"4320p", 7680}};
    if (desc) {
        std::string text = *desc;
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        // Labels are tried in table order, not in the order of the text, so a description that
        // names two resolutions gets the one listed first: "1080p (also 720p)" gives "720p".
        for (const auto& [label, width] : table)
            if (text.find(label) != std::string::npos) return label;
    }
    if (!size) return "?";
    const double longer = std::max(size->width, size->height);
    const double shorter = std::min(size->width, size->height);
    // Sizes come from outside: only finite values inside the integer range are converted.
    if (!std::isfinite(longer) || !std::isfinite(shorter) || shorter <= 0 || longer > 1e6) return "?";
    const auto l = static_cast<int64_t>(longer), sh = static_cast<int64_t>(shorter);
    // The longer side has to equal a listed width exactly: 1920x800 and 1080x1920 both give
    // "1080p". Any other size is named by its shorter side, as 854x480 gives "480p".
    for (const auto& [label, width] : table)
        if (l == width) return label;
    return std::to_string(sh) + "p";
}

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

bool descriptionContains(const RemoteWebMediaFormat& format, std::string_view label) {
    return format.desc && lowered(*format.desc).find(lowered(label)) != std::string::npos;
}

std::optional<double> measure(const RemoteWebMediaFormat& format) {
    if (!format.size) return std::nullopt;
    return std::max(format.size->width, format.size->height);
}

// Function-local statics are built on first use, so the slot is ready even for a caller that runs
// during static initialisation. The reference that domainSlot returns may be used only while this
// mutex is held.
std::mutex& domainMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& domainSlot() {
    static std::string domain = "twitch.tv";
    return domain;
}

std::mutex& resolverMutex() {
    static std::mutex mutex;
    return mutex;
}
std::shared_ptr<RemoteURLResolver>& resolverSlot() {
    static std::shared_ptr<RemoteURLResolver> resolver;
    return resolver;
}

}  // namespace

std::string RemoteWebMedia::liveStreamDomain() {
    std::lock_guard<std::mutex> lock(domainMutex());
    return domainSlot();
}

void RemoteWebMedia::setLiveStreamDomain(std::string domain) {
    std::lock_guard<std::mutex> lock(domainMutex());
    domainSlot() = std::move(domain);
}

bool RemoteWebMedia::isLiveStreamHost() const {
    if (!webURL) return false;
    const auto host = webURL->host();
    if (!host) return false;
    const auto domain = liveStreamDomain();
    // An empty domain has to be ruled out first, because find reports an empty string at position
    // 0 of every host.
    if (domain.empty() || host->find(domain) == std::string::npos) return false;
    return isLive;
}

std::optional<RemoteWebMediaFormat> RemoteWebMedia::formatForQuality(std::string_view label, double width) const {
    auto isMP4 = [](const RemoteWebMediaFormat& f) { return f.ext && lowered(*f.ext) == "mp4"; };
    using Test = std::function<bool(const RemoteWebMediaFormat&)>;
    const Test byLabel = [&](const RemoteWebMediaFormat& f) { return descriptionContains(f, label); };
    const Test byEqualWidth = [&](const RemoteWebMediaFormat& f) {
        auto m = measure(f);
        return m && *m == width;
    };
    const Test byWiderWidth = [&](const RemoteWebMediaFormat& f) {
        auto m = measure(f);
        return m && *m >= width;
    };
    // The order of the passes outranks the order of the formats, since each pass scans the whole
    // list before the next one starts. An mp4 that is merely wide enough therefore wins over a
    // webm whose description names the label.
    const Test passes[] = {
        [&](const RemoteWebMediaFormat& f) { return isMP4(f) && byLabel(f); },
        [&](const RemoteWebMediaFormat& f) { return isMP4(f) && byEqualWidth(f); },
        [&](const RemoteWebMediaFormat& f) { return isMP4(f) && byWiderWidth(f); },
        byLabel,
        byEqualWidth,
        byWiderWidth,
    };
    for (const auto& pass : passes)
        for (const auto& format : formats)
            if (pass(format)) return format;
    if (formats.empty()) return std::nullopt;
    return formats.front();
}

std::optional<std::pair<std::string, double>> qualityLabelAndWidth(VideoQuality quality) {
    switch (quality) {
        case VideoQuality::res360p: return std::pair<std::string, double>{"360p", 640};
        case VideoQuality::res720p: return std::pair<std::string, double>{"720p", 1280};
        case VideoQuality::res1080p: return std::pair<std::string, double>{"1080p", 1920};
        case VideoQuality::res1440p: return std::pair<std::string, double>{"1440p", 2560};
        case VideoQuality::res2160p: return std::pair<std::string, double>{"2160p", 4096};
        case VideoQuality::res4320p: return std::pair<std::string, double>{"4320p", 7680};
        default: return std::nullopt;
    }
}

std::optional<RemoteWebMediaFormat> RemoteWebMedia::formatForVideoQuality(VideoQuality quality) const {
    if (auto labelAndWidth = qualityLabelAndWidth(quality))
        return formatForQuality(labelAndWidth->first, labelAndWidth->second);
    const bool lowest = quality == VideoQuality::lowest;
    // The starting values are limits as well: lowest passes over a format 9999 or more wide, and
    // the other settings pass over one of size 0. The comparisons are strict, so the first of
    // several equal formats is kept.
    double best = lowest ? 9999 : 0;
    std::optional<RemoteWebMediaFormat> chosen;
    for (const auto& format : formats) {
        auto m = measure(format);
        if (!m) continue;
        if (lowest ? *m < best : *m > best) {
            best = *m;
            chosen = format;
        }
    }
    return chosen;
}

std::shared_ptr<RemoteURLResolver> RemoteURLResolver::shared() {
    std::lock_guard<std::mutex> lock(resolverMutex());
    return resolverSlot();
}

void RemoteURLResolver::setShared(std::shared_ptr<RemoteURLResolver> resolver) {
    std::lock_guard<std::mutex> lock(resolverMutex());
    resolverSlot() = std::move(resolver);
}

// The single format has no size and no description. formatForQuality therefore reaches it through
// its last fallback, while formatForVideoQuality gives none for a setting that is decided by size.
RemoteWebMedia RemoteURLResolver::directPage(const platform::URL& url) {
    RemoteWebMedia page;
    RemoteWebMediaFormat format;
    format.resolvedURL = url;
    page.formats.push_back(std::move(format));
    return page;
}

RemoteFileDictionary& RemoteFileDictionary::shared() {
    static RemoteFileDictionary dictionary;
    return dictionary;
}

void RemoteFileDictionary::set(const std::string& key, const RemoteWebMediaFormat& format) {
    std::lock_guard<std::mutex> lock(mutex_);
    formats_[key] = format;
}

// The answer is a copy made under the lock, so a later set or remove of the same key does not
// change what the caller holds.
std::optional<RemoteWebMediaFormat> RemoteFileDictionary::get(const std::string& key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = formats_.find(key);
    if (it == formats_.end()) return std::nullopt;
    return it->second;
}

void RemoteFileDictionary::remove(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    formats_.erase(key);
}

}  // namespace tavren
