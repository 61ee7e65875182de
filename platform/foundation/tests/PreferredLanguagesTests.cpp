#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/PreferredLanguages.h"

using namespace platform;

namespace {
struct EnvGuard {
    std::string saved[3];
    bool had[3];
    const char* names[3] = {"LANGUAGE", "LC_ALL", "LANG"};
    EnvGuard() {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(names[i]);
            had[i] = v != nullptr;
            if (v) saved[i] = v;
            unsetenv(names[i]);
        }
    }
    ~EnvGuard() {
        for (int i = 0; i < 3; ++i) {
            if (had[i]) setenv(names[i], saved[i].c_str(), 1);
            else unsetenv(names[i]);
        }
    }
};
}  // namespace

TEST(PreferredLanguages, FromTheEnvironment) {
    EnvGuard guard;
    EXPECT_TRUE(preferredLanguages().empty());
    setenv("LANG", "ko_KR.UTF-8", 1);
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"ko-KR"}));
    setenv("LC_ALL", "C.UTF-8", 1);
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"ko-KR"}));
    setenv("LANGUAGE", "de_DE:en::de_DE", 1);
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"de-DE", "en", "ko-KR"}));
    setPreferredLanguagesProvider([] { return std::vector<std::string>{"fr-FR"}; });
    EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"fr-FR"}));
    setPreferredLanguagesProvider({});
    EXPECT_EQ(preferredLanguages().front(), "de-DE");
    EXPECT_EQ(languageIdentifierFromLocale("sr_RS@latin"), "sr-RS");
    EXPECT_EQ(languageIdentifierFromLocale("POSIX"), "");
}
