/*
 * Wraps the PTXKCurlClient functions in C++ objects that throw, and builds FTP listing,
 * downloading and ranged reading on them. CurlClient owns one handle and turns a failed fetch or
 * probe into a TransferError. FTPClient makes escaped URLs from its base URL and gives its
 * credentials to the clients it creates: one is kept for listings, while each download and each
 * opened file gets its own. openFile() has to come before read(), which works through the client
 * held by the FTPFile.
 */
#include "server-framework/transfer/CurlTransfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "server-framework/transfer/AtomicFile.h"
#include "server-framework/transfer/CurlTransferC.h"
#include "server-framework/transfer/ListingLimits.h"

namespace farshore::transfer {
namespace fs = std::filesystem;

// The base class is initialised first and copies the text before description_ takes it by move, so
// what() and the description hold the same words.
TransferError::TransferError(std::string domain, long code, std::string localizedDescription)
    : std::runtime_error(localizedDescription),
      domain_(std::move(domain)),
      code_(code),
      description_(std::move(localizedDescription)) {}

TransferError TransferError::fileReadUnknown() {
    return TransferError("NSCocoaErrorDomain", 256, "The file couldn\xE2\x80\x99t be opened.");
}

TransferError TransferError::fileWriteUnknown(const std::string& detail) {
    std::string text = "The file couldn\xE2\x80\x99t be saved.";
    if (!detail.empty()) text += " " + detail;
    return TransferError("NSCocoaErrorDomain", 512, text);
}

namespace {
// Callers pass as `delivered` whether the error's domain was filled in. Without a domain there is
// nothing specific to report, so the general read error is thrown instead.
[[noreturn]] void throwError(const PTXKError& error, bool delivered) {
    if (!delivered) throw TransferError::fileReadUnknown();
    throw TransferError(error.domain, error.code, error.localizedDescription);
}

// Moves the body and text out of the optionals, which spares a copy of a large body. A missing
// length stays nullopt, so openFile() can tell an unknown size from a size of zero.
CurlResponse makeResponse(std::optional<Bytes>& body, std::optional<std::string>& text, std::optional<int64_t> length) {
    CurlResponse response;
    if (body) response.bodyData = std::move(*body);
    if (text) response.bodyString = std::move(*text);
    response.contentLength = length;
    return response;
}
}  // namespace

// Throwing on a null handle means that every constructed client has one, so the other methods pass
// it on unchecked.
CurlClient::CurlClient(const std::string& urlString) : handle_(PTXKCurlClientCreate(urlString)) {
    if (!handle_) throw std::bad_alloc();
}

CurlClient::~CurlClient() { PTXKCurlClientDestroy(handle_); }

void CurlClient::setCredentials(const std::optional<std::string>& username, const std::optional<std::string>& password) {
    PTXKCurlClientSetCredentials(handle_, username, password);
}

CurlResponse CurlClient::fetch(const std::optional<std::string>& urlString, const std::optional<std::string>& range) {
    std::optional<Bytes> body;
    std::optional<std::string> text;
    std::optional<int64_t> length;
    PTXKError error;
    error.code = 0;
    if (!PTXKCurlClientFetch(handle_, urlString, range, &body, &text, &length, &error))
        throwError(error, !error.domain.empty());
    return makeResponse(body, text, length);
}

CurlResponse CurlClient::probe(const std::optional<std::string>& urlString) {
    std::optional<Bytes> body;
    std::optional<std::string> text;
    std::optional<int64_t> length;
    PTXKError error;
    if (!PTXKCurlClientProbe(handle_, urlString, &body, &text, &length, &error)) throwError(error, !error.domain.empty());
    return makeResponse(body, text, length);
}

void CurlClient::fetchToFile(int fd) {
    PTXKError error;
    if (!PTXKCurlClientFetchToFile(handle_, std::nullopt, fd, &error)) throwError(error, !error.domain.empty());
}

void CurlClient::reset() { PTXKCurlClientReset(handle_); }

void CurlClient::setBodyLimit(size_t bytes) { PTXKCurlClientSetBodyLimit(handle_, bytes); }

bool CurlClient::isExtendedPassiveEnabled() const { return PTXKCurlClientIsEPSVEnabled(handle_); }

std::optional<FTPDirectoryEntry> FTPDirectoryEntry::fromListingLine(const std::string& line) {
    FTPDirectoryEntry entry;
    // The parser writes straight into the entry's fields; when it refuses the line, the entry is
    // dropped and the caller gets nullopt.
    if (!PTXKParseFTPDirectoryEntry(line, &entry.name, &entry.isDirectory, &entry.size)) return std::nullopt;
    return entry;
}

std::optional<FTPDirectoryEntry> FTPDirectoryEntry::fromListingLineKeepingBytes(const std::string& line) {
    FTPDirectoryEntry entry;
    if (!PTXKParseFTPDirectoryEntry(line, &entry.name, &entry.isDirectory, &entry.size, true)) return std::nullopt;
    return entry;
}

// Works byte by byte, so a name in any encoding survives: a space becomes %20 and the bytes C3 A9
// become %C3%A9. Slashes stay as separators. A percent sign becomes %25, so the path must not be
// encoded beforehand.
std::string percentEncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
        // strchr() also finds the string's terminating zero, so a zero byte would count as kept
        // without the second test; it goes out as %00.
        if (keep && c != 0) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

FTPClient::FTPClient(std::string baseURL, std::optional<std::string> username, std::optional<std::string> password)
    : baseURL_(std::move(baseURL)), username_(std::move(username)), password_(std::move(password)) {}

FTPClient::~FTPClient() {
    // Close the listing connection before the record goes.
    if (listingClient_) listingClient_->reset();
}

std::string FTPClient::urlFor(const std::string& path, bool isDirectory) const {
    std::string url = baseURL_;
    while (!url.empty() && url.back() == '/') url.pop_back();
    size_t start = 0;
    while (start < path.size() && path[start] == '/') ++start;
    std::string rest = path.substr(start);
    url += "/" + percentEncodePath(rest);
    if (isDirectory && url.back() != '/') url += "/";
    return url;
}

std::unique_ptr<CurlClient> FTPClient::makeClient(const std::string& url) const {
    auto client = std::make_unique<CurlClient>(url);
    client->setCredentials(username_, password_);
    return client;
}

std::vector<std::string> FTPClient::listLines(const std::string& path) {
    std::string url = urlFor(path, true);
    // Made at the first listing and kept for later ones, so it starts from the base URL and each
    // fetch names its own folder. The body limit is set before the fetch so that it covers this
    // listing.
    if (!listingClient_) listingClient_ = makeClient(baseURL_);
    listingClient_->setBodyLimit(ListingLimits::maxBodyBytes());
    CurlResponse response = listingClient_->fetch(url, std::nullopt);
    // Lines end at LF, CR, CR LF, and the Unicode line and paragraph separators (and NEL). The listing's own bytes
    // are split, never a transcoding of them: a name is kept as the server spells it, whatever its encoding.
    std::vector<std::string> lines;
    const std::string text(response.bodyData.begin(), response.bodyData.end());
    std::string current;
    // Tells an unfinished last line from nothing after the final break: "a\nb" gives two lines,
    // "a\n" only one. Blank lines between breaks are kept as empty strings.
    bool haveLine = false;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t breakLength = 0;
        if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) {
            // CR LF counts as one break of two bytes; taken singly, the pair would add an empty
            // line after every entry.
            breakLength = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            breakLength = 2;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            breakLength = 3;
        }
        if (breakLength) {
            // (Lines beside the entries, such as a "total" line, are few: the bound is on lines.)
            if (lines.size() > ListingLimits::maxEntries() + 2)
                throw TransferError(kCurlClientErrorDomain, -5, ListingLimits::tooManyEntries());
            lines.push_back(std::move(current));
            current.clear();
            haveLine = false;
            // The loop's own ++i takes the last byte of the break: for CR LF at 10, i becomes 11
            // here and the next pass starts at 12.
            i += breakLength - 1;
        } else {
            current.push_back(static_cast<char>(c));
            haveLine = true;
        }
    }
    if (haveLine) lines.push_back(std::move(current));
    return lines;
}

