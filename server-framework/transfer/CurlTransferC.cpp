/*
 * Runs libcurl transfers on a client record that keeps one easy handle, and turns response bytes
 * into text and listing lines into entries. Fetch, probe and fetch-to-file all go through
 * PTXKCurlClientPerform, which sets the handle's options again for each request, runs it, may
 * repeat an FTP request once without extended passive mode, and hands out results only on success.
 * The URL, credentials, body limit and passive-mode choice live in the record and carry over to
 * later requests. PTXKCurlClientCreate also sets up libcurl itself, so it comes before any
 * transfer.
 */
#include "server-framework/transfer/CurlTransferC.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#include "server-framework/transfer/AtomicFile.h"
#include "server-framework/transfer/ListingLimits.h"
#include "server-framework/transfer/NetworkTimeouts.h"
#include "server-framework/transfer/ftpparse.h"

namespace farshore::transfer {

struct PTXKCurlClient {
    CURL* easyHandle = nullptr;
    std::optional<std::string> urlText;
    // Turned off by an FTP request whose failure passive mode could explain, and left off until
    // PTXKCurlClientReset, so later requests do not repeat the failing attempt.
    bool epsvEnabled = true;
    std::optional<std::string> username;
    std::optional<std::string> password;
    size_t bodyLimit = 0;  // the most of a body taken into memory; 0: no limit
    // Owned by the record for as long as the handle lives, so the handle never points at freed memory.
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

namespace {

// Makes the global set-up run once per process, even when several threads create their first
// clients together; the others wait until it is done.
std::once_flag curlOnce;

void PTXKInitializeCurl() {
    std::call_once(curlOnce, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void PTXKAssignError(PTXKError* error, long code, std::string message) {
    if (!error) return;
    error->domain = kCurlClientErrorDomain;
    error->code = code;
    error->localizedDescription = std::move(message);
}

// An empty text is refused and leaves the stored URL alone; an accepted one replaces it for later
// requests too, not just the current one.
bool PTXKCurlClientSetURLString(PTXKCurlClient* client, const std::string& urlText) {
    if (urlText.empty()) return false;
    client->urlText = urlText;
    return true;
}

bool PTXKURLStringIsFTP(const std::optional<std::string>& text) {
    if (!text) return false;
    return strncasecmp(text->c_str(), "ftp://", 6) == 0 || strncasecmp(text->c_str(), "ftps://", 7) == 0;
}

// The lead byte gives the number of continuation bytes, and each of those adds six bits to the
// code point. For E2 82 AC, extra is 2 and cp goes from 0x2 to 0x82 to 0x20AC.
bool isValidUTF8(const unsigned char* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            // A sequence cut off by the end of the data is invalid too; the bounds test comes
            // first so that nothing past n is read.
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Refuses code points written longer than needed, those above 0x10FFFF and the surrogates.
        // C0 AF, for instance, gives cp 0x2F, which fits in one byte, so it is rejected.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::string decodeBytes(const unsigned char* s, size_t n) {
    if (isValidUTF8(s, n)) return std::string(reinterpret_cast<const char*>(s), n);
    // ISO Latin 1: every byte is the code point of the same value.
    std::string out;
    // Each byte becomes at most two, so the text never has to grow its buffer.
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // The top two bits go into the lead byte and the low six into the continuation byte:
            // E9 becomes C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

struct PTXKBody {
    std::vector<uint8_t> bytes;
    size_t limit = 0;  // 0: no limit
    // Tells a stop at the limit from other write failures, which libcurl reports with the same
    // result code.
    bool overflow = false;
};

size_t PTXKWrite(char* data, size_t size, size_t count, void* target) {
    auto* body = static_cast<PTXKBody*>(target);
    size_t n = size * count;
    // Past the limit the transfer is cut off (a short count makes libcurl end it with a write error).
    if (body->limit && body->bytes.size() + n > body->limit) {
        body->overflow = true;
        return 0;
    }
    body->bytes.insert(body->bytes.end(), reinterpret_cast<uint8_t*>(data), reinterpret_cast<uint8_t*>(data) + n);
    return n;
}

size_t PTXKWriteToFile(char* data, size_t size, size_t count, void* target) {
    // A short count makes libcurl end the transfer with a write error.
    return detail::writeAll(*static_cast<int*>(target), data, size * count) ? size * count : 0;
}

enum class Mode { fetch, probe, toFile };

// Outputs are cleared first and filled only at the end, so a failed request leaves them without a
// value. Negative error codes are set here before or instead of a libcurl result; positive ones
// are CURLcode values.
bool PTXKCurlClientPerform(PTXKCurlClient* client, const std::optional<std::string>& urlText,
                           const std::optional<std::string>& range, Mode mode, int fd,
                           std::optional<std::vector<uint8_t>>* bodyOut, std::optional<std::string>* textOut,
                           std::optional<int64_t>* lengthOut, PTXKError* error) {
    if (bodyOut) bodyOut->reset();
    if (textOut) textOut->reset();
    if (lengthOut) lengthOut->reset();
    if (!client) {
        PTXKAssignError(error, -1, "invalid client");
        return false;
    }
    if (urlText && !PTXKCurlClientSetURLString(client, *urlText)) {
        PTXKAssignError(error, -2, "invalid address");
        return false;
    }
    if (!client->urlText) {
        PTXKAssignError(error, -2, "invalid address");
        return false;
    }
    // The handle is missing when curl_easy_init failed in PTXKCurlClientCreate or
    // PTXKCurlClientReset; each request tries again.
    if (!client->easyHandle) client->easyHandle = curl_easy_init();
    if (!client->easyHandle) {
        PTXKAssignError(error, -3, "failed to initialize curl");
        return false;
    }

    CURL* h = client->easyHandle;
    PTXKBody body;
    body.limit = client->bodyLimit;
    int fileFd = fd;
    // Cleared so that any text found after the transfer belongs to this request and not to an
    // earlier one.
    std::memset(client->errorBuffer, 0, sizeof client->errorBuffer);
    curl_easy_setopt(h, CURLOPT_URL, client->urlText->c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, client->errorBuffer);
    if (mode == Mode::toFile) {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, PTXKWriteToFile);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &fileFd);
    } else {
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, PTXKWrite);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
    }
    // Keeps libcurl from using signals for its time-outs, which would affect the whole process
    // when transfers run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // The handle keeps its options between requests, so each one is set both ways: a fetch after a
    // probe must ask for the body again, and a null range or credential drops the earlier value.
    curl_easy_setopt(h, CURLOPT_NOBODY, mode == Mode::probe ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    if (mode != Mode::probe) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_RANGE, (range && !range->empty()) ? range->c_str() : nullptr);
    bool isFTP = PTXKURLStringIsFTP(client->urlText);
    if (isFTP) curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, client->epsvEnabled ? 1L : 0L);
    // Credentials go through libcurl's options, never through the URL.
    curl_easy_setopt(h, CURLOPT_USERNAME, client->username ? client->username->c_str() : nullptr);
    curl_easy_setopt(h, CURLOPT_PASSWORD, client->password ? client->password->c_str() : nullptr);
    // A dead or frozen server ends the request with a time-out instead of a hang.
    long connectMs = std::lround(NetworkTimeouts::connect() * 1000);
    // Rounded to whole seconds but at least 1: 0.3 would round to 0, and a low-speed time of 0
    // switches the stall check off.
    long ioSeconds = std::max(1L, std::lround(NetworkTimeouts::io()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, ioSeconds);
    // Together with the next option, ends a transfer that stays below one byte per second for
    // ioSeconds.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, ioSeconds);

    CURLcode result = curl_easy_perform(h);
    // These results can come from a broken passive mode but also from a dead server; in the second
    // case the repeat fails as well and its result is the one reported.
    bool passiveTrouble = result == CURLE_COULDNT_CONNECT || result == CURLE_FTP_WEIRD_PASV_REPLY ||
                          result == CURLE_FTP_CANT_GET_HOST || result == CURLE_OPERATION_TIMEDOUT;
    if (passiveTrouble && client->epsvEnabled && isFTP) {
        // Some servers (or what stands between) break extended passive mode: plain passive from now on.
        client->epsvEnabled = false;
        // Drops what the first attempt collected, or the second body would be appended to it.
        body.bytes.clear();
        body.overflow = false;
        std::memset(client->errorBuffer, 0, sizeof client->errorBuffer);
        // A file needs both steps: after 500 written bytes, truncating alone would leave the
        // offset at 500 and the new data would start behind a gap of zeros. If either step fails,
        // there is no repeat and the first error stands.
        bool restartable = mode != Mode::toFile || (::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0);
        if (restartable) {
            curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 0L);
            result = curl_easy_perform(h);
        }
    }

