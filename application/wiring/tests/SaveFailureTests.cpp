// Settings and playback positions that cannot be saved, in the product put together: a read-only settings folder
// and a full disk each bring one alert in words, the changes stay in memory, and they reach the disk once it takes
// them again. The folders are made read-only or full with mounts in a mount namespace of this test program's own
// (entered before main, while the program has one thread, so every thread it starts sees the same mounts).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "application/document/MediaStates.h"
#include "application/document/tests/support/MediaStatesTestAccess.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/EQPresets.h"
#include "application/playlist/MediaItem.h"
#include "application/values/Time.h"
#include "platform/foundation/FileManager.h"
#include "application/shell/AppDelegate.h"
#include "application/shell/Application.h"
#include "application/wiring/ProductApplication.h"
#include "application/wiring/ProductWiring.h"
#include "platform/appkit/Panels.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/QtSupport.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
namespace fs = std::filesystem;

namespace {

// Why the mount namespace could not be had (empty when it was).
std::string namespaceProblem;

bool writeText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace of this process: as root directly, otherwise inside a user namespace mapping this user to root.
const bool kOwnMounts = [] {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            namespaceProblem = std::string("unshare: ") + std::strerror(errno);
            return false;
        }
        writeText("/proc/self/setgroups", "deny");
        if (!writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            namespaceProblem = "cannot map this user into a user namespace";
            return false;
        }
    }
    // Nothing mounted here reaches the rest of the machine.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        namespaceProblem = std::string("mount --make-rprivate /: ") + std::strerror(errno);
        return false;
    }
    return true;
}();

class SaveFailures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { platform::qtsupport::ensureGui(); }
    void SetUp() override {
        ASSERT_TRUE(kOwnMounts) << namespaceProblem;
        platform::DispatchQueue::setMainThread();
        presenter = std::make_shared<platform::ScriptedPanelPresenter>();
        platform::PanelPresenter::set(presenter);
        installProductWiring();
        product = makeProductApplication();
        defaults = platform::UserDefaults::standard();
        settingsFolder = platform::UserDefaults::standardFilePath().parent_path();
        fs::create_directories(settingsFolder);
        defaults->set("Tavren_keptBefore", platform::PlistValue(1));
        ASSERT_TRUE(defaults->synchronize());
    }
    void TearDown() override {
        for (const auto& mount : mounts) ::umount2(mount.c_str(), MNT_DETACH);
        platform::DispatchQueue::drainMain();
        platform::PanelPresenter::set(nullptr);
    }

    // Makes a folder read-only (a bind mount of itself).
    void makeReadOnly(const fs::path& folder) {
        ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
        mounts.push_back(folder);
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
            << std::strerror(errno);
    }
    // Puts a small file system over a folder, with what the folder held, and fills it to the last byte.
    fs::path fillUp(const fs::path& folder) {
        const fs::path copy = testsupport::makeTempDir("held");
        fs::copy(folder, copy, fs::copy_options::recursive);
        EXPECT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
        mounts.push_back(folder);
        fs::copy(copy, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        const fs::path filler = folder / "filler";
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), block.size())) {
        }
        out.close();
        return filler;
    }
    // A film's state with its play time, the file it is written to and the folder of the states (made).
    struct PlayedFilm {
        MediaItem state;
        fs::path statePath, statesFolder;
    };
    static PlayedFilm playedFilm(const std::string& name, double seconds) {
        const fs::path media = testsupport::makeTempDir("films") / name;
        testsupport::writeFile(media, "not played here");
        MediaItem state(platform::URL::fileURL(media));
        state.setOption(MediaItem::CodingKey::playTime, Time(seconds));
        const fs::path statePath = MediaStates::statePath(MediaStates::stateName(platform::URL::fileURL(media)));
        fs::create_directories(statePath.parent_path().parent_path());
        return {std::move(state), statePath, statePath.parent_path().parent_path()};
    }
    // Runs the main queue until the predicate holds (false after the time-out).
    bool runMainUntil(const std::function<bool()>& predicate, double seconds) {
        return platform::DispatchQueue::runMainUntil(predicate, seconds);
    }
    int alerts(const std::string& words) const {
        int n = 0;
        for (const auto& shown : presenter->shown())
            if (shown.kind == "alert" && shown.text.find(words) != std::string::npos) ++n;
        return n;
    }
    std::optional<int64_t> savedInteger(const std::string& name) const {
        try {
            const auto value = platform::PropertyListSerialization::readFile(platform::UserDefaults::standardFilePath());
            if (const auto* v = value.find(name)) return v->asInteger();
        } catch (const std::exception&) {
        }
        return std::nullopt;
    }

    std::shared_ptr<platform::ScriptedPanelPresenter> presenter;
    ProductApplication product;
    std::shared_ptr<platform::UserDefaults> defaults;
    fs::path settingsFolder;
    std::vector<fs::path> mounts;
};

