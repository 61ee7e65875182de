#pragma once
// Installing and updating the extraction tool without ever running unchecked code: the release file, its
// "SHA2-256SUMS" and "SHA2-256SUMS.sig" come from one base address; gpgv (a home of its own, a keyring made from the
// signing-key setting) must accept the signature and the file's SHA-256 must match its line. Only then is the file
// renamed into place and made executable. The official base is tried first, a mirror (when one is set) once after.
// Without a signing key nothing installs. The tool never updates itself: an update is this same download.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavren {

struct YTDLPInstallSettings {
    std::string downloadBase;  // ends with "/"
    std::string mirrorBase;    // empty: no mirror
    std::string signingKey;    // an ASCII-armored OpenPGP public key; empty: nothing installs
    // The settings' keys and their defaults.
    static constexpr const char* downloadKey = "Tavren_ytdlpDownloadBaseURL";
    static constexpr const char* mirrorKey = "Tavren_ytdlpMirrorBaseURL";
    static constexpr const char* signingKeyKey = "Tavren_ytdlpSigningKey";
    static YTDLPInstallSettings fromUserDefaults();
};

class YTDLPInstaller {
public:
    // The release file that holds the Linux build, at the download base.
    static constexpr const char* releaseFileName = "yt-dlp_linux";
    static constexpr double updateInterval = 172800;  // 48 h

    // Whether the check file is missing or 48 h old or older (a date in the future is not due).
    static bool needsUpdateCheck(const std::filesystem::path& checkFile,
                                 std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());
    static void touchCheckFile(const std::filesystem::path& checkFile);

    // Downloads, verifies and installs the tool at toolPath (official base, then the mirror once). True when a verified
    // tool is in place; otherwise `why` says what failed and the file at toolPath is left as it was. A download whose
    // signature is older than that of the verified tool installed is refused (no going back to an older release).
    static bool installVerified(const YTDLPInstallSettings& settings, const std::filesystem::path& toolPath,
                                std::string& why);
    // The signature time of the installed tool when it passes verifyInstalled; none otherwise (`why` says why).
    static std::optional<int64_t> installedSignatureTime(const YTDLPInstallSettings& settings,
                                                         const std::filesystem::path& toolPath, std::string* why = nullptr);
    // Checks a downloaded file against the digest list and its signature. `signedAt`, when given, receives the
    // signature's creation time (seconds since 1970).
    static bool verify(const std::string& tool, const std::string& sums, const std::string& signature,
                       const std::string& armoredKey, std::string& why, int64_t* signedAt = nullptr);
    // The verified digest list and its signature, kept beside an installed tool.
    static std::filesystem::path keptSumsPath(const std::filesystem::path& toolPath);
    static std::filesystem::path keptSignaturePath(const std::filesystem::path& toolPath);
    // Checks the installed tool again against the digest list and signature kept beside it (before every run): a tool
    // changed since it was installed, or one installed without them, does not pass.
    static bool verifyInstalled(const YTDLPInstallSettings& settings, const std::filesystem::path& toolPath,
                                std::string& why);
    // The binary key of an ASCII-armored block; none when it does not decode.
    static std::optional<std::string> dearmor(const std::string& armored);
};

}  // namespace tavren
