/*
 * Turns the client's calls into requests to a WebDAV or FTP provider. login() has the wrapper
 * build a provider from the typed address, then proves it by asking for the base folder's
 * attributes. Listings, downloads, opens and reads then run on the client's own serial queue,
 * where each blocks on a Waiter until the provider's completion signals it. That completion
 * arrives on a separate queue, so the blocked client queue cannot hold it back. Before a login has
 * built a provider, these calls report an error or return nothing.
 */
#include "server-framework/FileProviderClient.h"

#include <algorithm>
#include <cctype>

#include "server-framework/ServerURL.h"
#include "server-framework/transfer/CurlTransfer.h"
#include "server-framework/transfer/ListingLimits.h"
#include "server-framework/transfer/NetworkTimeouts.h"

namespace farshore {
namespace {

}  // namespace

// An "open" file here is a snapshot of the item's attributes, not a live connection. It is
// immutable, so it can be read outside the client's queue, as fileSize() does.
class FileProviderFileDescriptor final : public NetworkFileDescriptor {
public:
    FileProviderFileDescriptor(ProviderFile file, uint64_t owner) : file(std::move(file)), owner(owner) {}
    const ProviderFile file;
    const uint64_t owner;  // the serial of the client that made it
};

namespace {

const FarshoreError kNoProvider("file provider not initialized");

std::string lowercase(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

const FarshoreError kTimedOut("The server did not answer in time");

// A provider completion waited for. A listing or an attribute request gets the time a request may take (a connect and
// the I/O time-out); a copy goes on for as long as data keeps coming, each pause up to the I/O time-out. A completion
// that comes after the wait gave up finds the waiter still there and changes nothing.
template <typename Result>
struct Waiter {
    // Starts at zero, so a wait blocks until the completion signals. A signal sent before the wait
    // begins is kept and lets it through at once.
    platform::DispatchSemaphore done{0};
    // The completion writes this before it signals, so it may be read only after a wait returned
    // true. After a time-out the completion may still write here at any moment.
    Result result;

    bool wait() {
        double seconds = NetworkTimeouts::connect() + NetworkTimeouts::io() + kGrace;
        return done.wait(platform::DispatchTime::fromNow(seconds)) == platform::DispatchTimeoutResult::success;
    }
    // Progress is compared once per wait, not continuously. If the count goes from 0 to 40 during
    // the first wait, a second one starts, now without the connect time; if it is still 40 when
    // that ends, the result is false. The count belongs to the whole provider, so any data it
    // receives extends the wait.
    bool waitWhileProgressing(const FileProvider& provider) {
        uint64_t seen = provider.progress();
        double seconds = NetworkTimeouts::connect() + NetworkTimeouts::io() + kGrace;
        for (;;) {
            if (done.wait(platform::DispatchTime::fromNow(seconds)) == platform::DispatchTimeoutResult::success)
                return true;
            uint64_t now = provider.progress();
            if (now == seen) return false;
            seen = now;
            seconds = NetworkTimeouts::io() + kGrace;
        }
    }
    // The provider's own request ends at its time-out; the wait allows it this much longer to report.
    static constexpr double kGrace = 5;
};

}  // namespace

// The password is fetched once, here, and connect() uses that value.
FileProviderWrapper::FileProviderWrapper(const FarshoreInfo& info)
    : type(info.type), host(info.host), username(info.username), port(info.port), password(info.getPassword()) {}

// Hands out a shared pointer, so a caller in the middle of a request keeps its provider alive even
// when connect() replaces it.
std::shared_ptr<FileProvider> FileProviderWrapper::fileProvider() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fileProvider_;
}

namespace {
// The schemes a typed address of the type may name; the first is taken when none is typed.
std::vector<std::string> schemesOf(FarshoreType type) {
    // An empty list makes connect() and addressForPath() give up before parsing anything. FTP
    // accepts only "ftp" here, although the FTP provider itself would also take an ftps URL.
    if (type == FarshoreType::webdav) return {"http", "https"};
    if (type == FarshoreType::ftp) return {"ftp"};
    return {};
}
}  // namespace

std::string FileProviderWrapper::connectError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectError_;
}

