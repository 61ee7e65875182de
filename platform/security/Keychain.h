#pragma once
// The keychain: generic passwords stored under a service name and an account, kept by the desktop's Secret Service
// (gnome-keyring, KWallet's Secret Service bridge, KeePassXC...). Items are matched by their service and account
// attributes only, whoever wrote them, so every part of the program that uses the same service and account reads the
// same item.
//
// There is deliberately no fallback: when no Secret Service answers, nothing is stored anywhere, reads find nothing and
// writes report `unavailable`, so the caller can ask the user for the password instead.
//
// Every call is synchronous (a D-Bus round trip) and may be made from any thread.
#include <optional>
#include <string>

namespace platform {

enum class KeychainStatus {
    success,      // the item was read, written or removed (removing an item that does not exist is a success too)
    notFound,     // a read found no item for the account
    unavailable,  // no Secret Service answers (no session bus, or no service on it)
    failed,       // the service answered with an error (a locked collection, a refused prompt...)
};

const char* toString(KeychainStatus status);

class Keychain {
public:
    explicit Keychain(std::string service);

    const std::string& service() const { return service_; }

    // The text stored for the account; none when there is no item or it cannot be read (see `status`).
    std::optional<std::string> password(const std::string& account, KeychainStatus* status = nullptr) const;
    // Creates the item of the account or replaces its text.
    KeychainStatus setPassword(const std::string& password, const std::string& account) const;
    // Removes the item of the account.
    KeychainStatus removePassword(const std::string& account) const;

    // Whether a Secret Service answers on the session bus now.
    static bool isAvailable();

private:
    std::string service_;
};

}  // namespace platform