    // Checked before the general error path, which would report only libcurl's write error.
    if (result != CURLE_OK && body.overflow) {
        curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        PTXKAssignError(error, -4, ListingLimits::tooLarge());
        return false;
    }
    std::string message;
    if (result != CURLE_OK) {
        // The buffer holds the more specific text; libcurl's fixed wording for the code is used
        // when it stayed empty.
        message = client->errorBuffer[0] ? std::string(client->errorBuffer) : std::string(curl_easy_strerror(result));
        if (!isValidUTF8(reinterpret_cast<const unsigned char*>(message.data()), message.size())) message = "curl error";
        // The transfer library's words for a refused login are a code alone ("Access denied: 530").
        if (result == CURLE_LOGIN_DENIED) message = "The server refused the user name or password (" + message + ").";
    }
    std::optional<int64_t> length;
    if (result == CURLE_OK) {
        // libcurl gives -1 for an unknown size, which leaves length empty and so distinct from a
        // known size of 0.
        curl_off_t value = -1;
        if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &value) == CURLE_OK && value >= 0)
            length = static_cast<int64_t>(value);
    }
    // Nothing of this call may stay referenced by the handle once it returns.
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

    if (result != CURLE_OK) {
        PTXKAssignError(error, static_cast<long>(result), message);
        return false;
    }
    if (lengthOut) *lengthOut = length;
    // The text has to be made before the next step moves the bytes away.
    if (textOut) *textOut = PTXKStringFromData(body.bytes);
    if (bodyOut) *bodyOut = std::move(body.bytes);
    return true;
}

}  // namespace

