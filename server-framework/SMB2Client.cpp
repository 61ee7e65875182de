/*
 * Serves one SMB share to the rest of the program, turning each request into a block on a serial
 * queue that works through one SMBConnection. A login makes the connection that listings,
 * downloads and opens then use; before that they report a not-logged-in error, or no descriptor.
 * Login, listings and downloads answer through completions, while open, read and size block the
 * caller until the queue reaches them. An opened file travels as a descriptor with its own
 * reference to the connection, so it does not depend on the client's current session.
 */
#include "server-framework/SMB2Client.h"

#include "server-framework/SMBConnection.h"
#include "server-framework/ServerURL.h"

namespace farshore {
namespace {

}  // namespace

class SMB2FileDescriptor final : public NetworkFileDescriptor {
public:
    // Takes over an already opened handle; the connection must be the one that opened it, since
    // the handle belongs to that connection's library context.
    SMB2FileDescriptor(_SMBCFILE* handle, std::shared_ptr<SMBConnection> connection, platform::DispatchQueuePtr queue,
                       uint64_t owner)
        : handle(handle), connection(std::move(connection)), owner(owner), queue_(std::move(queue)) {}
    // The descriptor owns the handle: it is closed when the descriptor goes, on the queue that uses the connection.
    ~SMB2FileDescriptor() override {
        // The block copies the connection and the handle because the descriptor is gone by the
        // time it runs. Its reference keeps the library context alive until the file has been
        // closed.
        queue_->async([connection = connection, handle = handle] { connection->closeFile(handle); });
    }
    _SMBCFILE* const handle;
    const std::shared_ptr<SMBConnection> connection;
    const uint64_t owner;  // the serial of the client that made it

private:
    // Held here so that the close can still be queued after the client itself is gone.
    platform::DispatchQueuePtr queue_;
};

namespace {

// Strips slashes and spaces from both ends and keeps those inside: for "/ Media /", first is 2 and
// the last kept index is 6, so 5 characters remain, "Media". Text made of nothing else gives an
// empty string.
std::string trimShare(const std::string& text) {
    size_t first = text.find_first_not_of("/ ");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of("/ ") - first + 1);
}

// Like trimShare, but spaces stay, as they can be part of a file name: "/a b /" becomes "a b ".
std::string trimSlashes(const std::string& text) {
    size_t first = text.find_first_not_of('/');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of('/') - first + 1);
}

// Gives null for entries that must not be shown: nameless ones, dot entries and kinds other than
// file, directory or link. Callers skip the nulls. A file whose size is unknown counts as 0 bytes.
PathComponentPtr nodeFor(const SMBEntry& entry, const std::shared_ptr<FarshoreDirectory>& parent) {
    if (entry.name.empty() || isDotEntry(entry.name)) return nullptr;
    switch (entry.kind) {
        case SMBEntry::Kind::regular: return FarshoreFile::make(entry.name, parent, entry.size.value_or(0));
        case SMBEntry::Kind::directory: return FarshoreDirectory::make(entry.name, parent);
        case SMBEntry::Kind::symbolicLink: return FarshoreSymbolicLink::make(entry.name, parent);
        case SMBEntry::Kind::other: return nullptr;
    }
    return nullptr;
}

const FarshoreError kSMB2NotLoggedIn("not logged in");

}  // namespace

std::shared_ptr<SMB2Client> SMB2Client::make(FarshoreInfo info) {
    return std::shared_ptr<SMB2Client>(new SMB2Client(std::move(info)));
}

SMB2Client::SMB2Client(FarshoreInfo info)
    : FarshoreClientBase(std::move(info)), queue_(platform::DispatchQueue::makeSerial("com.tavren.smb")) {}

SMB2Client::~SMB2Client() {
    // Freeing the library context closes the connection, which waits on the server: done on the client's own queue,
    // after whatever is still queued, never on the thread that let the client go.
    queue_->async([session = std::move(session_)]() mutable { session.reset(); });
}

// Null for a null file, a descriptor of another client type, or one made by another SMB2Client,
// whose serial differs. Reads and size queries therefore run on the queue that also closes the
// handle.
std::shared_ptr<SMB2FileDescriptor> SMB2Client::own(const NetworkFileDescriptorPtr& file) const {
    auto descriptor = std::dynamic_pointer_cast<SMB2FileDescriptor>(file);
    return descriptor && descriptor->owner == serial() ? descriptor : nullptr;
}

std::optional<std::string> SMB2Client::serverURL() {
    // Runs once per client, so a failed parse is remembered too. login reads addressError_ only
    // after this call, when it has its final value.
    std::call_once(urlOnce_, [this] {
        auto typed = detail::parseTypedAddress(info().host, {"smb"}, info().port);
        if (!typed.address) {
            if (typed.problem == detail::TypedAddress::Problem::unsupportedScheme) addressError_ = typed.error;
            return;
        }
        typed.address->path.clear();  // the share is saved apart
        serverURL_ = typed.address->text();
    });
    return serverURL_;
}

