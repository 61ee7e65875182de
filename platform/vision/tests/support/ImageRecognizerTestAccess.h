#pragma once
// What the recognition tests do that the product never does: point the recognizer at another library than
// libtesseract, to see how a missing or unusable one is reported.
#include <string>

#include "platform/vision/ImageRecognizer.h"

namespace platform {

class ImageRecognizerTestAccess {
public:
    // The library to open at the next recognition instead of libtesseract (empty: back to it).
    static void setLibraryName(const std::string& soname) { ImageRecognizer::useLibrary(soname); }
};

}  // namespace platform
