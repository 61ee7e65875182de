// libavfilter is opened at the first filter graph; when it cannot be, rendering fails plainly and says why.
#include "platform/coreimage/FilterGraphLibrary.h"
#include "platform/coreimage/tests/support/FilterGraphLibraryTestAccess.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct FilterGraphLibraryCase {
    const char* soname;
    const char* expected;  // the start of the error; empty: the library is usable
};

}  // namespace

TEST(FilterGraphLibrary, AMissingOrUnusableLibraryIsReportedAndTheInstalledOneLoads) {
    const FilterGraphLibraryCase cases[] = {
        {"libavfilter-not-installed.so.8", "The video filter library (libavfilter-not-installed.so.8) cannot be loaded: "},
        {"libc.so.6", "The video filter library (libc.so.6) lacks a function filter graphs need"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        FilterGraphLibraryTestAccess::setLibraryName(c.soname);
        const FilterGraphCalls& calls = filterGraphCalls();
        EXPECT_EQ(calls.error.rfind(c.expected, 0), 0u) << calls.error;
        EXPECT_EQ(calls.usable(), *c.expected == 0);
    }
    // The installed library builds a graph through the calls it loaded.
    const FilterGraphCalls& calls = filterGraphCalls();
    ASSERT_TRUE(calls.usable());
    AVFilterGraph* graph = calls.graphAlloc();
    ASSERT_NE(graph, nullptr);
    AVFilterContext* sink = nullptr;
    EXPECT_GE(calls.createFilter(&sink, calls.filterNamed("buffersink"), "out", nullptr, nullptr, graph), 0);
    EXPECT_NE(sink, nullptr);
    EXPECT_EQ(calls.filterNamed("no-such-filter"), nullptr);
    calls.graphFree(&graph);
    EXPECT_EQ(graph, nullptr);
}
