#include "application/foundation/VideoFilters.h"

#include <cmath>
#include <string>

namespace tavren {

const std::vector<VideoFilterCategory>& videoFilterCatalogue() {
    static const std::vector<VideoFilterCategory> catalogue = {
        {platform::kCICategoryColorAdjustment, {"CIColorControls", "CIHueAdjust", "CIGammaAdjust", "CIExposureAdjust"}},
        {platform::kCICategorySharpen, {"CISharpenLuminance", "CIUnsharpMask"}},
        {platform::kCICategoryBlur,
         {"CIMedianFilter", "CINoiseReduction", "CIGaussianBlur", "CIDiscBlur", "CIBoxBlur", "CIMotionBlur"}},
        {platform::kCICategoryColorEffect, {"CIMaskToAlpha", "CIColorInvert", "CIColorPosterize", "CISepiaTone"}},
        {platform::kCICategoryStylize,
         {"CIBloom", "CIGloom", "CIEdges", "CIEdgeWork", "CIPixellate", "CICrystallize", "CIPointillize",
          "CIComicEffect"}},
    };
    return catalogue;
}

std::optional<std::string> videoFilterName(int64_t tag) {
    if (tag < 0) return std::nullopt;
    const auto& catalogue = videoFilterCatalogue();
    const auto category = static_cast<uint64_t>(tag / 100);
    const auto index = static_cast<uint64_t>(tag % 100);
    if (category >= catalogue.size() || index >= catalogue[category].filters.size()) return std::nullopt;
    return catalogue[category].filters[index];
}

namespace {
std::string videoFilterSpacedWords(std::string_view name, std::string_view prefix) {
    if (name.starts_with(prefix)) name.remove_prefix(prefix.size());
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (i > 0 && c >= 'A' && c <= 'Z' && name[i - 1] >= 'a' && name[i - 1] <= 'z') out += ' ';
        out += c;
    }
    return out;
}
}  // namespace

std::string videoFilterDisplayName(std::string_view filterName) { return videoFilterSpacedWords(filterName, "CI"); }

std::string videoFilterCategoryDisplayName(std::string_view categoryName) {
    return videoFilterSpacedWords(categoryName, "CICategory");
}

std::optional<int64_t> videoFilterTag(std::string_view filterName) {
    const auto& catalogue = videoFilterCatalogue();
    for (size_t c = 0; c < catalogue.size(); ++c)
        for (size_t i = 0; i < catalogue[c].filters.size(); ++i)
            if (catalogue[c].filters[i] == filterName) return static_cast<int64_t>(c * 100 + i);
    return std::nullopt;
}

std::vector<CIFilterInput> filterInputs(const platform::CIFilter& filter) {
    std::vector<CIFilterInput> inputs;
    for (const auto& key : filter.inputKeys()) {
        if (key == platform::kCIInputImageKey || key == platform::kCIInputCenterKey) continue;
        const auto attributes = filter.attributes(key);
        if (!attributes || !attributes->sliderMin || !attributes->sliderMax || !attributes->defaultValue ||
            !attributes->displayName)
            continue;
        // A range that runs backwards (or holds a NaN) describes no slider.
        if (!(*attributes->sliderMin <= *attributes->sliderMax)) continue;
        inputs.push_back({key, *attributes->sliderMin, *attributes->sliderMax, *attributes->defaultValue,
                          *attributes->displayName});
    }
    return inputs;
}

CIFilterDescription::CIFilterDescription(const platform::CIFilter& filter)
    : name(filter.name()), isEnabled(filter.isEnabled()) {
    for (const auto& input : filterInputs(filter)) values.push_back(filter.numberValue(input.key).value_or(0));
}

CIFilterDescription CIFilterDescription::decode(const platform::KeyedDecodingContainer& c) {
    CIFilterDescription description{c.decode<std::string>("name"), c.decode<std::vector<double>>("values"),
                                    c.decode<bool>("isEnabled")};
    for (size_t i = 0; i < description.values.size(); ++i) {
        if (std::isfinite(description.values[i])) continue;
        platform::CodingPath path = c.codingPath();
        path.push_back("values");
        path.push_back("Index " + std::to_string(i));
        throw platform::DecodingError(platform::DecodingError::Kind::dataCorrupted, std::move(path),
                                      "A filter value is not a finite number.");
    }
    return description;
}

std::shared_ptr<platform::CIFilter> CIFilterDescription::makeFilter() const {
    auto filter = platform::CIFilter::make(name);
    if (!filter) return nullptr;
    const auto inputs = filterInputs(*filter);
    if (values.size() < inputs.size()) return nullptr;
    for (size_t i = 0; i < inputs.size(); ++i) filter->setNumberValue(inputs[i].key, values[i]);
    filter->setEnabled(isEnabled);
    return filter;
}

}  // namespace tavren
