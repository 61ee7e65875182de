// espeak-ng is opened when speech is first used; when it cannot be, speech says why, has no voices, and synthesizers
// refuse to speak instead of waiting for a synthesis that never comes.
#include "platform/speech/SpeechSynthesizer.h"
#include "platform/speech/tests/support/SpeechTestAccess.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct SpeechLibraryCase {
    const char* soname;
    const char* expected;
};

}  // namespace

TEST(SpeechLibrary, AMissingOrUnusableLibraryLeavesSpeechOffWithAPlainReason) {
    // Before anything of speech ran in this process, the library is one that is not installed.
    SpeechTestAccess::setESpeakLibraryName("libespeak-ng-not-installed.so.1");
    auto synthesizer = makeESpeakSynthesizer();
    EXPECT_FALSE(synthesizer->startSpeaking("Hello"));
    EXPECT_FALSE(synthesizer->isSpeaking());
    EXPECT_TRUE(SpeechSynthesizer::availableVoices().empty());
    EXPECT_EQ(espeakSampleRate(), 22050);

    const SpeechLibraryCase cases[] = {
        {"libespeak-ng-not-installed.so.1", "The speech library (libespeak-ng-not-installed.so.1) cannot be loaded: "},
        {"libc.so.6", "The speech library (libc.so.6) lacks a function speech needs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        SpeechTestAccess::setESpeakLibraryName(c.soname);
        auto error = espeakLibraryError();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->rfind(c.expected, 0), 0u) << *error;
        EXPECT_FALSE(synthesizer->startSpeaking("Hello"));
    }
    // The installed library is found under its own name.
    SpeechTestAccess::setESpeakLibraryName("");
    EXPECT_EQ(espeakLibraryError(), std::nullopt);
}
