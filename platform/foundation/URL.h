#pragma once
// URLs (RFC 3986): file URLs and network URLs with scheme, user, password, host, port, path, query and fragment,
// percent coding, path-component arithmetic and resolution against a base URL.
//
// - URL::make(text) accepts only valid URL text (no spaces, no bytes outside ASCII, no unbalanced '%'); invalid text
//   gives nothing. makeEncodingInvalidCharacters() percent-encodes such characters first (for text a person typed).
// - Accessors that name parts of the URL give them percent-decoded (host, user, password, path, last component,
//   extension); percentEncoded...() give them as written. query() and fragment() are as written.
// - A URL made relative to a base keeps both; its parts are those of the resolved (absolute) URL.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class URL {
public:
    URL();  // the empty URL: isEmpty() is true, absoluteString() is ""

    static std::optional<URL> make(std::string_view text);
    static std::optional<URL> make(std::string_view text, const URL& base);
    static std::optional<URL> makeEncodingInvalidCharacters(std::string_view text);
    // A file URL of a path (made absolute against the current folder when relative). Characters a path cannot hold
    // in a URL are percent-encoded. With isDirectory the URL ends in "/"; without a value the disk decides.
    static URL fileURL(const std::filesystem::path& path, std::optional<bool> isDirectory = std::nullopt);

    bool isEmpty() const;
    const std::string& absoluteString() const;
    // The text the URL was made from (relative to its base, if it has one).
    const std::string& relativeString() const;
    const URL* baseURL() const;
    URL absoluteURL() const;

    // Lower-case scheme ("" when there is none).
    std::string scheme() const;
    std::optional<std::string> host() const;
    std::optional<int> port() const;
    std::optional<std::string> user() const;
    std::optional<std::string> password() const;
    // Percent-decoded path; a trailing "/" is dropped (except for the root "/").
    std::string path() const;
    std::string percentEncodedPath() const;
    std::optional<std::string> percentEncodedHost() const;
    std::optional<std::string> percentEncodedUser() const;
    std::optional<std::string> percentEncodedPassword() const;
    std::optional<std::string> query() const;
    std::optional<std::string> fragment() const;
    // The authority as written: "user:password@host:port" (nothing for URLs without one, such as "mailto:x").
    std::optional<std::string> authority() const;

    bool isFileURL() const;
    bool hasDirectoryPath() const;
    // The file-system path of a file URL (its decoded path); empty for other URLs.
    std::filesystem::path filePath() const;

    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;

    // The component may hold several "/"-separated parts; each part is percent-encoded as a path segment.
    URL appendingPathComponent(std::string_view component, std::optional<bool> isDirectory = std::nullopt) const;
    URL appendingPathExtension(std::string_view extension) const;
    URL deletingLastPathComponent() const;
    URL deletingPathExtension() const;
    // Removes "." and ".." segments from the path.
    URL standardized() const;

    // Replaces the query ("?..." text without the "?"), nullopt removes it.
    URL settingQuery(std::optional<std::string_view> query) const;

    // For display: the path of a file URL, else the percent-decoded absolute string.
    std::string displayString() const;

    friend bool operator==(const URL& a, const URL& b) { return a.absoluteString() == b.absoluteString(); }
    friend auto operator<=>(const URL& a, const URL& b) { return a.absoluteString() <=> b.absoluteString(); }

    // Percent coding. `allowed` lists the characters left as they are besides letters and digits.
    static std::string percentEncode(std::string_view text, std::string_view allowed);
    // Decodes %XX sequences; nothing when a sequence is malformed or the result is not valid UTF-8.
    static std::optional<std::string> percentDecode(std::string_view text);
    // Character sets of the platform's URL-allowed sets (beside letters and digits).
    static constexpr std::string_view kPathAllowed = "-._~!$&'()*+,;=:@/";
    static constexpr std::string_view kPathSegmentAllowed = "-._~!$&'()*+,;=:@";
    static constexpr std::string_view kQueryAllowed = "-._~!$&'()*+,;=:@/?";
    static constexpr std::string_view kFragmentAllowed = "-._~!$&'()*+,;=:@/?";
    static constexpr std::string_view kHostAllowed = "-._~!$&'()*+,;=:[]";
    static constexpr std::string_view kUserAllowed = "-._~!$&'()*+,;=";
    static constexpr std::string_view kPasswordAllowed = "-._~!$&'()*+,;=";

    struct Parts;  // internal

private:
    explicit URL(std::shared_ptr<const Parts> parts);
    std::shared_ptr<const Parts> parts_;
};

}  // namespace platform

template <>
struct std::hash<platform::URL> {
    size_t operator()(const platform::URL& url) const noexcept { return std::hash<std::string>()(url.absoluteString()); }
};
