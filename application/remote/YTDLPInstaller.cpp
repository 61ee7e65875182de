/*
 * Fetches a tool executable together with a signed list of digests, and puts it in place only
 * after gpgv accepts the list's signature and the tool's SHA-256 matches its line in the list. The
 * list and signature are kept beside the installed tool, so the same check can be repeated later
 * from disk with the current signing key. The signature's creation time travels back through both
 * checks and orders releases, which is how an older download is refused. Failures come back as
 * false or none with a sentence in the caller's "why". A separate empty file records by its
 * modification time when the last update check took place.
 */
#include "application/remote/YTDLPInstaller.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "application/player/WebDownload.h"
#include "application/remote/ToolProcess.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

namespace {

// Each character adds 6 bits, and a byte is taken off the top once 8 are waiting. "TW" gives 19
// and 22, so the buffer holds 1238 with 12 bits; 1238 >> 4 is 77, "M", and 4 bits stay for the
// next character. At most 12 bits are ever pending, so older bits shifted out of the 32-bit buffer
// no longer matter. Padding and white space are skipped; any other character outside the alphabet
// makes the whole result none.
std::optional<std::string> decodeInstallerBase64(std::string_view text) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
        else return std::nullopt;
        buffer = (buffer << 6) | uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((buffer >> bits) & 0xff));
        }
    }
    return out;
}

bool writeInstallerFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// A private folder for one verification, removed when done.
struct InstallerScratch {
    std::filesystem::path path;
    InstallerScratch() {
        // mkdtemp replaces the six X's in the string itself, so the pattern must be a writable
        // buffer. When it fails, path stays empty; verify tests for that, and the destructor then
        // removes nothing.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavren-ytdlp-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~InstallerScratch() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

YTDLPInstallSettings YTDLPInstallSettings::fromUserDefaults() {
    auto defaults = platform::UserDefaults::standard();
    YTDLPInstallSettings settings;
    // File names are appended directly to a base, so it has to end with "/". An empty mirror means
    // no second place to try, and an empty signing key makes both installation and the check of an
    // installed tool fail.
    settings.downloadBase = defaults->string(downloadKey).value_or("https://github.com/yt-dlp/yt-dlp/releases/latest/download/");
    settings.mirrorBase = defaults->string(mirrorKey).value_or("");
    settings.signingKey = defaults->string(signingKeyKey).value_or("");
    return settings;
}

bool YTDLPInstaller::needsUpdateCheck(const std::filesystem::path& checkFile, std::filesystem::file_time_type now) {
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(checkFile, error);
    // A check file that is missing or unreadable counts as due, so a first run checks. An age
    // exactly equal to the interval is due as well.
    if (error) return true;
    const double age = std::chrono::duration<double>(now - modified).count();
    return !(updateInterval > age);
}

// Only the modification time carries meaning, so the file is empty. If the write or the rename
// fails, the old time stays and the next check simply comes due as before.
void YTDLPInstaller::touchCheckFile(const std::filesystem::path& checkFile) {
    const auto temporary = checkFile.string() + ".tmp";
    if (writeInstallerFile(temporary, "")) {
        std::error_code ignored;
        std::filesystem::rename(temporary, checkFile, ignored);
    }
}

// Turns an armored public key into the binary form that gpgv reads as a keyring. Text before the
// BEGIN line is ignored and reading stops at the first END line, so only the first block counts.
// The body lines are joined before decoding because a group of four characters may run across a
// line break.
std::optional<std::string> YTDLPInstaller::dearmor(const std::string& armored) {
    std::istringstream in(armored);
    std::string line, body;
    bool inBlock = false, inBody = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("-----BEGIN PGP PUBLIC KEY BLOCK-----")) {
            inBlock = true;
            continue;
        }
        if (!inBlock) continue;
        if (line.starts_with("-----END")) break;
        if (!inBody) {
            if (line.empty()) inBody = true;  // the armor headers end at the first empty line
            else if (line.find(':') == std::string::npos) {
                // Base64 has no colon while an armor header always has one, so a first line
                // without a colon is already key data and must be kept.
                inBody = true;  // no headers at all
                body += line;
            }
            continue;
        }
        // If this line were joined to the body, its "=" would be skipped and its four characters
        // would decode to three extra bytes after the key.
        if (line.starts_with("=")) continue;  // the checksum line
        body += line;
    }
    if (body.empty()) return std::nullopt;
    auto decoded = decodeInstallerBase64(body);
    if (!decoded || decoded->empty()) return std::nullopt;
    return decoded;
}

