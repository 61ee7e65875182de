#pragma once
// What the filter-graph tests do that the product never does: point the loader at another library than
// libavfilter, to see how a missing or unusable one is reported.
#include <string>

#include "platform/coreimage/FilterGraphLibrary.h"

namespace platform {

class FilterGraphLibraryTestAccess {
public:
    // The library to open at the next use instead of libavfilter's (empty: back to it).
    static void setLibraryName(const std::string& soname) { FilterGraphLibrary::use(soname); }
};

}  // namespace platform
