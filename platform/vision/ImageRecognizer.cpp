/*
 * Reads lines of text from a bitmap with a Tesseract engine whose library is opened at run time.
 * recognize() gets the shared function table, sets up its engine on first use from the settings
 * and the installed language data, prepares a grey picture with dark text on light, enlarges it if
 * low, and returns one result per text line. The table is process-wide behind its own mutex; each
 * recognizer has its own engine, locked for the whole call. A failed setup is remembered and
 * reported again by later calls.
 */
#include "platform/vision/ImageRecognizer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <tesseract/capi.h>

#include "platform/foundation/LoadedLibrary.h"

namespace platform {

namespace {

// The C interface of libtesseract, looked up once from the library opened at first use.
struct TesseractCalls {
    // The types come from the library's header, so calls are checked against its signatures
    // although the addresses are found at run time. When error is not empty some pointers may be
    // null, so test it before calling through any of them.
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPIInit4) init = nullptr;
    decltype(&TessBaseAPISetVariable) setVariable = nullptr;
    decltype(&TessBaseAPISetPageSegMode) setPageSegMode = nullptr;
    decltype(&TessBaseAPISetImage) setImage = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIGetIterator) iterator = nullptr;
    decltype(&TessResultIteratorGetPageIterator) pageIterator = nullptr;
    decltype(&TessPageIteratorBoundingBox) boundingBox = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) text = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    decltype(&TessResultIteratorDelete) deleteIterator = nullptr;
    decltype(&TessDeleteText) deleteText = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    void (*setMaxActiveLevels)(int) = nullptr;  // the OpenMP runtime's, when the library brought one
    std::string error;
};

constexpr const char* kTesseractLibrary = "libtesseract.so.5";

TesseractCalls loadTesseractCalls(const std::string& soname) {
    TesseractCalls c;
    // The OpenMP runtime reads its thread limit once, when it is loaded: one thread per recognition keeps
    // several recognizers (and the rest of the player) from oversubscribing the cores. When another library
    // loaded the runtime already, the limit is fixed and the environment is left alone (see below).
    if (void* loaded = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD)) ::dlclose(loaded);
    else ::setenv("OMP_THREAD_LIMIT", "1", 1);
    platform::LoadedLibrary library(soname);
    if (!library.isOpen()) {
        c.error = std::string("cannot open libtesseract: ") + library.openError();
        return c;
    }
    library.find(c.create, "TessBaseAPICreate");
    library.find(c.destroy, "TessBaseAPIDelete");
    library.find(c.init, "TessBaseAPIInit4");
    library.find(c.setVariable, "TessBaseAPISetVariable");
    library.find(c.setPageSegMode, "TessBaseAPISetPageSegMode");
    library.find(c.setImage, "TessBaseAPISetImage");
    library.find(c.recognize, "TessBaseAPIRecognize");
    library.find(c.iterator, "TessBaseAPIGetIterator");
    library.find(c.pageIterator, "TessResultIteratorGetPageIterator");
    library.find(c.boundingBox, "TessPageIteratorBoundingBox");
    library.find(c.text, "TessResultIteratorGetUTF8Text");
    library.find(c.next, "TessResultIteratorNext");
    library.find(c.deleteIterator, "TessResultIteratorDelete");
    library.find(c.deleteText, "TessDeleteText");
    library.find(c.clear, "TessBaseAPIClear");
    // One check covers the whole batch, so a caller need test nothing but error. The OpenMP
    // function is looked up afterwards, outside this check, because recognition works without it.
    if (library.lacksAFunction()) {
        c.error = "libtesseract lacks an expected function";
        return c;
    }
    // Whoever loaded the runtime, no active parallel level on the recognising thread keeps the engine's
    // parallel loops (which name their own thread counts) on that one thread.
    c.setMaxActiveLevels = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    return c;
}

