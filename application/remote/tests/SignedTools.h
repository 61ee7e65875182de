#pragma once
// Signed releases of the extraction tool for the tests: a throwaway signing key (and a foreign one) made with gpg,
// detached signatures, digest lists, and a tool put in place as the installer leaves a verified one (the digest list
// and signature kept beside it, the signing key in the settings, a fresh check file).
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "application/remote/YTDLPInstaller.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren::signedtools {

// gpg starts an agent for each home it signs in, which outlives the program unless told to go: every use of a home
// here ends by stopping that home's agent (gpg starts it again when it next needs it).
inline void stopAgent(const std::filesystem::path& home) {
    testsupport::runCommand("gpgconf --homedir '" + home.string() + "' --kill gpg-agent 2>/dev/null");
}

struct GpgKeys {
    std::filesystem::path home, foreignHome;
    std::string armored;
};

inline const GpgKeys& gpgKeys() {
    static GpgKeys keys = [] {
        GpgKeys k;
        k.home = testsupport::makeTempDir("gpg");
        k.foreignHome = testsupport::makeTempDir("gpg-foreign");
        for (const auto& home : {k.home, k.foreignHome}) {
            ::chmod(home.c_str(), 0700);
            const std::string command = "GNUPGHOME='" + home.string() +
                                        "' gpg --batch --quiet --passphrase '' --quick-gen-key 'Tavren Test <test@127.0.0.1>' "
                                        "ed25519 sign never 2>/dev/null";
            EXPECT_EQ(testsupport::runCommand(command), 0);
        }
        EXPECT_EQ(testsupport::runCommand("GNUPGHOME='" + k.home.string() + "' gpg --batch --armor --export", &k.armored), 0);
        stopAgent(k.home);
        stopAgent(k.foreignHome);
        return k;
    }();
    return keys;
}

// A detached signature of the text; made at `when` (seconds since 1970) when given, else now.
inline std::string signedBy(const std::filesystem::path& home, const std::string& text, const std::string& when = {}) {
    const auto folder = testsupport::makeTempDir("sign");
    testsupport::writeFile(folder / "SUMS", text);
    const std::string faked = when.empty() ? "" : " --faked-system-time " + when + "!";
    EXPECT_EQ(testsupport::runCommand("GNUPGHOME='" + home.string() + "' gpg --batch --yes --quiet" + faked +
                                      " --detach-sign -o '" +
                                      (folder / "SUMS.sig").string() + "' '" + (folder / "SUMS").string() + "' 2>/dev/null"),
              0);
    stopAgent(home);
    return testsupport::readFile(folder / "SUMS.sig");
}

inline std::string sumsFor(const std::string& tool, const std::string& name = YTDLPInstaller::releaseFileName) {
    const auto digest = platform::SHA256::hash(std::string_view(tool));
    return "0000000000000000000000000000000000000000000000000000000000000000  yt-dlp.exe\n" +
           platform::hexString(digest) + "  " + name + "\n";
}

// Puts `bytes` at `toolPath` as a verified installation would: executable, with its digest list and signature beside
// it, the signing key in the settings and the check file fresh (no update is due).
inline void installAsVerified(const std::filesystem::path& toolPath, const std::string& bytes,
                              const std::filesystem::path& checkFile) {
    std::filesystem::create_directories(toolPath.parent_path());
    testsupport::writeFile(toolPath, bytes);
    ::chmod(toolPath.c_str(), 0755);
    const std::string sums = sumsFor(bytes);
    testsupport::writeFile(YTDLPInstaller::keptSumsPath(toolPath), sums);
    testsupport::writeFile(YTDLPInstaller::keptSignaturePath(toolPath), signedBy(gpgKeys().home, sums));
    platform::UserDefaults::standard()->set(YTDLPInstallSettings::signingKeyKey, platform::PlistValue(gpgKeys().armored));
    YTDLPInstaller::touchCheckFile(checkFile);
}

}  // namespace tavren::signedtools
