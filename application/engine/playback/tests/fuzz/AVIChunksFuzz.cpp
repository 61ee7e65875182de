// AVI files from outside through the indexer's chunk walker: every chunk it hands out lies wholly inside the file,
// chunks come in file order, and the walk ends within one step per byte of the file.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "application/engine/playback/AVIChunkWalker.h"

using namespace tavren;

namespace {
void aviFuzzRequire(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const AVIChunkWalker::Reader read = [data, size](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
        if (offset >= size) return 0;
        const size_t n = std::min<uint64_t>(length, size - offset);
        std::memcpy(buffer, data + offset, n);
        return n;
    };
    AVIChunkWalker walker;
    if (!walker.readHeader(read, size)) return 0;
    aviFuzzRequire(walker.streams().size() <= 100);
    uint64_t last = 0;
    size_t steps = 0;
    AVIDataChunk chunk;
    while (walker.next(read, size, chunk) == AVIChunkWalker::Result::chunk) {
        aviFuzzRequire(++steps <= size);
        aviFuzzRequire(chunk.position >= last);
        aviFuzzRequire(chunk.position + 8 + chunk.size <= size);
        aviFuzzRequire(size_t(chunk.stream) < walker.streams().size());
        last = chunk.position + 8;
        const auto& stream = walker.streams()[size_t(chunk.stream)];
        if (stream.kind == AVIStreamHeader::Kind::video)
            (void)aviVideoPacketIsKey(stream, data + chunk.position + 8, chunk.size);
    }
    return 0;
}
