#include "platform/coreimage/FilterGraphLibrary.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/foundation/LoadedLibrary.h"

namespace platform {

namespace {

constexpr const char* kFilterGraphLibrary = "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);

FilterGraphCalls loadFilterGraphCalls(const std::string& soname) {
    FilterGraphCalls c;
    // Kept for the process: graphs and their threads run in it.
    platform::LoadedLibrary library(soname);
    if (!library.isOpen()) {
        c.error = "The video filter library (" + soname + ") cannot be loaded: " + library.openError();
        return c;
    }
    library.find(c.graphAlloc, "avfilter_graph_alloc");
    library.find(c.graphFree, "avfilter_graph_free");
    library.find(c.graphConfig, "avfilter_graph_config");
    library.find(c.graphParse, "avfilter_graph_parse_ptr");
    library.find(c.createFilter, "avfilter_graph_create_filter");
    library.find(c.filterNamed, "avfilter_get_by_name");
    library.find(c.inOutAlloc, "avfilter_inout_alloc");
    library.find(c.inOutFree, "avfilter_inout_free");
    library.find(c.addFrame, "av_buffersrc_add_frame");
    library.find(c.addFrameWithFlags, "av_buffersrc_add_frame_flags");
    library.find(c.getFrame, "av_buffersink_get_frame");
    if (library.lacksAFunction()) c.error = "The video filter library (" + soname + ") lacks a function filter graphs need";
    return c;
}

struct FilterGraphLibraryState {
    std::mutex mutex;
    std::string soname = kFilterGraphLibrary;
    const FilterGraphCalls* calls = nullptr;  // never freed: graphs keep using the calls they were built with
    // Every set ever loaded, kept reachable for the process (a test may point the loader elsewhere meanwhile).
    std::vector<std::unique_ptr<const FilterGraphCalls>> loaded;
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
        state.calls =
            state.loaded.emplace_back(std::make_unique<const FilterGraphCalls>(loadFilterGraphCalls(state.soname))).get();
        if (!state.calls->usable()) std::fprintf(stderr, "video filters: %s\n", state.calls->error.c_str());
    }
    return *state.calls;
}

void FilterGraphLibrary::use(const std::string& soname) {
    auto& state = filterGraphLibraryState();
    std::lock_guard lock(state.mutex);
    state.soname = soname.empty() ? kFilterGraphLibrary : soname;
    state.calls = nullptr;
}

}  // namespace platform