// Works in two links: the signature vouches for the digest list, and the list vouches for the
// tool's bytes. The signature comes first, since a digest from an unsigned list would prove
// nothing. The time in signedAt is filled in after the first link, so it has meaning only when the
// result is true.
bool YTDLPInstaller::verify(const std::string& tool, const std::string& sums, const std::string& signature,
                            const std::string& armoredKey, std::string& why, int64_t* signedAt) {
    auto key = dearmor(armoredKey);
    if (!key) {
        why = "the signing key setting holds no public key";
        return false;
    }
    InstallerScratch scratch;
    if (scratch.path.empty()) {
        why = "no temporary folder";
        return false;
    }
    // A home folder of its own keeps the user's GnuPG files out of the result; the keyring written
    // below holds just the configured key.
    const auto home = scratch.path / "home";
    std::filesystem::create_directories(home);
    ::chmod(home.c_str(), 0700);
    const auto keyring = scratch.path / "keyring.gpg", sumsPath = scratch.path / "SHA2-256SUMS",
               signaturePath = scratch.path / "SHA2-256SUMS.sig";
    if (!writeInstallerFile(keyring, *key) || !writeInstallerFile(sumsPath, sums) ||
        !writeInstallerFile(signaturePath, signature)) {
        why = "the downloaded files could not be written";
        return false;
    }
    ToolProcessRequest gpgv;
    gpgv.program = "/usr/bin/gpgv";
    // Status lines go to descriptor 1 so that they arrive in standardOutput, where the signing
    // time is read from. The signature file comes before the file it signs.
    gpgv.arguments = {"--homedir", home.string(), "--keyring", keyring.string(), "--status-fd", "1", "--",
                      signaturePath.string(), sumsPath.string()};
    gpgv.environment = {"LANG=C", "PATH=/usr/bin:/bin"};
    gpgv.workingFolder = scratch.path;
    gpgv.timeoutSeconds = 60;
    const auto checked = runToolProcess(gpgv);
    if (checked.status != 0) {
        why = "the signature of SHA2-256SUMS is not the signing key's";
        return false;
    }
    if (signedAt) {
        // "[GNUPG:] VALIDSIG <fingerprint> <date> <creation time> ...".
        *signedAt = 0;
        std::istringstream status(checked.standardOutput);
        for (std::string line; std::getline(status, line);) {
            std::istringstream fields(line);
            std::string tag, kind, fingerprint, date, time;
            fields >> tag >> kind >> fingerprint >> date >> time;
            if (tag != "[GNUPG:]" || kind != "VALIDSIG") continue;
            // A missing or non-numeric field makes stoll throw and leaves the time at 0, which
            // sorts before any real signing time.
            try {
                *signedAt = std::stoll(time);
            } catch (...) {
                *signedAt = 0;
            }
        }
    }
    const auto digest = platform::SHA256::hash(std::string_view(tool));
    const std::string expected = platform::hexString(digest);
    std::istringstream lines(sums);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto space = line.find(' ');
        if (space == std::string::npos) continue;
        // Accepts both forms sha256sum writes, two spaces or " *" before the name. For "AB12
        // *name" the first space is at 4, the name becomes "name" and the digest "ab12".
        std::string name = line.substr(line.find_first_not_of(' ', space));
        if (name.starts_with("*")) name.erase(0, 1);
        if (name != releaseFileName) continue;
        std::string hex = line.substr(0, space);
        for (auto& c : hex) c = char(std::tolower(static_cast<unsigned char>(c)));
        // The first line with the release's name decides: a different digest there ends the check
        // without looking at later lines.
        if (hex == expected) return true;
        why = "the downloaded tool does not match its SHA-256 line";
        return false;
    }
    why = std::string("SHA2-256SUMS has no line for ") + releaseFileName;
    return false;
}

// The suffix is added to the full file name, so "/a/tool" keeps its list in
// "/a/tool.SHA2-256SUMS", in the tool's own folder.
std::filesystem::path YTDLPInstaller::keptSumsPath(const std::filesystem::path& toolPath) {
    return toolPath.string() + ".SHA2-256SUMS";
}

std::filesystem::path YTDLPInstaller::keptSignaturePath(const std::filesystem::path& toolPath) {
    return toolPath.string() + ".SHA2-256SUMS.sig";
}

