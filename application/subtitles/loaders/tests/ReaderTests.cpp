// The subtitle reader over real files: one sample per format, the text encodings and their edge cases, languages,
// symbolic links and Matroska subtitle files.
#include "application/subtitles/loaders/SubtitleReader.h"
#include "application/subtitles/loaders/ASSLoader.h"
#include "LoaderTestSupport.h"

#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace tavren;
using namespace tavren::testing;

namespace {

namespace fs = std::filesystem;

// A private folder for files a test writes.
struct ReaderFolder {
    ReaderFolder() {
        path = fs::temp_directory_path() / ("subtitle-reader-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~ReaderFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        return path / name;
    }
    fs::path path;
    static inline int counter = 0;
};

std::string codecOf(const std::vector<std::shared_ptr<SubtitleTrack>>& tracks) {
    return tracks.empty() ? "" : tracks.front()->codec().id;
}

std::string firstLine(const std::vector<std::shared_ptr<SubtitleTrack>>& tracks) {
    if (tracks.empty() || tracks.front()->subtitles()->empty()) return "";
    return u8(tracks.front()->subtitles()->front().plainText());
}

}  // namespace

TEST(SubtitleReader, ReadsEverySampleFormat) {
    struct Case {
        const char* file;
        const char* codec;
        const char* first;
    };
    const Case cases[] = {
        {"sample.srt", "subrip", "Hello, world!"}, {"sample.vtt", "webvtt", "Hi there"},
        {"sample.smi", "sami", "안녕하세요"},       {"sample.sub", "microdvd", "25"},
        {"mpl2.txt", "mpl2", "Hello"},             {"tmplayer.txt", "tmplayer", "Hello"},
        {"sample.ttxt", "ttxt", "Hello world"},    {"sample.ass", "ass", "Bold plain\nsecond line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto tracks = SubtitleReader::read(dataFile(c.file));
        EXPECT_EQ(codecOf(tracks), c.codec);
        EXPECT_EQ(firstLine(tracks), c.first);
        for (const auto& t : tracks) EXPECT_FALSE(t->isEmbedded());
        // WebVTT and ASS are tried in UTF-8 first; the Korean SAMI is detected as UTF-8. (The others are plain
        // ASCII, which detection may name as any ASCII-compatible encoding.)
        std::string_view file = c.file;
        if (file.ends_with(".vtt") || file.ends_with(".ass") || file.ends_with(".smi")) {
            EXPECT_EQ(tracks.front()->textEncoding(), StringEncoding::utf8);
        }
    }
    SubtitleLoader_ASS::backgroundLoads().wait();
    EXPECT_TRUE(SubtitleReader::read(dataFile("sample.ttml")).empty());
}

// A WebVTT file goes to the WebVTT loader, although its timing lines also fit SubRip: read as SubRip, identifiers
// and notes between cues would show as subtitle text. One whose timings lack hours (no WebVTT cue) is still read,
// as SubRip.
TEST(SubtitleReader, WebVTTBeforeSubRip) {
    ReaderFolder folder;
    auto tracks = SubtitleReader::read(folder.write("a.vtt", "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nA\n\n"
                                                             "NOTE between the cues\n\nsecond\n"
                                                             "00:00:03.000 --> 00:00:04.000\nB\n"));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->codec().id, "webvtt");
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{1, 1, "A"}, {3, 1, "B"}}));
    tracks = SubtitleReader::read(folder.write("b.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\nShort\n"));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->codec().id, "subrip");
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{1, 1, "Short"}}));
}

TEST(SubtitleReader, TextEncodings) {
    struct Case {
        const char* file;
        StringEncoding encoding;
        const char* first;
    };
    const Case cases[] = {
        {"utf8-bom.srt", StringEncoding::utf8, "Hello, world!"},
        {"utf16le.srt", StringEncoding::utf16LittleEndian, "Hello, world!"},
        {"utf16be.srt", StringEncoding::utf16BigEndian, "Hello, world!"},
        {"utf16le-nobom.srt", StringEncoding::utf16LittleEndian, "Hello, world!"},
        {"cp1251.srt", StringEncoding::windowsCP1251, "Привет, как дела? Сегодня прекрасная погода."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto tracks = SubtitleReader::read(fixture(c.file));
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(firstLine(tracks), c.first);
        EXPECT_EQ(tracks[0]->textEncoding(), c.encoding);
    }
    // The Russian text names its language; the English sample too.
    EXPECT_EQ(SubtitleReader::read(fixture("cp1251.srt"))[0]->languageCode(), "rus");
}

TEST(SubtitleReader, KoreanSAMIInCP949) {
    auto tracks = SubtitleReader::read(fixture("cp949.smi"));
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0]->title(), "한국어");
    EXPECT_EQ(tracks[0]->languageCode(), "kor");
    EXPECT_EQ(tracks[1]->languageCode(), "eng");
    EXPECT_EQ(cues(*tracks[0]).front(), (Cue{0.5, 2, "오늘 날씨가 정말 좋네요."}));
    EXPECT_EQ(cues(*tracks[1]).back(), (Cue{3, 5, "Shall we go for a walk after lunch?"}));
    EXPECT_EQ(platform::ianaCharSetName(*tracks[0]->textEncoding()).value_or(""), "cp949");
}

