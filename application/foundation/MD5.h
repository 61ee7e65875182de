#pragma once
// The MD5 digest of a text's UTF-8 bytes as 32 upper-case hexadecimal digits: the file names of per-media states.
#include <string>
#include <string_view>

namespace tavren {

std::string md5Hex(std::string_view text);

}  // namespace tavren
