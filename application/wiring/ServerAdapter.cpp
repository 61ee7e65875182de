/*
 * Turns the server library's clients, file handles and shared manager into the interfaces the
 * player's engine works with. Looking up a client, listing a folder and downloading go to the
 * library's shared manager, with results and errors reduced to what the player's callbacks take.
 * Reading opens a handle first, a special one for fragmented web formats, and wraps it in a reader
 * that owns it, so callers get either an opened reader or null.
 */
#include "application/wiring/ServerAdapter.h"

#include <mutex>

#include "application/remote/YouTubeFragmentsHandle.h"
#include "server-framework/CURLClient.h"
#include "server-framework/NetworkFileHandle.h"
#include "server-framework/NetworkFileManager.h"

using namespace platform;

namespace tavren {

namespace {

class FarshoreServerClient : public NetworkServerClient {
public:
    explicit FarshoreServerClient(farshore::FarshoreClientPtr client) : client_(std::move(client)) {}

    std::optional<URL> address(const URL& internalURL) override {
        auto text = client_->address(internalURL);
        if (!text) return std::nullopt;
        // The FTP client gives the file's path as it is ("my movie.mp4", "50%.mp4"): it is encoded here, the
        // server part taken as written. The other clients give an address that is already a URL.
        if (!dynamic_cast<farshore::CURLClient*>(client_.get())) return URL::make(*text);
        const auto authority = text->find("://");
        if (authority == std::string::npos) return std::nullopt;
        // The search starts past the three characters of "://", or it would stop at a slash of the
        // separator. The slash it finds stays with the path, so "/50%.mp4" is encoded as
        // "/50%25.mp4".
        const auto pathStart = text->find('/', authority + 3);
        if (pathStart == std::string::npos) return URL::make(*text);
        return URL::make(text->substr(0, pathStart) +
                         URL::percentEncode(std::string_view(*text).substr(pathStart), URL::kPathAllowed));
    }
    std::optional<Credentials> userpassword(const URL& url) override {
        auto credentials = client_->userpassword(url);
        if (!credentials) return std::nullopt;
        return Credentials{credentials->user, credentials->password};
    }
    std::optional<std::string> savedHost() override {
        std::string host = client_->info().host;
        for (const char* scheme : {"https://", "http://"})
            if (host.starts_with(scheme)) host = host.substr(std::string_view(scheme).size());
        // Cuts a path off a saved host: "nas/films" gives "nas". Without a slash find returns npos
        // and substr keeps the whole text; a port stays in the result.
        host = host.substr(0, host.find('/'));
        if (host.empty()) return std::nullopt;
        return host;
    }

private:
    farshore::FarshoreClientPtr client_;
};

class HandleReader : public NetworkFileReader {
public:
    explicit HandleReader(std::unique_ptr<farshore::RemoteFileHandle> handle) : handle_(std::move(handle)) {}
    // Closes the handle when the last holder of the reader lets go. Only handles that opened get
    // here, since openReader drops the others before wrapping them.
    ~HandleReader() override { handle_->close(); }
    int64_t size() const override { return handle_->size(); }
    std::optional<std::vector<uint8_t>> read(int64_t offset, int64_t size) override {
        // Reads on one handle run one at a time, so callers on several threads may share a reader.
        std::lock_guard<std::mutex> lock(mutex_);
        return handle_->read(offset, size);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<farshore::RemoteFileHandle> handle_;
};

}  // namespace

std::shared_ptr<NetworkFileReader> FarshoreServers::openReader(const URL& internalURL) {
    // A fragmented web format reads through its own handle, fragment by fragment.
    if (internalURL.scheme() == RemoteFileDictionary::fragmentsScheme) {
        auto fragments = YouTubeFragmentsHandle::make(internalURL);
        if (!fragments || !fragments->open()) return nullptr;
        return std::make_shared<HandleReader>(std::move(fragments));
    }
    auto handle = farshore::NetworkFileHandle::make(internalURL);
    // A negative size counts as a failed open; an empty file, of size 0, still gets a reader.
    if (!handle || !handle->open() || handle->size() < 0) return nullptr;
    return std::make_shared<HandleReader>(std::move(handle));
}

std::shared_ptr<NetworkServerClient> FarshoreServers::serverClient(const URL& internalURL) {
    auto client = farshore::NetworkFileManager::shared().serverClient(internalURL);
    if (!client) return nullptr;
    return std::make_shared<FarshoreServerClient>(std::move(client));
}

bool FarshoreServers::isResponsibleForStreaming(const URL& url) {
    // Answered before the library is asked, because openReader handles this scheme without it.
    if (url.scheme() == RemoteFileDictionary::fragmentsScheme) return true;
    return farshore::NetworkFileManager::shared().isResponsibleForStreaming(url);
}

bool FarshoreServers::hasClient(const URL& url) { return farshore::NetworkFileManager::shared().serverClient(url) != nullptr; }

void FarshoreServers::contentsOfDirectory(const URL& folder, ListCompletion completion) {
    farshore::NetworkFileManager::shared().contentsOfDirectory(
        folder, [completion](std::optional<std::vector<URL>> urls, std::optional<farshore::FarshoreError>) {
            completion(std::move(urls));
        });
}

void FarshoreServers::download(const URL& file, const std::filesystem::path& to, DownloadCompletion completion) {
    // Success is the absence of an error.
    farshore::NetworkFileManager::shared().downloadFile(
        file, to, [completion](std::optional<farshore::FarshoreError> error) { completion(!error); });
}

}  // namespace tavren