// A one-cue SubRip file in code page 949: too short for detection alone, which reads it as Latin text that parses
// just as well. The language the file name (or the options) gives makes the Korean encodings come first.
TEST(SubtitleReader, ShortFilesReadInTheLanguagesEncoding) {
    ReaderFolder folder;
    const std::string text = "1\n00:00:01,000 --> 00:00:02,000\n어디 가?\n";
    std::string bytes = *platform::encodeString(u16(text), StringEncoding::dosKorean);
    auto tracks = SubtitleReader::read(folder.write("movie.kor.srt", bytes));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(firstLine(tracks), "어디 가?");
    EXPECT_EQ(tracks[0]->textEncoding(), StringEncoding::dosKorean);
    EXPECT_EQ(tracks[0]->languageCode(), "kor");

    SubtitleReader::Options options;
    options.preferredLanguage = LanguageCode("kor");
    tracks = SubtitleReader::read(folder.write("movie.srt", bytes), &options);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(firstLine(tracks), "어디 가?");
    EXPECT_EQ(tracks[0]->textEncoding(), StringEncoding::dosKorean);
}

TEST(SubtitleReader, CandidateEncodings) {
    using E = StringEncoding;
    EXPECT_EQ(SubtitleReader::candidateEncodings("vtt", std::nullopt),
              (std::vector<E>{E::utf8, E::invalid, E::utf16BigEndian, E::utf16LittleEndian, E::utf32BigEndian,
                              E::utf32LittleEndian}));
    EXPECT_EQ(SubtitleReader::candidateEncodings("srt", std::nullopt).front(), E::invalid);
    auto korean = SubtitleReader::candidateEncodings("smi", LanguageCode("kor"));
    ASSERT_GE(korean.size(), 5u);
    EXPECT_EQ(korean[0], E::invalid);
    EXPECT_EQ(korean[1], E::dosKorean);
}

TEST(SubtitleReader, EncodingsAskedFor) {
    ReaderFolder folder;
    std::string cp1251 = *platform::FileManager::defaultManager().readFile(fixture("cp1251.srt"));
    auto file = folder.write("movie.srt", cp1251);
    // Only the one encoding asked for is tried: Latin-1 decodes anything, so it is used.
    SubtitleReader::Options options;
    options.stringEncodings = std::vector<StringEncoding>{StringEncoding::isoLatin1};
    auto tracks = SubtitleReader::read(file, &options);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->textEncoding(), StringEncoding::isoLatin1);
    // An empty list means the candidates.
    options.stringEncodings = std::vector<StringEncoding>{};
    EXPECT_EQ(SubtitleReader::read(file, &options)[0]->textEncoding(), StringEncoding::windowsCP1251);
    // UTF-8 asked for, and the bytes are not UTF-8: nothing.
    options.stringEncodings = std::vector<StringEncoding>{StringEncoding::utf8};
    EXPECT_TRUE(SubtitleReader::read(file, &options).empty());
}

TEST(SubtitleReader, LanguagesFromTheNameTheOptionsOrTheText) {
    ReaderFolder folder;
    std::string english = *platform::FileManager::defaultManager().readFile(dataFile("sample.srt"));
    // The file name names a language: it is used, and no detection runs although the text is English.
    EXPECT_EQ(SubtitleReader::read(folder.write("movie.kor.srt", english))[0]->languageCode(), "kor");
    // The options name one.
    SubtitleReader::Options options;
    options.preferredLanguage = LanguageCode("fra");
    EXPECT_EQ(SubtitleReader::read(folder.write("movie.srt", english), &options)[0]->languageCode(), "fra");
    // Neither: the text tells.
    std::string cyrillic = *platform::FileManager::defaultManager().readFile(dataFile("cyrillic.srt"));
    EXPECT_EQ(SubtitleReader::read(folder.write("other.srt", cyrillic))[0]->languageCode(), "rus");

    // A symbolic link is read from its target, and the target's name gives the language.
    auto target = folder.write("film.jpn.srt", english);
    fs::create_symlink(target, folder.path / "link.srt");
    EXPECT_EQ(SubtitleReader::read(folder.path / "link.srt")[0]->languageCode(), "jpn");
}

