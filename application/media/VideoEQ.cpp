#include "application/media/VideoEQ.h"

namespace tavren {

VideoEQ VideoEQ::defaultValue() {
    auto controls = platform::CIFilter::make("CIColorControls");
    controls->setEnabled(false);
    return VideoEQ{-1, "default", {controls}};
}

VideoEQ VideoEQ::copied(const VideoEQ& value) {
    if (value.name.empty()) return value;
    VideoEQ copy{0, "", {}};
    copy.filters.reserve(value.filters.size());
    for (const auto& filter : value.filters) copy.filters.push_back(filter ? filter->copy() : nullptr);
    return copy;
}

}  // namespace tavren
