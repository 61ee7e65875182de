#pragma once
// The lowest layer of the FTP transfer module: one libcurl easy handle per client record, one request at a time run to
// completion on the calling thread, the body collected in memory (or streamed into a file for downloads), failures
// reported as errors of the domain "CurlTransferKit.CurlClientError". It also decodes response bytes into text and
// turns one listing line into a directory entry.
//
// Credentials never travel inside a URL: they are handed to libcurl through its user-name and password options.
// Every request has a connect time-out and a stall time-out (NetworkTimeouts), so a dead server ends in an error.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace farshore::transfer {

inline constexpr const char* kCurlClientErrorDomain = "CurlTransferKit.CurlClientError";

struct PTXKError {
    std::string domain;
    long code = 0;
    std::string localizedDescription;
};

struct PTXKCurlClient;

// A record for the URL text (may be empty: no URL until a request gives one); null when the URL cannot be stored.
PTXKCurlClient* PTXKCurlClientCreate(const std::string& urlText);
void PTXKCurlClientDestroy(PTXKCurlClient* client);
// A new easy handle (its connections closed) and extended passive mode allowed again; the URL stays.
void PTXKCurlClientReset(PTXKCurlClient* client);
// The user name and password sent with every later request; none sends none.
void PTXKCurlClientSetCredentials(PTXKCurlClient* client, const std::optional<std::string>& username,
                                  const std::optional<std::string>& password);
bool PTXKCurlClientIsEPSVEnabled(const PTXKCurlClient* client);
// The most of a body later requests take into memory (0: no limit); a longer body fails with -4 and the text of
// ListingLimits::tooLarge().
void PTXKCurlClientSetBodyLimit(PTXKCurlClient* client, size_t bytes);

// A request for the URL (none: the stored one) with an optional byte range ("first-last").
bool PTXKCurlClientFetch(PTXKCurlClient* client, const std::optional<std::string>& urlText,
                         const std::optional<std::string>& range, std::optional<std::vector<uint8_t>>* body,
                         std::optional<std::string>* bodyText, std::optional<int64_t>* contentLength, PTXKError* error);
// A request without a body: the useful answer is the content length.
bool PTXKCurlClientProbe(PTXKCurlClient* client, const std::optional<std::string>& urlText,
                         std::optional<std::vector<uint8_t>>* body, std::optional<std::string>* bodyText,
                         std::optional<int64_t>* contentLength, PTXKError* error);
// A whole-body request written into an open file descriptor as it arrives.
bool PTXKCurlClientFetchToFile(PTXKCurlClient* client, const std::optional<std::string>& urlText, int fd,
                               PTXKError* error);

// Text from bytes: UTF-8, else ISO Latin 1 (which takes any byte). Empty bytes give the empty text.
std::string PTXKStringFromData(const std::vector<uint8_t>& bytes);
// The same; none for a null pointer or a zero length.
std::optional<std::string> PTXKStringFromBytes(const char* bytes, size_t length);

// One listing line to an entry: its name, whether it may be a directory, its size (0 when unknown). The name is
// decoded as text (UTF-8, else Latin 1), or with `keepBytes` kept as the line's own bytes (the server's spelling of
// the file, which is what a command must name).
bool PTXKParseFTPDirectoryEntry(const std::string& line, std::string* name, bool* isDirectory, int64_t* size,
                                bool keepBytes = false);

}  // namespace farshore::transfer
