#include "platform/security/Keychain.h"

#include <libsecret/secret.h>

namespace platform {
namespace {

// Items carry two attributes, the service and the account. The schema name is not matched, so an item is found by
// its attributes alone whichever program wrote it.
const SecretSchema* passwordSchema() {
    static const SecretSchema schema = {
        "com.tavren.Keychain.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// An error of the transport (no bus, no service owning the name) means there is no Secret Service; anything the
// service itself answers is a failure of the operation.
KeychainStatus classify(GError* error) {
    if (!error) return KeychainStatus::success;
    KeychainStatus status = (error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR) ? KeychainStatus::unavailable
                                                                                            : KeychainStatus::failed;
    g_error_free(error);
    return status;
}

}  // namespace

const char* toString(KeychainStatus status) {
    switch (status) {
        case KeychainStatus::success: return "success";
        case KeychainStatus::notFound: return "not found";
        case KeychainStatus::unavailable: return "no Secret Service is available";
        case KeychainStatus::failed: return "the Secret Service refused the operation";
    }
    return "unknown";
}

Keychain::Keychain(std::string service) : service_(std::move(service)) {}

std::optional<std::string> Keychain::password(const std::string& account, KeychainStatus* status) const {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(passwordSchema(), nullptr, &error, "service", service_.c_str(),
                                                "account", account.c_str(), nullptr);
    if (error) {
        if (status) *status = classify(error);
        else g_error_free(error);
        return std::nullopt;
    }
    if (!secret) {
        if (status) *status = KeychainStatus::notFound;
        return std::nullopt;
    }
    std::string text(secret);
    secret_password_free(secret);  // wipes the copy libsecret made
    if (status) *status = KeychainStatus::success;
    return text;
}

KeychainStatus Keychain::setPassword(const std::string& password, const std::string& account) const {
    GError* error = nullptr;
    std::string label = service_ + " (" + account + ")";
    secret_password_store_sync(passwordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
                               &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
    return classify(error);
}

KeychainStatus Keychain::removePassword(const std::string& account) const {
    GError* error = nullptr;
    // Clears every matching item; finding none is not an error.
    secret_password_clear_sync(passwordSchema(), nullptr, &error, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    return classify(error);
}

bool Keychain::isAvailable() {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(passwordSchema(), nullptr, &error, "service", "", "account", "",
                                                nullptr);
    if (secret) secret_password_free(secret);
    return classify(error) == KeychainStatus::success;
}

}  // namespace platform
