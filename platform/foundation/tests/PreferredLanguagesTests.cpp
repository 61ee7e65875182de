#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/PreferredLanguages.h"

using namespace platform;

namespace {
struct EnvGuard {
    std::string saved[4];
    bool had[4];
    const char* names[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    EnvGuard() {
        for (int i = 0; i < 4; ++i) {
            const char* v = std::getenv(names[i]);
            had[i] = v != nullptr;
            if (v) saved[i] = v;
            unsetenv(names[i]);
        }
    }
    ~EnvGuard() {
        for (int i = 0; i < 4; ++i) {
            if (had[i]) setenv(names[i], saved[i].c_str(), 1);
            else unsetenv(names[i]);
        }
    }
};
}  // namespace

TEST(PreferredLanguages, FromTheEnvironmentAsProgramsReadIt) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {"en"}},  // no locale at all: the C locale
        {nullptr, nullptr, nullptr, "C.UTF-8", {"en"}},
        {nullptr, nullptr, nullptr, "POSIX", {"en"}},
        {nullptr, nullptr, nullptr, "ko_KR.UTF-8", {"ko-KR"}},
        {nullptr, "C.UTF-8", nullptr, "ko_KR.UTF-8", {"en"}},  // LC_ALL overrides LANG
        {nullptr, "", "fr_FR.UTF-8", "ko_KR.UTF-8", {"fr-FR"}},  // an empty variable counts as unset
        {"de_DE:en::de_DE", nullptr, nullptr, "ko_KR.UTF-8", {"de-DE", "en", "ko-KR"}},
        {"de_DE:en", nullptr, nullptr, "C", {"en"}},  // LANGUAGE is not read under the C locale
        {"", nullptr, "ja_JP.UTF-8", nullptr, {"ja-JP"}},
    };
    for (const auto& c : cases) {
        EnvGuard guard;
        const char* values[] = {c.language, c.lcAll, c.lcMessages, c.lang};
        for (int i = 0; i < 4; ++i)
            if (values[i]) setenv(guard.names[i], values[i], 1);
        EXPECT_EQ(preferredLanguages(), c.expected)
            << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
            << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-");
    }
    EnvGuard guard;
    setenv("LANG", "ko_KR.UTF-8", 1);
    setPreferredLanguagesProvider([] { return std::vector<std::string>{"fr-FR"}; });
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"fr-FR"}));
    setPreferredLanguagesProvider({});
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"ko-KR"}));
    EXPECT_EQ(languageIdentifierFromLocale("sr_RS@latin"), "sr-RS");
    EXPECT_EQ(languageIdentifierFromLocale("POSIX"), "");
}
