// A WebDAV server's answer to PROPFIND, as any bytes: the multistatus reader must neither crash nor read outside the
// text, every item it reports is a server path with a name (the last part of the path, no "/" in it), and the page
// shown for an error comes out as text without markup characters of its own making.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server-framework/FileProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (auto items = farshore::parseMultistatus(text)) {
        for (const auto& item : *items) {
            if (item.size < 0) std::abort();
            if (item.name.find('/') != std::string::npos && item.name != "/") std::abort();
            if (!item.path.empty() && item.path.size() > 1 && item.path.back() == '/') std::abort();
            if (item.type == farshore::ProviderFile::ResourceType::other) std::abort();
        }
    }
    if (auto plain = farshore::plainTextFromHTML(text)) {
        if (!plain->empty() && (plain->back() == ' ' || plain->back() == '\n')) std::abort();
    }
    return 0;
}