void SMB2Client::login(LoginCompletion finish) {
    auto url = serverURL();
    if (!url) {
        finish(FarshoreError(addressError_.empty() ? "invalid url" : addressError_));
        return;
    }
    if (!info().baseDir) {
        finish(FarshoreError("invalid share name"));
        return;
    }
    // The login details are copied out here, on the caller's thread, so the queued block needs the
    // client only to store the result.
    std::string share = trimShare(*info().baseDir);
    std::string password = info().getPassword().value_or("");
    std::string user = info().username;
    auto weak = weakSelfAs<SMB2Client>();
    queue_->async([weak, url = *url, share, user, password, finish = std::move(finish)] {
        auto self = weak.lock();
        if (!self) return;
        // Asked first because make also returns null when the library cannot be used, and that
        // would be reported as an invalid url.
        if (auto missing = SMBConnection::libraryError()) {
            finish(FarshoreError(*missing));
            return;
        }
        auto connection = SMBConnection::make(url, "", user, password);
        if (!connection) {
            finish(FarshoreError("invalid url"));
            return;
        }
        self->session_ = connection;
        if (auto error = connection->connectShare(share)) {
            finish(FarshoreError(*error));
            return;
        }
        self->connected_ = true;
        finish(std::nullopt);
    });
}

void SMB2Client::contents(const PathComponentPtr& of, ContentsCompletion finish) {
    auto directory = std::dynamic_pointer_cast<FarshoreDirectory>(of);
    if (!directory) {
        finish(std::nullopt, std::nullopt);
        return;
    }
    auto weak = weakSelfAs<SMB2Client>();
    queue_->async([weak, directory, finish = std::move(finish)] {
        auto self = weak.lock();
        if (!self) {
            finish(std::nullopt, std::nullopt);
            return;
        }
        // A directory that already has its contents is answered from memory, even without a
        // session.
        if (directory->directoryContents()) {
            finish(directory->contents(), std::nullopt);
            return;
        }
        if (!self->session_) {
            finish(std::nullopt, kSMB2NotLoggedIn);
            return;
        }
        SMBConnection::Listing listing = self->session_->listDirectory(directory->path());
        PathComponentList nodes;
        for (const auto& entry : listing.entries)
            if (auto node = nodeFor(entry, directory)) nodes.push_back(node);
        sortByName(nodes);
        // Also after a failure: the directory then holds an empty list, served as such until it is reloaded.
        directory->setContents(nodes);
        std::optional<FarshoreError> error;
        if (listing.error) error = FarshoreError(*listing.error);
        finish(directory->contents(), error);
    });
}

// Lists the visible files of a path by name, in the server's order. Nothing is cached: the parent
// node is temporary and each call asks the server again. On failure the list is empty and comes
// with the error.
void SMB2Client::contents(const std::string& dir, NamesCompletion finish) {
    auto weak = weakSelfAs<SMB2Client>();
    queue_->async([weak, dir, finish = std::move(finish)] {
        auto self = weak.lock();
        if (!self) {
            finish(std::nullopt, std::nullopt);
            return;
        }
        if (!self->session_) {
            finish(std::vector<std::string>{}, kSMB2NotLoggedIn);
            return;
        }
        SMBConnection::Listing listing = self->session_->listDirectory(dir);
        std::vector<std::string> names;
        auto parent = FarshoreDirectory::make(dir, nullptr);
        for (const auto& entry : listing.entries)
            if (auto node = nodeFor(entry, parent); node && node->type() == FarshoreFileType::file &&
                                                   !isHiddenName(node->name()))
                names.push_back(node->name());
        std::optional<FarshoreError> error;
        if (listing.error) error = FarshoreError(*listing.error);
        finish(names, error);
    });
}

void SMB2Client::download(const std::string& file, const std::filesystem::path& to, DownloadCompletion completion) {
    // Unlike the listings, this block holds the client itself, so a download that was queued still
    // runs and completes after the caller lets the client go.
    auto self = selfAs<SMB2Client>();
    queue_->async([self, file, to, completion = std::move(completion)] {
        if (!self->session_) {
            completion(kSMB2NotLoggedIn);
            return;
        }
        if (auto error = self->session_->download(file, to)) completion(FarshoreError(*error));
        else completion(std::nullopt);
    });
}

NetworkFileDescriptorPtr SMB2Client::open(const std::string& file) {
    return queue_->syncResult([this, &file]() -> NetworkFileDescriptorPtr {
        if (!session_) return nullptr;
        // "/Films/a.mkv" is tried as "Films/a.mkv" first, then as given.
        _SMBCFILE* handle = session_->openFile(trimSlashes(file));
        if (!handle) handle = session_->openFile(file);
        if (!handle) return nullptr;
        // From here the descriptor owns the handle; the serial marks it as this client's for
        // own().
        return std::make_shared<SMB2FileDescriptor>(handle, session_, queue_, serial());
    });
}

std::optional<Bytes> SMB2Client::read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) {
    auto descriptor = own(file);
    if (!descriptor) return std::nullopt;
    // Goes through the descriptor's connection, not session_, which a later login replaces. The
    // result may be shorter than asked: a request for 20 MiB returns at most 16 MiB, the
    // connection's limit for one read.
    return queue_->syncResult([&] { return descriptor->connection->read(descriptor->handle, offset, size); });
}

std::optional<int64_t> SMB2Client::fileSize(const NetworkFileDescriptorPtr& file) {
    auto descriptor = own(file);
    if (!descriptor) return std::nullopt;
    return queue_->syncResult([&] { return descriptor->connection->size(descriptor->handle); });
}

}  // namespace farshore
