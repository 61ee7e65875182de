#include "platform/coreimage/FilterGraphLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <type_traits>

namespace platform {

namespace {

constexpr const char* kFilterGraphLibrary = "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);

FilterGraphCalls loadFilterGraphCalls(const std::string& soname) {
    FilterGraphCalls c;
    ::dlerror();
    // Kept for the process: graphs and their threads run in it.
    void* library = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* e = ::dlerror();
        c.error = "The video filter library (" + soname + ") cannot be loaded: " + (e ? e : "unknown error");
        return c;
    }
    bool missing = false;
    auto find = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
        if (!slot) missing = true;
    };
    find(c.graphAlloc, "avfilter_graph_alloc");
    find(c.graphFree, "avfilter_graph_free");
    find(c.graphConfig, "avfilter_graph_config");
    find(c.graphParse, "avfilter_graph_parse_ptr");
    find(c.createFilter, "avfilter_graph_create_filter");
    find(c.filterNamed, "avfilter_get_by_name");
    find(c.inOutAlloc, "avfilter_inout_alloc");
    find(c.inOutFree, "avfilter_inout_free");
    find(c.addFrame, "av_buffersrc_add_frame");
    find(c.addFrameWithFlags, "av_buffersrc_add_frame_flags");
    find(c.getFrame, "av_buffersink_get_frame");
    if (missing) c.error = "The video filter library (" + soname + ") lacks a function filter graphs need";
    return c;
}

struct FilterGraphLibraryState {
    std::mutex mutex;
    std::string soname = kFilterGraphLibrary;
    const FilterGraphCalls* calls = nullptr;  // never freed: graphs keep using the calls they were built with
};

FilterGraphLibraryState& filterGraphLibraryState() {
    static auto* state = new FilterGraphLibraryState;  // never destroyed, like the library
    return *state;
}

}  // namespace

const FilterGraphCalls& filterGraphCalls() {
    auto& state = filterGraphLibraryState();
    std::lock_guard lock(state.mutex);
    if (!state.calls) {
        state.calls = new FilterGraphCalls(loadFilterGraphCalls(state.soname));
        if (!state.calls->usable()) std::fprintf(stderr, "video filters: %s\n", state.calls->error.c_str());
    }
    return *state.calls;
}

void setFilterGraphLibraryNameForTesting(const std::string& soname) {
    auto& state = filterGraphLibraryState();
    std::lock_guard lock(state.mutex);
    state.soname = soname.empty() ? kFilterGraphLibrary : soname;
    state.calls = nullptr;
}

}  // namespace platform
