#include "server-framework/FarshoreInfo.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <random>

namespace farshore {
namespace {

bool canonicallyEqual(const std::string& a, const std::string& b) {
    if (a == b) return true;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return false;
    icu::UnicodeString ua = nfc->normalize(icu::UnicodeString::fromUTF8(a), status);
    icu::UnicodeString ub = nfc->normalize(icu::UnicodeString::fromUTF8(b), status);
    return U_SUCCESS(status) && ua == ub;
}

bool canonicallyEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || canonicallyEqual(*a, *b);
}

}  // namespace

const std::string& rawValue(FarshoreType type) {
    static const std::string texts[] = {"FTP", "SFTP", "SMB", "WebDAV"};
    return texts[static_cast<int>(type)];
}

std::optional<FarshoreType> farshoreTypeFromRawValue(const std::string& text) {
    for (FarshoreType type : allFarshoreTypes())
        if (rawValue(type) == text) return type;
    return std::nullopt;
}

const std::vector<FarshoreType>& allFarshoreTypes() {
    static const std::vector<FarshoreType> all = {FarshoreType::ftp, FarshoreType::sftp, FarshoreType::smb,
                                                  FarshoreType::webdav};
    return all;
}

std::string makeIdentifier() {
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    uint64_t high = engine(), low = engine();
    high = (high & 0xFFFFFFFFFFFF0FFFULL) | 0x0000000000004000ULL;  // version 4
    low = (low & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;    // variant 1
    char text[37];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                  static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFULL));
    return text;
}

FarshoreInfo::FarshoreInfo(FarshoreType t) : identifier(makeIdentifier()), type(t) {}

bool FarshoreInfo::operator==(const FarshoreInfo& o) const {
    return canonicallyEqual(identifier, o.identifier) && canonicallyEqual(title, o.title) && type == o.type &&
           canonicallyEqual(host, o.host) && canonicallyEqual(baseDir, o.baseDir) && port == o.port &&
           canonicallyEqual(username, o.username) && keyFile == o.keyFile;
}

bool FarshoreInfo::isValid() const {
    if (host.empty()) return false;
    if (type != FarshoreType::smb) return true;
    return baseDir && !baseDir->empty();
}

std::optional<std::string> FarshoreInfo::getPassword() const {
    return platform::Keychain(kKeychainService).password(identifier);
}

platform::KeychainStatus FarshoreInfo::setPassword(const std::optional<std::string>& password) const {
    platform::Keychain keychain(kKeychainService);
    return password ? keychain.setPassword(*password, identifier) : keychain.removePassword(identifier);
}

void FarshoreInfo::cleanup() const { platform::Keychain(kKeychainService).removePassword(identifier); }

void FarshoreInfo::encode(platform::KeyedEncodingContainer& c) const {
    c.encode("identifier", identifier);
    c.encodeIfPresent("title", title);
    c.encode("type", rawValue(type));
    c.encode("host", host);
    c.encodeIfPresent("baseDir", baseDir);
    c.encodeIfPresent("port", port);
    c.encode("username", username);
    if (keyFile) c.encode("keyFile", keyFile->absoluteString());
}

FarshoreInfo FarshoreInfo::decode(const platform::KeyedDecodingContainer& c) {
    auto corrupted = [&c](const std::string& key, const std::string& description) {
        platform::CodingPath path = c.codingPath();
        path.push_back(key);
        return platform::DecodingError(platform::DecodingError::Kind::dataCorrupted, path, description);
    };
    FarshoreInfo info;
    info.identifier = c.decode<std::string>("identifier");
    info.title = c.decodeIfPresent<std::string>("title");
    std::string type = c.decode<std::string>("type");
    auto parsed = farshoreTypeFromRawValue(type);
    if (!parsed) throw corrupted("type", "Cannot initialize FarshoreType from invalid String value " + type);
    info.type = *parsed;
    info.host = c.decode<std::string>("host");
    info.baseDir = c.decodeIfPresent<std::string>("baseDir");
    info.port = c.decodeIfPresent<int64_t>("port");
    info.username = c.decode<std::string>("username");
    if (auto text = c.decodeIfPresent<std::string>("keyFile")) {
        auto url = platform::URL::make(*text);
        if (!url) throw corrupted("keyFile", "Invalid URL string.");
        info.keyFile = *url;
    }
    return info;
}

}  // namespace farshore
