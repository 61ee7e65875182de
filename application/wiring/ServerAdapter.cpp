#include "application/wiring/ServerAdapter.h"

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
        return URL::make(*text);
    }
    std::optional<Credentials> userpassword(const URL& url) override {
        auto credentials = client_->userpassword(url);
        if (!credentials) return std::nullopt;
        return Credentials{credentials->user, credentials->password};
    }

private:
    farshore::FarshoreClientPtr client_;
};

}  // namespace

std::shared_ptr<NetworkServerClient> FarshoreServers::serverClient(const URL& internalURL) {
    auto client = farshore::NetworkFileManager::shared().serverClient(internalURL);
    if (!client) return nullptr;
    return std::make_shared<FarshoreServerClient>(std::move(client));
}

bool FarshoreServers::isResponsibleForStreaming(const URL& url) {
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
    farshore::NetworkFileManager::shared().downloadFile(
        file, to, [completion](std::optional<farshore::FarshoreError> error) { completion(!error); });
}

}  // namespace tavren