struct TesseractLibraryState {
    std::mutex mutex;
    std::string soname = kTesseractLibrary;
    const TesseractCalls* calls = nullptr;  // never freed: engines keep calling what they were made with
    // Every set ever loaded, kept reachable for the process (a test may point the loader elsewhere meanwhile).
    std::vector<std::unique_ptr<const TesseractCalls>> loaded;
};

TesseractLibraryState& tesseractLibraryState() {
    static auto* state = new TesseractLibraryState;  // never destroyed, like the library
    return *state;
}

// Loaded once, at the first recognition (not at the player's start).
const TesseractCalls& tesseractCalls() {
    auto& state = tesseractLibraryState();
    std::lock_guard lock(state.mutex);
    // Loading under the lock makes simultaneous first callers wait for one load. A table that
    // carries an error is cached as well, so a failed load is not tried again until useLibrary()
    // clears the pointer. The returned reference stays valid after the lock is released because
    // loaded keeps every table.
    if (!state.calls)
        state.calls =
            state.loaded.emplace_back(std::make_unique<const TesseractCalls>(loadTesseractCalls(state.soname))).get();
    return *state.calls;
}

// The caller's folder comes first, then TESSDATA_PREFIX, then the distribution's usual path. A
// variable that is set but empty counts as unset.
std::filesystem::path visionDataFolder(const std::optional<std::filesystem::path>& folder) {
    if (folder) return *folder;
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
    return "/usr/share/tesseract-ocr/5/tessdata";
}