// Builds a new provider on each successful parse and sends nothing to the server; the first
// request is made by login().
bool FileProviderWrapper::connect() {
    auto schemes = schemesOf(type);
    if (schemes.empty()) return false;
    auto typed = detail::parseTypedAddress(host, schemes, port);
    if (!typed.address) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only an unsupported scheme has a text of its own. Other problems leave the error empty,
        // which login() replaces with its general message.
        connectError_ = typed.problem == detail::TypedAddress::Problem::unsupportedScheme ? typed.error : "";
        return false;
    }
    std::shared_ptr<FileProvider> provider;
    if (type == FarshoreType::webdav) provider = WebDAVFileProvider::make(typed.address->text());
    else provider = FTPFileProvider::make(typed.address->text());
    if (provider) {
        // Without a user name no credential is set, even if a password is present. A user without
        // a password gets an empty one.
        if (auto user = trimmedUser(username)) provider->setCredential(user, password.value_or(""));
        // Both queues are set before the provider is published below, so no other thread can pick
        // one up half configured.
        provider->setCallbackQueue(platform::DispatchQueue::makeSerial("com.tavren.fileprovider"));
        provider->setOperationQueue(platform::DispatchQueue::makeSerial("com.tavren.fileprovider.operations"));
    }
    // The lock covers only the publishing, not the parsing above. If make() refused the URL, the
    // stored provider becomes null and the result is false with an empty error.
    std::lock_guard<std::mutex> lock(mutex_);
    connectError_.clear();
    fileProvider_ = provider;
    return fileProvider_ != nullptr;
}

std::shared_ptr<FileProviderClient> FileProviderClient::make(FarshoreInfo info) {
    return std::shared_ptr<FileProviderClient>(new FileProviderClient(std::move(info)));
}

// The parameter has already been moved into the base class, so the wrapper must be built from
// this->info().
FileProviderClient::FileProviderClient(FarshoreInfo info) : FarshoreClientBase(std::move(info)), provider_(this->info()) {}

// Gives null for a null descriptor, one of another type, or one made by another client, so a path
// from one server is never used on another.
std::shared_ptr<FileProviderFileDescriptor> FileProviderClient::own(const NetworkFileDescriptorPtr& file) const {
    auto descriptor = std::dynamic_pointer_cast<FileProviderFileDescriptor>(file);
    return descriptor && descriptor->owner == serial() ? descriptor : nullptr;
}

// Created on first use; call_once keeps simultaneous first callers from making two queues, which
// would break the one-at-a-time order of requests.
platform::DispatchQueuePtr FileProviderClient::queue() {
    std::call_once(queueOnce_, [this] {
        queue_ = platform::DispatchQueue::makeSerial("com.tavren." + lowercase(rawValue(info().type)));
    });
    return queue_;
}

// Does not go through queue(). An address failure calls finish before login() returns, on the
// caller's thread; otherwise finish runs later, on the provider's completion queue.
void FileProviderClient::login(LoginCompletion finish) {
    if (!provider_.connect()) {
        std::string why = provider_.connectError();
        finish(FarshoreError(why.empty() ? "invalid addresss" : why));
        return;
    }
    auto provider = provider_.fileProvider();
    // A weak reference lets the client go away while the request is pending. finish is still
    // called then; only the connected flag is left unset.
    auto weak = weakSelfAs<FileProviderClient>();
    // The base folder is asked for as a folder: many servers answer a folder asked for without its closing "/" with a
    // redirect.
    std::string base = baseDir();
    if (base.empty() || base.back() != '/') base += '/';
    provider->attributesOfItem(base, [weak, finish = std::move(finish)](std::optional<ProviderFile> file,
                                                                             std::optional<ProviderError> error) {
        if (file && !error) {
            if (auto self = weak.lock()) self->connected_ = true;
            finish(std::nullopt);
            return;
        }
        // Stays for errors not picked out below. Those that are not HTTP errors are recognised by
        // their exact text, so rewording one where it is produced brings this general message
        // back.
        std::string text = "Failed to connect";
        if (error && error->kind == ProviderError::Kind::http) {
            if (error->serverDescription) {
                // The server's page, as the text a reader would see.
                text = plainTextFromHTML(*error->serverDescription).value_or(error->description);
                if (text.empty()) text = error->description;
            } else {
                text = error->description;
            }
        } else if (error && (error->description == ListingLimits::tooLarge() ||
                             error->description == ListingLimits::tooManyEntries() ||
                             error->description == "The server's answer is not a WebDAV listing")) {
            text = error->description;  // the server answered, but with what no listing may be read from: say so
        }
        finish(FarshoreError(text));
    });
}

