#include <gtest/gtest.h>

#include <filesystem>

#include "application/foundation/PreferencesImporter.h"
#include "application/foundation/Settings.h"
#include "application/foundation/ShortcutPresets.h"
#include "application/foundation/SupportFolders.h"
#include "platform/foundation/PreferredLanguages.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::defaults;
using platform::Data;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::UserDefaults;

namespace {

std::shared_ptr<UserDefaults> freshStore() {
    return UserDefaults::open(testsupport::makeTempDir("defaults") / "settings.plist");
}

std::vector<std::string> texts(const PlistValue& value) {
    std::vector<std::string> result;
    for (const auto& v : *value.asArray()) result.push_back(*v.asString());
    return result;
}

// Runs a python3 program; the test fails when it does.
std::string python(const std::string& program) {
    const auto script = testsupport::makeTempDir("py") / "script.py";
    testsupport::writeFile(script, program);
    std::string out;
    // The system interpreter starts fastest; any python3 on the path will do.
    const std::string interpreter = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const int status = testsupport::runCommand(interpreter + " " + script.string() + " 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    return out;
}

}  // namespace

TEST(SettingsDefaults, LanguagesFollowTheFirstPreferredLanguage) {
    const auto korean = defaultValues({"ko-KR", "en-US"});
    EXPECT_EQ(*korean.at(Key::audiovisualLanguage).asString(), "kor");
    EXPECT_EQ(*korean.at(Key::subtitleLanguage).asString(), "kor");
    EXPECT_EQ(texts(korean.at(Key::keywordsToIgnore)),
              (std::vector<std::string>{"torrent", "downloaded", "readme", ".com.txt", ".txt"}));

    const auto english = defaultValues({"en-US"});
    EXPECT_EQ(*english.at(Key::audiovisualLanguage).asString(), "eng");
    EXPECT_EQ(*english.at(Key::subtitleLanguage).asString(), "eng");
    EXPECT_EQ(texts(english.at(Key::keywordsToIgnore)).size(), 4u);

    for (const auto& languages : {std::vector<std::string>{}, std::vector<std::string>{"xx-YY", "ko-KR"}}) {
        const auto none = defaultValues(languages);
        EXPECT_EQ(*none.at(Key::audiovisualLanguage).asString(), "");
        EXPECT_EQ(*none.at(Key::subtitleLanguage).asString(), "");
        EXPECT_EQ(texts(none.at(Key::keywordsToIgnore)).size(), 4u);
    }
}

TEST(SettingsRegistration, LanguagesComeFromThePreferredLanguagesProvider) {
    struct Restore {
        ~Restore() { platform::setPreferredLanguagesProvider({}); }
    } restore;
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"ko-KR", "en-US"}, "kor"}, {{"en-US"}, "eng"}, {{}, ""}};
    for (const auto& [languages, expected] : cases) {
        platform::setPreferredLanguagesProvider([languages = languages] { return languages; });
        auto store = freshStore();
        registerAppDefaults(*store);
        EXPECT_EQ(store->string("Tavren_audiovisualLanguage"), expected);
        EXPECT_EQ(store->string("Tavren_subtitleLanguage"), expected);
        EXPECT_EQ(store->stringArray("Tavren_keywordsToIgnore")->size(), std::string(expected) == "kor" ? 5u : 4u);
        EXPECT_FALSE(store->persistentDomain().count("Tavren_subtitleLanguage"));  // registered, never written
    }
}