// An empty URL is accepted, and a failed curl_easy_init is not reported here because the first
// request tries it again.
PTXKCurlClient* PTXKCurlClientCreate(const std::string& urlText) {
    PTXKInitializeCurl();
    auto* client = new (std::nothrow) PTXKCurlClient();
    if (!client) return nullptr;
    client->easyHandle = curl_easy_init();
    client->epsvEnabled = true;
    if (!urlText.empty() && !PTXKCurlClientSetURLString(client, urlText)) {
        PTXKCurlClientDestroy(client);
        return nullptr;
    }
    return client;
}

void PTXKCurlClientDestroy(PTXKCurlClient* client) {
    if (!client) return;
    if (client->easyHandle) curl_easy_cleanup(client->easyHandle);
    delete client;
}

// Credentials and the body limit stay in the record as well, and the next request applies them to
// the new handle.
void PTXKCurlClientReset(PTXKCurlClient* client) {
    if (!client) return;
    if (client->easyHandle) curl_easy_cleanup(client->easyHandle);
    client->easyHandle = curl_easy_init();
    client->epsvEnabled = true;
}

void PTXKCurlClientSetCredentials(PTXKCurlClient* client, const std::optional<std::string>& username,
                                  const std::optional<std::string>& password) {
    if (!client) return;
    client->username = username;
    client->password = password;
}

void PTXKCurlClientSetBodyLimit(PTXKCurlClient* client, size_t bytes) {
    if (client) client->bodyLimit = bytes;
}

bool PTXKCurlClientIsEPSVEnabled(const PTXKCurlClient* client) { return client && client->epsvEnabled; }

bool PTXKCurlClientFetch(PTXKCurlClient* client, const std::optional<std::string>& urlText,
                         const std::optional<std::string>& range, std::optional<std::vector<uint8_t>>* body,
                         std::optional<std::string>* bodyText, std::optional<int64_t>* contentLength, PTXKError* error) {
    return PTXKCurlClientPerform(client, urlText, range, Mode::fetch, -1, body, bodyText, contentLength, error);
}

bool PTXKCurlClientProbe(PTXKCurlClient* client, const std::optional<std::string>& urlText,
                         std::optional<std::vector<uint8_t>>* body, std::optional<std::string>* bodyText,
                         std::optional<int64_t>* contentLength, PTXKError* error) {
    return PTXKCurlClientPerform(client, urlText, std::nullopt, Mode::probe, -1, body, bodyText, contentLength, error);
}

// The descriptor stays open and belongs to the caller. A repeated attempt empties the file and
// starts at offset 0, so it must not hold earlier content worth keeping.
bool PTXKCurlClientFetchToFile(PTXKCurlClient* client, const std::optional<std::string>& urlText, int fd,
                               PTXKError* error) {
    return PTXKCurlClientPerform(client, urlText, std::nullopt, Mode::toFile, fd, nullptr, nullptr, nullptr, error);
}

std::string PTXKStringFromData(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return {};
    return decodeBytes(bytes.data(), bytes.size());
}

std::optional<std::string> PTXKStringFromBytes(const char* bytes, size_t length) {
    if (!bytes || length == 0) return std::nullopt;
    return decodeBytes(reinterpret_cast<const unsigned char*>(bytes), length);
}

// The outputs are reset first and filled only once the line is accepted, so a refused line leaves
// an empty name, false and 0. Each output pointer may be null.
bool PTXKParseFTPDirectoryEntry(const std::string& line, std::string* name, bool* isDirectory, int64_t* size,
                                bool keepBytes) {
    if (name) name->clear();
    if (isDirectory) *isDirectory = false;
    if (size) *size = 0;
    // ftpparse takes the length as a 32-bit signed number, so a longer line is refused before the
    // cast.
    if (line.size() > static_cast<size_t>(INT32_MAX)) return false;
    std::string copy = line;  // ftpparse reads at most `length` bytes; the copy keeps a terminator after them
    FTPParseResult result;
    if (ftpparse(&result, copy.c_str(), static_cast<int32_t>(copy.size())) != 1 || !result.name) return false;
    // A negative length becomes 0 and is refused below; cast directly, it would turn into a huge
    // size.
    const size_t nameLength = static_cast<size_t>(std::max(result.nameLength, 0));
    if (nameLength == 0) return false;
    if (name) {
        if (keepBytes) {
            name->assign(result.name, nameLength);
        } else {
            auto decoded = PTXKStringFromBytes(result.name, nameLength);
            if (!decoded || decoded->empty()) return false;
            *name = *decoded;
        }
    }
    if (isDirectory) *isDirectory = result.mayBeDirectory != 0;
    if (size) *size = result.size;
    return true;
}

}  // namespace farshore::transfer
