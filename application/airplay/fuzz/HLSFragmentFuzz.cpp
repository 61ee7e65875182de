// Fuzz target over what the muxer hands back and a requester names: the fragment patcher's scans of a segment's
// bytes (any box layout, any versions, truncated boxes) and the catalog's reading of requested file names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/hls/HLSMuxer.h"
#include "application/airplay/session/AirPlayError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const size_t original = bytes.size();
    tavren::HLSFragmentPatcher::patchSequenceNumber(bytes, 42);
    try {
        size_t patched = tavren::HLSFragmentPatcher::patchDecodeTimes(bytes, {int64_t(size) * 1000, -5, INT64_MAX});
        if (patched > 3) __builtin_trap();
    } catch (const tavren::AirPlayError&) {
        // a value a version-0 box cannot hold
    }
    if (bytes.size() != original) __builtin_trap();  // patches never grow or shrink a file
    std::string_view name(reinterpret_cast<const char*>(data), size < 64 ? size : 64);
    if (auto segment = tavren::HLSFileCatalog::parse(name)) {
        if (segment->index < 0 || segment->index > 999999) __builtin_trap();
        if (tavren::HLSFileCatalog::segmentName(segment->kind, segment->index) != name) __builtin_trap();
    }
    return 0;
}