TEST(SettingsDefaults, TableKindsAndValues) {
    const auto table = defaultValues({"en"});
    ASSERT_EQ(table.size(), 150u);
    for (const auto& [key, value] : table) {
        using T = PlistValue::Type;
        switch (valueKind(key)) {
        case ValueKind::text: EXPECT_EQ(value.type(), T::string) << rawValue(key); break;
        case ValueKind::integer: EXPECT_EQ(value.type(), T::integer) << rawValue(key); break;
        case ValueKind::boolean: EXPECT_EQ(value.type(), T::boolean) << rawValue(key); break;
        case ValueKind::real64:
        case ValueKind::real32: EXPECT_EQ(value.type(), T::real) << rawValue(key); break;
        case ValueKind::data: EXPECT_EQ(value.type(), T::data) << rawValue(key); break;
        case ValueKind::dataDictionary:
        case ValueKind::textDictionary: EXPECT_EQ(value.type(), T::dictionary) << rawValue(key); break;
        case ValueKind::dataArray:
        case ValueKind::real32Array:
        case ValueKind::textArray: EXPECT_EQ(value.type(), T::array) << rawValue(key); break;
        }
    }
    EXPECT_EQ(table.at(Key::videoDecodeMode).asInteger(), 2);
    EXPECT_EQ(table.at(Key::preferredVideoQuality).asInteger(), 1080);
    EXPECT_EQ(table.at(Key::defaultSizeFullSized).asInteger(), 65535);
    EXPECT_EQ(table.at(Key::vScrollAction).asInteger(), 50);
    EXPECT_EQ(table.at(Key::airPlayTranscodeAudioBitrate).asInteger(), 192000);
    EXPECT_EQ(*table.at(Key::shortcutPresetName).asString(), "Default.V2");
    EXPECT_EQ(table.at(Key::playSpeeds).asArray()->size(), 9u);
    EXPECT_DOUBLE_EQ(*table.at(Key::playSpeeds).asArray()->at(3).asReal(), 1.25);
    EXPECT_DOUBLE_EQ(*table.at(Key::autohideUIInterval).asReal(), 2.5);

    // The style and outputs defaults are property-list encodings of the built-in values.
    const auto decoder = platform::PropertyListDecoder();
    EXPECT_EQ(decoder.decode<SubtitleStyle>(*table.at(Key::statusMessageStyle).asData()),
              SubtitleStyle::statusMessagePreset());
    EXPECT_EQ(decoder.decode<SubtitleStyle>(*table.at(Key::fullScreenTimeStyle).asData()),
              SubtitleStyle::fullScreenTimePreset());
    EXPECT_EQ(decoder.decode<SubtitleOutputs>(*table.at(Key::defaultSubtitleOutputs).asData()), SubtitleOutputs{});
}