TEST(SubtitleReader, FileSystemErrorsAreThrownTheRestIsEmpty) {
    ReaderFolder folder;
    EXPECT_THROW(SubtitleReader::read(folder.path / "missing.srt"), std::system_error);
    EXPECT_THROW(SubtitleReader::read(folder.path), std::system_error);
    EXPECT_THROW(SubtitleReader::read(*platform::URL::make("https://example.invalid/a.srt")), std::system_error);
    EXPECT_TRUE(SubtitleReader::read(folder.write("empty.srt", "")).empty());
    EXPECT_TRUE(SubtitleReader::read(folder.write("binary.srt", std::string("\x00\xff\xfe\x01\x02\x03", 6))).empty());
    EXPECT_TRUE(SubtitleReader::read(folder.write("prose.txt", "Just some text, no subtitles at all.\n")).empty());
}

TEST(SubtitleReader, MatroskaSubtitleFiles) {
    auto tracks = SubtitleReader::read(fixture("subtitles.mks"));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->codec().id, "ass");
    EXPECT_FALSE(tracks[0]->isEmbedded());
    EXPECT_EQ(tracks[0]->languageCode(), "jpn");
    // Packets are read one by one, so the event of zero length is there too (with no time to show in).
    EXPECT_EQ(cues(*tracks[0]), (std::vector<Cue>{{1, 2, "Bold plain\nsecond line"},
                                                  {4, 1.5, "Blue, with commas, in the text"},
                                                  {8, 0, "zero length"},
                                                  {9, 1, "placed"}}));
    // A ".mks" that is not Matroska is read as any other file.
    ReaderFolder folder;
    std::string srt = *platform::FileManager::defaultManager().readFile(dataFile("sample.srt"));
    EXPECT_EQ(codecOf(SubtitleReader::read(folder.write("plain.mks", srt))), "subrip");
}

// A program that reads an ASS file and exits at once: the loader's background event pass may still be reading
// while the process ends, and must not touch anything destroyed under it (it crashed in most runs, scanning with
// a character set already destroyed). Each run is a fresh process that reads and exits with 0.
// A reader that needs every event of an ASS file waits for its track: the background pass marks it loading until
// it has added the last event.
TEST(SubtitleReader, AReaderWaitsForTheEventsOfItsTrack) {
    ReaderFolder folder;
    std::string script = "[Script Info]\n[V4+ Styles]\n[Events]\nFormat: Start, End, Style, Text\n";
    const int count = 20000;
    auto two = [](int v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    for (int i = 0; i < count; ++i) {
        const int end = 200 + i;  // hundredths: every event its own time range
        script += "Dialogue: 0:00:01.00," + std::to_string(end / 360000) + ":" + two(end / 6000 % 60) + ":" +
                  two(end / 100 % 60) + "." + two(end % 100) + ",,line " + std::to_string(i) + "\n";
    }
    auto tracks = SubtitleReader::read(folder.write("many.ass", script));
    ASSERT_EQ(tracks.size(), 1u);
    tracks.front()->waitUntilLoaded();
    EXPECT_FALSE(tracks.front()->isLoading());
    EXPECT_EQ(tracks.front()->subtitleCount(), size_t(count));
}

TEST(SubtitleReaderDeathTest, ExitingWhileTheEventPassRunsIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ReaderFolder folder;
    std::string script = "[Script Info]\n[V4+ Styles]\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
                         "MarginR, MarginV, Effect, Text\n";
    for (int i = 0; i < 4000; ++i)
        script += "Dialogue: 0,0:00:" + std::string(i % 60 < 10 ? "0" : "") + std::to_string(i % 60) +
                  ".00,0:01:00.00,,,0,0,0,,{\\b1}line " + std::to_string(i) + "\n";
    auto path = folder.write("exit.ass", script);
    for (int run = 0; run < 10; ++run) {
        EXPECT_EXIT(
            {
                auto tracks = SubtitleReader::read(path);
                std::exit(tracks.size() == 1 ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << "run " << run;
    }
}
