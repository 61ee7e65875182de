#pragma once
// The server model: the four kinds of server, one saved server, and the keychain password that belongs to it.
//
// A FarshoreInfo holds no password: the password lives in the keychain (service "com.tavren.Tavren", account = the
// record's identifier), which the application's server editor reads and writes with the same service and accounts.
// Without a Secret Service no password is stored anywhere; setPassword() then says so.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/KeyedCoding.h"
#include "platform/foundation/URL.h"
#include "platform/security/Keychain.h"

namespace farshore {

enum class FarshoreType { ftp, sftp, smb, webdav };

// "FTP", "SFTP", "SMB", "WebDAV".
const std::string& rawValue(FarshoreType type);
// The case of a raw text, compared whole and with case distinct; none for any other text.
std::optional<FarshoreType> farshoreTypeFromRawValue(const std::string& text);
// The four cases in declaration order.
const std::vector<FarshoreType>& allFarshoreTypes();

inline constexpr const char* kKeychainService = "com.tavren.Tavren";

struct FarshoreInfo {
    std::string identifier;           // 36-character upper-case UUID text: keychain account, internal-URL host
    std::optional<std::string> title;
    FarshoreType type = FarshoreType::ftp;
    std::string host;
    std::optional<std::string> baseDir;  // for SMB servers, the share
    std::optional<int64_t> port;
    std::string username;
    std::optional<platform::URL> keyFile;  // a key file chosen in the server editor (stored, read by no client)

    // A new record with a fresh identifier.
    explicit FarshoreInfo(FarshoreType type);
    FarshoreInfo() : FarshoreInfo(FarshoreType::ftp) {}

    // Every field equal; texts compare by canonical equivalence.
    bool operator==(const FarshoreInfo& other) const;

    // A host of at least one character and, for SMB, a share.
    bool isValid() const;

    std::optional<std::string> getPassword() const;
    // Stores the password (an empty text counts), or removes it for none. The result tells whether it was stored;
    // callers that ignore it lose nothing but the knowledge.
    platform::KeychainStatus setPassword(const std::optional<std::string>& password) const;
    // Removes the password; removing one that does not exist is no failure.
    void cleanup() const;

    // The coded form: the keys "identifier", "title", "type" (the raw text), "host", "baseDir", "port", "username"
    // and "keyFile" (the URL's text); optional fields that hold none are left out. Reading fails on a missing required
    // key, a value of the wrong kind or an unknown type, with the coding error of the first key that fails.
    void encode(platform::KeyedEncodingContainer& container) const;
    static FarshoreInfo decode(const platform::KeyedDecodingContainer& container);
};

// A new random UUID as 36 upper-case characters.
std::string makeIdentifier();

}  // namespace farshore
