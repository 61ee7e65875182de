#include "server-framework/CURLClient.h"

#include "server-framework/ServerURL.h"
#include "server-framework/transfer/CurlTransfer.h"

namespace farshore {
namespace {

}  // namespace

class CURLClientFileDescriptor final : public NetworkFileDescriptor {
public:
    CURLClientFileDescriptor(std::unique_ptr<transfer::FTPFile> handle, uint64_t owner)
        : handle(std::move(handle)), owner(owner) {}
    const std::unique_ptr<transfer::FTPFile> handle;  // owns the file and its own transfer client
    const uint64_t owner;                             // the serial of the client that made it
};

namespace {

const FarshoreError kInvalidAddress("invalid address");
const FarshoreError kNotLoggedIn("not logged in");

}  // namespace

std::shared_ptr<CURLClient> CURLClient::make(FarshoreInfo info) {
    return std::shared_ptr<CURLClient>(new CURLClient(std::move(info)));
}

CURLClient::CURLClient(FarshoreInfo info)
    : FarshoreClientBase(std::move(info)), queue_(platform::DispatchQueue::makeSerial("com.tavren.curl")) {}

CURLClient::~CURLClient() {
    // Ending the listing connection says goodbye to the server and waits for its answer: done on the client's own
    // queue, after whatever is still queued, never on the thread that let the client go.
    std::shared_ptr<transfer::FTPClient> client;
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        client = std::move(client_);
    }
    queue_->async([client = std::move(client)]() mutable { client.reset(); });
}

std::shared_ptr<CURLClientFileDescriptor> CURLClient::own(const NetworkFileDescriptorPtr& file) const {
    auto descriptor = std::dynamic_pointer_cast<CURLClientFileDescriptor>(file);
    return descriptor && descriptor->owner == serial() ? descriptor : nullptr;
}

std::optional<std::string> CURLClient::serverURL() {
    std::call_once(urlOnce_, [this] {
        // Plain FTP only: an address typed with another scheme ("ftps://", "sftp://") is refused, so the login never
        // goes in clear text to a machine named after that scheme.
        auto typed = detail::parseTypedAddress(info().host, {"ftp"}, info().port);
        if (!typed.address) {
            if (typed.problem == detail::TypedAddress::Problem::unsupportedScheme) addressError_ = typed.error;
            return;
        }
        typed.address->path.clear();  // the server root
        serverURL_ = typed.address->text();
    });
    return serverURL_;
}

UserPassword CURLClient::credentials() const { return UserPassword{trimmedUser(info().username), info().getPassword()}; }

std::shared_ptr<transfer::FTPClient> CURLClient::transferClient() const {
    std::lock_guard<std::mutex> lock(clientMutex_);
    return client_;
}

std::pair<PathComponentList, std::optional<FarshoreError>> CURLClient::list(
    transfer::FTPClient* client, const std::shared_ptr<FarshoreDirectory>& directory) {
    PathComponentList nodes;
    std::optional<FarshoreError> error;
    try {
        // A name holding a line break comes as several lines: a line that is no entry continues the name of the
        // entry before it (one whose name begins with a line break ends in its date). A name with a "/" is no name
        // of this folder (it would walk out of it) and is left out.
        std::vector<transfer::FTPDirectoryEntry> entries;
        bool continuable = false;
        for (const auto& line : client->listLines(directory->path())) {
            if (auto entry = transfer::FTPDirectoryEntry::fromListingLineKeepingBytes(line)) {
                entries.push_back(std::move(*entry));
                continuable = true;
            } else if (auto headless = transfer::FTPDirectoryEntry::fromListingLineKeepingBytes(line + "?");
                       headless && headless->name == "?") {
                headless->name.clear();
                entries.push_back(std::move(*headless));
                continuable = true;
            } else if (continuable) {
                entries.back().name += "\n" + line;
            }
        }
        for (const auto& entry : entries) {
            if (entry.name.empty() || isDotEntry(entry.name) || entry.name.find('/') != std::string::npos) continue;
            if (entry.name.find_first_not_of('\n') == std::string::npos) continue;
            if (entry.isDirectory) nodes.push_back(FarshoreDirectory::make(entry.name, directory));
            else nodes.push_back(FarshoreFile::make(entry.name, directory, entry.size));
        }
    } catch (const transfer::TransferError& e) {
        nodes.clear();
        error = FarshoreError(e.localizedDescription());
    }
    sortByName(nodes);
    // Also after a failure: the directory then holds an empty list, served as such until it is reloaded.
    directory->setContents(nodes);
    return {nodes, error};
}

