/*
 * Talks to an SFTP server through libssh2, with the session, the channel and the open file handles
 * worked on one serial queue per client. login() connects and authenticates the session and then
 * opens the channel that listings, downloads and file reads use. Listings and downloads are queued
 * and answer through completions on that queue, while open(), read() and fileSize() block their
 * caller until the queue has served them. Those three must therefore not be called from a
 * completion, which would wait for itself.
 */
#include "server-framework/SFTPClient.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "server-framework/SSHSession.h"
#include "server-framework/transfer/AtomicFile.h"

namespace farshore {
namespace {

// One read never asks for more than this (a caller asking for more gets a short read, as at the end of a file).
constexpr int64_t kMaxReadSize = 16 << 20;

}  // namespace

class SFTPFileDescriptor final : public NetworkFileDescriptor {
public:
    SFTPFileDescriptor(LIBSSH2_SFTP_HANDLE* fd, std::shared_ptr<SFTPChannel> channel, platform::DispatchQueuePtr queue,
                       uint64_t owner)
        : fd(fd), channel(std::move(channel)), owner(owner), queue_(std::move(queue)) {}
    // A descriptor dropped without close() still releases its remote file (on the client's queue).
    ~SFTPFileDescriptor() override {
        // close() has already freed the handle, and freeing it twice would corrupt memory.
        if (closed) return;
        // Also on a broken connection, where the call fails at once but frees the handle's memory.
        queue_->async([channel = channel, fd = fd] { libssh2_sftp_close_handle(fd); });
    }
    LIBSSH2_SFTP_HANDLE* const fd;
    const std::shared_ptr<SFTPChannel> channel;  // keeps the connection the handle belongs to
    const uint64_t owner;                        // the serial of the client that made it
    bool closed = false;                         // changed on the queue only

private:
    platform::DispatchQueuePtr queue_;
};

// A handle must be used on the queue and connection of the client that opened it, so a descriptor
// of another kind, or of another client, becomes none.
std::shared_ptr<SFTPFileDescriptor> SFTPClient::own(const NetworkFileDescriptorPtr& file) const {
    auto descriptor = std::dynamic_pointer_cast<SFTPFileDescriptor>(file);
    return descriptor && descriptor->owner == serial() ? descriptor : nullptr;
}

std::shared_ptr<SFTPClient> SFTPClient::make(FarshoreInfo info) {
    return std::shared_ptr<SFTPClient>(new SFTPClient(std::move(info)));
}

SFTPClient::SFTPClient(FarshoreInfo info)
    : FarshoreClientBase(std::move(info)), queue_(platform::DispatchQueue::makeSerial("com.tavren.sftp")) {
    // Reads this->info(), because the parameter of the same name has already been moved from.
    session_ = std::make_unique<SSHSession>(this->info().host, this->info().port, this->info().username);
}

SFTPClient::~SFTPClient() {
    // Closing the channel and saying goodbye wait on the server (up to the I/O time-out when it stopped answering):
    // done on the client's own queue, after whatever is still queued, never on the thread that let the client go.
    std::shared_ptr<SSHSession> session(std::move(session_));
    queue_->async([session, sftp = std::move(sftp_)]() mutable {
        // The channel runs over the session's connection, so it is let go first.
        sftp.reset();
        session.reset();
    });
}

std::string SFTPClient::baseDir() const { return info().baseDir.value_or("/"); }

// Called on the queue after work with the server, so that connected_ follows the state of the
// current channel.
void SFTPClient::updateConnected() { connected_ = sftp_ && sftp_->isConnected(); }

// The channel's own message comes before the session's, and the fallback is used when neither has
// one.
std::string SFTPClient::errorText(const std::string& fallback) const {
    if (sftp_)
        if (auto text = sftp_->lastError()) return *text;
    if (auto text = session_->lastError()) return *text;
    return fallback;
}

void SFTPClient::login(LoginCompletion finish) {
    // Only a weak reference is queued, so a waiting login does not keep a client that its users
    // dropped; finish is still called then, with an error.
    auto weak = weakSelfAs<SFTPClient>();
    queue_->async([weak, finish = std::move(finish)] {
        auto self = weak.lock();
        if (!self) {
            finish(FarshoreError("Failed to connect"));
            return;
        }
        SSHSession& session = *self->session_;
        auto fail = [&](const std::string& fallback) {
            std::string text = session.lastError().value_or(fallback);
            self->updateConnected();
            finish(FarshoreError(text));
        };
        // The host key is checked inside connect(): a changed key ends here, before the password is sent.
        if (!session.connect()) return fail("Failed to connect");
        if (!session.authenticate(self->info().getPassword().value_or(""))) return fail("Failed to connect");
        if (!session.isConnected()) return fail("Failed to connect");
        auto channel = std::make_shared<SFTPChannel>(session.connection());
        // Replaces the channel of any earlier login before connecting, so updateConnected() judges
        // the new one; descriptors opened earlier keep the old channel.
        self->sftp_ = channel;
        if (!channel->connect() || !channel->isConnected()) {
            self->updateConnected();
            finish(FarshoreError(channel->lastError().value_or(session.lastError().value_or("Failed to connect"))));
            return;
        }
        self->updateConnected();
        finish(std::nullopt);
    });
}

void SFTPClient::contents(const PathComponentPtr& of, ContentsCompletion finish) {
    auto directory = std::dynamic_pointer_cast<FarshoreDirectory>(of);
    // A node that is not a folder gives neither a list nor an error.
    if (!directory) {
        finish(std::nullopt, std::nullopt);
        return;
    }
    auto self = selfAs<SFTPClient>();
    queue_->async([self, directory, finish = std::move(finish)] {
        // A folder listed before is answered from the tree, without asking the server.
        if (directory->directoryContents()) {
            finish(directory->contents(), std::nullopt);
            return;
        }
        auto entries = self->sftp_ ? self->sftp_->contentsOfDirectory(directory->path()) : std::nullopt;
        self->updateConnected();
        if (!entries) {
            // Left without contents, so the next call asks the server again.
            directory->setContents(std::nullopt);
            finish(std::nullopt, FarshoreError(self->errorText("Failed to list the folder")));
            return;
        }
        PathComponentList nodes;
        for (const auto& entry : *entries) {
            if (entry.filename.empty() || isDotEntry(entry.filename)) continue;
            if (entry.isDirectory) nodes.push_back(FarshoreDirectory::make(entry.filename, directory));
            else if (entry.isSymbolicLink) nodes.push_back(FarshoreSymbolicLink::make(entry.filename, directory));
            else nodes.push_back(FarshoreFile::make(entry.filename, directory, entry.size.value_or(0)));
        }
        sortByName(nodes);
        // Targets are looked up one link at a time. A link that cannot be read, or whose
        // destination gives no information, stays in the list without a target. A destination that
        // is itself a link becomes the target as a link and is not followed further here.
        for (const auto& node : nodes) {
            auto link = std::dynamic_pointer_cast<FarshoreSymbolicLink>(node);
            if (!link) continue;
            auto destination = self->sftp_->destinationOfSymbolicLink(link->path());
            if (!destination) continue;
            auto item = self->sftp_->infoForFile(*destination);
            if (!item) continue;
            PathComponentPtr target;
            if (isHiddenName(item->filename)) target = nullptr;
            else if (item->isDirectory) target = FarshoreDirectory::make(item->filename, nullptr);
            else if (!item->isSymbolicLink) target = FarshoreFile::make(item->filename, nullptr, item->size.value_or(0));
            else target = FarshoreSymbolicLink::make(item->filename, nullptr);
            link->setTarget(target);
        }
        self->updateConnected();
        directory->setContents(nodes);
        finish(directory->contents(), std::nullopt);
    });
}

void SFTPClient::contents(const std::string& dir, NamesCompletion finish) {
    auto self = selfAs<SFTPClient>();
    queue_->async([self, dir, finish = std::move(finish)] {
        auto entries = self->sftp_ ? self->sftp_->contentsOfDirectory(dir) : std::nullopt;
        self->updateConnected();
        if (!entries) {
            finish(std::nullopt, FarshoreError(self->errorText("Failed to list the folder")));
            return;
        }
        std::vector<std::string> names;
        // Links stay in, even those that lead to folders, since only the entry's own type is
        // tested.
        for (const auto& entry : *entries)
            if (!entry.isDirectory) names.push_back(entry.filename);
        finish(names, std::nullopt);
    });
}

void SFTPClient::download(const std::string& file, const std::filesystem::path& to, DownloadCompletion completion) {
    auto self = selfAs<SFTPClient>();
    queue_->async([self, file, to, completion = std::move(completion)] {
        // commit() is reached only after the copy has succeeded; the earlier returns leave the
        // output uncommitted.
        detail::AtomicFile output(to);
        if (!output.isOpen()) {
            completion(FarshoreError("dst file open failed"));
            return;
        }
        bool copied = self->sftp_ && self->sftp_->contents(file, output.fd());
        self->updateConnected();
        if (!copied) {
            completion(FarshoreError(self->errorText("Failed to download the file")));
            return;
        }
        if (!output.commit()) {
            completion(FarshoreError(output.error()));
            return;
        }
        completion(std::nullopt);
    });
}

NetworkFileDescriptorPtr SFTPClient::open(const std::string& file) {
    // The caller is blocked until this has run, so file can be captured by reference. Without a
    // login there is no channel and the answer is none.
    return queue_->syncResult([this, &file]() -> NetworkFileDescriptorPtr {
        if (!sftp_) return nullptr;
        LIBSSH2_SFTP_HANDLE* handle = sftp_->openFile(file);
        updateConnected();
        if (!handle) return nullptr;
        return std::make_shared<SFTPFileDescriptor>(handle, sftp_, queue_, serial());
    });
}

std::optional<Bytes> SFTPClient::read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) {
    auto descriptor = own(file);
    // A negative offset must not reach the unsigned casts below, where -1 would become a huge
    // position.
    if (!descriptor || offset < 0 || size <= 0) return std::nullopt;
    return queue_->syncResult([&]() -> std::optional<Bytes> {
        if (descriptor->closed || !descriptor->channel->isConnected()) return std::nullopt;
        LIBSSH2_SFTP_HANDLE* fd = descriptor->fd;
        // A seek makes libssh2 drop data it has read ahead, so reading in sequence avoids it:
        // after 32768 bytes from offset 0 the handle stands at 32768, and a read from there goes
        // straight on.
        if (libssh2_sftp_tell64(fd) != static_cast<libssh2_uint64_t>(offset)) {
            libssh2_sftp_seek64(fd, static_cast<libssh2_uint64_t>(offset));
            seeks_.fetch_add(1);
        }
        size_t wanted = static_cast<size_t>(std::min(size, kMaxReadSize));
        // The buffer only grows and is shared by all reads of this client; the serial queue keeps
        // two reads from using it at once.
        if (scratch_.size() < wanted) scratch_.resize(wanted);
        ssize_t n = libssh2_sftp_read(fd, reinterpret_cast<char*>(scratch_.data()), wanted);
        if (n < 0) descriptor->channel->noteFailure(static_cast<long>(n));
        updateConnected();
        // The end of the file (n is 0) gives none just as a failure does. Otherwise only the n
        // bytes read are copied, which may be fewer than wanted.
        if (n <= 0) return std::nullopt;
        return Bytes(scratch_.begin(), scratch_.begin() + n);
    });
}

