/*
 * Checks how UserDefaults layers, converts, saves, repairs and announces settings. Tests that
 * touch the disk take a path from freshFile(), prepare a file there or save one through an
 * instance, open it, and then compare the live values with what readBack() parses from the file. A
 * change just set reaches the file later by itself, so tests that look at the disk call
 * synchronize() first, apart from the one that waits for the background save. Tests of damage also
 * look at the last good copy and at the file moved aside. The home folder and the environment
 * belong to the whole process, so the desktop appearance test removes what it put there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstring>
#include <fstream>
#include <future>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <vector>
#include <thread>

#include "platform/foundation/KeyedCoding.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {
// Gives only a path: neither the Tavren folder nor the file is made here. A test that writes a
// list there through PropertyListSerialization therefore creates the parent folder first, and a
// test that opens the path at once starts with no settings file.
fs::path freshFile() { return testsupport::makeTempDir("defaults") / "Tavren" / "com.tavren.Tavren.plist"; }

// Returns a copy, because asDictionary() points into the local value. A list whose root is no
// dictionary is reported as a failure but does not stop the test: the caller gets an empty
// dictionary and its own comparisons go on.
PlistDictionary readBack(const fs::path& file) {
    PlistValue v = PropertyListSerialization::readFile(file);
    EXPECT_NE(v.asDictionary(), nullptr);
    return v.asDictionary() ? *v.asDictionary() : PlistDictionary{};
}
}  // namespace

// Holds only while the process runs with its configuration folder set to .config under homeDir();
// nothing in the test arranges that.
TEST(UserDefaults, StandardFileFollowsXdgConfigHome) {
    EXPECT_EQ(UserDefaults::standardFilePath(), testsupport::homeDir() / ".config/Tavren/com.tavren.Tavren.plist");
}

// Follows Tavren_b through the three layers: registered as 1, covered by 2 from the global domain,
// then by 3 from the application's own domain.
TEST(UserDefaults, DomainPrecedenceAppThenGlobalThenRegistration) {
    auto defaults = UserDefaults::open(freshFile());
    defaults->registerDefaults({{"Tavren_a", PlistValue(1)}, {"Tavren_b", PlistValue(1)}, {"AppleInterfaceStyle", PlistValue("Light")}});
    defaults->setGlobalDomain({{"AppleInterfaceStyle", PlistValue("Dark")}, {"Tavren_b", PlistValue(2)}});
    EXPECT_EQ(defaults->integer("Tavren_a"), 1);
    EXPECT_EQ(defaults->integer("Tavren_b"), 2);
    EXPECT_EQ(defaults->string("AppleInterfaceStyle"), "Dark");
    defaults->set("Tavren_b", PlistValue(3));
    EXPECT_EQ(defaults->integer("Tavren_b"), 3);
    // Removing takes away the application's value alone, so the global 2 shows again, not the
    // registered 1.
    defaults->removeObject("Tavren_b");
    EXPECT_EQ(defaults->integer("Tavren_b"), 2);
    EXPECT_FALSE(defaults->object("Tavren_missing"));
    auto all = defaults->dictionaryRepresentation();
    // Names are counted once however many domains hold them: Tavren_a, Tavren_b and
    // AppleInterfaceStyle give 3, although the last two each stand in two domains.
    EXPECT_EQ(all.size(), 3u);
}

// Pins the conversion table. Reals lose their fraction towards zero (-3.9 reads as -3), text gives
// the number it starts with ("  -8 apples" reads as -8), and a number too large for 64 bits stops
// at INT64_MAX while its real value stays 1e20.
TEST(UserDefaults, TypedReadsConvertAsThePlatformDoes) {
    auto defaults = UserDefaults::open({});
    struct Case {
        PlistValue stored;
        int64_t integer;
        double real;
        // Not derived from the integer column: "YES" and "true" are true although both read as the
        // number 0.
        bool boolean;
        // Empty where the stored type has no text form, as for data and arrays; numbers and
        // booleans do have one, so true reads as "1".
        std::optional<std::string> text;
    } cases[] = {
        {PlistValue(42), 42, 42.0, true, "42"},
        {PlistValue(-3.9), -3, -3.9, true, "-3.9"},
        {PlistValue(2.0), 2, 2.0, true, "2"},
        {PlistValue(true), 1, 1.0, true, "1"},
        {PlistValue(false), 0, 0.0, false, "0"},
        {PlistValue("17"), 17, 17.0, true, "17"},
        {PlistValue("  -8 apples"), -8, -8.0, true, "  -8 apples"},
        {PlistValue("3.9"), 3, 3.9, true, "3.9"},
        {PlistValue("YES"), 0, 0.0, true, "YES"},
        {PlistValue("true"), 0, 0.0, true, "true"},
        {PlistValue("no"), 0, 0.0, false, "no"},
        {PlistValue("abc"), 0, 0.0, false, "abc"},
        {PlistValue("99999999999999999999"), INT64_MAX, 1e20, true, "99999999999999999999"},
        {PlistValue(Data{1}), 0, 0.0, false, std::nullopt},
        {PlistValue(PlistArray{}), 0, 0.0, false, std::nullopt},
    };
    // All cases go through the one name "k", so each also checks that a value of another type
    // replaces the one before it.
    for (const auto& c : cases) {
        // Names the stored value in a failure message, since the checks below are the same lines
        // for all cases.
        SCOPED_TRACE(c.stored.description());
        defaults->set("k", c.stored);
        EXPECT_EQ(defaults->integer("k"), c.integer);
        EXPECT_DOUBLE_EQ(defaults->doubleValue("k"), c.real);
        EXPECT_EQ(defaults->boolValue("k"), c.boolean);
        EXPECT_EQ(defaults->string("k"), c.text);
    }
    // An absent name reads as 0 and false, the same answers an array gives, so these reads cannot
    // tell the two apart; object() can.
    defaults->removeObject("k");
    EXPECT_EQ(defaults->integer("k"), 0);
    EXPECT_FALSE(defaults->boolValue("k"));
    defaults->set("list", PlistValue(PlistArray{PlistValue("a"), PlistValue("b")}));
    EXPECT_EQ(defaults->stringArray("list"), (std::vector<std::string>{"a", "b"}));
    // One element that is no text makes the whole read fail. The number 1 is not turned into "1"
    // here, unlike in string().
    defaults->set("list", PlistValue(PlistArray{PlistValue("a"), PlistValue(1)}));
    EXPECT_FALSE(defaults->stringArray("list"));
}

// Tavren_volume is both registered and set, Tavren_registered is registered alone, so the file
// shows which of the two layers is saved.
TEST(UserDefaults, PersistsAcrossReopenAndNeverWritesRegisteredValues) {
    fs::path file = freshFile();
    {
        // The block ends this instance's use before the file is opened again, so the values
        // checked afterwards have to come from the disk.
        auto defaults = UserDefaults::open(file);
        defaults->registerDefaults({{"Tavren_registered", PlistValue(5)}, {"Tavren_volume", PlistValue(1.0)}});
        defaults->set("Tavren_volume", PlistValue(0.5));
        defaults->set("Tavren_blob", PlistValue(Data{1, 2, 3}));
        EXPECT_TRUE(defaults->synchronize());
        auto stored = readBack(file);
        // Two names, the volume and the blob; a third would mean that a registered value had
        // slipped into the save.
        EXPECT_EQ(stored.size(), 2u);
        EXPECT_FALSE(stored.count("Tavren_registered"));
    }
    auto reopened = UserDefaults::open(file);
    EXPECT_EQ(reopened->doubleValue("Tavren_volume"), 0.5);
    EXPECT_EQ(reopened->data("Tavren_blob"), (Data{1, 2, 3}));
    // The reopened instance registers nothing, so the name could be found here only if it had been
    // written to the file.
    EXPECT_FALSE(reopened->object("Tavren_registered"));
    EXPECT_TRUE(reopened->movedAsidePath().empty());
    // Python reads the settings file too (the same format the platform writes).
    std::string out;
    // plistlib finds out the format by itself. Printing sorted(d) lists the names, so the one line
    // of output proves both the number and that no further name is in the file.
    EXPECT_EQ(testsupport::runCommand("python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); "
                                      "print(d[\"Tavren_volume\"], sorted(d))' " + file.string(), &out), 0);
    EXPECT_EQ(out, "0.5 ['Tavren_blob', 'Tavren_volume']\n");
}

TEST(UserDefaults, ADamagedFileIsRestoredFromTheLastGoodCopyAndKept) {
    // Damage as it happens: a write cut short, an emptied file, bytes of something else, a list instead of a dictionary.
    struct Damage {
        const char* name;
        // Turns the bytes of a good file into the damaged ones. The two cuts work on the good
        // bytes; the other three ignore them and return fixed content.
        std::function<std::string(const std::string& good)> apply;
    };
    // The last entry is a well-formed property list. It counts as damage because settings need a
    // dictionary at the root, so parsing without an error is not enough for a file to be accepted.
    const std::vector<Damage> damages = {
        {"cut in half", [](const std::string& good) { return good.substr(0, good.size() / 2); }},
        {"cut one byte short", [](const std::string& good) { return good.substr(0, good.size() - 1); }},
        {"emptied", [](const std::string&) { return std::string(); }},
        {"garbage", [](const std::string&) { return std::string("bplist00 garbage \x01\x02"); }},
        {"not a dictionary",
         [](const std::string&) { return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"); }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        // A new folder for each kind of damage keeps the copy and the moved file of one round from
        // being found in the next.
        fs::path file = freshFile();
        {
            // One successful save is enough to leave both the settings file and its last good
            // copy, which the rest of the round depends on.
            auto defaults = UserDefaults::open(file);
            defaults->set("Tavren_volume", PlistValue(0.25));
            defaults->set("Tavren_name", PlistValue("kept"));
            ASSERT_TRUE(defaults->synchronize());
        }
        const fs::path copy = UserDefaults::lastGoodCopyPath(file);
        EXPECT_EQ(copy.parent_path(), file.parent_path());
        // Fatal, because without the copy the restoring below cannot work and its failures would
        // only hide the cause.
        ASSERT_TRUE(fs::exists(copy));
        EXPECT_EQ(readBack(copy)["Tavren_volume"], PlistValue(0.25));
        // The damaged bytes are kept in a variable so that the file moved aside can be compared
        // with them byte for byte further down.
        const std::string damaged = damage.apply(testsupport::readFile(file));
        testsupport::writeFile(file, damaged);

        // All of the repair happens inside open(): the values, the moved file and the rewritten
        // settings file are checked below with no synchronize() in between.
        auto defaults = UserDefaults::open(file);
        EXPECT_EQ(defaults->doubleValue("Tavren_volume"), 0.25);
        EXPECT_EQ(defaults->string("Tavren_name"), "kept");
        const auto recovery = defaults->recovery();
        EXPECT_EQ(recovery.outcome, UserDefaults::Recovery::Outcome::restored);
        EXPECT_EQ(recovery.restoredFrom, copy);
        EXPECT_FALSE(recovery.problem.empty());
        // Nothing is lost: the damaged bytes are kept aside, the settings file holds the restored values at once.
        ASSERT_FALSE(recovery.movedAside.empty());
        EXPECT_EQ(recovery.movedAside, defaults->movedAsidePath());
        EXPECT_EQ(testsupport::readFile(recovery.movedAside), damaged);
        EXPECT_EQ(readBack(file)["Tavren_name"], PlistValue("kept"));
        // The copy has to survive the recovery that used it, or a second damaged file could not be
        // restored.
        EXPECT_EQ(readBack(copy)["Tavren_name"], PlistValue("kept"));
        // The next save moves the copy along.
        defaults->set("Tavren_name", PlistValue("changed"));
        ASSERT_TRUE(defaults->synchronize());
        EXPECT_EQ(readBack(copy)["Tavren_name"], PlistValue("changed"));
    }
}

TEST(UserDefaults, EveryGoodReadKeepsTheCopyAndWithoutOneTheSettingsReset) {
    // A file another program wrote becomes the good copy as soon as it reads well.
    fs::path file = freshFile();
    fs::create_directories(file.parent_path());
    PropertyListSerialization::writeFile(file, PlistValue(PlistDictionary{{"Tavren_loop", PlistValue(true)}}));
    {
        // Nothing is set or saved in this block, so the copy checked below can only stem from the
        // read itself.
        auto defaults = UserDefaults::open(file);
        EXPECT_EQ(defaults->recovery().outcome, UserDefaults::Recovery::Outcome::none);
        EXPECT_EQ(readBack(UserDefaults::lastGoodCopyPath(file))["Tavren_loop"], PlistValue(true));
    }
    // Both damaged: defaults, both files kept as they were.
    testsupport::writeFile(file, "bplist00 cut");
    // With the copy unreadable as well there is no source left, which is what separates the
    // outcome reset from restored.
    testsupport::writeFile(UserDefaults::lastGoodCopyPath(file), "also cut");
    auto defaults = UserDefaults::open(file);
    EXPECT_FALSE(defaults->object("Tavren_loop"));
    const auto recovery = defaults->recovery();
    EXPECT_EQ(recovery.outcome, UserDefaults::Recovery::Outcome::reset);
    // A reset carries two reasons, one for the settings file in problem and one for the copy in
    // copyProblem.
    EXPECT_FALSE(recovery.copyProblem.empty());
    EXPECT_EQ(testsupport::readFile(recovery.movedAside), "bplist00 cut");
    // The two files are treated differently: the settings file is renamed out of the way, the
    // unreadable copy stays where it is.
    EXPECT_EQ(testsupport::readFile(UserDefaults::lastGoodCopyPath(file)), "also cut");
    // After a reset there is nothing to write, so open() leaves the place of the settings file
    // empty, whereas a restore fills it at once.
    EXPECT_FALSE(fs::exists(file));
}

TEST(UserDefaults, WritesAreCoalescedAndSavedWithoutSynchronize) {
    fs::path file = freshFile();
    auto defaults = UserDefaults::open(file);
    // Makes 501 changes, 0 to 500, in quick succession. Saves in between may hold some smaller
    // number; what matters is that the last one arrives.
    for (int i = 0; i <= 500; ++i) defaults->set("Tavren_counter", PlistValue(i));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // An earlier number just means another round of waiting. The file is read while saves may
        // be going on, so this also relies on a reader finding a whole property list each time.
        if (fs::exists(file) && readBack(file)["Tavren_counter"] == PlistValue(500)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop also ends when the ten seconds run out, without a failure of its own; this check is
    // what reports it.
    EXPECT_EQ(readBack(file)["Tavren_counter"], PlistValue(500));
}

// Unlike the tests of recovery, there is no last good copy beside the file, so the settings start
// empty and the moved file is all that remains of the old content.
TEST(UserDefaults, GarbledFileIsMovedAsideNotLost) {
    for (const char* garbage : {"bplist00 this is not a property list at all", "<plist><array><string>x</array>", "",
                                "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"}) {
        SCOPED_TRACE(garbage);
        fs::path file = freshFile();
        testsupport::writeFile(file, garbage);
        auto defaults = UserDefaults::open(file);
        fs::path aside = defaults->movedAsidePath();
        ASSERT_FALSE(aside.empty());
        // Staying in the same folder keeps the moved file where the settings were. What follows
        // "corrupt-" in its name is left open by the check below.
        EXPECT_EQ(aside.parent_path(), file.parent_path());
        EXPECT_TRUE(aside.filename().string().starts_with("com.tavren.Tavren.plist.corrupt-"));
        EXPECT_EQ(testsupport::readFile(aside), garbage);
        EXPECT_FALSE(defaults->object("anything"));
        defaults->set("Tavren_fresh", PlistValue(true));
        EXPECT_TRUE(defaults->synchronize());
        EXPECT_EQ(readBack(file)["Tavren_fresh"], PlistValue(true));
        // Compared again after the save, since writing the new settings file must not touch the
        // one moved aside.
        EXPECT_EQ(testsupport::readFile(aside), garbage);
    }
}

TEST(UserDefaults, ObserversAreToldSynchronouslyOnTheWritingThread) {
    auto defaults = UserDefaults::open({});
    // The registered 1.0 is what the observer hears first, and what it falls back to when the
    // stored value is removed.
    defaults->registerDefaults({{"Tavren_volume", PlistValue(1.0)}});
    std::vector<std::string> seen;
    // Written by the observer without a lock. That works because the observer runs inside set() on
    // the writing thread, and this thread reads again only after join().
    std::thread::id heardOn;
    // The returned observation is held until the end of the test. The option initial makes the
    // first call come from observe() itself, before there is a change.
    auto observation = defaults->observe("Tavren_volume", KVOptions::newValue | KVOptions::oldValue | KVOptions::initial,
                                         [&](Observable&, const std::string& key, const KVChange& change) {
                                             heardOn = std::this_thread::get_id();
                                             // Tells two kinds of absence apart: "-" when the
                                             // change carries no such value at all, "nil" when it
                                             // carries one that is no PlistValue. The initial call
                                             // has no old value, hence "Tavren_volume - 1".
                                             auto describe = [](const std::optional<std::any>& v) {
                                                 if (!v) return std::string("-");
                                                 auto p = kvValue<PlistValue>(*v);
                                                 return p ? p->description() : std::string("nil");
                                             };
                                             seen.push_back(key + " " + describe(change.oldValue) + " " + describe(change.newValue));
                                         });
    std::thread writer([&] {
        defaults->set("Tavren_volume", PlistValue(0.25));
        EXPECT_EQ(heardOn, std::this_thread::get_id());
        // One entry from the initial call and one from the set() just above. Checking before the
        // thread ends shows that the observer was not called later or elsewhere.
        EXPECT_EQ(seen.size(), 2u);  // told before set() returned
    });
    writer.join();
    // The removal is announced with the registered value as the new one, giving "0.25 1" and not
    // "nil": observers hear what a read would now return.
    defaults->removeObject("Tavren_volume");
    // Another name changes here; the expected list has no fourth entry because observers hear of
    // their own name alone.
    defaults->set("Tavren_other", PlistValue(1));
    EXPECT_EQ(seen, (std::vector<std::string>{"Tavren_volume - 1", "Tavren_volume 1 0.25", "Tavren_volume 0.25 1"}));
}

TEST(UserDefaults, DesktopAppearanceFeedsTheGlobalDomain) {
    const fs::path settings = testsupport::homeDir() / ".config/gtk-3.0/settings.ini";
    // Cleared first, so that a theme set in the environment of the test run cannot decide the
    // result before the settings file does.
    unsetenv("GTK_THEME");
    EXPECT_FALSE(UserDefaults::desktopGlobalDomain().count("AppleInterfaceStyle"));
    testsupport::writeFile(settings, "[Settings]\ngtk-application-prefer-dark-theme = true\n");
    EXPECT_EQ(UserDefaults::desktopGlobalDomain()["AppleInterfaceStyle"], PlistValue("Dark"));
    // The file goes before the variable is set, so that the second "Dark" can come from GTK_THEME
    // alone.
    fs::remove(settings);
    setenv("GTK_THEME", "Adwaita:dark", 1);
    EXPECT_EQ(UserDefaults::desktopGlobalDomain()["AppleInterfaceStyle"], PlistValue("Dark"));
    // The environment outlives the test, and a later one in the same process would otherwise see a
    // dark desktop.
    unsetenv("GTK_THEME");
}

TEST(UserDefaults, ConcurrentWritersAndReaders) {
    auto defaults = UserDefaults::open(freshFile());
    // Atomic because the observer runs on whichever of the four threads is writing, possibly on
    // several at once.
    std::atomic<int> notifications{0};
    auto observation = defaults->observe("Tavren_shared", KVOptions::newValue,
                                         [&](Observable&, const std::string&, const KVChange&) { notifications.fetch_add(1); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // The numbers of the threads do not overlap: thread 0 stores 0 to 199 and thread 3
                // stores 3000 to 3199. Each set() is therefore a real change, whatever the order.
                defaults->set("Tavren_shared", PlistValue(t * 1000 + i));
                defaults->set("Tavren_own" + std::to_string(t), PlistValue(i));
                (void)defaults->integer("Tavren_shared");
            }
        });
    // The count and the final values are settled only when all the writers have ended.
    for (auto& t : threads) t.join();
    // Four threads with 200 changes each make 800; a lower count would mean lost or merged
    // notifications. Saves may be merged, notifications may not.
    EXPECT_EQ(notifications.load(), 800);
    EXPECT_TRUE(defaults->synchronize());
    // The last value of a name written by one thread is certain. That of Tavren_shared depends on
    // which thread came last, so it is not checked.
    EXPECT_EQ(defaults->integer("Tavren_own3"), 199);
}

namespace {
// Timed bounds of large files, with room for a loaded machine and the sanitizers' slowdown.
// (gcc defines __SANITIZE_*; clang answers __has_feature.)
#if defined(__has_feature)
#define TAVREN_HAS_FEATURE(x) __has_feature(x)
#else
// Answers 0 where the compiler has no __has_feature, so that the conditions below can be written
// once for both families of compilers.
#define TAVREN_HAS_FEATURE(x) 0
#endif
#if defined(__SANITIZE_THREAD__) || TAVREN_HAS_FEATURE(thread_sanitizer)
// Multiplies the bound of one second in the large-file test, which allows 15 seconds of CPU here,
// 6 with the address sanitizer and 1 without either.
constexpr double kLargeFileSlowdown = 15;
#elif defined(__SANITIZE_ADDRESS__) || TAVREN_HAS_FEATURE(address_sanitizer)
constexpr double kLargeFileSlowdown = 6;
#else
constexpr double kLargeFileSlowdown = 1;
#endif

// The CPU time `work` takes on this thread (what other programs on a busy machine do not change).
double cpuSecondsOf(const std::function<void()>& work) {
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    // The clock belongs to the calling thread, so work that is handed to another thread is missing
    // from the result. It fits calls that do their work before they return.
    const double start = now();
    work();
    return now() - start;
}
}  // namespace

// A settings file of 200,000 names opens and saves one change in well under a second of CPU (reading and writing cost time
// linear in the file's size), and keeps every name.
TEST(UserDefaults, ALargeSettingsFileOpensAndSavesAChangeQuickly) {
    const fs::path file = freshFile();
    PlistDictionary many;
    for (int i = 0; i < 200000; ++i) many.emplace("Tavren_key" + std::to_string(i), PlistValue(i));
    fs::create_directories(file.parent_path());
    // Written directly, not through an instance, so that making the large file stays outside both
    // measurements.
    PropertyListSerialization::writeFile(file, PlistValue(many));

    // Declared outside the timed call, because the instance opened there is still needed for the
    // change and the save.
    std::shared_ptr<UserDefaults> defaults;
    const double open = cpuSecondsOf([&] { defaults = UserDefaults::open(file); });
    EXPECT_EQ(defaults->integer("Tavren_key199999"), 199999);
    // Just one name is added, but the save measured next has to write the whole file.
    defaults->set("Tavren_volume", PlistValue(0.5));
    const double save = cpuSecondsOf([&] { EXPECT_TRUE(defaults->synchronize()); });
    EXPECT_LT(open, 1.0 * kLargeFileSlowdown);
    EXPECT_LT(save, 1.0 * kLargeFileSlowdown);
    const PlistDictionary back = readBack(file);
    // The 200,000 names written first and Tavren_volume. The two reads below pick one old value
    // from the middle and the new one.
    EXPECT_EQ(back.size(), 200001u);
    EXPECT_EQ(back.at("Tavren_key123456").asInteger(), 123456);
    EXPECT_EQ(back.at("Tavren_volume").asReal(), 0.5);
}

// One setting holding a NUL (or bytes that are no UTF-8) costs that setting alone: the others are kept, the damaged
// file is moved aside, and the settings file is whole again at once.
TEST(UserDefaults, ANulInOneTextCostsThatSettingAlone) {
    const fs::path file = freshFile();
    fs::create_directories(file.parent_path());
    PlistDictionary values{{"Tavren_volume", PlistValue(0.25)},
                           {"Tavren_broken", PlistValue("abcXdef")},
                           {"Tavren_name", PlistValue("Ünïcode")},
                           {"Tavren_list", PlistValue(PlistArray{PlistValue(1), PlistValue("two")})}};
    Data bytes = PropertyListSerialization::write(PlistValue(values));
    std::string text = stringFromData(bytes);
    const auto at = text.find("abcXdef");
    ASSERT_NE(at, std::string::npos);
    // Overwrites the X in place. The text keeps its length, so the rest of the file stays readable
    // and the content of this one value is the only thing wrong.
    text[at + 3] = '\0';
    testsupport::writeFile(file, text);

    // No last good copy exists in this new folder, so the values that survive have to come out of
    // the damaged file itself.
    auto defaults = UserDefaults::open(file);
    EXPECT_EQ(defaults->doubleValue("Tavren_volume"), 0.25);
    EXPECT_EQ(defaults->string("Tavren_name"), "Ünïcode");
    EXPECT_TRUE(defaults->array("Tavren_list"));
    EXPECT_FALSE(defaults->object("Tavren_broken"));
    const auto recovery = defaults->recovery();
    EXPECT_EQ(recovery.outcome, UserDefaults::Recovery::Outcome::partial);
    EXPECT_EQ(recovery.leftOut, std::vector<std::string>{"Tavren_broken"});
    EXPECT_NE(recovery.problem.find("NUL"), std::string::npos) << recovery.problem;
    ASSERT_FALSE(recovery.movedAside.empty());
    EXPECT_EQ(testsupport::readFile(recovery.movedAside), text);  // the damaged file is kept as it was
    const PlistDictionary back = readBack(file);
    // Four settings less the broken one. The file was written again by open(), as no synchronize()
    // is called here.
    EXPECT_EQ(back.size(), 3u);
    EXPECT_EQ(back.count("Tavren_broken"), 0u);
}

// What the reader takes, the writer writes: a binary settings file holding a date far past what a 32-bit count of
// seconds holds, or a name with a NUL in it, keeps every other setting across two launches, and changes are saved.
TEST(UserDefaults, AFarDateOrANulNameNeverStopsTheSaves) {
    // 4102444800 is beyond 2147483647, the largest signed 32-bit number.
    const Date farDate = Date::fromTimeIntervalSince1970(4102444800.0);  // 2100-01-01
    // Stored first and then exchanged in the bytes, so the far date reaches the reader without
    // passing through the writer.
    const Date placeholder(12345.0);
    struct Case {
        const char* name;
        bool farDate;
        bool nulName;
    };
    // The third case combines both, since a file read with a name left out also has to keep the
    // far date.
    for (const Case& c : {Case{"far date", true, false}, Case{"NUL name", false, true}, Case{"both", true, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = freshFile();
        fs::create_directories(file.parent_path());
        PlistDictionary values{{"Tavren_volume", PlistValue(0.25)},
                               {"Tavren_lastCheck", PlistValue(placeholder)},
                               {"Tavren_badXname", PlistValue(1)},
                               {"Tavren_name", PlistValue("Ünïcode")}};
        std::string text = stringFromData(PropertyListSerialization::write(PlistValue(values)));
        if (c.farDate) {
            // In a binary property list a date is the marker byte 0x33 and eight bytes of a
            // double. Both strings start with the marker, which makes the search below hit a date
            // and not just similar bytes.
            std::string from("\x33", 1), to("\x33", 1);
            const auto put = [](std::string& out, double d) {
                uint64_t bits = 0;
                std::memcpy(&bits, &d, sizeof bits);
                // The highest byte goes first, as the binary format wants it: i = 7 shifts by 56
                // bits, i = 0 by none.
                for (int i = 7; i >= 0; --i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
            };
            put(from, placeholder.timeIntervalSinceReferenceDate());
            put(to, farDate.timeIntervalSinceReferenceDate());
            const auto at = text.find(from);
            ASSERT_NE(at, std::string::npos);
            // Both strings are nine bytes long, so the offsets that the file keeps for its other
            // values remain right.
            text.replace(at, from.size(), to);
        }
        if (c.nulName) {
            const auto at = text.find("Tavren_badXname");
            ASSERT_NE(at, std::string::npos);
            // "Tavren_bad" has ten characters, so index 10 is the X. Exchanging one byte for
            // another again leaves all offsets as they were.
            text[at + 10] = '\0';
        }
        testsupport::writeFile(file, text);

        // The first launch reads the prepared file and saves 0.75; the second reads what the first
        // one wrote, which shows that the save produced a file the reader accepts.
        for (int launch = 1; launch <= 2; ++launch) {
            SCOPED_TRACE(launch);
            auto defaults = UserDefaults::open(file);
            EXPECT_EQ(defaults->doubleValue("Tavren_volume"), launch == 1 ? 0.25 : 0.75);
            EXPECT_EQ(defaults->string("Tavren_name"), "Ünïcode");
            const auto date = defaults->object("Tavren_lastCheck");
            // Fatal, because the next check goes through both the optional and the pointer.
            ASSERT_TRUE(date && date->asDate());
            EXPECT_EQ(date->asDate()->timeIntervalSinceReferenceDate(),
                      (c.farDate ? farDate : placeholder).timeIntervalSinceReferenceDate());
            if (launch == 1) {
                // A far date is ordinary content and needs no recovery; a name with a NUL costs
                // its setting and makes the outcome partial.
                EXPECT_EQ(defaults->recovery().outcome, c.nulName ? UserDefaults::Recovery::Outcome::partial
                                                                  : UserDefaults::Recovery::Outcome::none);
                defaults->set("Tavren_volume", PlistValue(0.75));
                EXPECT_TRUE(defaults->synchronize());
            } else {
                // The save of the first launch no longer holds the bad name, so even those cases
                // now open as undamaged.
                EXPECT_EQ(defaults->recovery().outcome, UserDefaults::Recovery::Outcome::none);
            }
            EXPECT_EQ(readBack(file).at("Tavren_volume").asReal(), launch == 1 ? 0.75 : 0.75);
        }
    }
}

// A value the program itself stored that cannot be written (a name that is no UTF-8) is left out of the save alone:
// the other changes are saved.
TEST(UserDefaults, AValueThatCannotBeWrittenIsLeftOutOfTheSaveAlone) {
    const fs::path file = freshFile();
    auto defaults = UserDefaults::open(file);
    // The bytes 0xff and 0xfe occur in no UTF-8 text. They stand in a name inside the dictionary,
    // yet the whole top-level setting Tavren_folder is what the save leaves out.
    defaults->set("Tavren_folder", PlistValue(PlistDictionary{{"/films/bad\xff\xfe", PlistValue(Data{1, 2})}}));
    defaults->set("Tavren_volume", PlistValue(0.5));
    // Leaving a value out does not count as a failed save: synchronize() still answers true.
    EXPECT_TRUE(defaults->synchronize());
    const PlistDictionary back = readBack(file);
    EXPECT_EQ(back.at("Tavren_volume").asReal(), 0.5);
    EXPECT_EQ(back.count("Tavren_folder"), 0u);
    // The bad value was never removed by the test, so a second save must get past it as well.
    defaults->set("Tavren_volume", PlistValue(0.25));
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(readBack(file).at("Tavren_volume").asReal(), 0.25);
}

// A FIFO in the settings file's place is refused at once, in words: the launch does not wait for a writer.
TEST(UserDefaults, AFifoAsTheSettingsFileIsRefusedInWords) {
    const fs::path file = freshFile();
    fs::create_directories(file.parent_path());
    // Gives the recovery something to restore, so that the refused FIFO ends in the copy's 0.25
    // and not in a reset.
    PropertyListSerialization::writeFile(UserDefaults::lastGoodCopyPath(file),
                                         PlistValue(PlistDictionary{{"Tavren_volume", PlistValue(0.25)}}));
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    // Runs on a thread of its own, since opening a FIFO for reading can block until a writer
    // comes; the test would then hang instead of failing.
    auto opened = std::async(std::launch::async, [&] { return UserDefaults::open(file); });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the open waits on the FIFO";
        // Merely noting the failure is not enough, as the future waits for its thread. A writer
        // that opens and closes lets the blocked reader go on and meet the end of the data. With
        // O_NONBLOCK this open fails at once if nobody is reading.
        const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);  // lets the waiting read end
        if (writer >= 0) ::close(writer);
    }
    auto defaults = opened.get();
    const auto recovery = defaults->recovery();
    EXPECT_EQ(recovery.outcome, UserDefaults::Recovery::Outcome::restored);
    EXPECT_EQ(recovery.problem, "not a regular file");
    EXPECT_EQ(defaults->doubleValue("Tavren_volume"), 0.25);
    // Reads the same path as an ordinary file, so the FIFO must have made way for the restored
    // settings by the time open() returned.
    EXPECT_EQ(readBack(file).at("Tavren_volume").asReal(), 0.25);
}

// A save killed half-way leaves a temporary file beside the settings; the next start removes it (but not one a
// write under way in another process may still be making).
TEST(UserDefaults, TemporaryFilesOfAnInterruptedSaveAreRemovedAtTheNextStart) {
    const fs::path file = freshFile();
    fs::create_directories(file.parent_path());
    // The four files separate the two conditions for removal, name and age: this one and the next
    // match in both, the third is too young, the fourth has a foreign name.
    const fs::path stale = file.parent_path() / ".com.tavren.Tavren.plist.tmp-Ab12Cd";
    const fs::path staleCopy = file.parent_path() / ".com.tavren.Tavren.plist.last-good.tmp-Zz9yX8";
    const fs::path young = file.parent_path() / ".com.tavren.Tavren.plist.tmp-Qw34Er";
    const fs::path other = file.parent_path() / ".someone-else.tmp-Ab12Cd";
    for (const auto& path : {stale, staleCopy, young, other}) testsupport::writeFile(path, "half a save");
    // Moves the modification time two hours back for three of them; the file called young keeps
    // the time of its writing just now.
    for (const auto& path : {stale, staleCopy, other})
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
    auto defaults = UserDefaults::open(file);
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(staleCopy));
    EXPECT_TRUE(fs::exists(young));
    EXPECT_TRUE(fs::exists(other));
}

// A settings save that failed during the run is tried again as the program ends, and may then work: the record of
// failing stores is still there for it (it is made after the settings, so it would be destroyed before them).
TEST(UserDefaults, ASaveThatFailedAndWorksAsTheProgramEndsEndsItCleanly) {
    // In this style the child process starts the test program again and runs the test from its
    // beginning, so the standard instance is made anew there and not inherited with the parent's
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child. A plain file in the folder's place makes the first save fail; the folder
    // is then made again and a second value is left for the save at exit. Code 3 means the first
    // save wrongly succeeded, and a crash while the statics are destroyed ends the child by a
    // signal, which is no exit with code 0 either.
    EXPECT_EXIT(
        {
            auto defaults = UserDefaults::standard();
            const fs::path folder = UserDefaults::standardFilePath().parent_path();
            fs::remove_all(folder);
            std::ofstream(folder) << "a file where the settings folder goes";
            defaults->set("Tavren_counter", PlistValue(1));
            const bool saved = defaults->synchronize();
            fs::remove(folder);
            fs::create_directories(folder);
            defaults->set("Tavren_counter", PlistValue(2));
            std::exit(saved ? 3 : 0);  // the save at exit writes 2 into the folder made again
        },
        ::testing::ExitedWithCode(0), "");
}
