/*
 * Makes the folder of one presentation, rewrites its playlists, deletes old segments and logs how
 * segment generation went. createIn makes the folder, and the object it returns then works only on
 * files directly inside url_. Segment file names come from HLSFileCatalog here, so the existence
 * check, the eviction and the log speak of the same files. The metrics keep no state: the caller
 * holds the start time and hands it back to recordFinish.
 */
#include "application/airplay/hls/HLSOutputDirectory.h"

#include <algorithm>
#include <set>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/hls/HLSPlaylists.h"
#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"
#include "application/airplay/session/AirPlayHTTPServer.h"

namespace tavren {

namespace fs = std::filesystem;

namespace {
std::string seconds3(double s) { return hlsFixed(s, 3) + "s"; }

// `segments` runs parallel to `names` but may be shorter or empty; a name without an entry is
// logged without a segment length.
void logRecords(const std::vector<std::string>& names, const std::string& action, std::optional<double> duration,
                const std::vector<std::optional<double>>& segments) {
    for (size_t i = 0; i < names.size(); ++i) {
        AirPlayLogFields fields;
        if (duration) fields.push_back({"duration", seconds3(*duration)});
        if (i < segments.size() && segments[i]) fields.push_back({"segment", seconds3(*segments[i])});
        airPlayLog("hls " + names[i] + " " + action, fields.empty() ? std::nullopt : std::optional<AirPlayLogFields>(fields), std::nullopt, false);
    }
}

std::vector<std::string> namesFor(int64_t index, const std::vector<HLSFileKind>& kinds) {
    std::vector<std::string> names;
    for (HLSFileKind k : kinds) names.push_back(HLSFileCatalog::segmentName(k, index));
    return names;
}
}  // namespace

void HLSOutputMetrics::recordStart(const HLSSegmentDescriptor& d, Clock::time_point, const std::vector<HLSFileKind>& kinds) {
    logRecords(namesFor(d.index, kinds), "start", std::nullopt, {});
}

void HLSOutputMetrics::recordFinish(const HLSSegmentDescriptor& d, Clock::time_point startedAt,
                                    const std::vector<HLSFileKind>& kinds, Outcome outcome) {
    double elapsed = std::chrono::duration<double>(Clock::now() - startedAt).count();
    auto names = namesFor(d.index, kinds);
    // Cancelled and failed segments log only the time spent, so no media length suggests that a
    // usable file exists.
    if (outcome != Outcome::completed) {
        logRecords(names, outcome == Outcome::cancelled ? "cancelled" : "failed", elapsed, {});
        return;
    }
    std::vector<std::optional<double>> segments;
    for (const auto& n : names) {
        auto parsed = HLSFileCatalog::parse(n);
        // An entry is pushed even when the name does not parse back to this index, since
        // logRecords pairs names and lengths by position.
        segments.push_back(parsed && parsed->index == d.index ? std::optional<double>(d.duration()) : std::nullopt);
    }
    logRecords(names, "done", elapsed, segments);
}

fs::path HLSOutputDirectory::sessionsDirectory() {
    static const fs::path path = fs::path(airPlayDirectoryPath()) / "sessions";
    return path;
}

std::shared_ptr<HLSOutputDirectory> HLSOutputDirectory::create() { return createIn(sessionsDirectory()); }

std::shared_ptr<HLSOutputDirectory> HLSOutputDirectory::createIn(const fs::path& parent) {
    // Private folders: another local user learns nothing of what is played, nor reads or swaps its segments.
    std::error_code error;
    // A failure here is not reported by itself; the creation of the child folder below decides
    // whether to throw.
    createPrivateDirectories(parent, error);
    fs::path url = parent / AirPlayHTTPServer::makeToken();
    // A folder that already exists counts as a failure, so two presentations do not end up sharing
    // one.
    if (fs::exists(url, error) || !createPrivateDirectories(url, error))
        throw AirPlayError(AirPlayError::Code::failedToCreateDirectory, "HLSOutputDirectory.create.url");
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<HLSOutputDirectory>(new HLSOutputDirectory(url));
}

void HLSOutputDirectory::removeSessionsDirectory() { fs::remove_all(sessionsDirectory()); }

void HLSOutputDirectory::remove() const { fs::remove_all(url_); }

void HLSOutputDirectory::writePlaylists(const std::vector<HLSSegmentDescriptor>& descriptors,
                                        const std::vector<HLSFileKind>& kinds) const {
    for (HLSFileKind k : kinds) {
        if (k == HLSFileKind::subtitle) writeSubtitlePlaylist(descriptors, url_);
        else writeMediaPlaylist(descriptors, url_, std::string(HLSFileCatalog::kindName(k)));
    }
}

void HLSOutputDirectory::evictSegments(const std::vector<int64_t>& indexes, const std::vector<HLSFileKind>& kinds) const {
    // The set drops duplicates and sorts: {5, 3, 5} is handled as 3, 5 and logged as "3,5". An
    // index counts as evicted once at least one of its files is removed.
    std::set<int64_t> unique(indexes.begin(), indexes.end());
    std::set<int64_t> evicted;
    for (int64_t index : unique) {
        for (const auto& name : namesFor(index, kinds)) {
            std::error_code error;
            fs::path file = url_ / name;
            // A file already gone is no error, so evicting the same index again does nothing.
            if (!fs::exists(file, error)) continue;
            if (fs::remove(file, error) && !error) {
                evicted.insert(index);
            } else {
                airPlayLog("hls segment eviction failed",
                           AirPlayLogFields{{"file", name}, {"error", error.message()}}, std::nullopt, true);
            }
        }
    }
    if (evicted.empty()) return;
    std::string list;
    for (int64_t i : evicted) list += (list.empty() ? "" : ",") + std::to_string(i);
    airPlayLog("hls evicted segments", AirPlayLogFields{{"indexes", list}}, std::nullopt, false);
}

// True for an empty set of kinds. A file whose state cannot be read counts as absent.
bool HLSOutputDirectory::allFilesExist(int64_t index, const HLSKinds& kinds) const {
    for (HLSFileKind k : kinds) {
        std::error_code error;
        if (!fs::exists(url_ / HLSFileCatalog::segmentName(k, index), error)) return false;
    }
    return true;
}

}  // namespace tavren