TEST(SettingsRegistration, MigrationsAndMirror) {
    struct Case {
        std::optional<PlistValue> hdr, audioPreset, menuBar;
        std::optional<int64_t> hdrAfter, audioAfter;
        std::optional<bool> mirrored;  // nothing = the platform name is removed
        std::optional<PlistValue> videoPreset = std::nullopt;
        std::optional<int64_t> videoAfter = std::nullopt;
    };
    const Case cases[] = {
        {PlistValue(2), PlistValue(-5), std::nullopt, 1, 0, false, PlistValue(-1), 0},
        {PlistValue(1), PlistValue(3), PlistValue(7), 1, 3, false, PlistValue(2), 2},
        {PlistValue(0), std::nullopt, PlistValue(2), 0, std::nullopt, true},
        {std::nullopt, std::nullopt, PlistValue(0), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto store = freshStore();
        if (c.hdr) store->set("Tavren_hdrToneMapping", *c.hdr);
        if (c.audioPreset) store->set("Tavren_defaultAudioEQPresetId", *c.audioPreset);
        if (c.menuBar) store->set("Tavren_autoHidesMenuBarInFullScreen", *c.menuBar);
        if (c.videoPreset) store->set("Tavren_defaultVideoEQPresetId", *c.videoPreset);
        store->set("Tavren_v1URL", PlistValue("file:///old"));
        store->set(kMenuBarVisibleInFullscreen, PlistValue(true));
        registerAppDefaults(*store);
        const auto persistent = store->persistentDomain();
        auto stored = [&](const char* name) -> std::optional<int64_t> {
            auto it = persistent.find(name);
            if (it == persistent.end()) return std::nullopt;
            return it->second.asInteger();
        };
        EXPECT_EQ(stored("Tavren_hdrToneMapping"), c.hdrAfter);  // nothing stored stays nothing stored
        EXPECT_EQ(stored("Tavren_defaultAudioEQPresetId"), c.audioAfter);
        EXPECT_EQ(stored("Tavren_defaultVideoEQPresetId"), c.videoAfter);
        EXPECT_FALSE(persistent.count("Tavren_v1URL"));
        auto mirror = persistent.find(kMenuBarVisibleInFullscreen);
        if (c.mirrored) {
            ASSERT_NE(mirror, persistent.end());
            EXPECT_EQ(mirror->second.asBool(), c.mirrored);
        } else {
            EXPECT_EQ(mirror, persistent.end());
        }
        // Registered values answer reads but are never written.
        EXPECT_FALSE(persistent.count("Tavren_seekInterval0"));
        EXPECT_EQ(store->integer("Tavren_seekInterval0"), 5);
    }
}

TEST(SettingsEnumerations, FallBackToTheRegisteredDefault) {
    auto store = freshStore();
    registerAppDefaults(*store);
    EXPECT_EQ(enumValue<PlaylistEndedAction>(*store, Key::playlistEndedAction), PlaylistEndedAction::none);
    store->set("Tavren_playlistEndedAction", PlistValue(2));
    EXPECT_EQ(enumValue<PlaylistEndedAction>(*store, Key::playlistEndedAction), PlaylistEndedAction::none);
    store->set("Tavren_playlistEndedAction", PlistValue(4));
    EXPECT_EQ(enumValue<PlaylistEndedAction>(*store, Key::playlistEndedAction), PlaylistEndedAction::closeWindow);
    store->set("Tavren_deinterlacer", PlistValue(0));
    EXPECT_EQ(enumValue<Deinterlacer>(*store, Key::deinterlacer), Deinterlacer::yadif);
    store->set("Tavren_preferredVideoQuality", PlistValue(480));
    EXPECT_EQ(enumValue<VideoQuality>(*store, Key::preferredVideoQuality), VideoQuality::res1080p);
    store->set("Tavren_videoDecodeType", PlistValue("1"));  // the platform's integer reading takes numeric text
    EXPECT_EQ(enumValue<VideoDecodeMode>(*store, Key::videoDecodeMode), VideoDecodeMode::hardware);
    store->set("Tavren_vScrollAction", PlistValue(49));
    EXPECT_EQ(enumValue<MouseEventAction>(*store, Key::vScrollAction), MouseEventAction::changeVolume);

    // A bad stored value is answered from a table built once, not rebuilt on every read.
    const size_t builds = defaultValuesBuildCount();
    for (int i = 0; i < 100; ++i) enumValue<VideoQuality>(*store, Key::preferredVideoQuality);
    EXPECT_LE(defaultValuesBuildCount() - builds, 1u);
}

TEST(SettingsStructured, UndecodableDataFallsBack) {
    auto store = freshStore();
    registerAppDefaults(*store);
    // Nothing stored: the registered empty array is not data.
    EXPECT_TRUE(audioDeviceInfo(*store).empty());
    EXPECT_TRUE(languageSubtitleOutputs(*store).empty());
    EXPECT_EQ(defaultSubtitleOutputs(*store), SubtitleOutputs{});

    const Data garbage = platform::dataFromString("not a property list");
    for (Key key : {Key::audioDeviceInfo, Key::languageSubtitleOutputs, Key::defaultSubtitleOutputs,
                    Key::statusMessageStyle})
        store->set(storedName(key), PlistValue(garbage));
    EXPECT_TRUE(audioDeviceInfo(*store).empty());
    EXPECT_TRUE(languageSubtitleOutputs(*store).empty());
    EXPECT_EQ(defaultSubtitleOutputs(*store), SubtitleOutputs{});
    EXPECT_EQ(subtitleStyle(*store, Key::statusMessageStyle), SubtitleStyle{});  // the default style, not the preset
    EXPECT_EQ(subtitleOutputs(*store, LanguageCode("kor")), SubtitleOutputs{});

    // A value of the wrong kind is no stored value either.
    store->set(storedName(Key::audioDeviceInfo), PlistValue("text"));
    EXPECT_TRUE(audioDeviceInfo(*store).empty());
}

TEST(SettingsStructured, RoundTripsAndOutputsByLanguage) {
    auto store = freshStore();
    registerAppDefaults(*store);
    const std::vector<AudioDeviceInfo> devices{{"dev-1", 6, 0.25f, {Codec("ac3"), Codec("dts", "DTS ")}},
                                               {"dev-2", 2, 0, {}}};
    setAudioDeviceInfo(*store, devices);
    EXPECT_EQ(audioDeviceInfo(*store), devices);

    SubtitleOutputs korean;
    korean.display.style.fontSize = 30;
    korean.display.location.vertical = SubtitleOSDLocation::Vertical::screenTop;
    korean.speech = {true, "com.voice.yuna", 200};
    SubtitleOutputs fallback;
    fallback.display.isEnabled = false;
    setLanguageSubtitleOutputs(*store, {{LanguageCode("kor"), korean}});
    setDefaultSubtitleOutputs(*store, fallback);
    EXPECT_EQ(languageSubtitleOutputs(*store).at(LanguageCode("kor")), korean);
    EXPECT_EQ(subtitleOutputs(*store, LanguageCode("kor")), korean);
    EXPECT_EQ(subtitleOutputs(*store, LanguageCode("eng")), fallback);
    EXPECT_EQ(subtitleOutputs(*store, std::nullopt), fallback);

    // The dictionary with code keys is stored as an array alternating key and value.
    const auto stored = platform::PropertyListSerialization::read(*store->data(storedName(Key::languageSubtitleOutputs)));
    ASSERT_TRUE(stored.asArray());
    ASSERT_EQ(stored.asArray()->size(), 2u);
    EXPECT_EQ(*stored.asArray()->at(0).find("rawValue")->asString(), "kor");

    SubtitleStyle style;
    style.textColor2 = platform::Color::rgb(0.5, 0.25, 1, 0.75);
    setSubtitleStyle(*store, style, Key::fullScreenTimeStyle);
    EXPECT_EQ(subtitleStyle(*store, Key::fullScreenTimeStyle), style);
}

TEST(SettingsStructured, SavedServers) {
    auto store = freshStore();
    registerAppDefaults(*store);
    EXPECT_TRUE(farshoreInfo(*store).empty());  // the registered empty array is not data
    farshore::FarshoreInfo smb(farshore::FarshoreType::smb);
    smb.host = "nas.local";
    smb.baseDir = "Movies";
    smb.username = "me";
    farshore::FarshoreInfo ftp(farshore::FarshoreType::ftp);
    ftp.host = "ftp.example";
    ftp.port = 2121;
    ftp.title = "Archive";
    setFarshoreInfo(*store, {smb, ftp});
    const auto servers = farshoreInfo(*store);
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0], smb);
    EXPECT_EQ(servers[1], ftp);
    store->set("Tavren_farshoreInfo", PlistValue(platform::dataFromString("bplist00 broken")));
    EXPECT_TRUE(farshoreInfo(*store).empty());
}

