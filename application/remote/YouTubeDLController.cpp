/*
 * Turns a page address into playable media by running a locally installed extractor, after
 * fetching or renewing that extractor when needed. Work starts in resolve, which queues a job:
 * check the tool and its age, install if either calls for it, extract, then report an outcome. The
 * installer and the extractor meet only on disk, through the tool file, the digest kept beside it
 * and the check file's date. The mutex guards just the optional settings override; the job order
 * comes from the serial queue.
 */
#include "application/remote/YouTubeDLController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "application/foundation/SupportFolders.h"
#include "application/player/WebDownload.h"
#include "application/remote/ToolProcess.h"
#include "application/remote/YTDLPController.h"
#include "application/remote/YTDLPInstaller.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using platform::URL;

namespace {

std::string digestOf(std::string_view bytes) { return platform::hexString(platform::SHA256::hash(bytes)); }

// An empty file gives an empty string; only a file that cannot be opened gives none.
std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeWhole(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(out);
}

// The digest of the verified tool, kept beside it and checked before every run.
std::filesystem::path keptDigestPath() { return YouTubeDLController::toolPath().string() + ".sha256"; }

// A member name that stays inside the folder it is unpacked into.
bool staysInside(const std::string& name) {
    // Refuses absolute paths and any ".." component, even one that would come back inside:
    // "a/../b" fails, while "youtube-dl/youtube-dl" and "a..b" pass because only whole components
    // are compared.
    if (name.empty() || name.front() == '/') return false;
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '/');)
        if (part == "..") return false;
    return true;
}

}  // namespace

YouTubeDLInstallSettings YouTubeDLInstallSettings::fromUserDefaults() {
    auto defaults = platform::UserDefaults::standard();
    YouTubeDLInstallSettings settings;
    // Each setting falls back on its own, so a stored address without a stored digest is still
    // held to the pinned digest.
    settings.tarballURL = defaults->string(tarballKey).value_or(YouTubeDLController::pinnedTarballURL);
    settings.tarballSHA256 = defaults->string(sha256Key).value_or(YouTubeDLController::pinnedTarballSHA256);
    return settings;
}

// The queue is serial, so installs started by resolve on one controller never overlap at the fixed
// tarball and ".tmp" paths.
YouTubeDLController::YouTubeDLController() : queue_(platform::DispatchQueue::makeSerial("com.tavren.Tavren.youtubedl")) {}

std::filesystem::path YouTubeDLController::toolFolder() { return applicationSupportURL("youtube-dl").filePath(); }
std::filesystem::path YouTubeDLController::toolPath() { return toolFolder() / "youtube-dl"; }
std::filesystem::path YouTubeDLController::checkFilePath() { return toolFolder() / "youtube-dl.check"; }
// Lies beside the tool folder, not in it.
std::filesystem::path YouTubeDLController::tarballPath() { return applicationSupportURL("youtube-dl.tar.gz").filePath(); }
bool YouTubeDLController::canExtract(const URL& url) { return YTDLPController::canExtract(url); }