TEST_F(SaveFailures, AReadOnlySettingsFolderIsToldOnceAndTheChangesAreSavedWhenItIsWritableAgain) {
    makeReadOnly(settingsFolder);
    defaults->set("Tavren_changeOne", platform::PlistValue(11));
    EXPECT_FALSE(defaults->synchronize());
    ASSERT_TRUE(runMainUntil([&] { return alerts("Tavren cannot save your settings.") > 0; }, 20));
    // More changes and the tries that follow bring no second alert; the changes stay in force.
    defaults->set("Tavren_changeTwo", platform::PlistValue(22));
    runMainUntil([] { return false; }, 3.5);
    EXPECT_EQ(alerts("cannot save"), 1);
    EXPECT_EQ(defaults->integer("Tavren_changeTwo"), 22);
    EXPECT_FALSE(savedInteger("Tavren_changeOne"));

    ASSERT_EQ(::umount2(settingsFolder.c_str(), MNT_DETACH), 0);
    mounts.clear();
    ASSERT_TRUE(runMainUntil([&] { return savedInteger("Tavren_changeTwo") == 22; }, 40))
        << "the settings were not saved once the folder could be written";
    EXPECT_EQ(savedInteger("Tavren_changeOne"), 11);
    EXPECT_EQ(savedInteger("Tavren_keptBefore"), 1);
    EXPECT_EQ(alerts("cannot save"), 1);
}

TEST_F(SaveFailures, AFullDiskIsToldInOneAlertAndNothingIsLostOnceThereIsRoom) {
    const auto [state, statePath, statesFolder] = playedFilm("film.mkv", 42.5);

    const fs::path settingsFiller = fillUp(settingsFolder);
    const fs::path statesFiller = fillUp(statesFolder);
    defaults->set("Tavren_volume", platform::PlistValue(7));
    MediaStates::writeMediaState(state);
    ASSERT_TRUE(runMainUntil([&] { return alerts("Tavren cannot save your") > 0; }, 20));
    runMainUntil([] { return false; }, 1);
    ASSERT_EQ(alerts("Tavren cannot save your"), 1);
    EXPECT_NE(presenter->shown().back().text.find("playback positions"), std::string::npos);
    EXPECT_NE(presenter->shown().back().text.find("settings"), std::string::npos);
    EXPECT_FALSE(fs::exists(statePath));

    fs::remove(settingsFiller);
    fs::remove(statesFiller);
    ASSERT_TRUE(runMainUntil([&] { return savedInteger("Tavren_volume") == 7 && fs::exists(statePath); }, 40))
        << "what was kept in memory did not reach the disk once there was room";
    EXPECT_EQ(savedInteger("Tavren_keptBefore"), 1);
    const auto back = MediaItem::decoded(platform::dataFromString(*platform::FileManager::defaultManager().readFile(statePath)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->option<Time>(MediaItem::CodingKey::playTime), Time(42.5));
    EXPECT_EQ(alerts("Tavren cannot save your"), 1);
}

}  // namespace