TEST(SettingsStructured, ShortcutsAndCodecBindings) {
    auto store = freshStore();
    registerAppDefaults(*store);
    setBuiltInShortcutPreset(kDefaultShortcutPreset, {{"togglePlay:0", Shortcut::init(" ")},
                                                      {"openFile:0", Shortcut::init("\u2318o")}});
    setUserShortcuts(*store, {{"openFile:0", Shortcut(Shortcut::commandKey | Shortcut::controlKey,
                                                      Shortcut::Event::key("k"))},
                              {"reopenMedia:3", Shortcut::init("\u2325r")}});
    EXPECT_EQ(*store->dictionary("Tavren_userShortcuts")->at("openFile:0").asString(), "\u2303\u2318k");
    store->set("Tavren_shortcutPresetName", PlistValue("No Such Preset"));
    auto table = shortcuts(*store);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table.at("togglePlay:0"), Shortcut::init(" "));
    EXPECT_EQ(table.at("openFile:0").description(), "\u2303\u2318k");

    // A preset file in the support folder.
    const auto folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Tavren" / "Shortcuts";
    platform::PropertyListSerialization::writeFile(folder / "Mine.plist",
                                                   PlistValue(PlistDictionary{{"stop:0", PlistValue("\u2318.")}}));
    store->set("Tavren_shortcutPresetName", PlistValue("Mine"));
    table = shortcuts(*store);
    EXPECT_EQ(table.count("togglePlay:0"), 0u);
    EXPECT_EQ(table.at("stop:0").description(), "\u2318.");
    EXPECT_THROW(presetShortcuts("../Mine"), ShortcutPresetError);
    EXPECT_THROW(presetShortcuts(""), ShortcutPresetError);

    removeShortcuts(*store, "reopenMedia:", {1, 3});
    EXPECT_EQ(userShortcuts(*store).count("reopenMedia:3"), 0u);
    EXPECT_EQ(userShortcuts(*store).size(), 1u);
    store->set("Tavren_userShortcuts", PlistValue(PlistDictionary{{"a:0", PlistValue("x")}, {"b:0", PlistValue(3)}}));
    EXPECT_TRUE(userShortcuts(*store).empty());

    store->set("Tavren_codecBindings",
               PlistValue(PlistDictionary{{"h264", PlistValue("qt")}, {"hevc", PlistValue("QT")}, {"vp9", PlistValue("ff")}}));
    const auto bindings = codecBindings(*store);
    EXPECT_EQ(bindings.at("h264"), ImplType::qt);
    EXPECT_EQ(bindings.at("hevc"), ImplType::ff);
    EXPECT_EQ(bindings.at("vp9"), ImplType::ff);
}