void YouTubeDLController::setInstallSettings(YouTubeDLInstallSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

YouTubeDLInstallSettings YouTubeDLController::installSettings() const {
    {
        // The lock covers only the copy, and the defaults are read after it is released. An
        // override set through setInstallSettings replaces both values together.
        std::lock_guard lock(mutex_);
        if (settings_) return *settings_;
    }
    return YouTubeDLInstallSettings::fromUserDefaults();
}

// Blocks through the download and two tar runs. Each step runs only if the one before it
// succeeded, and nothing is written to disk until the digest has matched.
bool YouTubeDLController::installFromTarball(std::string& why) {
    const auto settings = installSettings();
    auto address = URL::make(settings.tarballURL);
    if (!address || (address->scheme() != "http" && address->scheme() != "https")) {
        why = "the tarball's address is not a web address";
        return false;
    }
    WebDownloadLimits limits;
    // 64 << 20 is 67,108,864 bytes, the most that will be accepted into memory.
    limits.maxBytes = size_t(64) << 20;
    limits.timeoutSeconds = 600;
    auto tarball = downloadWebData(*address, limits);
    if (!tarball) {
        why = "the tarball could not be downloaded";
        return false;
    }
    std::string expected = settings.tarballSHA256;
    // Lowered so that a digest given in capitals compares equal; the cast keeps tolower's argument
    // in its valid range.
    for (auto& c : expected) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (digestOf(*tarball) != expected) {
        why = "the tarball does not match its pinned SHA-256";
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(toolFolder(), error);
    // Removing first makes the write create a new file instead of following a link left at that
    // path.
    std::filesystem::remove(tarballPath(), error);
    if (!writeWhole(tarballPath(), *tarball)) {
        why = "the tarball could not be written";
        return false;
    }
    // Runs at every return from here on, success included. The scratch path stays empty until
    // mkdtemp succeeds, so earlier exits delete only the tarball.
    struct Cleanup {
        std::filesystem::path scratch;
        ~Cleanup() {
            std::error_code ignored;
            std::filesystem::remove(YouTubeDLController::tarballPath(), ignored);
            if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
        }
    } cleanup;
    // Every member must stay inside the folder: a tarball that names a path outside it is refused whole.
    ToolProcessRequest list;
    list.program = "/usr/bin/tar";
    list.arguments = {"-tzf", tarballPath().string()};
    list.environment = {"LANG=C.UTF-8", "PATH=/usr/bin:/bin"};
    list.workingFolder = toolFolder();
    list.timeoutSeconds = 60;
    const auto listed = runToolProcess(list);
    if (listed.status != 0) {
        why = "the tarball cannot be read";
        return false;
    }
    std::istringstream names(listed.standardOutput);
    for (std::string name; std::getline(names, name);)
        if (!staysInside(name)) {
            why = "the tarball names a path outside its folder";
            return false;
        }
    // Only the tool is unpacked, into a private folder, and it must be a plain file.
    std::string pattern = (toolFolder() / ".unpack-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so afterwards the pattern holds the real
    // path. The folder sits inside the tool folder so that the final rename stays within one file
    // system.
    if (!::mkdtemp(pattern.data())) {
        why = "no folder to unpack into";
        return false;
    }
    cleanup.scratch = pattern;
    // Copies the program, environment and 60 s limit of the listing run.
    ToolProcessRequest unpack = list;
    unpack.arguments = {"-xzf", tarballPath().string(), "-C", cleanup.scratch.string(), "--no-same-owner",
                        "--no-same-permissions", "youtube-dl/youtube-dl"};
    unpack.workingFolder = cleanup.scratch;
    const auto unpacked = cleanup.scratch / "youtube-dl" / "youtube-dl";
    struct stat info{};
    // lstat does not follow links, so a member that is a symbolic link fails the regular-file
    // test. It must come after tar has run, which the left-to-right order ensures.
    if (runToolProcess(unpack).status != 0 || ::lstat(unpacked.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "the tarball holds no tool";
        return false;
    }
    auto tool = readWhole(unpacked);
    // The mode is set before the move, so the tool is already executable when it appears at its
    // final path. The digest goes to a temporary name, leaving the current one untouched until the
    // rename.
    if (!tool || ::chmod(unpacked.c_str(), 0755) != 0 || !writeWhole(keptDigestPath().string() + ".tmp", digestOf(*tool))) {
        why = "the tool could not be put in place";
        return false;
    }
    // Digest first, then tool. If things stop between the two renames, the new digest stands
    // beside the old tool, and toolIsVerified rejects the pair unless their contents match.
    std::filesystem::rename(keptDigestPath().string() + ".tmp", keptDigestPath(), error);
    if (!error) std::filesystem::rename(unpacked, toolPath(), error);
    if (error) {
        why = "the tool could not be put in place";
        return false;
    }
    // Reached only on success, so a failed install leaves the check as due as it was and a later
    // resolve tries again.
    YTDLPInstaller::touchCheckFile(checkFilePath());
    return true;
}

// Reads and hashes the whole tool on each call. A missing tool, a link in its place or a missing
// digest file gives false. The kept text must equal the hex exactly, so even an added newline
// would fail it.
bool YouTubeDLController::toolIsVerified() const {
    struct stat info{};
    if (::lstat(toolPath().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    auto tool = readWhole(toolPath());
    auto kept = readWhole(keptDigestPath());
    return tool && kept && digestOf(*tool) == *kept;
}

std::vector<std::string> YouTubeDLController::argumentsFor(const URL& url, bool forcedFormat) {
    std::vector<std::string> arguments = {"--ignore-config", "--no-playlist", "--dump-single-json", "--cache-dir",
                                          toolFolder().string()};
    if (forcedFormat) arguments.push_back("-f0");
    // An address without a host does not get the subtitles option, nor does one in the lecture
    // site's domain.
    if (url.host() && !url.host()->empty() && !hostIsInDomain(url, lectureVideoSiteDomain)) arguments.push_back("--all-subs");
    // Ends option parsing, so an address beginning with "-" cannot be read as an option.
    arguments.push_back("--");
    arguments.push_back(url.absoluteString());
    return arguments;
}

// Blocks while the tool runs, at most twice. The exit status is not consulted: the JSON mapping
// decides whether the output is usable.
std::optional<RemoteWebMedia> YouTubeDLController::extract(const URL& url) {
    if (!toolIsVerified()) return std::nullopt;  // only the tool of the verified tarball ever runs
    auto run = [&](bool forced) {
        ToolProcessRequest request;
        request.program = toolPath();
        request.arguments = argumentsFor(url, forced);
        request.environment = YTDLPController::environment();
        request.workingFolder = toolFolder();
        return runToolProcess(request);
    };
    // The second run replaces the first result, so the timeout check below covers whichever run
    // came last. A first run that timed out is not repeated.
    auto result = run(false);
    if (!result.timedOut && result.standardError.find("ERROR: requested format not available") != std::string::npos)
        result = run(true);
    if (result.timedOut) return std::nullopt;
    return remoteWebMediaFromYouTubeDLJSON(result.standardOutput, url);
}

// False means the handler is never called. True means it will be called from the queue: possibly
// willUpdateBinary, then didUpdateBinary if the install succeeded, and completed last.
bool YouTubeDLController::resolve(const URL& url, OutcomeHandler handler) {
    if (!canExtract(url)) return false;
    // Needs a controller owned by a shared_ptr; otherwise the weak pointer is empty and the job
    // reports only the direct page. Holding it weakly lets a waiting job outlive the controller.
    std::weak_ptr<YouTubeDLController> weak = weak_from_this();
    queue_->async([weak, url, handler] {
        Outcome outcome{Outcome::Kind::completed, std::nullopt, nullptr};
        if (auto self = weak.lock()) {
            // Installed (or updated: the same verified tarball) when missing or when the check is 48 h old.
            if (!self->toolIsVerified() || YTDLPInstaller::needsUpdateCheck(checkFilePath())) {
                handler({Outcome::Kind::willUpdateBinary, std::nullopt, nullptr});
                std::string why;
                if (self->installFromTarball(why)) {
                    handler({Outcome::Kind::didUpdateBinary, std::nullopt, nullptr});
                } else {
                    // Without a verified tool the page plays as it is (extract runs nothing).
                    std::fprintf(stderr, "tavren: youtube-dl was not installed: %s\n", why.c_str());
                }
            }
            // Also runs after a failed update: extract verifies again, so an older tool that still
            // matches its digest is used.
            outcome.media = self->extract(url);
        }
        // Covers every way of having no media: the controller gone, no verified tool, a timeout or
        // unusable output.
        if (!outcome.media) outcome.media = RemoteURLResolver::directPage(url);
        handler(outcome);
    });
    return true;
}

}  // namespace tavren
