#include "application/playlist/MediaItem.h"

#include <mutex>

#include "application/values/RawEnum.h"

using namespace platform;

namespace tavren {

namespace {

std::mutex& resolverMutex() {
    static std::mutex mutex;
    return mutex;
}
MediaItem::BookmarkResolver& resolverSlot() {
    static MediaItem::BookmarkResolver resolver;
    return resolver;
}

// Decodes one optional key; a missing key, a value of another type or a value the check refuses gives nothing.
template <typename T, typename F>
std::optional<T> decodeOptional(const KeyedDecodingContainer& c, const std::string& key, F&& convert) {
    if (!c.contains(key)) return std::nullopt;
    try {
        return convert(c);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

template <typename T>
std::optional<T> decodePlain(const KeyedDecodingContainer& c, const std::string& key) {
    return decodeOptional<T>(c, key, [&](const KeyedDecodingContainer& k) { return k.decodeIfPresent<T>(key); });
}

template <typename E>
std::optional<E> decodeKnownRawValue(const KeyedDecodingContainer& c, const std::string& key) {
    return decodeOptional<E>(c, key, [&](const KeyedDecodingContainer& k) { return decodeCheckedEnum<E>(k, key); });
}

}  // namespace

// MARK: - Keys

const char* MediaItem::keyName(CodingKey key) {
    switch (key) {
        case CodingKey::resources: return "resources";
        case CodingKey::loadsEmbeddedFonts: return "loadsEmbeddedFonts";
        case CodingKey::loadsEmbeddedSubtitles: return "loadsEmbeddedSubtitles";
        case CodingKey::loadsRemoteSubtitles: return "loadsRemoteSubtitles";
        case CodingKey::selectedTracks: return "selectedTracks";
        case CodingKey::osdType: return "osdType";
        case CodingKey::playTime: return "playTime";
    }
    return "";
}

const char* MediaItem::TrackInfo::keyName(CodingKey key) {
    switch (key) {
        case CodingKey::id: return "id";
        case CodingKey::windowIndex: return "windowIndex";
        case CodingKey::windowIndexes: return "windowIndexes";
        case CodingKey::zoomRatio: return "zoomRatio";
        case CodingKey::zoomCenter: return "zoomCenter";
        case CodingKey::layoutType: return "layoutType";
        case CodingKey::aspectRatio: return "aspectRatio";
        case CodingKey::transform: return "transform";
        case CodingKey::deinterlacer: return "deinterlacer";
        case CodingKey::videoEQ: return "videoEQ";
        case CodingKey::audioDelay: return "audioDelay";
        case CodingKey::audioEQ: return "audioEQ";
        case CodingKey::audioDeviceName: return "audioDeviceName";
        case CodingKey::subtitleSpeech: return "subtitleSpeech";
        case CodingKey::subtitleDelay: return "subtitleDelay";
    }
    return "";
}

// MARK: - Resource

void MediaItem::Resource::encode(KeyedEncodingContainer& c) const {
    c.encode("url", stored::CodedURL{url});
    // Bookmarks are an operating-system facility this platform does not have: none is written.
    if (auto type = option<ImplType>(implTypeKey)) c.encode(std::string(implTypeKey), std::string(rawValue(*type)));
    if (auto quality = option<VideoQuality>(preferredVideoQualityKey))
        c.encode(std::string(preferredVideoQualityKey), rawValue(*quality));
    if (auto encoding = option<StringEncoding>(stringEncodingKey))
        c.encode(std::string(stringEncodingKey), static_cast<uint64_t>(*encoding));
}

MediaItem::Resource MediaItem::Resource::decode(const KeyedDecodingContainer& c) {
    std::optional<URL> url;
    if (auto bookmark = decodePlain<Data>(c, "bookmarkData")) {
        BookmarkResolver resolver;
        {
            std::lock_guard<std::mutex> lock(resolverMutex());
            resolver = resolverSlot();
        }
        if (resolver) url = resolver(*bookmark);
    }
    if (!url) url = c.decode<stored::CodedURL>("url").url;

    Resource resource(std::move(*url));
    const std::string implKey(implTypeKey);
    if (auto type = decodeOptional<ImplType>(c, implKey, [&](const KeyedDecodingContainer& k) -> std::optional<ImplType> {
            auto text = k.decodeIfPresent<std::string>(implKey);
            return text ? makeImplType(*text) : std::nullopt;
        }))
        resource.options[implKey] = *type;
    if (auto quality = decodeKnownRawValue<VideoQuality>(c, std::string(preferredVideoQualityKey)))
        resource.options[std::string(preferredVideoQualityKey)] = *quality;
    if (auto encoding = decodePlain<uint64_t>(c, std::string(stringEncodingKey)))
        resource.options[std::string(stringEncodingKey)] = static_cast<StringEncoding>(*encoding);
    return resource;
}

// MARK: - TrackInfo

void MediaItem::TrackInfo::setOption(CodingKey key, std::any value) {
    if (value.has_value()) {
        options[key] = std::move(value);
    } else {
        options.erase(key);
    }
}

void MediaItem::TrackInfo::encode(KeyedEncodingContainer& c) const {
    using K = CodingKey;
    c.encode("id", id);
    if (auto v = typedOption<IndexSet>(options, K::windowIndexes)) c.encode(keyName(K::windowIndexes), stored::CodedIndexSet{*v});
    if (auto v = typedOption<double>(options, K::zoomRatio)) c.encode(keyName(K::zoomRatio), *v);
    if (auto v = typedOption<Point>(options, K::zoomCenter)) c.encode(keyName(K::zoomCenter), stored::CodedPoint{*v});
    if (auto v = typedOption<VideoLayoutType>(options, K::layoutType)) c.encode(keyName(K::layoutType), rawValue(*v));
    if (auto v = typedOption<double>(options, K::aspectRatio)) c.encode(keyName(K::aspectRatio), *v);
    if (auto v = typedOption<AffineTransform>(options, K::transform)) c.encode(keyName(K::transform), stored::CodedTransform{*v});
    if (auto v = typedOption<Deinterlacer>(options, K::deinterlacer)) c.encode(keyName(K::deinterlacer), rawValue(*v));
    if (auto v = typedOption<VideoEQ>(options, K::videoEQ)) c.encode(keyName(K::videoEQ), *v);
    if (auto v = typedOption<double>(options, K::audioDelay)) c.encode(keyName(K::audioDelay), *v);
    if (auto v = typedOption<AudioEQ>(options, K::audioEQ)) c.encode(keyName(K::audioEQ), *v);
    if (auto v = typedOption<std::string>(options, K::audioDeviceName)) c.encode(keyName(K::audioDeviceName), *v);
    if (auto v = typedOption<bool>(options, K::subtitleSpeech)) c.encode(keyName(K::subtitleSpeech), *v);
    if (auto v = typedOption<double>(options, K::subtitleDelay)) c.encode(keyName(K::subtitleDelay), *v);
}

MediaItem::TrackInfo MediaItem::TrackInfo::decode(const KeyedDecodingContainer& c) {
    using K = CodingKey;
    TrackInfo info(c.decode<int64_t>("id"));
    auto& o = info.options;

    if (auto v = decodePlain<stored::CodedIndexSet>(c, keyName(K::windowIndexes))) {
        o[K::windowIndexes] = v->indexes;
    } else if (auto index = decodePlain<int64_t>(c, keyName(K::windowIndex)); index && *index >= 0) {
        o[K::windowIndexes] = IndexSet::single(static_cast<long>(*index));
    }
    if (auto v = decodePlain<double>(c, keyName(K::zoomRatio))) o[K::zoomRatio] = *v;
    if (auto v = decodePlain<stored::CodedPoint>(c, keyName(K::zoomCenter))) o[K::zoomCenter] = v->point;
    if (auto v = decodeKnownRawValue<VideoLayoutType>(c, keyName(K::layoutType))) o[K::layoutType] = *v;
    if (auto v = decodePlain<double>(c, keyName(K::aspectRatio))) o[K::aspectRatio] = *v;
    if (auto v = decodePlain<stored::CodedTransform>(c, keyName(K::transform))) o[K::transform] = v->transform;
    if (auto v = decodeKnownRawValue<Deinterlacer>(c, keyName(K::deinterlacer))) o[K::deinterlacer] = *v;
    if (auto v = decodePlain<VideoEQ>(c, keyName(K::videoEQ))) o[K::videoEQ] = *v;
    if (auto v = decodePlain<double>(c, keyName(K::audioDelay))) o[K::audioDelay] = *v;
    if (auto v = decodePlain<AudioEQ>(c, keyName(K::audioEQ))) o[K::audioEQ] = *v;
    if (auto v = decodePlain<std::string>(c, keyName(K::audioDeviceName))) o[K::audioDeviceName] = *v;
    if (auto v = decodePlain<bool>(c, keyName(K::subtitleSpeech))) o[K::subtitleSpeech] = *v;
    if (auto v = decodePlain<double>(c, keyName(K::subtitleDelay))) o[K::subtitleDelay] = *v;
    return info;
}

// MARK: - MediaItem

MediaItem::MediaItem(URL url) { resources.emplace_back(std::move(url)); }

void MediaItem::setOption(CodingKey key, std::any value) {
    if (key == CodingKey::resources) return;
    if (value.has_value()) {
        options[key] = std::move(value);
    } else {
        options.erase(key);
    }
}

std::optional<ImplType> MediaItem::implType() const {
    return resources.front().option<ImplType>(Resource::implTypeKey);
}

void MediaItem::setImplType(std::optional<ImplType> type) {
    auto& first = resources.front().options;
    const std::string key(Resource::implTypeKey);
    if (type) {
        first[key] = *type;
    } else {
        first.erase(key);
    }
}

std::optional<VideoQuality> MediaItem::preferredVideoQuality() const {
    return resources.front().option<VideoQuality>(Resource::preferredVideoQualityKey);
}

std::vector<URL> MediaItem::externalURLs() const {
    std::vector<URL> urls;
    for (size_t i = 1; i < resources.size(); ++i) urls.push_back(resources[i].url);
    return urls;
}

void MediaItem::addResource(const URL& url) {
    for (const auto& resource : resources)
        if (sameURL(resource.url, url)) return;
    resources.emplace_back(url);
}

std::optional<StringEncoding> MediaItem::stringEncoding(const URL& url) const {
    for (const auto& resource : resources)
        if (sameURL(resource.url, url)) return resource.option<StringEncoding>(Resource::stringEncodingKey);
    return std::nullopt;
}

void MediaItem::setStringEncoding(StringEncoding encoding, const URL& url) {
    for (auto& resource : resources) {
        if (sameURL(resource.url, url)) {
            resource.options[std::string(Resource::stringEncodingKey)] = encoding;
            return;
        }
    }
}

MediaItemPtr MediaItem::copy() const {
    auto item = make(url());
    item->options = options;
    return item;
}

std::any MediaItem::valueForKey(const std::string& key) const {
    if (key == "url") return url();
    return Observable::valueForKey(key);
}

void MediaItem::encode(KeyedEncodingContainer& c) const {
    using K = CodingKey;
    c.encode(keyName(K::resources), resources);
    for (K key : {K::loadsEmbeddedFonts, K::loadsEmbeddedSubtitles, K::loadsRemoteSubtitles})
        if (auto v = typedOption<bool>(options, key)) c.encode(keyName(key), *v);
    if (auto v = typedOption<std::vector<TrackInfo>>(options, K::selectedTracks)) c.encode(keyName(K::selectedTracks), *v);
    if (auto v = typedOption<OSDType>(options, K::osdType)) c.encode(keyName(K::osdType), rawValue(*v));
    if (auto v = typedOption<Time>(options, K::playTime)) c.encode(keyName(K::playTime), *v);
}

MediaItemPtr MediaItem::decode(const KeyedDecodingContainer& c) {
    using K = CodingKey;
    auto resources = c.decode<std::vector<Resource>>(keyName(K::resources));
    if (resources.empty()) {
        CodingPath path = c.codingPath();
        path.push_back(keyName(K::resources));
        coding::throwCorrupted(path, "A media item needs at least one resource.");
    }
    auto item = make(resources.front().url);
    item->resources = std::move(resources);
    auto& o = item->options;
    for (K key : {K::loadsEmbeddedFonts, K::loadsEmbeddedSubtitles, K::loadsRemoteSubtitles})
        if (auto v = decodePlain<bool>(c, keyName(key))) o[key] = *v;
    if (auto v = decodePlain<std::vector<TrackInfo>>(c, keyName(K::selectedTracks))) o[K::selectedTracks] = *v;
    if (auto v = decodeKnownRawValue<OSDType>(c, keyName(K::osdType))) o[K::osdType] = *v;
    if (auto v = decodePlain<Time>(c, keyName(K::playTime))) o[K::playTime] = *v;
    return item;
}

PlistValue MediaItem::encodedValue() const {
    CodingPath path;
    KeyedEncodingContainer container(path);
    encode(container);
    return PlistValue(container.take());
}

MediaItemPtr MediaItem::decodeValue(const PlistValue& value) {
    CodingPath path;
    KeyedDecodingContainer container(coding::dictionaryFrom(value, path), path);
    return decode(container);
}

Data MediaItem::encoded() const { return PropertyListSerialization::write(encodedValue()); }

MediaItemPtr MediaItem::decoded(const Data& data) { return decodeValue(stored::readPropertyList(data)); }

MediaItem::BookmarkResolver MediaItem::installedBookmarkResolver() {
    std::lock_guard<std::mutex> lock(resolverMutex());
    return resolverSlot();
}

void MediaItem::setBookmarkResolver(BookmarkResolver resolver) {
    std::lock_guard<std::mutex> lock(resolverMutex());
    resolverSlot() = std::move(resolver);
}

}  // namespace tavren
