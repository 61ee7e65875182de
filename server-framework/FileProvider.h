#pragma once
// The WebDAV and FTP file providers behind the file-provider client: item attributes, directory contents and copying a
// remote item to a local file, each run on the provider's operation queue with its completion delivered on the
// provider's completion queue.
//
// WebDAV is spoken over libcurl (PROPFIND with depth 0 or 1, GET into a temporary file that is then moved into place)
// with its answers read by libxml2 with network access and entity expansion off; a document that carries a DTD is
// refused. TLS certificates are always verified. FTP goes through the transfer layer. Credentials are handed to libcurl
// through its options, never put into a URL.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Dispatch.h"

namespace farshore {

struct ProviderFile {
    enum class ResourceType { regular, directory, symbolicLink, other };
    std::string name;
    std::string path;
    int64_t size = 0;
    ResourceType type = ResourceType::other;
    bool isRegularFile() const { return type == ResourceType::regular; }
};

struct ProviderError {
    enum class Kind { http, other };
    Kind kind = Kind::other;
    long code = 0;                                  // the HTTP status for an HTTP error
    std::optional<std::string> serverDescription;   // the body the server sent with an HTTP error (often HTML)
    std::string description;                        // the error's own text
    const std::string& localizedDescription() const { return description; }
};

class FileProvider : public std::enable_shared_from_this<FileProvider> {
public:
    using AttributesCompletion = std::function<void(std::optional<ProviderFile>, std::optional<ProviderError>)>;
    using ContentsCompletion = std::function<void(std::vector<ProviderFile>, std::optional<ProviderError>)>;
    using CopyCompletion = std::function<void(std::optional<ProviderError>)>;

    virtual ~FileProvider() = default;

    void setCredential(std::optional<std::string> user, std::optional<std::string> password);
    void setCallbackQueue(platform::DispatchQueuePtr queue);
    void setOperationQueue(platform::DispatchQueuePtr queue);

    void attributesOfItem(const std::string& path, AttributesCompletion completion);
    void contentsOfDirectory(const std::string& path, ContentsCompletion completion);
    void copyItem(const std::string& path, const std::filesystem::path& to, CopyCompletion completion);
    // At most `size` bytes of a file from `offset` (fewer at its end); the WebDAV provider reads ranges, the FTP
    // provider does not (an error says so).
    using ReadCompletion = std::function<void(std::optional<std::vector<uint8_t>>, std::optional<ProviderError>)>;
    void readData(const std::string& path, int64_t offset, int64_t size, ReadCompletion completion);

    const std::string& baseURL() const { return baseURL_; }
    // Counts the pieces of data received so far: a caller waiting for a long copy tells a slow server from one that
    // stopped answering by whether this still moves.
    uint64_t progress() const { return progress_.load(); }

protected:
    void noteProgress() { progress_.fetch_add(1); }
    explicit FileProvider(std::string baseURL) : baseURL_(std::move(baseURL)) {}
    struct Credential {
        std::optional<std::string> user;
        std::optional<std::string> password;
    };
    Credential credential() const;

    // Run on the operation queue.
    virtual std::pair<std::optional<ProviderFile>, std::optional<ProviderError>> attributes(const std::string& path) = 0;
    virtual std::pair<std::vector<ProviderFile>, std::optional<ProviderError>> contents(const std::string& path) = 0;
    virtual std::optional<ProviderError> copy(const std::string& path, const std::filesystem::path& to) = 0;
    virtual std::pair<std::optional<std::vector<uint8_t>>, std::optional<ProviderError>> read(const std::string& path,
                                                                                              int64_t offset,
                                                                                              int64_t size);

private:
    void run(std::function<void()> operation);
    void deliver(std::function<void()> completion);
    std::string baseURL_;
    mutable std::mutex mutex_;
    Credential credential_;
    platform::DispatchQueuePtr callbackQueue_;
    platform::DispatchQueuePtr operationQueue_;
    std::atomic<uint64_t> progress_{0};
};

class WebDAVFileProvider : public FileProvider {
public:
    // None unless the URL is an http or https URL with a host.
    static std::shared_ptr<WebDAVFileProvider> make(const std::string& baseURL);
    ~WebDAVFileProvider() override;

    // The URL of a server path under the base URL (percent-encoded; a directory ends with "/").
    std::string urlFor(const std::string& path, bool isDirectory) const;

protected:
    std::pair<std::optional<ProviderFile>, std::optional<ProviderError>> attributes(const std::string& path) override;
    std::pair<std::vector<ProviderFile>, std::optional<ProviderError>> contents(const std::string& path) override;
    std::optional<ProviderError> copy(const std::string& path, const std::filesystem::path& to) override;
    std::pair<std::optional<std::vector<uint8_t>>, std::optional<ProviderError>> read(const std::string& path,
                                                                                      int64_t offset,
                                                                                      int64_t size) override;

private:
    explicit WebDAVFileProvider(std::string baseURL);
    struct Response;
    Response propfind(const std::string& url, int depth);
    Response propfindFollowingOneRedirect(const std::string& url, int depth);
    void* handle_ = nullptr;  // the libcurl easy handle, used on the operation queue only
};

class FTPFileProvider : public FileProvider {
public:
    // None unless the URL is an ftp or ftps URL with a host.
    static std::shared_ptr<FTPFileProvider> make(const std::string& baseURL);

protected:
    std::pair<std::optional<ProviderFile>, std::optional<ProviderError>> attributes(const std::string& path) override;
    std::pair<std::vector<ProviderFile>, std::optional<ProviderError>> contents(const std::string& path) override;
    std::optional<ProviderError> copy(const std::string& path, const std::filesystem::path& to) override;

private:
    explicit FTPFileProvider(std::string baseURL) : FileProvider(std::move(baseURL)) {}
};

// Reads a WebDAV multistatus answer: the items it describes (hrefs percent-decoded to server paths). None when the
// text is not such a document, or carries a DTD.
std::optional<std::vector<ProviderFile>> parseMultistatus(const std::string& xml);
// The readable text of an HTML page (what a browser would show of its body), whitespace tidied.
std::optional<std::string> plainTextFromHTML(const std::string& html);

}  // namespace farshore