// Lists a directory node and stores the result in it, so a later call for the same node is
// answered without the server.
void FileProviderClient::contents(const PathComponentPtr& of, ContentsCompletion finish) {
    auto weak = weakSelfAs<FileProviderClient>();
    queue()->async([weak, of, finish = std::move(finish)] {
        auto self = weak.lock();
        if (!self) {
            finish(std::nullopt, FarshoreError("invalid address"));  // the client went away: say so rather than never answer
            return;
        }
        auto directory = std::dynamic_pointer_cast<FarshoreDirectory>(of);
        if (!directory) {
            // A node that is not a directory is no error: the answer has neither contents nor an
            // error.
            finish(std::nullopt, std::nullopt);
            return;
        }
        if (directory->directoryContents()) {
            finish(directory->contents(), std::nullopt);
            return;
        }
        auto provider = self->provider_.fileProvider();
        if (!provider) {
            finish(std::nullopt, kNoProvider);
            return;
        }
        auto waiter = std::make_shared<Waiter<std::pair<std::vector<ProviderFile>, std::optional<ProviderError>>>>();
        provider->contentsOfDirectory(directory->path(), [waiter](std::vector<ProviderFile> files,
                                                                  std::optional<ProviderError> error) {
            waiter->result = {std::move(files), std::move(error)};
            waiter->done.signal();
        });
        if (!waiter->wait()) {
            // The directory stays unlisted rather than empty, so the next call asks the server
            // again.
            directory->setContents(std::nullopt);
            finish(std::nullopt, kTimedOut);
            return;
        }
        auto& [files, error] = waiter->result;
        if (error) {
            directory->setContents(std::nullopt);
            finish(std::nullopt, FarshoreError(error->localizedDescription()));
            return;
        }
        PathComponentList nodes;
        for (const auto& file : files) {
            // A node for a dot entry would make the tree lead back into itself, and one without a
            // name could not be addressed.
            if (file.name.empty() || isDotEntry(file.name)) continue;
            switch (file.type) {
                case ProviderFile::ResourceType::regular:
                    nodes.push_back(FarshoreFile::make(file.name, directory, file.size));
                    break;
                case ProviderFile::ResourceType::directory:
                    nodes.push_back(FarshoreDirectory::make(file.name, directory));
                    break;
                case ProviderFile::ResourceType::symbolicLink:
                    nodes.push_back(FarshoreSymbolicLink::make(file.name, directory));
                    break;
                case ProviderFile::ResourceType::other: break;
            }
        }
        directory->setContents(nodes);
        finish(directory->contents(), std::nullopt);
    });
}

// Lists by path, with no node and no stored result, so each call asks the server. The strong
// reference keeps the client alive until finish has been called. Folders and symbolic links are
// left out of the names.
void FileProviderClient::contents(const std::string& dir, NamesCompletion finish) {
    auto self = selfAs<FileProviderClient>();
    queue()->async([self, dir, finish = std::move(finish)] {
        auto provider = self->provider_.fileProvider();
        if (!provider) {
            finish(std::nullopt, kNoProvider);
            return;
        }
        auto waiter = std::make_shared<Waiter<std::pair<std::vector<ProviderFile>, std::optional<ProviderError>>>>();
        provider->contentsOfDirectory(dir, [waiter](std::vector<ProviderFile> files, std::optional<ProviderError> error) {
            waiter->result = {std::move(files), std::move(error)};
            waiter->done.signal();
        });
        if (!waiter->wait()) {
            finish(std::nullopt, kTimedOut);
            return;
        }
        auto& [files, error] = waiter->result;
        if (error) {
            finish(std::nullopt, FarshoreError(error->localizedDescription()));
            return;
        }
        std::vector<std::string> names;
        for (const auto& file : files)
            if (file.isRegularFile()) names.push_back(file.name);
        finish(names, std::nullopt);
    });
}

