#include "application/foundation/MD5.h"

#include "platform/crypto/Digest.h"

namespace tavren {

std::string md5Hex(std::string_view text) { return platform::hexString(platform::MD5::hash(text), true); }

}  // namespace tavren
