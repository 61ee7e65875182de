/*
 * Maps internal URLs to servers and keeps the clients that talk to them. A URL's host is looked up
 * first among the live clients and then among the saved records, from which a client of the
 * matching kind is made and kept. Directory listings and downloads take that client, log in when
 * it is not connected, and pass the result to the caller's completion. One mutex guards both
 * lists; it is not held while a client is made or does network work.
 */
#include "server-framework/NetworkFileManager.h"

#include "server-framework/CURLClient.h"
#include "server-framework/FileProviderClient.h"
#include "server-framework/SFTPClient.h"
#include "server-framework/SMB2Client.h"

namespace farshore {

NetworkFileManager& NetworkFileManager::shared() {
    static NetworkFileManager* manager = new NetworkFileManager();  // lives for the whole process
    return *manager;
}

std::vector<FarshoreInfo> NetworkFileManager::serverInfos() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverInfos_;
}

// A live client with the same identifier goes on being returned by serverClient() after its record
// changes, until close() drops it.
void NetworkFileManager::setServerInfos(std::vector<FarshoreInfo> infos) {
    std::lock_guard<std::mutex> lock(mutex_);
    serverInfos_ = std::move(infos);
}

FarshoreClientPtr NetworkFileManager::makeClient(const FarshoreInfo& info) {
    switch (info.type) {
        case FarshoreType::sftp: return SFTPClient::make(info);
        case FarshoreType::smb: return SMB2Client::make(info);
        case FarshoreType::webdav: return FileProviderClient::make(info);
        case FarshoreType::ftp: return CURLClient::make(info);
    }
    return nullptr;
}

FarshoreClientPtr NetworkFileManager::serverClient(const FarshoreInfo& info, bool createIfNeed) {
    // Needs mutex_ held by the caller, because it walks serverClients_.
    auto find = [this, &info]() -> FarshoreClientPtr {
        for (const auto& client : serverClients_)
            if (client->info().identifier == info.identifier) return client;
        return nullptr;
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto client = find()) return client;
        if (!createIfNeed) return nullptr;
    }
    // Made outside the lock (a client may read the keychain when it is made); the first one kept wins.
    FarshoreClientPtr made = makeClient(info);
    // Searched again because another thread may have added a client meanwhile. made is declared
    // before the lock, so a client that lost is released after the unlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto client = find()) return client;
    serverClients_.push_back(made);
    return made;
}

std::vector<FarshoreClientPtr> NetworkFileManager::liveClients() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return serverClients_;
}

std::optional<std::string> NetworkFileManager::internalHost(const platform::URL& url) {
    // The scheme as written: an upper-case "TAVREN-INTERNAL" is not ours.
    const std::string& text = url.absoluteString();
    auto colon = text.find(':');
    // The whole text before the first colon must equal the scheme, so a longer or shorter scheme
    // with the same beginning does not match.
    if (colon == std::string::npos || text.compare(0, colon, scheme) != 0) return std::nullopt;
    auto host = url.host();
    if (!host || host->empty()) return std::nullopt;
    return host;
}

std::string NetworkFileManager::path(const platform::URL& url) { return url.path(); }

FarshoreClientPtr NetworkFileManager::serverClient(const platform::URL& url) {
    auto host = internalHost(url);
    if (!host) return nullptr;
    // Copied out so that the lock ends before the other serverClient() runs: that one takes mutex_
    // itself, and one thread must not lock it twice.
    std::optional<FarshoreInfo> saved;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A live client still answers for a server that was taken off the saved list.
        for (const auto& client : serverClients_)
            if (client->info().identifier == *host) return client;
        for (const auto& info : serverInfos_)
            if (info.identifier == *host) {
                saved = info;
                break;
            }
    }
    if (!saved) return nullptr;
    return serverClient(*saved, true);
}