namespace {

// Playback positions that cannot be written as the player quits are told at once, in words, after one more try (no
// alert of the main queue would come up any more).
TEST_F(SaveFailures, PositionsThatCannotBeSavedAtQuitAreToldAtOnce) {
    const auto [state, statePath, statesFolder] = playedFilm("quit.mkv", 12.5);
    makeReadOnly(statesFolder);
    MediaStates::writeMediaState(state);
    product.delegate->applicationWillTerminate(*product.application);
    EXPECT_EQ(alerts("Tavren cannot save your playback positions."), 1) << "not told before the program ends";
    ASSERT_EQ(::umount2(statesFolder.c_str(), MNT_DETACH), 0);
    mounts.clear();
    EXPECT_TRUE(MediaStates::writeUnwrittenStates());
    runMainUntil([] { return false; }, 0.5);  // the alert the failure scheduled finds nothing failing any more
}

// A bookmark added while the data folder is read-only is told in words, kept in memory, and written once the folder
// takes it again.
TEST_F(SaveFailures, ABookmarkThatCannotBeSavedIsToldAndWrittenLater) {
    const fs::path bookmarks = supportFolderURLs().bookmarks.filePath();
    const fs::path folder = bookmarks.parent_path();
    fs::create_directories(folder);
    const auto film = platform::URL::fileURL("/films/kept.mkv");
    EXPECT_FALSE(MediaBookmarks::mediaBookmarks(film));
    makeReadOnly(folder);
    MediaBookmarks::setMediaBookmarks({{Time(12), "scene"}}, film);
    ASSERT_TRUE(runMainUntil([&] { return alerts("Tavren cannot save your bookmarks.") > 0; }, 20));
    EXPECT_EQ(MediaBookmarks::mediaBookmarks(film)->size(), 1u);

    ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0);
    mounts.clear();
    const auto written = [&] {
        try {
            const auto value = platform::PropertyListSerialization::readFile(bookmarks);
            return value.asArray() && value.asArray()->size() == 1;
        } catch (const std::exception&) {
            return false;
        }
    };
    ASSERT_TRUE(runMainUntil(written, 40)) << "the bookmark was not written once the folder could be written";
    EXPECT_EQ(alerts("cannot save"), 1);
    MediaBookmarks::setMediaBookmarks({}, film);
    MediaStatesTestAccess::resetBookmarks();  // the next test reads the store afresh
}

// A bookmarks store and an equaliser presets store that do not read are set aside, and the user is told in words,
// once each, where the damaged file is kept.
TEST_F(SaveFailures, DamagedBookmarksAndEqualiserPresetsAreToldInWords) {
    const fs::path bookmarks = supportFolderURLs().bookmarks.filePath();
    fs::create_directories(bookmarks.parent_path());
    testsupport::writeFile(bookmarks, "bplist00 this is not a list of bookmarks");
    const fs::path presets = bookmarks.parent_path() / "VideoEQPresets";
    testsupport::writeFile(presets, "<plist><array><dict><key>id</key>");
    EXPECT_FALSE(MediaBookmarks::mediaBookmarks(platform::URL::fileURL("/films/a.mkv")));
    EQPresetStore<VideoEQ>::shared().presets();
    ASSERT_TRUE(runMainUntil([&] { return alerts("Tavren could not read your saved") >= 2; }, 20));
    EXPECT_EQ(alerts("Tavren could not read your saved bookmarks."), 1);
    // Nothing of either file could be read, and the words say so.
    for (const auto& shown : presenter->shown())
        EXPECT_NE(shown.informative.find("Nothing in it could be read; what you add from now on is kept."),
                  std::string::npos) << shown.informative;
    EXPECT_EQ(alerts("Tavren could not read your saved video equaliser presets."), 1);
    EXPECT_FALSE(fs::exists(bookmarks));
    bool keptAside = false;
    for (const auto& entry : fs::directory_iterator(bookmarks.parent_path()))
        keptAside = keptAside || entry.path().filename().string().rfind("Bookmarks.damaged-", 0) == 0;
    EXPECT_TRUE(keptAside);
    MediaBookmarks::mediaBookmarks(platform::URL::fileURL("/films/b.mkv"));
    runMainUntil([] { return false; }, 0.5);
    EXPECT_EQ(alerts("Tavren could not read your saved"), 2);
}

}  // namespace
