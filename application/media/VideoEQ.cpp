#include "application/media/VideoEQ.h"

#include "application/foundation/VideoFilters.h"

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

void VideoEQ::encode(platform::KeyedEncodingContainer& c) const {
    std::vector<CIFilterDescription> descriptions;
    for (const auto& filter : filters)
        if (filter) descriptions.emplace_back(*filter);
    c.encode("id", id);
    c.encode("name", name);
    c.encode("filters", descriptions);
}

VideoEQ VideoEQ::decode(const platform::KeyedDecodingContainer& c) {
    VideoEQ value;
    value.id = c.decode<int64_t>("id");
    value.name = c.decode<std::string>("name");
    for (const auto& description : c.decode<std::vector<CIFilterDescription>>("filters"))
        if (auto filter = description.makeFilter()) value.filters.push_back(std::move(filter));
    return value;
}

}  // namespace tavren