namespace {
std::optional<std::string> readInstallerFile(const std::filesystem::path& path, size_t limit) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    // The size is tested before reading, so an oversized file is never loaded into memory.
    if (error || size > limit) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

bool YTDLPInstaller::verifyInstalled(const YTDLPInstallSettings& settings, const std::filesystem::path& toolPath,
                                     std::string& why) {
    return installedSignatureTime(settings, toolPath, &why).has_value();
}

// Repeats the full check on the files on disk, gpgv run included, so a changed tool or a different
// signing key gives none. A result of 0 still means the check passed, only without a readable
// time; callers must test for a value, not for non-zero.
std::optional<int64_t> YTDLPInstaller::installedSignatureTime(const YTDLPInstallSettings& settings,
                                                              const std::filesystem::path& toolPath, std::string* why) {
    std::string reason;
    // These are the same 256 MiB and 1 MiB limits the downloads use, so whatever was installed can
    // be read back.
    auto tool = readInstallerFile(toolPath, size_t(256) << 20);
    auto sums = readInstallerFile(keptSumsPath(toolPath), size_t(1) << 20);
    auto signature = readInstallerFile(keptSignaturePath(toolPath), size_t(1) << 20);
    int64_t signedAt = 0;
    if (!tool || !sums || !signature) reason = "the installed tool has no verified digest list beside it";
    else if (settings.signingKey.empty()) reason = "no signing key is set, so the installed tool cannot be checked";
    else if (verify(*tool, *sums, *signature, settings.signingKey, reason, &signedAt)) return signedAt;
    if (why) *why = reason;
    return std::nullopt;
}

// Tries the download address and then the mirror, each with all three files from the same base. A
// bad address, download or check moves on to the next base; a failure to write locally ends the
// attempt, since another base would meet the same disk. When no base succeeds, "why" describes the
// last one tried.
bool YTDLPInstaller::installVerified(const YTDLPInstallSettings& settings, const std::filesystem::path& toolPath,
                                     std::string& why) {
    if (settings.signingKey.empty()) {
        why = "no signing key is set, so no download of yt-dlp can be checked";
        return false;
    }
    std::vector<std::string> bases{settings.downloadBase};
    if (!settings.mirrorBase.empty()) bases.push_back(settings.mirrorBase);
    for (const auto& base : bases) {
        auto at = [&base](const std::string& name) { return platform::URL::make(base + name); };
        auto toolURL = at(releaseFileName), sumsURL = at("SHA2-256SUMS"), signatureURL = at("SHA2-256SUMS.sig");
        if (!toolURL || !sumsURL || !signatureURL) {
            why = "the download address is not a URL";
            continue;
        }
        WebDownloadLimits big, small;
        big.maxBytes = size_t(256) << 20;
        big.timeoutSeconds = 600;
        small.maxBytes = size_t(1) << 20;
        auto tool = downloadWebData(*toolURL, big);
        auto sums = downloadWebData(*sumsURL, small);
        auto signature = downloadWebData(*signatureURL, small);
        if (!tool || !sums || !signature) {
            why = "the download from " + base + " failed";
            continue;
        }
        // Exactly 1 MiB is refused too, in line with the rule that a tool file counts only when
        // larger than that.
        if (tool->size() <= 1048576) {
            why = "the downloaded tool is too small to be one";
            continue;
        }
        int64_t signedAt = 0;
        if (!verify(*tool, *sums, *signature, settings.signingKey, why, &signedAt)) continue;
        // The verified tool already installed: a download signed before it is an older release, never taken.
        if (auto installed = installedSignatureTime(settings, toolPath); installed && signedAt < *installed) {
            why = "the download is older than the verified tool installed";
            continue;
        }
        std::error_code error;
        std::filesystem::create_directories(toolPath.parent_path(), error);
        // Written beside the final path so that the rename stays in one folder and replaces the
        // old tool in one step. The mode is set before that, so the tool never appears under its
        // real name without execute permission.
        const auto temporary = toolPath.string() + ".download";
        if (!writeInstallerFile(temporary, *tool) || ::chmod(temporary.c_str(), 0755) != 0) {
            why = "the tool could not be written";
            std::filesystem::remove(temporary, error);
            return false;
        }
        // The digest list and signature go beside the tool first: every run checks the tool against them.
        if (!writeInstallerFile(keptSumsPath(toolPath).string() + ".tmp", *sums) ||
            !writeInstallerFile(keptSignaturePath(toolPath).string() + ".tmp", *signature)) {
            why = "the digest list could not be kept";
            std::filesystem::remove(temporary, error);
            return false;
        }
        // Each rename runs only if the one before it succeeded, and the tool comes last. If the
        // sequence stops early, the old tool stands beside a list that does not describe it and
        // fails its check, so a new tool is never in place without its own list and signature.
        std::filesystem::rename(keptSumsPath(toolPath).string() + ".tmp", keptSumsPath(toolPath), error);
        if (!error) std::filesystem::rename(keptSignaturePath(toolPath).string() + ".tmp", keptSignaturePath(toolPath), error);
        if (!error) std::filesystem::rename(temporary, toolPath, error);
        if (error) {
            why = "the tool could not be put in place";
            std::filesystem::remove(temporary, error);
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace tavren
