#pragma once
// Helpers of the media-input tests: generated fixtures by name, and reading every packet of a media.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "application/engine/input/FFFormatContext.h"
#include "platform/foundation/URL.h"

namespace mediatest {

// The path of a generated media fixture (scripts/fixtures/media.sh).
std::filesystem::path fixture(const std::string& name);
bool haveFixture(const std::string& name);

// Reads every packet of a format context (retrying `again` a few times); returns the number read.
int readAll(tavren::FFFormatContextProtocol& context, const std::function<void(const tavren::FFFramePtr&)>& each);

}  // namespace mediatest

// A file URL of a path; a URL from valid URL text (the test fails on invalid text).
inline platform::URL fileURL(const std::string& path) { return platform::URL::fileURL(path); }
inline platform::URL url(const std::string& text) { return platform::URL::make(text).value(); }

#define REQUIRE_FIXTURE(name)                                                        \
    do {                                                                             \
        if (!mediatest::haveFixture(name)) FAIL() << "fixture missing: " << name;    \
    } while (0)
