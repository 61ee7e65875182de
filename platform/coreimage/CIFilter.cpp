#include "platform/coreimage/CIFilter.h"

#include <map>
#include <numbers>

namespace platform {

struct CIFilter::Definition {
    std::string name;
    std::vector<CIFilterAttributes> inputs;
};

namespace {

using Kind = CIFilterAttributes::Kind;

CIFilterAttributes image() { return {kCIInputImageKey, Kind::image, {}, {}, {}, "Image", {}}; }
CIFilterAttributes number(const char* key, Kind kind, double sliderMin, double sliderMax, double defaultValue,
                          const char* displayName) {
    return {key, kind, sliderMin, sliderMax, defaultValue, displayName, {}};
}
CIFilterAttributes center() { return {kCIInputCenterKey, Kind::position, {}, {}, {}, "Center", {150, 150}}; }

CIFilterAttributes radius(double lo, double hi, double def) { return number("inputRadius", Kind::distance, lo, hi, def, "Radius"); }
CIFilterAttributes intensity(double lo, double hi, double def) {
    return number("inputIntensity", Kind::scalar, lo, hi, def, "Intensity");
}
CIFilterAttributes angle() {
    return number("inputAngle", Kind::angle, -std::numbers::pi, std::numbers::pi, 0, "Angle");
}

// The filters the player offers, with the attributes of their inputs as the platform documents them.
const std::map<std::string, CIFilter::Definition, std::less<>>& definitions() {
    static const auto table = [] {
        std::map<std::string, CIFilter::Definition, std::less<>> t;
        auto add = [&](const char* name, std::vector<CIFilterAttributes> inputs) {
            t.emplace(name, CIFilter::Definition{name, std::move(inputs)});
        };
        add("CIColorControls", {image(), number("inputSaturation", Kind::scalar, 0, 2, 1, "Saturation"),
                                number("inputBrightness", Kind::scalar, -1, 1, 0, "Brightness"),
                                number("inputContrast", Kind::scalar, 0.25, 4, 1, "Contrast")});
        add("CIHueAdjust", {image(), angle()});
        add("CIGammaAdjust", {image(), number("inputPower", Kind::scalar, 0.1, 3, 0.75, "Power")});
        add("CIExposureAdjust", {image(), number("inputEV", Kind::scalar, -10, 10, 0.5, "EV")});
        add("CISharpenLuminance", {image(), number("inputSharpness", Kind::scalar, 0, 2, 0.4, "Sharpness"),
                                   radius(0, 20, 1.69)});
        add("CIUnsharpMask", {image(), radius(0, 100, 2.5), intensity(0, 1, 0.5)});
        add("CIMedianFilter", {image()});
        add("CINoiseReduction", {image(), number("inputNoiseLevel", Kind::scalar, 0, 0.1, 0.02, "Noise Level"),
                                 number("inputSharpness", Kind::scalar, 0, 2, 0.4, "Sharpness")});
        add("CIGaussianBlur", {image(), radius(0, 100, 10)});
        add("CIDiscBlur", {image(), radius(0, 100, 8)});
        add("CIBoxBlur", {image(), radius(1, 100, 10)});
        add("CIMotionBlur", {image(), radius(0, 100, 20), angle()});
        add("CIMaskToAlpha", {image()});
        add("CIColorInvert", {image()});
        add("CIColorPosterize", {image(), number("inputLevels", Kind::scalar, 2, 30, 6, "Levels")});
        add("CISepiaTone", {image(), intensity(0, 1, 1)});
        add("CIBloom", {image(), radius(0, 100, 10), intensity(0, 1, 0.5)});
        add("CIGloom", {image(), radius(0, 100, 10), intensity(0, 1, 0.5)});
        add("CIEdges", {image(), intensity(0, 10, 1)});
        add("CIEdgeWork", {image(), radius(0, 20, 3)});
        add("CIPixellate", {image(), center(), number("inputScale", Kind::distance, 1, 100, 8, "Scale")});
        add("CICrystallize", {image(), radius(1, 100, 20), center()});
        add("CIPointillize", {image(), radius(1, 100, 20), center()});
        add("CIComicEffect", {image()});
        return t;
    }();
    return table;
}

}  // namespace

std::shared_ptr<CIFilter> CIFilter::make(std::string_view name) {
    const auto& table = definitions();
    auto it = table.find(name);
    if (it == table.end()) return nullptr;
    return std::make_shared<CIFilter>(it->second);
}

std::vector<std::string> CIFilter::knownFilterNames() {
    std::vector<std::string> names;
    for (const auto& [name, definition] : definitions()) names.push_back(name);
    return names;
}

CIFilter::CIFilter(const Definition& definition)
    : definition_(definition), name_(definition.name), values_(definition.inputs.size()) {
    setDefaults();
}

std::vector<std::string> CIFilter::inputKeys() const {
    std::vector<std::string> keys;
    for (const auto& input : definition_.inputs) keys.push_back(input.key);
    return keys;
}

int CIFilter::indexOf(std::string_view key) const {
    for (size_t i = 0; i < definition_.inputs.size(); ++i)
        if (definition_.inputs[i].key == key) return static_cast<int>(i);
    return -1;
}

std::optional<CIFilterAttributes> CIFilter::attributes(std::string_view key) const {
    const int i = indexOf(key);
    if (i < 0) return std::nullopt;
    return definition_.inputs[static_cast<size_t>(i)];
}

std::optional<double> CIFilter::numberValue(std::string_view key) const {
    const int i = indexOf(key);
    if (i < 0 || !definition_.inputs[static_cast<size_t>(i)].isNumeric()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return values_[static_cast<size_t>(i)].number;
}

void CIFilter::setNumberValue(std::string_view key, double value) {
    const int i = indexOf(key);
    if (i < 0 || !definition_.inputs[static_cast<size_t>(i)].isNumeric()) return;
    std::lock_guard lock(mutex_);
    values_[static_cast<size_t>(i)].number = value;
}

std::vector<double> CIFilter::vectorValue(std::string_view key) const {
    const int i = indexOf(key);
    if (i < 0) return {};
    std::lock_guard lock(mutex_);
    return values_[static_cast<size_t>(i)].vector;
}

void CIFilter::setVectorValue(std::string_view key, std::vector<double> value) {
    const int i = indexOf(key);
    if (i < 0 || definition_.inputs[static_cast<size_t>(i)].kind != Kind::position) return;
    std::lock_guard lock(mutex_);
    values_[static_cast<size_t>(i)].vector = std::move(value);
}

void CIFilter::setDefaults() {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < definition_.inputs.size(); ++i) {
        const auto& input = definition_.inputs[i];
        values_[i].number = input.defaultValue.value_or(0);
        values_[i].vector = input.defaultVector;
    }
}

bool CIFilter::isEnabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void CIFilter::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

std::shared_ptr<CIFilter> CIFilter::copy() const {
    auto other = std::make_shared<CIFilter>(definition_);
    std::lock_guard lock(mutex_);
    other->values_ = values_;
    other->enabled_ = enabled_;
    return other;
}

}  // namespace platform
