/*
 * Tests the AirPlay log from the text of a line down to the encrypted file on disk. The writer
 * tests pin the byte layout and what decryption refuses; the log tests cover file names, the size
 * cap, housekeeping and folder modes; the text and sanitizer tests cover escaping, locales and
 * redaction. Host names and the shared log's key are installed during static initialization,
 * before the test bodies run. Files go into fresh folders below HOME, apart from the shared log,
 * which the whole program writes to. Lines submitted to a log are read back only after flush().
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "application/airplay/hls/HLSOutputDirectory.h"
#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayEncryptedLogWriter.h"
#include "application/airplay/session/AirPlayLogSanitizer.h"
#include "application/airplay/tests/LogDecryption.h"
#include "application/airplay/tests/support/AirPlayDiagnosticsTestAccess.h"
#include "platform/crypto/Digest.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

namespace fs = std::filesystem;
using testing::decryptLog;
using testing::readBytes;

// The comma expression runs the call for its effect and gives the constant its value. The longer
// name is passed first on purpose of the sanitizer test, which expects the list back with "MyMac"
// ahead of "MyMac-2".
const bool kNamesInstalled = (AirPlayDiagnosticsTestAccess::setLocalHostNames({"MyMac-2", "MyMac"}), true);

// The shared log of this test program encrypts to a key made here, before any test records an event.
platform::X25519PrivateKey& sharedLogKey() {
    // A function-local static is built on the first call, so the initializer below can use it
    // during static initialization, and the shared log test later decrypts with the same private
    // key.
    static platform::X25519PrivateKey key;
    return key;
}
const bool kSharedKeyInstalled = [] {
    auto raw = sharedLogKey().publicKey();
    AirPlayDiagnosticsTestAccess::setSharedRecipientKey(std::vector<uint8_t>(raw.begin(), raw.end()));
    return true;
}();

std::vector<uint8_t> publicKeyBytes(const platform::X25519PrivateKey& key) {
    auto raw = key.publicKey();
    return {raw.begin(), raw.end()};
}

// Needs HOME to be set. The process ID keeps parallel runs of the program apart, and removing the
// folder first clears what an earlier process with the same ID may have left.
fs::path freshFolder(const std::string& name) {
    fs::path folder = fs::path(std::getenv("HOME")) / ("airplay-log-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The span only points into the text, so the text must outlive it; the callers pass string
// literals.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(AirPlayEncryptedLogWriter, WritesHeaderAndRecordsThatOnlyTheKeyHolderReads) {
    platform::X25519PrivateKey recipient;
    fs::path folder = freshFolder("writer");
    fs::path file = folder / "airplay_250131_142503.tavrenlog";
    AirPlayEncryptedLogWriter writer(file, publicKeyBytes(recipient));
    EXPECT_FALSE(fs::exists(file));  // construction touches no file
    writer.append(bytesOf("abc\n"));
    auto bytes = readBytes(file);
    // A header of 58 bytes, then one record of 36: a 4-byte length and 32 bytes that it counts.
    // Those 32 are the 4 bytes of "abc\n" plus 28 of overhead, hence the big-endian 00000020 at
    // offset 58.
    ASSERT_EQ(bytes.size(), 58u + 36u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "TVAPLOG1");
    EXPECT_EQ(bytes[8], 0x01);
    EXPECT_EQ(bytes[9], 0x01);
    EXPECT_EQ(platform::hexString(std::span(bytes).subspan(58, 4)), "00000020");
    // An empty line still makes a record: the 4-byte length and the 28 bytes of overhead, 32 in
    // all. It starts at 58 + 36 = 94 and its length reads 0000001c, which is 28.
    writer.append(bytesOf(""));
    bytes = readBytes(file);
    ASSERT_EQ(bytes.size(), 58u + 36u + 32u);
    EXPECT_EQ(platform::hexString(std::span(bytes).subspan(94, 4)), "0000001c");

    auto lines = decryptLog(bytes, recipient);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<std::string>{"abc\n", ""}));
    // The plaintext never appears in the file.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("abc"), std::string::npos);

    // A wrong key gives no result at all, not an empty list of lines.
    platform::X25519PrivateKey stranger;
    EXPECT_FALSE(decryptLog(bytes, stranger));
    // One flipped bit in the header is enough to make decryption fail, whether it sits in the byte
    // after the 8-byte mark or further in, so the header cannot be altered without notice.
    for (size_t at : {8u, 20u, 50u}) {
        auto changed = bytes;
        changed[at] ^= 0x01;
        EXPECT_FALSE(decryptLog(changed, recipient)) << "header byte " << at;
    }
    auto changedRecord = bytes;
    // Offset 70 lies in the first record beyond its length field, which ends at 62, so this
    // changes the encrypted content and not the framing.
    changedRecord[70] ^= 0x01;
    EXPECT_FALSE(decryptLog(changedRecord, recipient));

    // A record moved into another file of the same recipient fails to authenticate there.
    fs::path other = folder / "other.tavrenlog";
    AirPlayEncryptedLogWriter second(other, publicKeyBytes(recipient));
    second.append(bytesOf("xyz\n"));
    auto otherBytes = readBytes(other);
    // Bytes 10 to 57 of the header differ between two files for the same recipient, so each file
    // has header material of its own.
    EXPECT_NE(std::vector<uint8_t>(otherBytes.begin() + 10, otherBytes.begin() + 58),
              std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 58));
    // Copies the first record whole, bytes 58 to 93 with its length, behind the valid record of
    // the other file. The framing stays correct, so the refusal comes from authentication; the
    // valid record before it does not rescue the result.
    otherBytes.insert(otherBytes.end(), bytes.begin() + 58, bytes.begin() + 94);
    EXPECT_FALSE(decryptLog(otherBytes, recipient));
}

TEST(AirPlayEncryptedLogWriter, RefusesBadKeysAndNeverWritesIntoAnExistingFile) {
    // The constructor itself throws, so a bad key shows up before a line is ever appended.
    EXPECT_THROW(AirPlayEncryptedLogWriter("/tmp/x", std::vector<uint8_t>(31, 1)), AirPlayLogWriteError);
    EXPECT_THROW(AirPlayEncryptedLogWriter("/tmp/x", std::vector<uint8_t>(32, 0)), AirPlayLogWriteError);

    platform::X25519PrivateKey recipient;
    fs::path folder = freshFolder("existing");
    fs::path file = folder / "airplay_250131_142503.tavrenlog";
    { std::ofstream(file) << "someone else's"; }
    // Construction does not claim the name. The first append finds it taken and moves on to the
    // same stem with "_1" before the extension, so url() must be asked after the append to get the
    // real path.
    AirPlayEncryptedLogWriter writer(file, publicKeyBytes(recipient));
    writer.append(bytesOf("one\n"));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
    EXPECT_EQ(writer.url(), folder / "airplay_250131_142503_1.tavrenlog");
    EXPECT_EQ(*decryptLog(readBytes(writer.url()), recipient), std::vector<std::string>{"one\n"});
    // No temporary file is left behind.
    size_t count = 0;
    // Two entries are expected: the file that was there before and the writer's own.
    for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++count;
    EXPECT_EQ(count, 2u);
}

TEST(AirPlayEncryptedLogWriter, ADeletedFileDropsLaterRecordsWithoutRewritingTheHeader) {
    platform::X25519PrivateKey recipient;
    fs::path folder = freshFolder("deleted");
    fs::path file = folder / "airplay_250131_000000.tavrenlog";
    AirPlayEncryptedLogWriter writer(file, publicKeyBytes(recipient));
    writer.append(bytesOf("a\n"));
    // The header went out with the first record. A file made anew by the second append would hold
    // records without one and could not be decrypted, so the append has to throw and leave the
    // path empty.
    fs::remove(file);
    EXPECT_THROW(writer.append(bytesOf("b\n")), AirPlayLogWriteError);
    EXPECT_FALSE(fs::exists(file));
}

TEST(AirPlayDiagnosticsLog, TwoRunsInOneSecondKeepBothFilesReadable) {
    platform::X25519PrivateKey recipient;
    fs::path folder = freshFolder("tworuns");
    // Both logs get the same launch time and so the same file stem, which forces the collision.
    auto launch = std::chrono::system_clock::now();
    AirPlayDiagnosticsLog first(folder, publicKeyBytes(recipient), launch);
    AirPlayDiagnosticsLog second(folder, publicKeyBytes(recipient), launch);
    // Housekeeping comes before the first line, as at a launch; it makes the logs folder.
    first.prune();
    second.prune();
    EXPECT_EQ(first.logFileURL(), second.logFileURL());  // neither file exists yet
    // The submits alternate so that both logs are active when the name is claimed.
    first.submit("first 1\n");
    second.submit("second 1\n");
    first.submit("first 2\n");
    second.submit("second 2\n");
    first.flush();
    second.flush();
    std::string stem = airPlayLogFileStem(launch);
    auto a = decryptLog(readBytes(folder / "logs" / (stem + ".tavrenlog")), recipient);
    auto b = decryptLog(readBytes(folder / "logs" / (stem + "_1.tavrenlog")), recipient);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    // Which log gets the plain name and which gets "_1" is left open, so the lines of both files
    // are merged and sorted before the comparison. The size check then shows that two lines went
    // to each file.
    std::vector<std::string> all = *a;
    all.insert(all.end(), b->begin(), b->end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"first 1\n", "first 2\n", "second 1\n", "second 2\n"}));
    EXPECT_EQ(a->size(), 2u);
}

TEST(AirPlayDiagnosticsLog, ARunsFileStopsGrowingAtItsCapWithALineThatSaysSo) {
    platform::X25519PrivateKey recipient;
    fs::path folder = freshFolder("cap");
    const uintmax_t cap = 64 * 1024;
    // A cap of 65536 bytes in place of the default keeps the test short. Each line is 125 to 128
    // bytes and its record adds 32, so 2000 lines would need over 300000 bytes and the cap is
    // reached after roughly 400.
    AirPlayDiagnosticsLog log(folder, publicKeyBytes(recipient), std::chrono::system_clock::now(), cap);
    log.prune();
    const std::string padding(100, 'x');
    for (int i = 0; i < 2000; ++i) log.submit("http receive failed n=" + std::to_string(i) + " " + padding + "\n");
    log.flush();
    // The cap holds for the file on disk, with header, record overhead and the closing line
    // included.
    EXPECT_LE(fs::file_size(log.logFileURL()), cap);
    auto lines = decryptLog(readBytes(log.logFileURL()), recipient);
    ASSERT_TRUE(lines);
    ASSERT_GT(lines->size(), 100u);
    EXPECT_EQ((*lines)[0], "http receive failed n=0 " + padding + "\n");
    // The closing line is last, so the last ordinary line has index size - 2. Its number n must
    // equal that index: with the first line at n=0, this shows that the file holds an unbroken
    // start of the run.
    EXPECT_EQ((*lines)[lines->size() - 2], "http receive failed n=" + std::to_string(lines->size() - 2) + " " + padding + "\n");
    // The log stamps this line itself, unlike the submitted ones, which are stored as given. A
    // timestamp takes 24 characters and the blank after it one more, so the text starts at 25.
    EXPECT_EQ(lines->back().substr(25), "log size limit reached bytes=65536\n");
    // Later lines stay out.
    log.submit("session cleanup\n");
    log.flush();
    EXPECT_EQ(decryptLog(readBytes(log.logFileURL()), recipient)->size(), lines->size());
    // The product's own log has a cap.
    EXPECT_EQ(AirPlayDiagnosticsLog::defaultMaxFileBytes, uintmax_t(4) << 20);
}

// The names differ in one respect each: folder, letter case of the extension, prefix, or
// extension. Moving and pruning can so be told apart, since the move takes ".log" as written while
// the pruning ignores case.
TEST(AirPlayDiagnosticsLog, LaunchHousekeepingMovesAndPrunesByName) {
    platform::X25519PrivateKey recipient;
    fs::path folder = freshFolder("prune");
    fs::path logs = folder / "logs";
    fs::create_directories(logs);
    auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
    touch(folder / "airplay_old.log");
    touch(folder / "airplay_old.LOG");
    touch(logs / "airplay_a.tavrenlog");
    touch(logs / "airplay_b.LOG");
    touch(logs / "notes_airplay.log");
    touch(logs / "airplay_c.txt");
    AirPlayDiagnosticsLog log(folder, publicKeyBytes(recipient));

    // The creation date the housekeeping reads (birth time, else modification time).
    struct statx sx{};
    // The time is read from a real file because a birth time cannot be set from here. The mask
    // tells whether the file system supplied one; if not, the modification time stands in.
    ASSERT_EQ(::statx(AT_FDCWD, (logs / "airplay_a.tavrenlog").c_str(), 0, STATX_BTIME | STATX_MTIME, &sx), 0);
    const statx_timestamp& ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    auto created = std::chrono::system_clock::time_point(std::chrono::seconds(ts.tv_sec));

    // Exactly three days later (whole seconds, the file's fraction makes it a little younger): everything stays.
    log.prune(created + std::chrono::seconds(259200));
    EXPECT_TRUE(fs::exists(logs / "airplay_old.log"));  // moved in
    EXPECT_FALSE(fs::exists(folder / "airplay_old.log"));
    EXPECT_TRUE(fs::exists(folder / "airplay_old.LOG"));  // the move compares the extension as it is
    EXPECT_TRUE(fs::exists(logs / "airplay_a.tavrenlog"));

    // Three days are 259200 seconds. The two more cover the fraction dropped from the creation
    // time and the short delay between the first and the last file made above.
    log.prune(created + std::chrono::seconds(259202));
    EXPECT_FALSE(fs::exists(logs / "airplay_old.log"));
    EXPECT_FALSE(fs::exists(logs / "airplay_a.tavrenlog"));
    EXPECT_FALSE(fs::exists(logs / "airplay_b.LOG"));  // pruning lower-cases the extension
    // This name ends in ".log" but does not start with "airplay_", and the next one has the prefix
    // but another extension; pruning needs both.
    EXPECT_TRUE(fs::exists(logs / "notes_airplay.log"));
    EXPECT_TRUE(fs::exists(logs / "airplay_c.txt"));
    EXPECT_TRUE(fs::exists(folder / "airplay_old.LOG"));
    // A run without lines leaves no log file of its own.
    EXPECT_FALSE(fs::exists(log.logFileURL()));
}

TEST(AirPlayDiagnosticsLog, SharedLogWritesEventsOfTheRunEncrypted) {
    platform::X25519PrivateKey& recipient = sharedLogKey();
    // Runs before the first event here so that the logs folder is in place and old files are gone.
    pruneAirPlayLogs();
    // The three events cover a bare event, one with a field, and one with a file URL that is
    // explicitly sanitized by the last argument.
    airPlayLog("session cleanup");
    airPlayLog("pause ignored", AirPlayLogFields{{"phase", std::string("connecting")}});
    airPlayLog("session prepare plan",
               AirPlayLogFields{{"mode", std::string("direct")}, {"source", platform::URL::fileURL("/nonexistent/Secret Movie.mkv")}},
               std::nullopt, true);
    auto& shared = AirPlayDiagnosticsLog::shared();
    // Without this the lines just logged might not be in the file yet.
    shared.flush();
    EXPECT_TRUE(shared.logFileURL().string().starts_with(shared.airPlayDirectory().string() + "/logs/airplay_"));
    EXPECT_TRUE(shared.logFileURL().string().ends_with(".tavrenlog"));
    auto lines = decryptLog(readBytes(shared.logFileURL()), recipient);
    ASSERT_TRUE(lines);
    // Other tests of this program may have logged to the same shared file earlier, so only the
    // last three lines are compared, and the count is a lower bound.
    ASSERT_GE(lines->size(), 3u);
    // Cuts the 24-character timestamp and its blank, which differ from run to run.
    auto tail = [](const std::string& line) { return line.substr(25); };
    EXPECT_EQ(tail((*lines)[lines->size() - 3]), "session cleanup\n");
    EXPECT_EQ(tail((*lines)[lines->size() - 2]), "pause ignored phase=connecting\n");
    EXPECT_EQ(tail((*lines)[lines->size() - 1]), "session prepare plan mode=direct source=<unknown>/<file>.mkv\n");
    // Looks through the whole file, not just the three lines, for the part of the name that must
    // be redacted.
    for (const auto& line : *lines) EXPECT_EQ(line.find("Secret"), std::string::npos);
}

TEST(AirPlayLogText, LinesAndValuesAreWrittenTheSameInEveryLocale) {
    // Kept as a lambda so that exactly the same expectations run once in the locale found and once
    // in the German one.
    auto check = [] {
        using namespace std::chrono;
        auto t = system_clock::time_point(milliseconds(1738329903123LL));
        EXPECT_EQ(airPlayLogTimestamp(t), "2025-01-31T13:25:03.123Z");
        EXPECT_EQ(airPlayLogLine(t, "session cleanup", std::nullopt, std::nullopt, false),
                  "2025-01-31T13:25:03.123Z session cleanup\n");
        EXPECT_EQ(airPlayLogLine(t, "pause ignored", AirPlayLogFields{{"phase", std::string("connecting")}}, std::nullopt,
                                 false),
                  "2025-01-31T13:25:03.123Z pause ignored phase=connecting\n");
        struct Case { AirPlayLogValue value; std::string text; };
        // Times are cut to hundredths, not rounded: 65.678 is 1 minute and 5.678 seconds and gives
        // 01:05.67. Hours appear only when needed, as in 3725.5, which is 3600 + 2 x 60 + 5.5.
        // Whole doubles keep ".0", a float prints its own short form, and sizes drop their
        // fraction. The media time text pads the minutes but not the seconds, so 65.25 gives
        // 01:5.25.
        const Case cases[] = {
            {Time(65.678), "01:05.67"},         {Time(3725.5), "01:02:05.50"},
            {Time::invalid(), "--:--.--"},      {Time(-5), "-00:05.00"},
            {48000.0, "48000.0"},               {0.1, "0.1"},
            {23.976f, "23.976"},                {std::numeric_limits<double>::infinity(), "inf"},
            {true, "true"},                     {int64_t(-42), "-42"},
            {std::string("transcodeAV"), "transcodeAV"},
            {platform::URL::fileURL("/srv/a b.mkv"), "/srv/a b.mkv"},
            {*platform::URL::make("http://example.test/x.m3u8"), "http://example.test/x.m3u8"},
            {AirPlayLogDebugText{airPlayLogMediaTimeText(65.25)}, "01:5.25"},
            {AirPlayLogDebugText{airPlayLogMediaTimeText(5.25)}, "5.25"},
            {AirPlayLogDebugText{airPlayLogMediaTimeText(0, false)}, "invalid"},
            {AirPlayLogDebugText{airPlayLogSizeText(1920.7, 1080.2)}, "1920x1080"},
        };
        for (const auto& c : cases) EXPECT_EQ(airPlayLogPlainText(c.value), c.text);
        // A field without a value is left out with its key and blank, and the blank in the last
        // value brings the quotes.
        AirPlayLogFields fields{{"result", std::nullopt}, {"method", std::string("GET")}, {"file", std::string("a b=c")}};
        EXPECT_EQ(airPlayLogFieldsText(fields), "method=GET file=\"a b=c\"");
        EXPECT_EQ(airPlayLogFieldsText({{"x", std::nullopt}}), "");
    };
    check();
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The returned pointer belongs to the C library and a later setlocale may overwrite what it
    // points to, so the name is copied before the locale changes.
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        // Build the locale privately from the locales package's sources when the system has not generated it.
        fs::path localeDir = freshFolder("locale");
        std::string command = "localedef -i de_DE -f UTF-8 '" + (localeDir / "de_DE.UTF-8").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build de_DE.UTF-8 (package locales)";
        ::setenv("LOCPATH", localeDir.c_str(), 1);
        // The C library looks for locales in LOCPATH, so the variable has to be set before this
        // second attempt.
        ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    }
    // Without this check the second run could pass in a locale that still uses a decimal point and
    // prove nothing.
    char decimal[16];
    std::snprintf(decimal, sizeof decimal, "%.1f", 1.5);
    EXPECT_STREQ(decimal, "1,5");  // the locale is really in force
    check();
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(AirPlayLogText, NoValueEventOrKeyCanStartALineOfItsOwn) {
    using namespace std::chrono;
    auto t = system_clock::time_point(milliseconds(1738329903123LL));
    struct Case {
        std::string value, written;
    };
    // Control characters, Unicode line breaks and bytes that are not valid UTF-8 become visible
    // escapes, while valid multi-byte characters stay. A backslash is doubled, so a written "\n"
    // in the input cannot be mistaken for an escaped newline. Quotes appear only around values
    // that still hold a blank: the tab case has none left once the tab is escaped, so it stays
    // bare. The zero byte is appended as a string of length one because it would end the literal.
    const Case cases[] = {
        {"x\nFORGED event", "\"x\\nFORGED event\""},
        {"a\r\n2025-01-31T13:25:03.123Z http request", "\"a\\r\\n2025-01-31T13:25:03.123Z http request\""},
        {"tab\there", "tab\\there"},
        {"esc\x1b[2J bell\x07 del\x7f nul" + std::string(1, '\0'), "\"esc\\x1b[2J bell\\x07 del\\x7f nul\\x00\""},
        {"back\\slash\\n", "back\\\\slash\\\\n"},
        {"next\xc2\x85line sep\xe2\x80\xa8para\xe2\x80\xa9", "\"next\\u0085line sep\\u2028para\\u2029\""},
        {"bad \xff\xc0\xaf \xed\xa0\x80 cut \xe2\x82", "\"bad \\xff\\xc0\\xaf \\xed\\xa0\\x80 cut \\xe2\\x82\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac\""},
        {"video-000001.m4s", "video-000001.m4s"},
    };
    // Escaping must hold on both paths, so none of the values contains anything that the sanitizer
    // would redact.
    for (bool sanitized : {false, true}) {
        for (const auto& c : cases) {
            std::string line = airPlayLogLine(t, "http response", AirPlayLogFields{{"file", c.value}}, std::nullopt,
                                              sanitized);
            EXPECT_EQ(line, "2025-01-31T13:25:03.123Z http response file=" + c.written + "\n") << sanitized;
        }
    }
    // The event and the keys are escaped too.
    EXPECT_EQ(airPlayLogLine(t, "hls x\ny", AirPlayLogFields{{"k\rk", std::string("v")}}, std::nullopt, false),
              "2025-01-31T13:25:03.123Z hls x\\ny k\\rk=v\n");
}

namespace {
// Reads the fields of a log line back as a reader of the format would: blank-separated key=value pairs, a value either
// bare (up to the next blank) or in double quotes (a backslash takes the next character with it). Nothing when the
// text is not a sequence of such pairs.
std::optional<std::vector<std::pair<std::string, std::string>>> readFields(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> fields;
    size_t i = 0;
    while (i < text.size()) {
        size_t eq = text.find('=', i);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string key(text.substr(i, eq - i));
        // A blank or quote in the key means that something leaked out of the value before it, or
        // that two blanks stood between fields; both count as malformed.
        if (key.empty() || key.find_first_of(" \"") != std::string::npos) return std::nullopt;
        i = eq + 1;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '\\') {
                    if (i >= text.size()) return std::nullopt;
                    char next = text[i++];
                    // Only an escaped quote is undone. Other escapes keep their backslash, so the
                    // result can be compared with airPlayLogEscaped(): the text a\"b\\c reads as
                    // a"b\\c.
                    value += next == '"' ? std::string("\"") : std::string{'\\', next};
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            // The text ended inside the quotes, so the value has no certain end.
            if (!closed) return std::nullopt;
        } else {
            size_t end = text.find(' ', i);
            if (end == std::string_view::npos) end = text.size();
            value = std::string(text.substr(i, end - i));
            // A bare value that is empty or holds "=" or a quote should have been quoted, so the
            // line is rejected instead of being read leniently.
            if (value.empty() || value.find_first_of("=\"") != std::string::npos) return std::nullopt;
            i = end;
        }
        fields.emplace_back(std::move(key), std::move(value));
        if (i < text.size()) {
            // A value must be followed by a blank or the end of the text; anything right behind a
            // closing quote is an error.
            if (text[i] != ' ') return std::nullopt;
            ++i;
        }
    }
    return fields;
}
}  // namespace

TEST(AirPlayLogText, NoValueCanReadAsAnotherField) {
    using namespace std::chrono;
    auto t = system_clock::time_point(milliseconds(1738329903123LL));
    const std::string prefix = "2025-01-31T13:25:03.123Z http response ";
    // Values as a request, a peer or a file name can make them: forged fields, quotes, escapes, other spaces.
    const std::string hostile[] = {
        "master.m3u8 status=200 file=video-000000.m4s",
        "master.m3u8 source=remote",
        "a=b",
        "=",
        "",
        " ",
        "\"",
        "x\" status=\"200",
        "x\\\" status=200",
        "trailing\\",
        "tab\tstatus=200",
        "nl\nstatus=200",
        "no-break\xc2\xa0status=200",
        "ideographic\xe3\x80\x80status=200",
        "thin\xe2\x80\x89status=200",
        "plain-name.m4s",
    };
    for (bool sanitized : {false, true}) {
        for (const auto& value : hostile) {
            SCOPED_TRACE(value);
            // The hostile value stands between two known fields. If any part of it could pass as a
            // field, the count of three or one of the neighbours would change.
            const AirPlayLogFields fields{{"status", int64_t(404)}, {"file", value}, {"bytes", int64_t(0)}};
            std::string line = airPlayLogLine(t, "http response", fields, std::nullopt, sanitized);
            ASSERT_TRUE(line.starts_with(prefix)) << line;
            ASSERT_TRUE(line.ends_with("\n"));
            // Takes off the fixed prefix and the final newline, which leaves only the fields.
            const auto read = readFields(std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - 1));
            ASSERT_TRUE(read) << line;
            ASSERT_EQ(read->size(), 3u) << line;
            EXPECT_EQ((*read)[0], (std::pair<std::string, std::string>{"status", "404"}));
            EXPECT_EQ((*read)[1].first, "file");
            EXPECT_EQ((*read)[2], (std::pair<std::string, std::string>{"bytes", "0"}));
            // The value reads back as written, escapes and all.
            const std::string expected =
                sanitized ? AirPlayLogSanitizer::sanitizeValue(value, "file") : std::string(value);
            // The value is sanitized first and escaped afterwards, so the expectation follows the
            // same order. airPlayLogEscaped() leaves a double quote alone; the backslash before it
            // belongs to the quoting, which readFields() has already undone.
            EXPECT_EQ((*read)[1].second, airPlayLogEscaped(expected)) << line;
        }
    }
    // Keys too: a key never carries a blank, "=" or a quote into the line.
    const auto line = airPlayLogLine(t, "e", AirPlayLogFields{{"k ey=\"x", std::string("v")}}, std::nullopt, false);
    EXPECT_EQ(line, "2025-01-31T13:25:03.123Z e k\\x20ey\\x3d\\x22x=v\n");
    // A shell's reader splits a line the same way.
    std::string out;
    const std::string fieldsText = airPlayLogFieldsText(
        {{"file", std::string("a b=\"c\\")}, {"status", int64_t(404)}, {"empty", std::string()}});
    EXPECT_EQ(fieldsText, "file=\"a b=\\\"c\\\\\" status=404 empty=\"\"");
    // The text contains no single quote, so the shell hands it to Python unchanged as one
    // argument.
    ASSERT_EQ(testsupport::runCommand("python3 -c 'import shlex,sys; print(shlex.split(sys.argv[1]))' '" + fieldsText + "'",
                                      &out), 0) << out;
    // Python prints a backslash inside a string doubled, so the two shown here stand for the
    // single one in the original value.
    EXPECT_EQ(out, "['file=a b=\"c\\\\', 'status=404', 'empty=']\n");
}

TEST(AirPlayLogText, EventsAreSanitizedUnlessTheCallerSaysOtherwise) {
    std::vector<std::string> lines;
    std::mutex mutex;
    // The tap holds references to the two locals above, so it must be taken out before they go out
    // of scope. It drops the timestamp, which changes with each run.
    AirPlayDiagnosticsTestAccess::setLineTap([&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line.substr(25));
    });
    airPlayLog("item.accessLog", AirPlayLogFields{{"log", std::string("uri=http://192.168.1.20:8554/movies/Holiday.mkv")}});
    airPlayLog("hls segment eviction failed", AirPlayLogFields{{"file", platform::URL::fileURL("/nonexistent/Holiday.mkv")}});
    // Only this event passes false, so its path appears as it is; the two before it rely on the
    // default and are redacted.
    airPlayLog("route player command", AirPlayLogFields{{"from", std::string("/nonexistent/Holiday.mkv")}}, std::nullopt,
               false);
    // Comes before the comparison as well, so no line can be added while the list is read.
    AirPlayDiagnosticsTestAccess::setLineTap({});
    EXPECT_EQ(lines, (std::vector<std::string>{"item.accessLog log=\"uri=http://<local-ip>:8554/<file>.mkv\"\n",
                                               "hls segment eviction failed file=<unknown>/<file>.mkv\n",
                                               "route player command from=/nonexistent/Holiday.mkv\n"}));
}

// With a umask of 022 a plainly created folder would get mode 0755, so 0700 shows that the code
// sets the mode itself.
TEST(AirPlayDiagnosticsLog, TheFoldersOfPresentationsAndLogsArePrivate) {
    ::umask(022);
    fs::path folder = freshFolder("private");
    // Keeps all permission bits, the special ones included. A failed stat gives 0xFFFF, which lies
    // above the mask 07777 and so can never match an expected mode.
    auto mode = [](const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
    };
    // Made by the log's housekeeping, and again by the first line when someone removed it meanwhile.
    platform::X25519PrivateKey recipient;
    AirPlayDiagnosticsLog log(folder / "airplay", publicKeyBytes(recipient));
    log.prune();
    EXPECT_EQ(mode(folder / "airplay"), 0700u);
    EXPECT_EQ(mode(folder / "airplay" / "logs"), 0700u);
    // Removes the parent too, so the next line has to make both levels again before it can write
    // its file.
    fs::remove_all(folder / "airplay");
    log.submit("session cleanup\n");
    log.flush();
    EXPECT_EQ(mode(folder / "airplay" / "logs"), 0700u);
    EXPECT_TRUE(fs::exists(log.logFileURL()));
    // An older, wider logs folder is narrowed.
    ::chmod((folder / "airplay" / "logs").c_str(), 0755);
    log.prune();
    EXPECT_EQ(mode(folder / "airplay" / "logs"), 0700u);

    // Each presentation's folder, and the folder of them all.
    auto presentation = HLSOutputDirectory::createIn(folder / "sessions");
    // createIn() is given a parent that does not exist yet; it makes both the parent and the
    // presentation's own folder in it, each private.
    EXPECT_EQ(mode(folder / "sessions"), 0700u);
    EXPECT_EQ(mode(presentation->url()), 0700u);
    EXPECT_EQ(presentation->url().parent_path(), folder / "sessions");
}

TEST(AirPlayLogSanitizer, RedactsPathsURLsHostsAndAddresses) {
    // The folder has to exist, since a path is labelled by the volume it lies on: one below HOME
    // gives <local>, one that does not exist gives <unknown>. The test therefore expects HOME on a
    // local file system.
    fs::path home = freshFolder("sanitizer");
    fs::create_directories(home / "Movies");
    std::string movies = (home / "Movies").string();
    for (const char* name : {"My Film.mkv", "a b.mkv", "x.MP4"}) std::ofstream(home / "Movies" / name) << "x";
    struct Case { std::string input, output; };
    // Redaction keeps what helps to read a log: scheme, port, extension and surrounding text stay,
    // while user, host, folders and file name go. In the 172 block the second number 31 is still
    // private and 32 is not, so the two addresses get different labels. Any four dotted numbers
    // count as an address, even after "version", but a clock time does not. Names the presentation
    // generates, such as video-000012.m4s and master.m3u8, are kept, unlike other.m3u8. Extensions
    // are lower-cased and host names match in any case.
    const Case cases[] = {
        {"played rtsp://192.168.1.20:8554/movies/Holiday.mkv, then stopped",
         "played rtsp://<local-ip>:8554/<file>.mkv, then stopped"},
        {"open '" + movies + "/My Film.mkv' failed", "open '<local>/<file>.mkv' failed"},
        {movies + "/a b.mkv", "<local>/<file>.mkv"},
        {"/nonexistent/a b.mkv", "<unknown>/<file>.mkv"},
        {"got smb://server.example/share/Film.mkv", "got <smb>/<file>.mkv"},
        {"rtsp://user:pw@cam.example.com:554/live/stream.sdp", "rtsp://<public-host>:554/<file>.sdp"},
        {"receiver Living-Room.local at 10.0.1.7 and fe80::1", "receiver <local-host>.local at <local-ip> and <local-ip>"},
        {"peer [::1]:80", "peer [<local-ip>]:80"},
        {"from 203.0.113.9", "from <public-ip>"},
        {"version 1.2.3.4", "version <public-ip>"},
        {"a 172.32.0.1 b 172.31.0.1", "a <public-ip> b <local-ip>"},
        {"at 00:01:23.450 now", "at 00:01:23.450 now"},
        {"segment video-000012.m4s ready", "segment video-000012.m4s ready"},
        {"other.m3u8 and Holiday.MKV and config.json", "<file>.m3u8 and <file>.mkv and config.json"},
        {"MyMac-2 says hi", "<local-host>-2 says hi"},
        {"state readyToPlay", "state readyToPlay"},
        {"http://mymac:8080/x/master.m3u8", "http://<local-host>:8080/master.m3u8"},
        {"http://localhost/", "http://<local-host>"},
        // A redaction that holds an earlier one (a URL inside the last component of a quoted path) is put back whole.
        {"open '/nonexistent/a.b rtsp://10.0.0.1/Movie.mkv' failed",
         "open '<unknown>/<file>.b rtsp://<local-ip>/<file>.mkv' failed"},
        // A file name that runs on from a URL's redaction is redacted on its own; the URL's stays whole.
        {"pl/P://&&&&&m&&&&&&&&'&&&&&&&&&&0thsy.mkv", "pl/p://<public-host><file>.mkv"},
    };
    for (const auto& c : cases) EXPECT_EQ(AirPlayLogSanitizer::sanitizeText(c.input), c.output) << c.input;

    // The device and initiator fields are replaced because of their keys, whatever they contain.
    // The others go by their value: a time is only formatted, a file URL becomes a labelled path,
    // and text is searched for addresses.
    AirPlayLogFields fields{{"deviceId", std::string("")},
                            {"initiator", std::string("anything")},
                            {"missing", std::nullopt},
                            {"file", std::string("master.m3u8")},
                            {"time", Time(65.678)},
                            {"url", platform::URL::fileURL(movies + "/x.MP4")},
                            {"text", std::string("see 8.8.8.8")}};
    EXPECT_EQ(AirPlayLogSanitizer::formatFields(fields),
              "deviceId=<device> initiator=<device> file=master.m3u8 time=01:05.67 url=<local>/<file>.mp4 "
              "text=\"see <public-ip>\"");
    EXPECT_EQ(AirPlayLogSanitizer::formatFields({{"a", std::nullopt}}), "");
    EXPECT_EQ(AirPlayLogSanitizer::classifyAddress("fd00::1"), "<local-ip>");
    EXPECT_EQ(AirPlayLogSanitizer::classifyAddress("::ffff:10.0.0.1"), "<public-ip>");
    // Text that is not an address gives no label at all, so the caller can tell it from a public
    // one.
    EXPECT_EQ(AirPlayLogSanitizer::classifyAddress("nothing"), std::nullopt);
    EXPECT_EQ(AirPlayLogSanitizer::redactFileName(""), "<file>");
    // Without an extension there is nothing to keep, so the label stands alone.
    EXPECT_EQ(AirPlayLogSanitizer::redactFileName("README"), "<file>");
    // The shorter name comes first although it was installed second. That is why "MyMac-2" in the
    // cases above turns into <local-host>-2: the shorter name has matched within it.
    EXPECT_EQ(AirPlayLogSanitizer::localHostNames(), (std::vector<std::string>{"MyMac", "MyMac-2"}));
}

TEST(AirPlayLogSanitizer, VolumeKindsFollowTheMountTable) {
    // A path that does not exist has no volume to look up and is "unknown", not "local".
    EXPECT_EQ(AirPlayLogSanitizer::volumeKind("/nonexistent/path"), "unknown");
    EXPECT_EQ(AirPlayLogSanitizer::volumeKind(fs::path(std::getenv("HOME")).string()), "local");
    // Expects a mounted /proc, whose type name is the same on each Linux machine, whereas the type
    // behind HOME varies.
    auto procType = fileSystemTypeName("/proc/self");
    ASSERT_TRUE(procType);
    EXPECT_EQ(*procType, "proc");
}

}  // namespace
}  // namespace tavren