TEST(SettingsStructured, NetworkCacheSizeLimitInBytes) {
    struct Case {
        const char* name;
        std::optional<PlistValue> stored;
        int64_t bytes;
    };
    const Case cases[] = {
        {"unset: 2 GiB", std::nullopt, int64_t(2) << 30},
        {"100 MiB", PlistValue(int64_t(100)), int64_t(100) << 20},
        {"a real, truncated", PlistValue(64.9), int64_t(64) << 20},
        {"zero", PlistValue(int64_t(0)), int64_t(2) << 30},
        {"negative", PlistValue(int64_t(-5)), int64_t(2) << 30},
        {"text", PlistValue(std::string("lots")), int64_t(2) << 30},
        {"would overflow", PlistValue(INT64_MAX), int64_t(1) << 60},
    };
    for (const auto& c : cases) {
        auto store = freshStore();
        registerAppDefaults(*store);
        if (c.stored) store->set("Tavren_networkCacheSizeLimit", *c.stored);
        EXPECT_EQ(networkCacheSizeLimit(*store), c.bytes) << c.name;
    }
}

TEST(SettingsStructured, MenuBarAndPassthroughCodecs) {
    auto store = freshStore();
    registerAppDefaults(*store);
    setAutoHidesMenuBarInFullScreen(*store, 0);
    EXPECT_FALSE(store->persistentDomain().count(kMenuBarVisibleInFullscreen));
    setAutoHidesMenuBarInFullScreen(*store, 2);
    EXPECT_EQ(store->object(kMenuBarVisibleInFullscreen)->asBool(), true);
    store->set("Tavren_autoHidesMenuBarInFullScreen", PlistValue(7));
    EXPECT_EQ(autoHidesMenuBarInFullScreen(*store), 1);

    EXPECT_EQ(digitalAudioCodecs({Codec("aac"), Codec("mp3"), Codec("dts")}), (std::vector<int64_t>{4, 1}));
    EXPECT_EQ(supportedPassthroughCodecs("none"), std::nullopt);
    setPassthroughLookup([](const std::string& id) -> std::optional<std::optional<std::vector<int64_t>>> {
        if (id == "hdmi") return std::optional<std::vector<int64_t>>(std::vector<int64_t>{0, 5});
        if (id == "speakers") return std::optional<std::vector<int64_t>>();
        return std::nullopt;
    });
    EXPECT_EQ(supportedPassthroughCodecs("hdmi"), (std::vector<Codec>{Codec("ac3"), Codec("eac3")}));
    EXPECT_EQ(supportedPassthroughCodecs("speakers"), std::vector<Codec>{});
    EXPECT_EQ(supportedPassthroughCodecs("unknown"), std::nullopt);
    setPassthroughLookup({});
}

