#pragma once
// libavfilter, opened the first time a filter graph is built (deinterlacing, tone mapping, rendering filtered images)
// rather than when the player starts: the library and the thirty-odd libraries it brings (speech synthesis voices,
// Vulkan renderers, ...) cost start-up time that most films never need. Only for files that build filter graphs; the
// types are libavfilter's own.
#include <cstdint>  // (FFmpeg's headers want the integer constant macros defined first)
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

namespace platform {

struct FilterGraphCalls {
    decltype(&avfilter_graph_alloc) graphAlloc = nullptr;
    decltype(&avfilter_graph_free) graphFree = nullptr;
    decltype(&avfilter_graph_config) graphConfig = nullptr;
    decltype(&avfilter_graph_parse_ptr) graphParse = nullptr;
    decltype(&avfilter_graph_create_filter) createFilter = nullptr;
    decltype(&avfilter_get_by_name) filterNamed = nullptr;
    decltype(&avfilter_inout_alloc) inOutAlloc = nullptr;
    decltype(&avfilter_inout_free) inOutFree = nullptr;
    decltype(&av_buffersrc_add_frame) addFrame = nullptr;
    decltype(&av_buffersrc_add_frame_flags) addFrameWithFlags = nullptr;
    decltype(&av_buffersink_get_frame) getFrame = nullptr;
    std::string error;  // why no graph can be built; empty once every call was found
    bool usable() const { return error.empty(); }
};

// The calls, loaded at the first use (once for the process; a library that cannot be used is reported once on the
// error output).
const FilterGraphCalls& filterGraphCalls();

// Which library filterGraphCalls() loads: libavfilter's, unless the tests point it elsewhere through
// FilterGraphLibraryTestAccess (platform/coreimage/tests/support).
class FilterGraphLibrary {
    friend class FilterGraphLibraryTestAccess;
    // The library to open at the next use instead of libavfilter's (empty: back to it).
    static void use(const std::string& soname);
};

}  // namespace platform
