#pragma once
// Network addresses as the documents show and keep them: without a password typed into the address, and the
// names of the small files that stand for recent network documents in the "InetURLs" folder.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"

namespace tavren {

// The address with the password of its user part removed ("ftp://me:secret@host/a" → "ftp://me@host/a"); the same
// address when it holds none. Every shown or stored form of an address goes through this; opening uses the full one.
platform::URL urlWithoutPassword(const platform::URL& url);
std::string addressWithoutPassword(const std::string& address);

// The key of a media's saved state and the text shown for an address: a file's path; for any other address its
// text with the percent-encoding removed (the text itself when that fails).
std::string mediaKey(const platform::URL& url);

// The file standing for a network address in the folder: one safe path component (no "/", NUL or control
// characters; never "", "." or ".."; longer than 255 bytes: the digest of the name), checked to lie directly inside
// the folder. Nothing when no safe name can be made.
std::optional<std::filesystem::path> inetURLFilePath(const std::filesystem::path& folder, const platform::URL& url);
std::string inetURLFileName(const platform::URL& url);

// The history of opened network addresses ("InetHistories"): each address once, oldest first, without passwords.
// One lock serialises every read-append-write, so two openings at once both land.
std::vector<std::string> readInetHistories();
void saveInetHistories(const std::vector<std::string>& addresses);
void appendInetHistory(const platform::URL& url);

}  // namespace tavren