// Two-letter language codes and the names of their language data.
const std::map<std::string, std::string>& visionLanguageNames() {
    // Two codes may share one data name: "nb" and "no" both give "nor". The map is ordered, so a
    // search by data name meets "nb" first, and that is the code reported for "nor".
    static const std::map<std::string, std::string> names{
        {"af", "afr"}, {"ar", "ara"}, {"az", "aze"}, {"be", "bel"}, {"bg", "bul"}, {"bn", "ben"}, {"bs", "bos"},
        {"ca", "cat"}, {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"},
        {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"},
        {"ga", "gle"}, {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"hy", "hye"},
        {"id", "ind"}, {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ka", "kat"}, {"kk", "kaz"}, {"km", "khm"},
        {"ko", "kor"}, {"la", "lat"}, {"lt", "lit"}, {"lv", "lav"}, {"mk", "mkd"}, {"ms", "msa"}, {"mt", "mlt"},
        {"nb", "nor"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"}, {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"},
        {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"},
        {"th", "tha"}, {"tl", "tgl"}, {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"vi", "vie"},
        {"yi", "yid"}, {"zh", "chi_sim"},
    };
    return names;
}

std::vector<std::string> installedVisionData(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Errors go to ec instead of being thrown: a missing or unreadable folder gives an empty list,
    // and an error midway ends the walk with the names found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        if (p.extension() != ".traineddata") continue;
        std::string name = p.stem().string();
        if (name == "osd" || name == "equ") continue;  // orientation and equation data are no languages
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Strips ASCII whitespace from both ends and leaves the bytes of multi-byte UTF-8 characters
// alone. A line of nothing but whitespace becomes empty, which recognize() uses to drop it.
std::string visionTrimmedLine(const std::string& s) {
    size_t b = 0, e = s.size();
    auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (b < e && space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && space(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Bilinear enlargement of a grey picture by a whole factor.
ImageRecognizer::GreyPicture visionUpscaled(const ImageRecognizer::GreyPicture& in, int factor) {
    if (factor <= 1) return in;
    ImageRecognizer::GreyPicture out;
    out.width = in.width * factor;
    out.height = in.height * factor;
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    for (int y = 0; y < out.height; ++y) {
        // Maps the centre of an output row to a position between source rows. With factor 2, row 3
        // gives 3.5 / 2 - 0.5 = 1.25, a quarter of the way from source row 1 to row 2; row 0 gives
        // -0.25 and is clamped to 0.
        double sy = std::max(0.0, (y + 0.5) / factor - 0.5);
        // At the bottom edge y1 falls back to the last row, which is then blended with itself
        // instead of reading past the pixels. The columns below are treated alike.
        int y0 = std::min(int(sy), in.height - 1), y1 = std::min(y0 + 1, in.height - 1);
        double fy = sy - y0;
        const uint8_t* r0 = &in.pixels[size_t(y0) * size_t(in.width)];
        const uint8_t* r1 = &in.pixels[size_t(y1) * size_t(in.width)];
        uint8_t* row = &out.pixels[size_t(y) * size_t(out.width)];
        for (int x = 0; x < out.width; ++x) {
            double sx = std::max(0.0, (x + 0.5) / factor - 0.5);
            int x0 = std::min(int(sx), in.width - 1), x1 = std::min(x0 + 1, in.width - 1);
            double fx = sx - x0;
            double top = r0[x0] + (r0[x1] - r0[x0]) * fx;
            double bottom = r1[x0] + (r1[x1] - r1[x0]) * fx;
            row[x] = uint8_t(std::lround(top + (bottom - top) * fy));
        }
    }
    return out;
}

// Pictures up to this many pixels (after enlargement) go to the engine; larger ones are refused.
constexpr size_t kVisionMaxPixels = size_t(40) * 1000 * 1000;
// Limit for each side after enlargement, needed beside the pixel count: a strip 40000 wide and 10
// high has few pixels but is still refused.
constexpr int kVisionMaxSide = 32000;
// Pictures lower than this are enlarged (by at most 4×) so that their text reaches a height the engine reads well.
constexpr int kVisionTargetHeight = 96;

}  // namespace

// State of one recognizer's engine, guarded by mutex. Setup is attempted once, which tried
// records; when it has run to its end, either api is usable or initError says why not.
struct ImageRecognizer::Engine {
    std::mutex mutex;
    TessBaseAPI* api = nullptr;
    bool tried = false;
    std::string initError;
    std::filesystem::path wordsFile;

    ~Engine() {
        if (api && tesseractCalls().destroy) tesseractCalls().destroy(api);
        // The word list stays on disk for as long as the engine lives. Removal reports through an
        // error code, since an exception leaving a destructor would end the process.
        if (!wordsFile.empty()) {
            std::error_code ec;
            std::filesystem::remove(wordsFile, ec);
        }
    }
};

ImageRecognizer::ImageRecognizer(ImageRecognizerSettings settings, FailureHandler onFailure)
    : settings_(std::move(settings)), onFailure_(std::move(onFailure)), engine_(std::make_unique<Engine>()) {}

// Defined here because destroying engine_ needs the complete Engine type.
ImageRecognizer::~ImageRecognizer() = default;

// Clearing the pointer makes the next tesseractCalls() load from the new name; an empty name
// restores the default. Tables loaded earlier stay allocated, so a recognition already running
// keeps a valid reference.
void ImageRecognizer::useLibrary(const std::string& soname) {
    auto& state = tesseractLibraryState();
    std::lock_guard lock(state.mutex);
    state.soname = soname.empty() ? kTesseractLibrary : soname;
    state.calls = nullptr;
}

// Turns a language identifier into a data name: "en-US" is cut to "en" and gives "eng". What the
// map does not know is returned unchanged, so data names such as "deu" or "chi_sim" can be passed
// directly.
std::string ImageRecognizer::dataNameForLanguage(const std::string& identifier) {
    std::string base = identifier.substr(0, identifier.find_first_of("-_"));
    std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    // Has to come before the map lookup, where the bare "zh" would give Simplified Chinese:
    // "zh-Hant" and "zh-TW" end here, "zh-CN" goes on to "chi_sim".
    if (identifier.starts_with("zh") && (identifier.find("Hant") != std::string::npos ||
                                         identifier.find("TW") != std::string::npos ||
                                         identifier.find("HK") != std::string::npos))
        return "chi_tra";
    auto& names = visionLanguageNames();
    if (auto it = names.find(base); it != names.end()) return it->second;
    return identifier;
}

std::vector<std::string> ImageRecognizer::supportedRecognitionLanguages(const std::optional<std::filesystem::path>& dataFolder) {
    std::vector<std::string> codes;
    for (const auto& name : installedVisionData(visionDataFolder(dataFolder))) {
        std::string code = name;
        // Searches the map backwards, from data name to code. Data without a two-letter code, such
        // as "chi_tra", is listed under its own name, which dataNameForLanguage() accepts as it
        // is.
        for (const auto& [two, data] : visionLanguageNames())
            if (data == name) {
                code = two;
                break;
            }
        if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

// Builds the upright grey picture the engine reads. Empty pixels in the result mean there was
// nothing to read, which recognize() answers with no results and no failure.
ImageRecognizer::GreyPicture ImageRecognizer::preparedPicture(const Image& image, ImageOrientation orientation) {
    GreyPicture grey;
    if (!image.isBitmap() || !image.pixels()) return grey;
    const int w = image.pixelsWide(), h = image.pixelsHigh();
    if (w <= 0 || h <= 0) return grey;
    // Composited over black (the pixels are premultiplied), then luma.
    std::vector<uint8_t> luma(size_t(w) * size_t(h));
    const uint32_t* px = image.pixels();
    // The sum is compared with 128 per pixel, so an average below 128 counts as a dark ground;
    // transparent areas add 0 and pull it down. It needs 64 bits because 32 would overflow at
    // about 16.8 million white pixels.
    uint64_t sum = 0;
    for (size_t i = 0; i < luma.size(); ++i) {
        uint32_t p = px[i];
        uint32_t r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
        // The weights add up to 1000 and the 500 rounds to nearest: pure red gives (76245 + 500) /
        // 1000 = 76, and white stays 255.
        luma[i] = uint8_t((r * 299 + g * 587 + b * 114 + 500) / 1000);
        sum += luma[i];
    }
    // Light text on a dark ground (what subtitles are) is turned into dark text on light.
    if (sum < uint64_t(128) * luma.size())
        for (auto& v : luma) v = uint8_t(255 - v);
    // Relies on the order of the enumeration: the four orientations that exchange width and height
    // must be those from leftMirrored on.
    const bool swaps = orientation >= ImageOrientation::leftMirrored;
    grey.width = swaps ? h : w;
    grey.height = swaps ? w : h;
    grey.pixels.resize(luma.size());
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x) {
            // Works backwards, finding the source pixel for each output pixel, so no output pixel
            // is left unset. For right with a 4x3 source the output is 3x4: its top left corner
            // reads (0, 2), the source's bottom left, which is a clockwise quarter turn.
            int sx = x, sy = y;
            switch (orientation) {
            case ImageOrientation::up: break;
            case ImageOrientation::upMirrored: sx = w - 1 - x; break;
            case ImageOrientation::down: sx = w - 1 - x; sy = h - 1 - y; break;
            case ImageOrientation::downMirrored: sy = h - 1 - y; break;
            case ImageOrientation::leftMirrored: sx = y; sy = x; break;
            case ImageOrientation::right: sx = y; sy = h - 1 - x; break;
            case ImageOrientation::rightMirrored: sx = w - 1 - y; sy = h - 1 - x; break;
            case ImageOrientation::left: sx = w - 1 - y; sy = x; break;
            }
            grey.pixels[size_t(y) * size_t(grey.width) + size_t(x)] = luma[size_t(sy) * size_t(w) + size_t(sx)];
        }
    return grey;
}

std::vector<ImageRecognizeResult> ImageRecognizer::recognize(const Image& image, std::optional<ImageOrientation> orientation) {
    std::lock_guard lock(engine_->mutex);
    // The handler runs while the engine's mutex is held, and that mutex is not recursive: a
    // handler must not call recognize() on the same recognizer.
    auto fail = [&](const std::string& error) {
        if (onFailure_) onFailure_(error);
        return std::vector<ImageRecognizeResult>{};
    };
    // An image without usable pixels is no failure: it returns before the library is loaded and
    // without calling the handler.
    if (!image.isBitmap() || image.pixelsWide() <= 0 || image.pixelsHigh() <= 0) return {};
    const auto& calls = tesseractCalls();
    if (!calls.error.empty()) return fail(calls.error);

    Engine& e = *engine_;
    if (!e.tried) {
        // Set before the work starts, so a failed setup is not repeated. Language data installed
        // afterwards is not noticed by this recognizer.
        e.tried = true;
        const auto folder = visionDataFolder(settings_.dataFolder);
        const auto installed = installedVisionData(folder);
        std::vector<std::string> languages;
        if (settings_.recognitionLanguages)
            for (const auto& l : *settings_.recognitionLanguages) {
                std::string name = dataNameForLanguage(l);
                // Different identifiers can lead to the same data: "en-US" and "en-GB" both become
                // "eng", which is then loaded once. The order of first mention is kept.
                if (std::find(languages.begin(), languages.end(), name) == languages.end()) languages.push_back(name);
            }
        // An empty list counts as no list. Automatic detection then means loading every installed
        // language together; without it English is used.
        if (languages.empty()) {
            if (settings_.automaticallyDetectsLanguage.value_or(false)) languages = installed;
            else languages = {"eng"};
        }
        std::string joined;
        for (const auto& l : languages) {
            // One language without data fails the whole setup instead of being left out, and the
            // message names the missing one.
            if (std::find(installed.begin(), installed.end(), l) == installed.end()) {
                e.initError = "no language data for \"" + l + "\" in " + folder.string();
                break;
            }
            joined += (joined.empty() ? "" : "+") + l;
        }
        // Reached when automatic detection finds no installed data; in the other cases at least
        // one language was named above.
        if (e.initError.empty() && joined.empty()) e.initError = "no language data in " + folder.string();
        if (e.initError.empty()) {
            // The two lists run in parallel, a name and its value at the same index. They are
            // handed to init because the dictionary switches and the user word file matter while
            // the language data loads; setting them later would be too late.
            std::vector<std::string> names{"debug_file"}, values{"/dev/null"};
            // An explicit false is needed to turn the dictionaries off; an unset option leaves the
            // engine's defaults.
            if (settings_.usesLanguageCorrection && !*settings_.usesLanguageCorrection) {
                for (const char* n : {"load_system_dawg", "load_freq_dawg", "load_punc_dawg", "load_number_dawg"}) {
                    names.push_back(n);
                    values.push_back("0");
                }
            }
            if (settings_.customWords && !settings_.customWords->empty()) {
                // With the process number, the counter keeps file names apart between processes
                // and between recognizers in one process.
                static std::atomic<unsigned> counter{0};
                e.wordsFile = std::filesystem::temp_directory_path() /
                              ("tavren-vision-words-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".txt");
                std::ofstream out(e.wordsFile, std::ios::binary | std::ios::trunc);
                for (std::string word : *settings_.customWords) {
                    // The file holds one word per line, so a line break inside an entry would
                    // split it into two words; a word left empty is skipped.
                    std::erase_if(word, [](char c) { return c == '\n' || c == '\r'; });
                    if (!word.empty()) out << word << '\n';
                }
                // If the file cannot be written, recognition goes on without the custom words. The
                // stream closes at the end of the enclosing block, before init reads the file.
                if (out) {
                    names.push_back("user_words_file");
                    values.push_back(e.wordsFile.string());
                }
            }
            // Pointers are taken after both lists are complete: a growing vector moves its
            // strings, and short strings keep their characters inside the object, so earlier
            // pointers would dangle.
            std::vector<char*> nameArgs, valueArgs;
            for (auto& n : names) nameArgs.push_back(n.data());
            for (auto& v : values) valueArgs.push_back(v.data());
            e.api = calls.create();
            std::string dataPath = folder.string();
            if (!dataPath.ends_with('/')) dataPath += '/';
            if (!e.api || calls.init(e.api, dataPath.c_str(), joined.c_str(), tesseract::OEM_DEFAULT, nullptr, 0, nameArgs.data(),
                                     valueArgs.data(), nameArgs.size(), 0) != 0) {
                e.initError = "cannot load the language data \"" + joined + "\" from " + folder.string();
                // Destroyed at once and set to null, so the destructor does not destroy it a
                // second time.
                if (e.api) calls.destroy(e.api);
                e.api = nullptr;
            } else {
                // Raw pixels carry no resolution, so one is stated instead of leaving the engine
                // to estimate it.
                calls.setVariable(e.api, "user_defined_dpi", "300");
                // The fast level treats the picture as one uniform block of text and skips the
                // layout analysis that the automatic mode performs.
                calls.setPageSegMode(e.api, settings_.recognitionLevel == ImageRecognizeLevel::fast ? tesseract::PSM_SINGLE_BLOCK
                                                                                                    : tesseract::PSM_AUTO);
            }
        }
    }
    if (!e.initError.empty()) return fail(e.initError);

    GreyPicture picture = preparedPicture(image, orientation.value_or(ImageOrientation::up));
    if (picture.pixels.empty()) return {};
    // Rounds the needed enlargement up, then limits it to 1 to 4: a height of 40 gives 135 / 40 =
    // 3 and so 120 rows, a height of 10 stops at 4, and 96 or more stays as it is.
    int factor = std::clamp((kVisionTargetHeight + picture.height - 1) / picture.height, 1, 4);
    while (factor > 1 && size_t(picture.width) * picture.height * size_t(factor * factor) > kVisionMaxPixels) --factor;
    // The factor may already be down to 1 here, so the first test refuses pictures too large even
    // without enlargement.
    if (size_t(picture.width) * size_t(picture.height) > kVisionMaxPixels || picture.width * factor > kVisionMaxSide ||
        picture.height * factor > kVisionMaxSide)
        return fail("image too large (" + std::to_string(picture.width) + "x" + std::to_string(picture.height) + ")");
    picture = visionUpscaled(picture, factor);

    // Made at each recognition instead of once at load, so it also covers one that arrives on
    // another thread. The pointer is null when no OpenMP runtime was found.
    if (calls.setMaxActiveLevels) calls.setMaxActiveLevels(0);
    // One byte per pixel and rows without padding, hence the width serves as the bytes per line
    // too.
    calls.setImage(e.api, picture.pixels.data(), picture.width, picture.height, 1, picture.width);
    if (calls.recognize(e.api, nullptr) != 0) {
        // Drops the picture and partial results so that the engine can be used again by the next
        // call.
        calls.clear(e.api);
        return fail("text recognition failed");
    }
    std::vector<ImageRecognizeResult> results;
    if (TessResultIterator* it = calls.iterator(e.api)) {
        // The minimum is a fraction of the enlarged height, the scale in which the boxes are
        // measured: 0.1 of 120 rows asks for lines at least 12 high.
        const double minimumHeight =
            settings_.minimumTextHeightFraction ? double(*settings_.minimumTextHeightFraction) * picture.height : 0;
        do {
            int left = 0, top = 0, right = 0, bottom = 0;
            // In a do-while loop continue jumps to the condition, so a skipped line still advances
            // the iterator. The page iterator is a view of the same object and is not deleted
            // separately.
            if (!calls.boundingBox(calls.pageIterator(it), tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
            if (bottom - top < minimumHeight) continue;
            char* text = calls.text(it, tesseract::RIL_TEXTLINE);
            if (!text) continue;
            std::string line = visionTrimmedLine(text);
            // The text was allocated by the library and has to be released by it, once the trimmed
            // copy has been made.
            calls.deleteText(text);
            if (!line.empty()) results.push_back({std::move(line)});
        } while (calls.next(it, tesseract::RIL_TEXTLINE));
        // The iterator points into the engine's results, so it goes before clear() discards them.
        calls.deleteIterator(it);
    }
    // Frees the picture and its results but keeps the loaded language data, so the next call can
    // skip setup.
    calls.clear(e.api);
    return results;
}

}  // namespace platform