// Holds the client's queue for the whole copy, so listings and reads requested meanwhile wait
// until it ends.
void FileProviderClient::download(const std::string& file, const std::filesystem::path& to,
                                  DownloadCompletion completion) {
    auto self = selfAs<FileProviderClient>();
    queue()->async([self, file, to, completion = std::move(completion)] {
        auto provider = self->provider_.fileProvider();
        if (!provider) {
            completion(kNoProvider);
            return;
        }
        auto waiter = std::make_shared<Waiter<std::optional<ProviderError>>>();
        provider->copyItem(file, to, [waiter](std::optional<ProviderError> error) {
            waiter->result = std::move(error);
            waiter->done.signal();
        });
        if (!waiter->waitWhileProgressing(*provider)) {
            completion(kTimedOut);
            return;
        }
        if (waiter->result) completion(FarshoreError(waiter->result->localizedDescription()));
        else completion(std::nullopt);
    });
}

// Blocks the caller until the attributes arrive, and must not be called from work already on this
// serial queue, which would wait for itself. The provider's error is dropped; the caller sees only
// null.
NetworkFileDescriptorPtr FileProviderClient::open(const std::string& file) {
    return queue()->syncResult([this, &file]() -> NetworkFileDescriptorPtr {
        auto provider = provider_.fileProvider();
        if (!provider) return nullptr;
        auto waiter = std::make_shared<Waiter<std::optional<ProviderFile>>>();
        provider->attributesOfItem(file, [waiter](std::optional<ProviderFile> item, std::optional<ProviderError>) {
            waiter->result = std::move(item);
            waiter->done.signal();
        });
        if (!waiter->wait() || !waiter->result) return nullptr;
        return std::make_shared<FileProviderFileDescriptor>(*waiter->result, serial());
    });
}

// For a file of 100 bytes, offset 90 and size 20 give the last 10 bytes, while offset 100 gives
// nothing. Failures and time-outs also give nothing, so the caller cannot tell them from the end
// of the file.
std::optional<Bytes> FileProviderClient::read(const NetworkFileDescriptorPtr& file, int64_t offset, int64_t size) {
    auto descriptor = own(file);
    if (!descriptor || offset < 0 || size < 0) return std::nullopt;
    return queue()->syncResult([&]() -> std::optional<Bytes> {
        auto provider = provider_.fileProvider();
        if (!provider) return std::nullopt;
        using Result = std::pair<std::optional<std::vector<uint8_t>>, std::optional<ProviderError>>;
        auto waiter = std::make_shared<Waiter<Result>>();
        // Uses the path the provider reported when the file was opened, not the string given to
        // open().
        provider->readData(descriptor->file.path, offset, size,
                           [waiter](std::optional<std::vector<uint8_t>> bytes, std::optional<ProviderError> error) {
                               waiter->result = {std::move(bytes), std::move(error)};
                               waiter->done.signal();
                           });
        if (!waiter->wait() || waiter->result.second || !waiter->result.first) return std::nullopt;
        if (waiter->result.first->empty()) return std::nullopt;  // at or past the end
        // Moving the bytes out is fine because the completion has already run and nothing else
        // reads this waiter.
        return std::move(*waiter->result.first);
    });
}

// The size noted at open(), without a new request; a file that has grown since still reports the
// old one.
std::optional<int64_t> FileProviderClient::fileSize(const NetworkFileDescriptorPtr& file) {
    auto descriptor = own(file);
    if (!descriptor) return std::nullopt;
    return descriptor->file.size;
}

std::optional<std::string> FileProviderClient::addressForPath(const std::string& path) const {
    auto schemes = schemesOf(info().type);
    if (schemes.empty()) return std::nullopt;
    auto address = detail::parseTypedAddress(info().host, schemes, info().port).address;
    if (!address) return std::nullopt;
    // No user or password inside: they go to the player apart, through userpassword().
    std::string text = address->text();
    while (!text.empty() && text.back() == '/') text.pop_back();
    std::string rest = path;
    while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
    return text + "/" + transfer::percentEncodePath(rest);
}

// The user name is trimmed as in connect(), so both present the same user. A missing password
// stays missing here instead of becoming empty.
UserPassword FileProviderClient::credentials() const {
    return UserPassword{trimmedUser(info().username), info().getPassword()};
}

}  // namespace farshore
