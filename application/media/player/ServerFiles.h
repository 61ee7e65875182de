#pragma once
// The media layer's road to files on saved network servers: listing a server folder and copying a server file to a
// local path. The shared instance goes through the server library's NetworkFileManager; tests install their own.
//
// Both operations complete on the server client's queue (or at once on the caller's thread when no server answers
// for the URL). The blocking forms wait at most timeLimit() seconds, so an opening never hangs on a dead server; a
// late completion after the time limit is dropped safely.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/URL.h"

namespace tavren {

class ServerFiles {
public:
    using ListCompletion = std::function<void(std::optional<std::vector<platform::URL>> entries)>;
    using DownloadCompletion = std::function<void(bool succeeded)>;

    virtual ~ServerFiles() = default;
    // Whether a server client answers for an internal URL.
    virtual bool hasClient(const platform::URL& url) = 0;
    virtual void contentsOfDirectory(const platform::URL& folder, ListCompletion completion) = 0;
    virtual void download(const platform::URL& file, const std::filesystem::path& to, DownloadCompletion completion) = 0;

    // Blocking forms with the time limit. Never call them on a server client's queue.
    std::optional<std::vector<platform::URL>> listWaiting(const platform::URL& folder);
    bool downloadWaiting(const platform::URL& file, const std::filesystem::path& to);

    static std::shared_ptr<ServerFiles> shared();
    // None puts the server library's manager back.
    static void setShared(std::shared_ptr<ServerFiles> files);
    // Seconds a blocking listing or download may take (60 unless changed).
    static double timeLimit();
    static void setTimeLimit(double seconds);
};

// Through farshore::NetworkFileManager::shared().
class FarshoreServerFiles : public ServerFiles {
public:
    bool hasClient(const platform::URL& url) override;
    void contentsOfDirectory(const platform::URL& folder, ListCompletion completion) override;
    void download(const platform::URL& file, const std::filesystem::path& to, DownloadCompletion completion) override;
};

}  // namespace tavren