void CURLClient::login(LoginCompletion finish) {
    auto url = serverURL();
    if (!url) {
        finish(FarshoreError(addressError_.empty() ? "Invalid url" : addressError_));
        return;
    }
    UserPassword c = credentials();
    auto client = std::make_shared<transfer::FTPClient>(*url, c.user, c.password);
    auto directory = FarshoreDirectory::make(baseDir(), nullptr);
    auto [nodes, error] = list(client.get(), directory);
    directory->releaseTree();  // the login's listing is not kept
    if (error) {
        // A refused login (wrong account, missing directory, no answer) is no connection: the server window must
        // not show it as live, and the next use logs in again, with a corrected password if there is one.
        connected_ = false;
        finish(error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(clientMutex_);
        client_ = std::move(client);
    }
    connected_ = true;
    finish(error);
}

void CURLClient::contents(const PathComponentPtr& of, ContentsCompletion finish) {
    auto directory = std::dynamic_pointer_cast<FarshoreDirectory>(of);
    if (!directory) {
        finish(std::nullopt, std::nullopt);
        return;
    }
    auto weak = weakSelfAs<CURLClient>();
    queue_->async([weak, directory, finish = std::move(finish)] {
        auto self = weak.lock();
        if (!self) {
            finish(std::nullopt, kInvalidAddress);  // the client went away: say so rather than never answer
            return;
        }
        if (directory->directoryContents()) {
            finish(directory->contents(), std::nullopt);
            return;
        }
        if (!self->serverURL()) {
            directory->setContents(PathComponentList{});
            finish(PathComponentList{}, kInvalidAddress);
            return;
        }
        auto client = self->transferClient();
        if (!client) {
            finish(std::nullopt, kNotLoggedIn);
            return;
        }
        auto [nodes, error] = self->list(client.get(), directory);
        finish(error ? std::optional<PathComponentList>(nodes) : directory->contents(), error);
    });
}

void CURLClient::contents(const std::string& dir, NamesCompletion finish) {
    auto weak = weakSelfAs<CURLClient>();
    queue_->async([weak, dir, finish = std::move(finish)] {
        auto self = weak.lock();
        if (!self) {
            finish(std::nullopt, kInvalidAddress);  // the client went away: say so rather than never answer
            return;
        }
        if (!self->serverURL()) {
            finish(std::vector<std::string>{}, kInvalidAddress);
            return;
        }
        auto client = self->transferClient();
        if (!client) {
            finish(std::vector<std::string>{}, kNotLoggedIn);
            return;
        }
        try {
            std::vector<std::string> names;
            for (const auto& line : client->listLines(dir)) {
                auto entry = transfer::FTPDirectoryEntry::fromListingLineKeepingBytes(line);
                if (!entry || isHiddenName(entry->name) || entry->isDirectory || entry->name.find('/') != std::string::npos)
                    continue;
                names.push_back(entry->name);
            }
            finish(names, std::nullopt);
        } catch (const transfer::TransferError& e) {
            finish(std::vector<std::string>{}, FarshoreError(e.localizedDescription()));
        }
    });
}

void CURLClient::download(const std::string& file, const std::filesystem::path& to, DownloadCompletion completion) {
    auto weak = weakSelfAs<CURLClient>();
    queue_->async([weak, file, to, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self || !self->serverURL()) {
            completion(kInvalidAddress);
            return;
        }
        auto client = self->transferClient();
        if (!client) {
            completion(kNotLoggedIn);
            return;
        }
        try {
            client->download(file, to);
            completion(std::nullopt);
        } catch (const transfer::TransferError& e) {
            completion(FarshoreError(e.localizedDescription()));
        }
    });
}

NetworkFileDescriptorPtr CURLClient::open(const std::string& file) {
    if (!serverURL()) return nullptr;
    return queue_->syncResult([this, &file]() -> NetworkFileDescriptorPtr {
        auto client = transferClient();
        if (!client) return nullptr;
        try {
            return std::make_shared<CURLClientFileDescriptor>(client->openFile(file), serial());
        } catch (const transfer::TransferError&) {
            return nullptr;
        }
    });
}

std::optional<Bytes> CURLClient::read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) {
    auto descriptor = own(file);
    if (!descriptor) return std::nullopt;
    return queue_->syncResult([&]() -> std::optional<Bytes> {
        auto client = transferClient();
        if (!client) return std::nullopt;
        try {
            return client->read(*descriptor->handle, offset, size);
        } catch (const transfer::TransferError&) {
            return std::nullopt;
        }
    });
}

std::optional<int64_t> CURLClient::fileSize(const NetworkFileDescriptorPtr& file) {
    auto descriptor = own(file);
    if (!descriptor) return std::nullopt;
    return descriptor->handle->size();
}

std::optional<std::string> CURLClient::addressForPath(const std::string& path) {
    auto url = serverURL();
    if (!url) return std::nullopt;
    std::string base = *url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (path.empty() || path.front() != '/' ? "/" : "") + path;
}

}  // namespace farshore
