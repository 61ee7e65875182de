// Feeds arbitrary bytes to the listing parser. The parser must never read outside the line, overflow or crash, and a
// name or identifier it reports must lie inside the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "server-framework/transfer/ftpparse.h"

using namespace farshore::transfer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    // An exact-size heap copy, so any read past the end is caught.
    std::vector<char> line(data, data + size);
    FTPParseResult r;
    const char* begin = line.data();
    int32_t length = static_cast<int32_t>(size);
    if (ftpparse(&r, begin, length) == 1) {
        if (r.nameLength < 0 || (r.nameLength > 0 && (r.name < begin || r.name + r.nameLength > begin + size)))
            std::abort();
        if (r.idKind && (r.idLength < 0 || r.id < begin || r.id + r.idLength > begin + size)) std::abort();
        if (r.mayBeDirectory > 1 || r.mayBeFile > 1 || r.sizeKind > 1 || r.timeKind > 3) std::abort();
    }
    return 0;
}
