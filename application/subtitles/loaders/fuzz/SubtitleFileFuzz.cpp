// The whole subtitle file road: the input is written to a file whose extension the first byte chooses (each loader's
// own, a plain text one, a Matroska subtitle file) and read as the player reads a file it is given, through encoding
// detection, the choice of loaders and the background event passes. What comes back must hold for any input.
#include "application/subtitles/loaders/ASSLoader.h"
#include "application/subtitles/loaders/SubtitleReader.h"

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace tavren;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// A private folder for the input file, removed when the program ends.
struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tavren-subtitle-file-fuzz-" + std::to_string(::getpid()));
    Folder() { std::filesystem::create_directories(path); }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const std::filesystem::path& folder() {
    static Folder made;
    return made.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const extensions[] = {"srt", "ass", "ssa", "vtt", "smi", "sub", "txt", "ttxt", "mks", "xml"};
    const size_t pick = size ? data[0] % (sizeof extensions / sizeof *extensions) : 0;
    const auto path = folder() / (std::string("input.") + extensions[pick]);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (size > 1) out.write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
    }
    try {
        auto tracks = SubtitleReader::read(path);
        SubtitleLoader_ASS::backgroundLoads().wait();
        for (const auto& track : tracks) {
            require(bool(track), "a track");
            auto list = track->subtitles();
            require(bool(list), "a subtitle list");
            double previous = -INFINITY;
            for (const auto& subtitle : *list) {
                require(std::isfinite(subtitle.start()), "every start is a number");
                require(subtitle.start() >= previous, "subtitles in start order");
                previous = subtitle.start();
            }
        }
    } catch (const std::system_error&) {
        // The file could not be read: the reader says so, and nothing else throws.
    }
    return 0;
}
