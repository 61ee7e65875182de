#include "application/foundation/Settings.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "application/foundation/ShortcutPresets.h"
#include "platform/foundation/Bookmark.h"
#include "platform/foundation/PreferredLanguages.h"

namespace tavren::defaults {

using platform::Data;
using platform::PlistArray;
using platform::PlistDictionary;

namespace {

PlistValue real32Array(std::initializer_list<float> values) {
    PlistArray array;
    for (float v : values) array.push_back(PlistValue(v));
    return PlistValue(std::move(array));
}

PlistValue textArray(std::initializer_list<const char*> values) {
    PlistArray array;
    for (const char* v : values) array.push_back(PlistValue(v));
    return PlistValue(std::move(array));
}

template <typename T>
PlistValue encodedBuiltIn(const T& value, const char* what) {
    try {
        return PlistValue(platform::PropertyListEncoder().encode(value));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "settings: cannot encode the built-in %s: %s\n", what, e.what());
        std::abort();
    }
}

// Decodes a value of T from the data stored under a name; nothing when nothing is stored, the value is not data or
// it does not decode.
template <typename T>
std::optional<T> decodedSetting(const UserDefaults& store, Key key) {
    const auto object = store.object(storedName(key));
    if (!object) return std::nullopt;
    const Data* data = object->asData();
    if (!data) return std::nullopt;
    try {
        return platform::PropertyListDecoder().decode<T>(*data);
    } catch (const std::exception&) {
        return std::nullopt;  // a damaged value reads as the fallback
    }
}

template <typename T>
void storeEncoded(UserDefaults& store, Key key, const T& value) {
    try {
        store.set(storedName(key), PlistValue(platform::PropertyListEncoder().encode(value)));
    } catch (const std::exception&) {
        // nothing is stored when the value cannot be encoded
    }
}

// A dictionary of texts, or nothing when any value is not a text.
std::optional<std::map<std::string, std::string>> textDictionary(const UserDefaults& store, Key key) {
    const auto dictionary = store.dictionary(storedName(key));
    if (!dictionary) return std::nullopt;
    std::map<std::string, std::string> result;
    for (const auto& [name, value] : *dictionary) {
        const std::string* text = value.asString();
        if (!text) return std::nullopt;
        result.emplace(name, *text);
    }
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// The defaults table

std::map<Key, PlistValue> defaultValues() { return defaultValues(platform::preferredLanguages()); }

namespace {
std::atomic<size_t> buildCount{0};
}  // namespace

size_t defaultValuesBuildCount() { return buildCount.load(); }

std::map<Key, PlistValue> defaultValues(const std::vector<std::string>& preferredLanguages) {
    buildCount.fetch_add(1);
    const std::optional<LanguageCode> language =
        preferredLanguages.empty() ? std::nullopt : LanguageCode::initWithLocale(preferredLanguages.front());
    const std::string languageText = language ? language->rawValue() : std::string();
    PlistArray keywords{PlistValue("torrent"), PlistValue("downloaded"), PlistValue("readme"), PlistValue(".com.txt")};
    if (language && language->rawValue() == "kor") keywords.push_back(PlistValue(".txt"));

    std::map<Key, PlistValue> t;
    auto put = [&](Key key, PlistValue value) { t.emplace(key, std::move(value)); };
    put(Key::preferencesPage, PlistValue(""));
    put(Key::theme, PlistValue(int64_t(0)));
    put(Key::transparentTitleBar, PlistValue(true));
    put(Key::showsMediaTitleInTitleBar, PlistValue(true));
    put(Key::showsTopmostButton, PlistValue(true));
    put(Key::opensInNewDocument, PlistValue(false));
    put(Key::quitsWhenLastWindowClosed, PlistValue(true));
    put(Key::showsStatusMessage, PlistValue(true));
    put(Key::statusMessageStyle, encodedBuiltIn(SubtitleStyle::statusMessagePreset(), "status-message style"));
    put(Key::selectsTrackSeparately, PlistValue(false));
    put(Key::recentDocumentsMode, PlistValue(int64_t(1)));
    put(Key::clearsRecentDocumentsWhenQuit, PlistValue(false));
    put(Key::screenshotDirectoryURL, PlistValue(PlistDictionary{}));
    put(Key::screenshotImageFormat, PlistValue(int64_t(0)));
    put(Key::supportsTouchBar, PlistValue(true));
    put(Key::supportsAppleRemote, PlistValue(false));
    put(Key::topmostMode, PlistValue(int64_t(0)));
    put(Key::resizeCenter, PlistValue(int64_t(0)));
    put(Key::animatesWindowResize, PlistValue(true));
    put(Key::keepsWindowAspectRatio, PlistValue(true));
    put(Key::animationType, PlistValue(int64_t(2)));
    put(Key::animationDuration, PlistValue(0.25));
    put(Key::autohideUIInterval, PlistValue(2.5));
    put(Key::autohideMessageInterval, PlistValue(2.5));
    put(Key::orderFrontWindowDelay, PlistValue(1.0));
    put(Key::hidesUIWhenMouseExited, PlistValue(true));
    put(Key::showsLanguageAsName, PlistValue(true));
    put(Key::codecBindings, PlistValue(PlistDictionary{}));
    put(Key::audiovisualLanguage, PlistValue(languageText));
    put(Key::subtitleLanguage, PlistValue(languageText));
    put(Key::dontUseSubtitleIfSameLanguageAudioSelected, PlistValue(true));
    put(Key::selectsFirstSubtitleIfSpecifiedLanguageNotFound, PlistValue(true));
    put(Key::prefersEmbeddedTracks, PlistValue(true));
    put(Key::preferredVideoQuality, PlistValue(int64_t(1080)));
    put(Key::defaultSizeWindowed, PlistValue(int64_t(100)));
    put(Key::defaultSizeFullSized, PlistValue(int64_t(65535)));
    put(Key::autoFillScreen, PlistValue(false));
    put(Key::defaultVideoEQPresetId, PlistValue(int64_t(0)));
    put(Key::defaultAudioEQPresetId, PlistValue(int64_t(0)));
    put(Key::restoresLastPlayTime, PlistValue(true));
    put(Key::autoFullScreen, PlistValue(false));
    put(Key::autoPlay, PlistValue(true));
    put(Key::videoDecodeMode, PlistValue(int64_t(2)));
    put(Key::deepColorMode, PlistValue(int64_t(1)));
    put(Key::rendererMode, PlistValue(int64_t(0)));
    put(Key::hdrToneMapping, PlistValue(int64_t(0)));
    put(Key::mjpegDecodeType, PlistValue(int64_t(0)));
    put(Key::usesPixelMatching, PlistValue(false));
    put(Key::fillingType, PlistValue(int64_t(0)));
    put(Key::userVideoSize, PlistValue(int64_t(1920)));
    put(Key::deinterlacer, PlistValue(int64_t(1)));
    put(Key::usesDigitalAudioOut, PlistValue(true));
    put(Key::usesExtendedVolume, PlistValue(false));
    put(Key::finetunesVolume, PlistValue(false));
    put(Key::audioDeviceInfo, PlistValue(PlistArray{}));
    put(Key::defaultAudioDeviceIdentifier, PlistValue(""));
    put(Key::usesExternalAudios, PlistValue(true));
    put(Key::audioDelayUnit, PlistValue(0.1));
    put(Key::usesEmbeddedFonts, PlistValue(true));
    put(Key::usesEmbeddedSubtitles, PlistValue(true));
    put(Key::usesRemoteSubtitles, PlistValue(true));
    put(Key::usesExternalSubtitles, PlistValue(true));
    put(Key::defaultSubtitleOutputs, encodedBuiltIn(SubtitleOutputs{}, "subtitle outputs"));
    put(Key::languageSubtitleOutputs, PlistValue(PlistDictionary{}));
    put(Key::subtitleDelayUnit, PlistValue(0.1));
    put(Key::letterBoxLineCount, PlistValue(int64_t(2)));
    put(Key::osdDepth, PlistValue(4.0));
    put(Key::fadesInOutOSDs, PlistValue(true));
    put(Key::supportsLibassHiDPI, PlistValue(true));
    put(Key::subtitleSpeechMode, PlistValue(int64_t(0)));
    put(Key::subtitleSpeechVolume, PlistValue(400.0f));
    put(Key::subtitleSpeechSpeed, PlistValue(180.0f));
    put(Key::subtitleSpeechSpeeds, real32Array({90.0f, 180.0f, 290.0f, 400.0f}));
    put(Key::subtitleSpeechSpeedUnit, PlistValue(5.0f));
    put(Key::findsSeries, PlistValue(true));
    put(Key::findsAllMedia, PlistValue(false));
    put(Key::findsInSubfolders, PlistValue(true));
    put(Key::findsAudios, PlistValue(true));
    put(Key::findsSubtitles, PlistValue(true));
    put(Key::findsAllForOne, PlistValue(false));
    put(Key::keywordsToIgnore, PlistValue(std::move(keywords)));
    put(Key::accessibleFolderURLs, PlistValue(PlistDictionary{}));
    put(Key::shuffle, PlistValue(false));
    put(Key::repeatMode, PlistValue(int64_t(0)));
    put(Key::mediaEndedAction, PlistValue(int64_t(2)));
    put(Key::playlistEndedAction, PlistValue(int64_t(0)));
    put(Key::keepsMovieSettingsInPlaylist, PlistValue(true));
    put(Key::showsExternalURLs, PlistValue(false));
    put(Key::playsWhenEnterFullScreen, PlistValue(true));
    put(Key::pausesWhenExitFullScreen, PlistValue(false));
    put(Key::autoplaysWhenAppSwitched, PlistValue(false));
    put(Key::showsSystemTimeOSD, PlistValue(false));
    put(Key::showsPlayerTimeOSD, PlistValue(false));
    put(Key::fullScreenTimeStyle, encodedBuiltIn(SubtitleStyle::fullScreenTimePreset(), "full-screen time style"));
    put(Key::autoHidesMenuBarInFullScreen, PlistValue(int64_t(1)));
    put(Key::blacksOutOtherScreens, PlistValue(false));
    put(Key::liveFullScreenTransition, PlistValue(true));
    put(Key::seekInterval0, PlistValue(int64_t(5)));
    put(Key::seekInterval1, PlistValue(int64_t(30)));
    put(Key::seekInterval2, PlistValue(int64_t(300)));
    put(Key::usesKeyFrameSeeking, PlistValue(true));
    put(Key::playSpeeds, real32Array({0.25f, 0.5f, 1.0f, 1.25f, 1.5f, 2.0f, 4.0f, 6.0f, 8.0f}));
    put(Key::playSpeedUnit, PlistValue(0.1f));
    put(Key::showsFrameRate, PlistValue(false));
    put(Key::showsChaptersInSeekSlider, PlistValue(true));
    put(Key::showsBookmarksInSeekSlider, PlistValue(true));
    put(Key::showsChapterInTimeToolTip, PlistValue(true));
    put(Key::showsThumbnailInTimeToolTip, PlistValue(true));
    put(Key::showsThumbnailsInTouchBar, PlistValue(true));
    put(Key::disableNetworkVolumeIOCache, PlistValue(true));
    put(Key::networkCacheSizeLimit, PlistValue(kDefaultNetworkCacheSizeLimitMiB));
    put(Key::shortcutPresetName, PlistValue(std::string("Default.V2")));
    put(Key::userShortcuts, PlistValue(PlistDictionary{}));
    put(Key::usesUpDownArrowKeysInPlaylistPanel, PlistValue(true));
    put(Key::usesReturnEnterKeysInPlaylistPanel, PlistValue(true));
    put(Key::usesEscapeKeyToCloseControlPanel, PlistValue(true));
    put(Key::supportsMagnifyGesture, PlistValue(true));
    put(Key::supportsSmartMagnifyGesture, PlistValue(true));
    put(Key::supportsRotateGesture, PlistValue(true));
    put(Key::smartMagnifyRatio, PlistValue(2.0));
    put(Key::leftClickAction, PlistValue(int64_t(0)));
    put(Key::leftClickDirection, PlistValue(int64_t(0)));
    put(Key::middleClickAction, PlistValue(int64_t(0)));
    put(Key::middleClickDirection, PlistValue(int64_t(0)));
    put(Key::rightClickAction, PlistValue(int64_t(0)));
    put(Key::rightClickDirection, PlistValue(int64_t(0)));
    put(Key::leftDoubleClickAction, PlistValue(int64_t(10)));
    put(Key::leftDoubleClickDirection, PlistValue(int64_t(0)));
    put(Key::hScrollAction, PlistValue(int64_t(0)));
    put(Key::vScrollAction, PlistValue(int64_t(50)));
    put(Key::vScrollReversed, PlistValue(false));
    put(Key::hScrollReversed, PlistValue(false));
    put(Key::farshoreInfo, PlistValue(PlistArray{}));
    put(Key::farshoreBrowserFlags, PlistValue(int64_t(0)));
    put(Key::usesAirPlay, PlistValue(true));
    put(Key::airPlayRemuxVideoCodecs, textArray({"h264", "hevc"}));
    put(Key::airPlayRemuxAudioCodecs, textArray({"aac", "ac3", "eac3"}));
    put(Key::airPlayTranscodeVideoCodec, PlistValue(std::string("h264")));
    put(Key::airPlayTranscodeResolution, PlistValue(std::string("1080")));
    put(Key::airPlayTranscodeVideoBitrate, PlistValue(int64_t(0)));
    put(Key::airPlayTranscodeAudioBitrate, PlistValue(int64_t(192000)));
    put(Key::showsRemainedTime, PlistValue(true));
    put(Key::keepsVolume, PlistValue(true));
    put(Key::volume, PlistValue(1.0f));
    put(Key::muted, PlistValue(false));
    put(Key::keepsRangeRepeatPopoverOnScreen, PlistValue(false));
    put(Key::inspectorPanel, PlistValue(""));
    put(Key::ignoreNetworkBetaAlert, PlistValue(false));
    put(Key::needMigrateMediaStates, PlistValue(true));
    put(Key::needsUpdateDefaultApps, PlistValue(true));
    if (t.size() != kKeyCount) {
        std::fprintf(stderr, "settings: the defaults table has %zu entries\n", t.size());
        std::abort();
    }
    return t;
}

int64_t defaultInteger(Key key) {
    // The integer defaults do not depend on the languages, so one table serves every fallback read.
    static const std::map<Key, int64_t> integers = [] {
        std::map<Key, int64_t> m;
        for (const auto& [k, value] : defaultValues(std::vector<std::string>{}))
            if (auto i = value.asInteger()) m.emplace(k, *i);
        return m;
    }();
    auto it = integers.find(key);
    if (it == integers.end()) {
        std::fprintf(stderr, "settings: %s has no integer default\n", rawValue(key).c_str());
        std::abort();
    }
    return it->second;
}

void registerAppDefaults(UserDefaults& store) {
    PlistDictionary registration;
    for (auto& [key, value] : defaultValues()) registration.emplace(storedName(key), std::move(value));
    store.registerDefaults(registration);
    migrateSettings(store);
    mirrorMenuBarSetting(store);
}

void migrateSettings(UserDefaults& store) {
    const std::string hdr = storedName(Key::hdrToneMapping);
    if (store.integer(hdr) == 2) store.set(hdr, PlistValue(int64_t(1)));
    for (Key key : {Key::defaultVideoEQPresetId, Key::defaultAudioEQPresetId}) {
        const std::string name = storedName(key);
        if (store.integer(name) < 0) store.set(name, PlistValue(int64_t(0)));
    }
    const std::string oldURL = std::string(kStoredNamePrefix) + "v1URL";
    if (store.object(oldURL)) store.removeObject(oldURL);
}

void mirrorMenuBarSetting(UserDefaults& store) {
    switch (autoHidesMenuBarInFullScreen(store)) {
    case 0:
        store.removeObject(kMenuBarVisibleInFullscreen);
        break;
    case 2:
        store.set(kMenuBarVisibleInFullscreen, PlistValue(true));
        break;
    default:
        store.set(kMenuBarVisibleInFullscreen, PlistValue(false));
        break;
    }
}

void setSetting(UserDefaults& store, const std::optional<PlistValue>& value, Key key) {
    if (value && !value->isNull()) store.set(storedName(key), *value);
    else store.removeObject(storedName(key));
}

// ---------------------------------------------------------------------------------------------------------------
// Structured settings

void AudioDeviceInfo::encode(platform::KeyedEncodingContainer& c) const {
    c.encode("identifier", identifier);
    c.encode("channelCount", channelCount);
    c.encode("delay", delay);
    c.encode("passthroughCodecs", passthroughCodecs);
}

AudioDeviceInfo AudioDeviceInfo::decode(const platform::KeyedDecodingContainer& c) {
    return {c.decode<std::string>("identifier"), c.decode<int64_t>("channelCount"), c.decode<float>("delay"),
            c.decode<std::vector<Codec>>("passthroughCodecs")};
}

std::vector<AudioDeviceInfo> audioDeviceInfo(const UserDefaults& store) {
    return decodedSetting<std::vector<AudioDeviceInfo>>(store, Key::audioDeviceInfo).value_or(std::vector<AudioDeviceInfo>{});
}

void setAudioDeviceInfo(UserDefaults& store, const std::vector<AudioDeviceInfo>& value) {
    storeEncoded(store, Key::audioDeviceInfo, value);
}

std::vector<farshore::FarshoreInfo> farshoreInfo(const UserDefaults& store) {
    return decodedSetting<std::vector<farshore::FarshoreInfo>>(store, Key::farshoreInfo)
        .value_or(std::vector<farshore::FarshoreInfo>{});
}

void setFarshoreInfo(UserDefaults& store, const std::vector<farshore::FarshoreInfo>& servers) {
    storeEncoded(store, Key::farshoreInfo, servers);
}

std::map<LanguageCode, SubtitleOutputs> languageSubtitleOutputs(const UserDefaults& store) {
    return decodedSetting<std::map<LanguageCode, SubtitleOutputs>>(store, Key::languageSubtitleOutputs)
        .value_or(std::map<LanguageCode, SubtitleOutputs>{});
}

void setLanguageSubtitleOutputs(UserDefaults& store, const std::map<LanguageCode, SubtitleOutputs>& value) {
    storeEncoded(store, Key::languageSubtitleOutputs, value);
}

SubtitleOutputs defaultSubtitleOutputs(const UserDefaults& store) {
    return decodedSetting<SubtitleOutputs>(store, Key::defaultSubtitleOutputs).value_or(SubtitleOutputs{});
}

void setDefaultSubtitleOutputs(UserDefaults& store, const SubtitleOutputs& value) {
    storeEncoded(store, Key::defaultSubtitleOutputs, value);
}

SubtitleOutputs subtitleOutputs(const UserDefaults& store, const std::optional<LanguageCode>& trackLanguage) {
    if (trackLanguage) {
        const auto outputs = languageSubtitleOutputs(store);
        if (auto it = outputs.find(*trackLanguage); it != outputs.end()) return it->second;
    }
    return defaultSubtitleOutputs(store);
}

SubtitleStyle subtitleStyle(const UserDefaults& store, Key key) {
    return decodedSetting<SubtitleStyle>(store, key).value_or(SubtitleStyle{});
}

void setSubtitleStyle(UserDefaults& store, const SubtitleStyle& style, Key key) { storeEncoded(store, key, style); }

std::optional<platform::URL> bookmarkedURL(UserDefaults& store, Key key) {
    const std::string name = storedName(key);
    const auto dictionary = store.dictionary(name);
    if (!dictionary || dictionary->empty()) return std::nullopt;
    for (const auto& [path, value] : *dictionary)
        if (!value.asData()) return std::nullopt;  // not a dictionary of data
    const auto& [path, value] = *dictionary->begin();
    const Data bookmark = *value.asData();
    const auto resolved = platform::resolveBookmarkData(bookmark);
    if (!resolved) return platform::URL::fileURL(path);
    if (resolved->string() != path)
        store.set(name, PlistValue(PlistDictionary{{resolved->string(), PlistValue(bookmark)}}));
    return platform::URL::fileURL(*resolved);
}

void setBookmarkedURL(UserDefaults& store, const platform::URL& url, Key key) {
    const std::filesystem::path path = url.path();
    const auto bookmark = platform::bookmarkData(path);
    if (!bookmark) return;
    store.set(storedName(key), PlistValue(PlistDictionary{{path.string(), PlistValue(*bookmark)}}));
}

std::map<std::string, Shortcut> userShortcuts(const UserDefaults& store) {
    std::map<std::string, Shortcut> result;
    if (auto texts = textDictionary(store, Key::userShortcuts))
        for (const auto& [binding, text] : *texts) result.emplace(binding, Shortcut::init(text));
    return result;
}

void setUserShortcuts(UserDefaults& store, const std::map<std::string, Shortcut>& shortcuts) {
    PlistDictionary texts;
    for (const auto& [binding, shortcut] : shortcuts) texts.emplace(binding, PlistValue(shortcut.description()));
    store.set(storedName(Key::userShortcuts), PlistValue(std::move(texts)));
}

std::map<std::string, Shortcut> shortcuts(const UserDefaults& store) {
    const std::string presetName = [&] {
        const auto value = store.object(storedName(Key::shortcutPresetName));
        const std::string* text = value ? value->asString() : nullptr;
        return text ? *text : std::string();
    }();
    std::map<std::string, Shortcut> table;
    try {
        table = presetShortcuts(presetName);
    } catch (const ShortcutPresetError&) {
        table = presetShortcuts(kDefaultShortcutPreset);  // built in: never fails
    }
    for (auto& [binding, shortcut] : userShortcuts(store)) table.insert_or_assign(binding, shortcut);
    return table;
}

void removeShortcuts(UserDefaults& store, const std::string& actionSelector, const std::vector<int64_t>& tags) {
    auto bindings = userShortcuts(store);
    const size_t before = bindings.size();
    for (int64_t tag : tags) bindings.erase(actionSelector + std::to_string(tag));
    if (bindings.size() != before) setUserShortcuts(store, bindings);
}

std::map<std::string, ImplType> codecBindings(const UserDefaults& store) {
    std::map<std::string, ImplType> result;
    if (auto texts = textDictionary(store, Key::codecBindings))
        for (const auto& [codec, backEnd] : *texts) result.emplace(codec, backEnd == "qt" ? ImplType::qt : ImplType::ff);
    return result;
}

int64_t autoHidesMenuBarInFullScreen(const UserDefaults& store) {
    const int64_t value = store.integer(storedName(Key::autoHidesMenuBarInFullScreen));
    return value == 0 || value == 2 ? value : 1;
}

void setAutoHidesMenuBarInFullScreen(UserDefaults& store, int64_t value) {
    store.set(storedName(Key::autoHidesMenuBarInFullScreen), PlistValue(value));
    mirrorMenuBarSetting(store);
}

int64_t networkCacheSizeLimit(const UserDefaults& store) {
    const int64_t mebibytes = store.integer(storedName(Key::networkCacheSizeLimit));
    if (mebibytes <= 0) return kDefaultNetworkCacheSizeLimitMiB << 20;
    // Far beyond any disk; the cache keeps to half the free space anyway.
    constexpr int64_t mostMebibytes = int64_t(1) << 40;
    return std::min(mebibytes, mostMebibytes) << 20;
}

namespace {
constexpr const char* kDigitalAudioCodecIds[] = {"ac3", "dts", "truehd", "dtshd", "aac", "eac3"};

std::mutex passthroughMutex;
PassthroughLookup& passthroughLookup() {
    static PassthroughLookup lookup;
    return lookup;
}
}  // namespace

std::vector<int64_t> digitalAudioCodecs(const std::vector<Codec>& codecs) {
    std::vector<int64_t> values;
    for (const auto& codec : codecs)
        for (int64_t i = 0; i < 6; ++i)
            if (codec.id == kDigitalAudioCodecIds[i]) values.push_back(i);
    return values;
}

std::vector<Codec> codecsOfDigitalAudioValues(const std::vector<int64_t>& values) {
    std::vector<Codec> codecs;
    for (int64_t value : values) {
        if (value < 0 || value > 5) {
            std::fprintf(stderr, "settings: %lld is no digital pass-through codec\n", static_cast<long long>(value));
            std::abort();
        }
        codecs.emplace_back(kDigitalAudioCodecIds[value]);
    }
    return codecs;
}

bool hasPassthroughLookup() {
    std::lock_guard lock(passthroughMutex);
    return bool(passthroughLookup());
}

void setPassthroughLookup(PassthroughLookup lookup) {
    std::lock_guard lock(passthroughMutex);
    passthroughLookup() = std::move(lookup);
}

std::optional<std::vector<Codec>> supportedPassthroughCodecs(const std::string& deviceIdentifier) {
    PassthroughLookup lookup;
    {
        std::lock_guard lock(passthroughMutex);
        lookup = passthroughLookup();
    }
    if (!lookup) return std::nullopt;
    const auto device = lookup(deviceIdentifier);
    if (!device) return std::nullopt;
    if (!*device) return std::vector<Codec>{};
    return codecsOfDigitalAudioValues(**device);
}

}  // namespace tavren::defaults

namespace tavren {

Theme currentTheme(const platform::UserDefaults& store) {
    const auto style = store.string("AppleInterfaceStyle");
    return style && *style == "Dark" ? Theme::dark : Theme::light;
}

}  // namespace tavren