std::vector<FTPDirectoryEntry> FTPClient::listEntries(const std::string& path) {
    std::vector<FTPDirectoryEntry> entries;
    // Lines the parser does not take as entries, such as blank ones, are skipped without an error.
    for (const auto& line : listLines(path))
        if (auto entry = FTPDirectoryEntry::fromListingLine(line)) entries.push_back(std::move(*entry));
    return entries;
}

void FTPClient::download(const std::string& file, const fs::path& to) {
    auto client = makeClient(urlFor(file, false));
    // Should the transfer throw, this object's destructor removes the partial file and the
    // destination stays untouched. Only a transfer that returned normally reaches commit().
    detail::AtomicFile output(to);
    if (!output.isOpen()) throw TransferError::fileWriteUnknown(output.error());
    client->fetchToFile(output.fd());
    if (!output.commit()) throw TransferError::fileWriteUnknown(output.error());
}

std::unique_ptr<FTPFile> FTPClient::openFile(const std::string& path) {
    auto client = makeClient(urlFor(path, false));
    CurlResponse response = client->probe();
    // Without a length from the server the file cannot be opened, since FTPFile is built with its
    // size.
    if (!response.contentLength) throw TransferError::fileReadUnknown();
    // The client that probed moves into the file, so later reads use the same URL and credentials.
    return std::make_unique<FTPFile>(std::move(client), *response.contentLength);
}

Bytes FTPClient::read(FTPFile& file, int64_t offset, int64_t size) {
    // No range can be empty: a read of nothing needs no request. Negative offsets and ends past the largest offset
    // are refused rather than wrapped.
    if (size <= 0) return {};
    if (offset < 0) throw TransferError(kCurlClientErrorDomain, -2, "invalid range");
    int64_t end;
    // The range includes its last byte, hence size - 1: offset 100 and size 50 ask for "100-149".
    // The subtraction cannot overflow, as size is at least 1 here.
    if (__builtin_add_overflow(offset, size - 1, &end)) throw TransferError(kCurlClientErrorDomain, -2, "invalid range");
    std::string range = std::to_string(offset) + "-" + std::to_string(end);
    // A server that ignores the range would send the whole file into memory: a read takes at most what it asked for.
    file.transfer().setBodyLimit(static_cast<size_t>(size));
    return file.transfer().fetch(std::nullopt, range).bodyData;
}

}  // namespace farshore::transfer