std::optional<int64_t> SFTPClient::fileSize(const NetworkFileDescriptorPtr& file) {
    auto descriptor = own(file);
    if (!descriptor) return std::nullopt;
    return queue_->syncResult([&]() -> std::optional<int64_t> {
        if (descriptor->closed || !descriptor->channel->isConnected()) return std::nullopt;
        LIBSSH2_SFTP_ATTRIBUTES attrs{};
        // The last argument 0 asks for the attributes instead of setting them. They are read
        // through the open handle, not looked up by path again.
        int rc = libssh2_sftp_fstat_ex(descriptor->fd, &attrs, 0);
        if (rc < 0) {
            descriptor->channel->noteFailure(rc);
            updateConnected();
            return std::nullopt;
        }
        return static_cast<int64_t>(attrs.filesize);
    });
}

void SFTPClient::close(const NetworkFileDescriptorPtr& file) {
    auto descriptor = own(file);
    if (!descriptor) return;
    // Returns without waiting, and reads queued earlier still finish first. Setting closed makes
    // later reads give none, a second close do nothing and the destructor leave the handle alone.
    queue_->async([descriptor] {
        if (descriptor->closed) return;
        descriptor->closed = true;
        libssh2_sftp_close_handle(descriptor->fd);
    });
}

}  // namespace farshore
