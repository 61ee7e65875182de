#pragma once
// The application's settings on top of the platform's user defaults: the defaults table registered at launch (with
// its repairs and the full-screen menu-bar mirror), the typed enumeration getter, and the structured settings
// (property-list data, bookmarks, shortcuts, codec bindings).
//
// Getters never fail on bad stored data: each falls back to an empty collection or to the built-in default.
// Setters that cannot encode their value store nothing. Everything here may be used from any thread (the store is
// thread-safe); read-modify-write sequences are not atomic against a concurrent writer of the same name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/AppEnums.h"
#include "application/foundation/SettingsKey.h"
#include "application/foundation/Shortcut.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/foundation/SubtitleStyle.h"
#include "application/values/LanguageCode.h"
#include "application/values/MediaValues.h"
#include "application/values/RawEnum.h"
#include "platform/foundation/KeyedCoding.h"
#include "server-framework/FarshoreInfo.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren::defaults {

using platform::PlistValue;
using platform::UserDefaults;

// The platform's own preference that keeps the menu bar visible in full screen.
inline constexpr const char* kMenuBarVisibleInFullscreen = "AppleMenuBarVisibleInFullscreen";
// The platform's preference for restoring windows at the next launch.
inline constexpr const char* kQuitAlwaysKeepsWindows = "NSQuitAlwaysKeepsWindows";

// The defaults table, one value per key. Built anew on each call from the user's preferred languages (the first
// one gives the language settings) and the built-in styles and subtitle outputs.
std::map<Key, PlistValue> defaultValues();
std::map<Key, PlistValue> defaultValues(const std::vector<std::string>& preferredLanguages);

// Registers the table as the store's defaults, then repairs stored values and mirrors the menu-bar setting.
// Called once per launch, before anything reads a setting.
void registerAppDefaults(UserDefaults& store);
void migrateSettings(UserDefaults& store);
void mirrorMenuBarSetting(UserDefaults& store);

// How many times the table has been built in this process (a diagnostic).
size_t defaultValuesBuildCount();

// The registered default of an integer-valued key (from a table built once per process).
int64_t defaultInteger(Key key);

// The enumeration case stored under an integer key; a stored raw value that names no case gives the key's
// registered default.
template <typename E>
E enumValue(const UserDefaults& store, Key key) {
    if (auto value = makeEnum<E>(store.integer(storedName(key)))) return *value;
    if (auto value = makeEnum<E>(defaultInteger(key))) return *value;
    std::fprintf(stderr, "settings: the default of %s is no case of its enumeration\n", rawValue(key).c_str());
    std::abort();
}

// Stores any property-list value under the key's stored name, or removes the name for an absent value.
void setSetting(UserDefaults& store, const std::optional<PlistValue>& value, Key key);

// The saved settings of one audio output device.
struct AudioDeviceInfo {
    std::string identifier;
    int64_t channelCount = 0;
    float delay = 0;
    std::vector<Codec> passthroughCodecs;

    void encode(platform::KeyedEncodingContainer& c) const;
    static AudioDeviceInfo decode(const platform::KeyedDecodingContainer& c);
    friend bool operator==(const AudioDeviceInfo&, const AudioDeviceInfo&) = default;
};

std::vector<AudioDeviceInfo> audioDeviceInfo(const UserDefaults& store);
void setAudioDeviceInfo(UserDefaults& store, const std::vector<AudioDeviceInfo>& value);

// The saved network servers (handed to the server library at launch, written back by the server editor).
std::vector<farshore::FarshoreInfo> farshoreInfo(const UserDefaults& store);
void setFarshoreInfo(UserDefaults& store, const std::vector<farshore::FarshoreInfo>& servers);

std::map<LanguageCode, SubtitleOutputs> languageSubtitleOutputs(const UserDefaults& store);
void setLanguageSubtitleOutputs(UserDefaults& store, const std::map<LanguageCode, SubtitleOutputs>& value);
SubtitleOutputs defaultSubtitleOutputs(const UserDefaults& store);
void setDefaultSubtitleOutputs(UserDefaults& store, const SubtitleOutputs& value);
// The outputs for a subtitle track of this language: its entry in languageSubtitleOutputs, else the default ones.
SubtitleOutputs subtitleOutputs(const UserDefaults& store, const std::optional<LanguageCode>& trackLanguage);

// The style-valued keys (statusMessageStyle, fullScreenTimeStyle); the getter falls back to the default style.
SubtitleStyle subtitleStyle(const UserDefaults& store, Key key);
void setSubtitleStyle(UserDefaults& store, const SubtitleStyle& style, Key key);

// The bookmark-valued keys (screenshotDirectoryURL, accessibleFolderURLs): one entry, folder path → bookmark data.
// The getter follows a moved folder and rewrites the stored path; a bookmark that no longer resolves gives the URL
// of the stored path.
std::optional<platform::URL> bookmarkedURL(UserDefaults& store, Key key);
void setBookmarkedURL(UserDefaults& store, const platform::URL& url, Key key);

// Keyboard shortcuts: the user's own (binding name → shortcut), the effective table (the preset named by
// shortcutPresetName, else "Default.V2", with the user's shortcuts over it), and the removal of deleted items'
// bindings (selector name + decimal tag).
std::map<std::string, Shortcut> userShortcuts(const UserDefaults& store);
void setUserShortcuts(UserDefaults& store, const std::map<std::string, Shortcut>& shortcuts);
std::map<std::string, Shortcut> shortcuts(const UserDefaults& store);
void removeShortcuts(UserDefaults& store, const std::string& actionSelector, const std::vector<int64_t>& tags);

// Codec name → back end ("qt" gives qt, any other text ff).
std::map<std::string, ImplType> codecBindings(const UserDefaults& store);

// 0 (system behaviour), 1 (hide the menu bar) or 2 (show it); any other stored value reads as 1. The setter also
// mirrors the choice into the platform's preference.
int64_t autoHidesMenuBarInFullScreen(const UserDefaults& store);
void setAutoHidesMenuBarInFullScreen(UserDefaults& store, int64_t value);

// The size limit of the disk cache of network files, stored in MiB (2048 unless changed). The getter gives bytes; a
// stored value that is not a positive number gives the default, and a huge one is held at 2^40 MiB.
inline constexpr int64_t kDefaultNetworkCacheSizeLimitMiB = 2048;
int64_t networkCacheSizeLimit(const UserDefaults& store);

// The digital pass-through codec values (0 ac3, 1 dts, 2 truehd, 3 dtshd, 4 aac, 5 eac3) of those codecs that have
// one, in list order.
std::vector<int64_t> digitalAudioCodecs(const std::vector<Codec>& codecs);
// The codecs (no tag) of a device's pass-through values; a value outside 0...5 is a programming error.
std::vector<Codec> codecsOfDigitalAudioValues(const std::vector<int64_t>& values);
// The codecs the device with this identifier takes undecoded: nothing when no device has the identifier, an empty
// list when the device has no such list. The audio layer installs the device lookup (device found → its optional
// list of pass-through values).
using PassthroughLookup = std::function<std::optional<std::optional<std::vector<int64_t>>>(const std::string&)>;
void setPassthroughLookup(PassthroughLookup lookup);
bool hasPassthroughLookup();
std::optional<std::vector<Codec>> supportedPassthroughCodecs(const std::string& deviceIdentifier);

}  // namespace tavren::defaults

namespace tavren {

// The system appearance: "AppleInterfaceStyle" exactly "Dark" gives dark; any other text, or none, light.
Theme currentTheme(const platform::UserDefaults& store);

}  // namespace tavren
