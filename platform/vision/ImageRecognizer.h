#pragma once
// Reading the text out of a bitmap: one recognizer is one text-recognition engine (libtesseract) set up once from
// optional settings; each recognize() call reads one image and answers its text lines, top to bottom.
//
// Inside the layer the picture is made grey (composited over black), inverted when its text is light on dark (the
// engine reads dark text on light), and upscaled when it is small. Settings map onto the engine as follows:
// - recognitionLanguages: two-letter codes (a known three-letter data name passes as it is) → the installed
//   language data files; automaticallyDetectsLanguage with no language → every installed language at once; neither
//   → English.
// - recognitionLevel → the page-segmentation mode (accurate: full page layout; fast: one uniform block).
// - usesLanguageCorrection false → the word dictionaries are not loaded.
// - customWords → a user-words file given to the engine.
// - minimumTextHeightFraction → line boxes lower than that fraction of the image height are dropped.
// An unset setting keeps the engine's default.
//
// Failures (language data missing, an image the engine cannot take, an engine error) give no results and are
// reported once per call to the failure handler with a readable message; an image without text gives no results
// and no report. Calls on one recognizer are serialised inside; recognizers are independent of each other.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace platform {

enum class ImageRecognizeLevel { accurate, fast };

// The orientation of the picture's content (EXIF numbering: up is 1).
enum class ImageOrientation : uint32_t {
    up = 1,
    upMirrored = 2,
    down = 3,
    downMirrored = 4,
    leftMirrored = 5,
    right = 6,
    rightMirrored = 7,
    left = 8,
};

// One recognised line of text.
struct ImageRecognizeResult {
    std::string string;
    friend bool operator==(const ImageRecognizeResult&, const ImageRecognizeResult&) = default;
};

struct ImageRecognizerSettings {
    std::optional<float> minimumTextHeightFraction;
    std::optional<ImageRecognizeLevel> recognitionLevel;
    std::optional<bool> automaticallyDetectsLanguage;
    std::optional<std::vector<std::string>> recognitionLanguages;
    std::optional<bool> usesLanguageCorrection;
    std::optional<std::vector<std::string>> customWords;
    // The folder of the language data; the system's own when unset.
    std::optional<std::filesystem::path> dataFolder;
};

class ImageRecognizer {
public:
    using FailureHandler = std::function<void(const std::string& error)>;

    explicit ImageRecognizer(ImageRecognizerSettings settings = {}, FailureHandler onFailure = {});
    ~ImageRecognizer();
    ImageRecognizer(const ImageRecognizer&) = delete;
    ImageRecognizer& operator=(const ImageRecognizer&) = delete;

    const ImageRecognizerSettings& settings() const { return settings_; }

    // The text lines of a bitmap image (a drawn image or no image gives none, without a report).
    std::vector<ImageRecognizeResult> recognize(const Image& image,
                                                std::optional<ImageOrientation> orientation = ImageOrientation::up);

    // The two-letter codes (or data names, for languages without one) of the installed language data, sorted.
    static std::vector<std::string> supportedRecognitionLanguages(
        const std::optional<std::filesystem::path>& dataFolder = std::nullopt);
    // The data name of a language identifier ("en", "en-US" → "eng"); the identifier itself when unknown.
    static std::string dataNameForLanguage(const std::string& identifier);

    // The grey picture the engine is given (tests and the benchmark): 8-bit rows, dark text on light.
    struct GreyPicture {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;
    };
    static GreyPicture preparedPicture(const Image& image, ImageOrientation orientation = ImageOrientation::up);

private:
    // Tests reach useLibrary through ImageRecognizerTestAccess (platform/vision/tests/support).
    friend class ImageRecognizerTestAccess;
    // The library to open at the next recognition instead of libtesseract (empty: back to it); a recognizer then
    // reports why it cannot be used.
    static void useLibrary(const std::string& soname);

    struct Engine;
    ImageRecognizerSettings settings_;
    FailureHandler onFailure_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace platform
