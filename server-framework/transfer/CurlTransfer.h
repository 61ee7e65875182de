#pragma once
// The object layer of the FTP transfer module: a client that throws (`CurlClient`), its response (`CurlResponse`), and
// an FTP client over a base URL (`FTPClient`) that lists directories, downloads whole files and opens files for ranged
// reads (`FTPFile`). Everything runs synchronously on the calling thread; one object is used by one thread at a time.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace farshore::transfer {

struct PTXKCurlClient;

using Bytes = std::vector<uint8_t>;

// A failed transfer or file operation: the domain, the code and the message shown to the user.
class TransferError : public std::runtime_error {
public:
    TransferError(std::string domain, long code, std::string localizedDescription);
    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    const std::string& localizedDescription() const { return description_; }

    // The platform's generic file errors: an unknown read failure and an unknown write failure.
    static TransferError fileReadUnknown();
    static TransferError fileWriteUnknown(const std::string& detail = {});

private:
    std::string domain_;
    long code_;
    std::string description_;
};

struct CurlResponse {
    Bytes bodyData;
    std::string bodyString;
    std::optional<int64_t> contentLength;
};

class CurlClient {
public:
    explicit CurlClient(const std::string& urlString);
    ~CurlClient();
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    void setCredentials(const std::optional<std::string>& username, const std::optional<std::string>& password);
    CurlResponse fetch(const std::optional<std::string>& urlString = std::nullopt,
                       const std::optional<std::string>& range = std::nullopt);
    CurlResponse probe(const std::optional<std::string>& urlString = std::nullopt);
    // Streams the whole body of the stored URL into an open file descriptor.
    void fetchToFile(int fd);
    void reset();
    // The most of a body later fetches take into memory (0: no limit); more fails the fetch with a clear error.
    void setBodyLimit(size_t bytes);
    bool isExtendedPassiveEnabled() const;

private:
    PTXKCurlClient* handle_;
};

struct FTPDirectoryEntry {
    std::string name;
    bool isDirectory = false;
    int64_t size = 0;

    static std::optional<FTPDirectoryEntry> fromListingLine(const std::string& line);
    // The same, the name kept as the line's own bytes (not decoded as text).
    static std::optional<FTPDirectoryEntry> fromListingLineKeepingBytes(const std::string& line);
    bool operator==(const FTPDirectoryEntry&) const = default;
};

class FTPFile {
public:
    FTPFile(std::unique_ptr<CurlClient> transfer, int64_t size) : transfer_(std::move(transfer)), size_(size) {}
    CurlClient& transfer() { return *transfer_; }
    int64_t size() const { return size_; }

private:
    std::unique_ptr<CurlClient> transfer_;
    int64_t size_;
};

class FTPClient {
public:
    // `baseURL` carries no credentials; they go with every request through the transfer's options.
    FTPClient(std::string baseURL, std::optional<std::string> username = std::nullopt,
              std::optional<std::string> password = std::nullopt);
    ~FTPClient();
    FTPClient(const FTPClient&) = delete;
    FTPClient& operator=(const FTPClient&) = delete;

    const std::string& baseURL() const { return baseURL_; }

    std::vector<std::string> listLines(const std::string& path);
    std::vector<FTPDirectoryEntry> listEntries(const std::string& path);
    // The whole file, written through a temporary file next to the destination and moved into place once complete.
    void download(const std::string& file, const std::filesystem::path& to);
    std::unique_ptr<FTPFile> openFile(const std::string& path);
    // At most `size` bytes from `offset` as the server sends them; a size of 0 or less asks nothing and gives nothing.
    Bytes read(FTPFile& file, int64_t offset, int64_t size);
    int64_t fileSize(const FTPFile& file) const { return file.size(); }
    void close(FTPFile&) {}

    // The listing client, made on the first listing (tests look at its state).
    CurlClient* listingClient() { return listingClient_.get(); }

    // The URL of a path under the base URL: slashes stay separators, everything a URL path cannot hold is
    // percent-encoded, and a directory ends with "/".
    std::string urlFor(const std::string& path, bool isDirectory) const;

private:
    std::unique_ptr<CurlClient> makeClient(const std::string& url) const;
    std::string baseURL_;
    std::optional<std::string> username_;
    std::optional<std::string> password_;
    std::unique_ptr<CurlClient> listingClient_;
};

// Percent-encodes a path for a URL: unreserved characters, sub-delimiters, ":", "@" and "/" stay as they are.
std::string percentEncodePath(const std::string& path);

}  // namespace farshore::transfer