std::optional<FarshoreInfo> NetworkFileManager::serverInfo(const platform::URL& url) {
    auto host = internalHost(url);
    if (!host) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& client : serverClients_)
        if (client->info().identifier == *host) return client->info();
    for (const auto& info : serverInfos_)
        if (info.identifier == *host) return info;
    return std::nullopt;
}

void NetworkFileManager::close(const FarshoreInfo& info) {
    std::vector<FarshoreClientPtr> removed;  // released outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = serverClients_.begin();
    while (it != serverClients_.end()) {
        if ((*it)->info().identifier == info.identifier) {
            removed.push_back(std::move(*it));
            it = serverClients_.erase(it);
        } else {
            ++it;
        }
    }
}

platform::URL NetworkFileManager::url(const FarshorePathComponent& path, const FarshoreClient& client) {
    auto base = platform::URL::make(std::string(scheme) + "://" + client.info().identifier);
    // An identifier with characters that a URL does not allow gets a second try with those
    // encoded.
    if (!base) base = platform::URL::makeEncodingInvalidCharacters(std::string(scheme) + "://" + client.info().identifier);
    if (!base) return platform::URL();
    std::string nodePath = path.path();
    bool isDirectory = path.isDirectory();
    // Leading slashes are stripped before appending: "/Movies/a.mkv" is appended as
    // "Movies/a.mkv", while "/" leaves nothing and takes the branch that adds only the final
    // slash.
    std::string component = nodePath;
    while (!component.empty() && component.front() == '/') component.erase(component.begin());
    if (component.empty()) return platform::URL::make(base->absoluteString() + "/").value_or(*base);
    return base->appendingPathComponent(component, isDirectory);
}

bool NetworkFileManager::canHandle(const platform::URL& url) { return serverInfo(url).has_value(); }

// False for FTP, for WebDAV without a user name, and for URLs that match no known server.
bool NetworkFileManager::isResponsibleForStreaming(const platform::URL& url) {
    auto info = serverInfo(url);
    if (!info) return false;
    // A WebDAV server that asks for a login is read by this library too: it answers whatever challenge the server
    // makes (Basic or Digest) on every request, with the password in no URL.
    if (info->type == FarshoreType::webdav) return trimmedUser(info->username).has_value();
    return info->type == FarshoreType::smb || info->type == FarshoreType::sftp;
}

void NetworkFileManager::contentsOfDirectory(const platform::URL& url, URLsCompletion completion) {
    auto client = serverClient(url);
    if (!client) {
        completion(std::nullopt, FarshoreError("server not found"));
        return;
    }
    std::string dir = path(url);
    // Holds the client strongly: when captured by the login completion it keeps the client alive
    // during the login, which SFTPClient::login() does not do itself.
    auto list = [client, dir, url, completion]() {
        client->contents(dir, [url, completion](std::optional<std::vector<std::string>> names,
                                                std::optional<FarshoreError> error) {
            // Missing names without an error are passed on as none for both values.
            if (error || !names) {
                completion(std::nullopt, error);
                return;
            }
            std::vector<platform::URL> urls;
            for (const auto& name : *names) urls.push_back(url.appendingPathComponent(name, false));
            completion(urls, std::nullopt);
        });
    };
    if (client->isConnected()) {
        list();
        return;
    }
    client->login([list, completion](std::optional<FarshoreError> error) {
        if (error) completion(std::nullopt, error);
        else list();
    });
}

void NetworkFileManager::downloadFile(const platform::URL& url, const std::filesystem::path& to,
                                      DownloadCompletion completion) {
    auto client = serverClient(url);
    if (!client) {
        completion(FarshoreError("server not found"));
        return;
    }
    std::string file = path(url);
    if (client->isConnected()) {
        client->download(file, to, completion);
        return;
    }
    // The captured client stays alive through the login, and file and to are copied because the
    // caller may have returned by then.
    client->login([client, file, to, completion](std::optional<FarshoreError> error) {
        if (error) completion(error);
        else client->download(file, to, completion);
    });
}

}  // namespace farshore
