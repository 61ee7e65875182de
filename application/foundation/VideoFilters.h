#pragma once
// The video filters the player offers: five categories of image filters, each filter named in menus by its tag
// (category index × 100 + index in the category); the adjustable numeric inputs of a filter, described for
// sliders; and the stored description of a filter (name, input values in input order, enabled flag).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coreimage/CIFilter.h"
#include "platform/foundation/KeyedCoding.h"

namespace tavren {

struct VideoFilterCategory {
    std::string name;                  // the platform's category constant
    std::vector<std::string> filters;  // filter names, in menu order
};

// The catalogue: built once, never changed.
const std::vector<VideoFilterCategory>& videoFilterCatalogue();

// The filter name of a tag, or nothing (negative tags, unknown categories or indexes).
std::optional<std::string> videoFilterName(int64_t tag);
// The tag of the first catalogue entry with exactly this name.
std::optional<int64_t> videoFilterTag(std::string_view filterName);

// The names shown for a filter and a category: the platform's name without its prefix, its words spaced
// ("CIColorControls" is "Color Controls", "CICategoryColorAdjustment" is "Color Adjustment").
std::string videoFilterDisplayName(std::string_view filterName);
std::string videoFilterCategoryDisplayName(std::string_view categoryName);

// One adjustable numeric input of a filter.
struct CIFilterInput {
    std::string key;
    double minimum = 0;  // valueRange: minimum ... maximum
    double maximum = 0;
    double defaultValue = 0;
    std::string localizedName;

    friend bool operator==(const CIFilterInput&, const CIFilterInput&) = default;
};

// The filter's adjustable inputs in its input-key order. The image and "inputCenter" inputs are skipped, as is any
// input lacking a slider minimum, maximum, default or display name, or whose slider maximum lies below its minimum.
std::vector<CIFilterInput> filterInputs(const platform::CIFilter& filter);

// The stored description of a filter (keys "name", "values", "isEnabled").
struct CIFilterDescription {
    std::string name;
    std::vector<double> values;  // one per input of filterInputs(), by position
    bool isEnabled = true;

    CIFilterDescription() = default;
    CIFilterDescription(std::string name_, std::vector<double> values_, bool isEnabled_)
        : name(std::move(name_)), values(std::move(values_)), isEnabled(isEnabled_) {}
    // The description of a live filter.
    explicit CIFilterDescription(const platform::CIFilter& filter);

    // A new filter with these values, or nullptr when the name names no filter or there are fewer values than the
    // filter has inputs (extra values are ignored).
    std::shared_ptr<platform::CIFilter> makeFilter() const;

    void encode(platform::KeyedEncodingContainer& c) const {
        c.encode("name", name);
        c.encode("values", values);
        c.encode("isEnabled", isEnabled);
    }
    // Every key is required; a value that is not a finite number is refused (DecodingError, dataCorrupted).
    static CIFilterDescription decode(const platform::KeyedDecodingContainer& c);

    friend bool operator==(const CIFilterDescription&, const CIFilterDescription&) = default;
};

}  // namespace tavren
