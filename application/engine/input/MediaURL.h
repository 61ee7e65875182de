#pragma once
// Media locations as URL text: the scheme, file paths of file URLs, percent decoding. A location without a scheme is a
// file-system path.
#include <optional>
#include <string>

namespace tavren {

// The lower-cased scheme ("file", "https", "tavren-internal"), or "" when the text has none.
std::string urlScheme(const std::string& url);
bool isFileURL(const std::string& url);
// The file-system path of a file URL (percent escapes removed) or of a plain path; none for other schemes.
std::optional<std::string> urlFilePath(const std::string& url);
// The text with every %XX escape decoded; none when an escape is malformed or decodes to a NUL byte.
std::optional<std::string> removingPercentEncoding(const std::string& text);
// A file URL for an absolute path, escaping what must be escaped.
std::string fileURL(const std::string& absolutePath);

}  // namespace tavren