TEST(SettingsStructured, BookmarkedFolders) {
    auto store = freshStore();
    const auto base = testsupport::makeTempDir("bookmarks");
    std::filesystem::create_directories(base / "Shots");
    setBookmarkedURL(*store, platform::URL::fileURL(base / "Shots"), Key::screenshotDirectoryURL);
    EXPECT_EQ(bookmarkedURL(*store, Key::screenshotDirectoryURL)->path(), base / "Shots");

    std::filesystem::rename(base / "Shots", base / "Screenshots");
    EXPECT_EQ(bookmarkedURL(*store, Key::screenshotDirectoryURL)->path(), base / "Screenshots");
    EXPECT_TRUE(store->dictionary("Tavren_screenshotDirectoryURL")->count((base / "Screenshots").string()));

    std::filesystem::remove(base / "Screenshots");
    EXPECT_EQ(bookmarkedURL(*store, Key::screenshotDirectoryURL)->path(), base / "Screenshots");
    store->set("Tavren_screenshotDirectoryURL", PlistValue(PlistDictionary{{"/x", PlistValue("text")}}));
    EXPECT_EQ(bookmarkedURL(*store, Key::screenshotDirectoryURL), std::nullopt);
    EXPECT_EQ(bookmarkedURL(*store, Key::accessibleFolderURLs), std::nullopt);
}

TEST(SettingsTheme, CurrentTheme) {
    auto store = freshStore();
    EXPECT_EQ(currentTheme(*store), Theme::light);
    store->setGlobalDomain(PlistDictionary{{"AppleInterfaceStyle", PlistValue("Dark")}});
    EXPECT_EQ(currentTheme(*store), Theme::dark);
    store->setGlobalDomain(PlistDictionary{{"AppleInterfaceStyle", PlistValue("dark")}});
    EXPECT_EQ(currentTheme(*store), Theme::light);
}

TEST(PreferencesImport, FromFilesWrittenByPython) {
    const auto file = PreferencesImporter::sourceFile();
    ASSERT_TRUE(file.string().starts_with(testsupport::homeDir().string()));
    std::filesystem::remove(file);
    auto store = freshStore();
    EXPECT_FALSE(PreferencesImporter::importPreferences(*store));  // no file
    EXPECT_TRUE(store->persistentDomain().empty());

    std::filesystem::create_directories(file.parent_path());
    python("import plistlib\nplistlib.dump(['Tavren_volume', 0.5], open(r'" + file.string() + "', 'wb'), fmt=plistlib.FMT_BINARY)\n");
    EXPECT_FALSE(PreferencesImporter::importPreferences(*store));  // an array at the top
    EXPECT_TRUE(store->persistentDomain().empty());

    testsupport::writeFile(file, "garbage");
    EXPECT_FALSE(PreferencesImporter::importPreferences(*store));

    python("import plistlib\nplistlib.dump({'NSQuitAlwaysKeepsWindows': True}, open(r'" + file.string() + "', 'wb'))\n");
    EXPECT_TRUE(PreferencesImporter::importPreferences(*store));
    EXPECT_EQ(store->object("NSQuitAlwaysKeepsWindows")->asBool(), true);

    python("import plistlib\nplistlib.dump({'Tavren_volume': 0.5, 'Tavren_videoDecodeType': 1, 'Tavren_videoDecodeMode': 0,"
           " 'Tavren_inspectorPanel': 'video', 'Tavren_': 1, 'Other_volume': 1, 'Tavren_preferencesPage': 'x',"
           " 'Tavren_userShortcuts': {'stop:0': '\\u2318.'}, 'Tavren_audioDeviceInfo': b'\\x00\\x01',"
           " 'NSQuitAlwaysKeepsWindows': 'yes'}, open(r'" + file.string() + "', 'wb'), fmt=plistlib.FMT_BINARY)\n");
    auto fresh = freshStore();
    EXPECT_TRUE(PreferencesImporter::importPreferences(*fresh));
    const auto imported = fresh->persistentDomain();
    EXPECT_DOUBLE_EQ(*imported.at("Tavren_volume").asReal(), 0.5);
    EXPECT_EQ(imported.at("Tavren_videoDecodeType").asInteger(), 1);
    EXPECT_EQ(imported.at("Tavren_audioDeviceInfo").asData()->size(), 2u);  // copied unchanged
    EXPECT_EQ(userShortcuts(*fresh).at("stop:0").description(), "\u2318.");
    for (const char* skipped : {"Tavren_videoDecodeMode", "Tavren_inspectorPanel", "Tavren_", "Other_volume",
                                "Tavren_preferencesPage", "NSQuitAlwaysKeepsWindows"})
        EXPECT_FALSE(imported.count(skipped)) << skipped;
    EXPECT_TRUE(audioDeviceInfo(*fresh).empty());  // the wrong bytes read as nothing
    std::filesystem::remove(file);
}

