// The name of an entry of an SMB or SFTP listing, as any bytes, on its way through the framework: it becomes a node of
// the remote tree, the node an internal URL, and the URL's path must lead back to the node's path exactly; the SMB
// path made from it must decode back to it. Hidden names (a leading ".") never become nodes.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/foundation/URL.h"
#include "server-framework/FarshorePathComponent.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/SMB2Client.h"
#include "server-framework/SMBConnection.h"

using namespace farshore;

namespace {
// Byte for byte: a name need not be UTF-8 (SFTP servers send the bytes the file system holds).
std::string decodeBytes(const std::string& text) {
    auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

NetworkFileManager& manager() {
    static NetworkFileManager* m = new NetworkFileManager();
    return *m;
}
const FarshoreClientPtr& client() {
    static FarshoreClientPtr c = [] {
        FarshoreInfo info(FarshoreType::smb);
        info.host = "127.0.0.1";
        info.baseDir = "media";
        return SMB2Client::make(info);
    }();
    return c;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string name(reinterpret_cast<const char*>(data), size);
    // What a listing can carry as one name: no separator, no NUL (both SMB and SFTP end names there).
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return 0;

    std::string encoded = smbEncodePath(name);
    if (decodeBytes(encoded) != name) std::abort();
    if (encoded.find_first_of("@;?# ") != std::string::npos) std::abort();

    auto root = FarshoreDirectory::make("/", nullptr);
    auto folder = FarshoreDirectory::make("Movies", root);
    auto file = FarshoreFile::make(name, folder, 1);
    auto dir = FarshoreDirectory::make(name, folder);
    for (const PathComponentPtr& node : {PathComponentPtr(file), PathComponentPtr(dir)}) {
        platform::URL url = manager().url(*node, *client());
        std::string back = NetworkFileManager::path(url);
        std::string expected = node->path();
        if (name == "." || name == "..") continue;  // dot segments are folded by any URL, as by any path
        if (back != expected) std::abort();
        auto host = NetworkFileManager::internalHost(url);
        if (!host || *host != client()->info().identifier) std::abort();
    }
    if (isHiddenName(name) != (name[0] == '.')) std::abort();
    root->releaseTree();
    return 0;
}