TEST(SettingsFile, ReadByPython) {
    const auto file = testsupport::makeTempDir("written") / "com.tavren.Tavren.plist";
    {
        auto store = UserDefaults::open(file);
        registerAppDefaults(*store);
        store->set("Tavren_volume", PlistValue(0.75f));
        store->set("Tavren_seekInterval0", PlistValue(12));
        store->set("Tavren_audiovisualLanguage", PlistValue("kor"));
        setUserShortcuts(*store, {{"openFile:0", Shortcut::init("\u2318o")}});
        setAudioDeviceInfo(*store, {{"dev-1", 2, 0.5f, {Codec("ac3")}}});
        ASSERT_TRUE(store->synchronize());
    }
    const std::string out = python(
        "import plistlib\n"
        "d = plistlib.load(open(r'" + file.string() + "', 'rb'))\n"
        "assert abs(d['Tavren_volume'] - 0.75) < 1e-9, d\n"
        "assert d['Tavren_seekInterval0'] == 12\n"
        "assert d['Tavren_audiovisualLanguage'] == 'kor'\n"
        "assert d['Tavren_userShortcuts'] == {'openFile:0': '\\u2318o'}\n"
        "assert d['AppleMenuBarVisibleInFullscreen'] is False\n"
        "assert 'Tavren_seekInterval1' not in d\n"
        "devices = plistlib.loads(d['Tavren_audioDeviceInfo'])\n"
        "assert devices == [{'identifier': 'dev-1', 'channelCount': 2, 'delay': 0.5,"
        " 'passthroughCodecs': [{'id': 'ac3'}]}], devices\n"
        "print('ok')\n");
    EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

TEST(SupportFolders, TenFixedLocations) {
    const std::filesystem::path base = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Tavren";
    const auto& urls = supportFolderURLs();
    const std::pair<const platform::URL*, const char*> cases[] = {
        {&urls.playlists, "Playlists"},     {&urls.untitled, "Untitled"},           {&urls.inetURLs, "InetURLs"},
        {&urls.mediaStates, "MediaStates"}, {&urls.mediaAccess, "MediaAccess"},     {&urls.mediaStates_, "MediaStates_"},
        {&urls.bookmarks, "Bookmarks"},     {&urls.videoEQPresets, "VideoEQPresets"}, {&urls.audioEQPresets, "AudioEQPresets"},
        {&urls.inetHistories, "InetHistories"},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(url->filePath(), base / name) << name;
    EXPECT_EQ(&supportFolderURLs(), &urls);
}
