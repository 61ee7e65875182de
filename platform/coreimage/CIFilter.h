#pragma once
// A named image filter with its inputs, as Core Image describes them: the input keys in the filter's own order, an
// attribute record per key (kind, slider range, default, display name), the current values and an enabled flag.
//
// Filters are shared, mutable objects: a video equaliser holds them and the video output reads them on its render
// queue while the main thread edits them, so every accessor is guarded by the filter's own lock.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr const char* kCIInputImageKey = "inputImage";
inline constexpr const char* kCIInputCenterKey = "inputCenter";

inline constexpr const char* kCICategoryColorAdjustment = "CICategoryColorAdjustment";
inline constexpr const char* kCICategorySharpen = "CICategorySharpen";
inline constexpr const char* kCICategoryBlur = "CICategoryBlur";
inline constexpr const char* kCICategoryColorEffect = "CICategoryColorEffect";
inline constexpr const char* kCICategoryStylize = "CICategoryStylize";

struct CIFilterAttributes {
    enum class Kind { image, scalar, angle, distance, position, count };
    std::string key;
    Kind kind = Kind::scalar;
    // Present for numeric inputs.
    std::optional<double> sliderMin;
    std::optional<double> sliderMax;
    std::optional<double> defaultValue;
    std::optional<std::string> displayName;
    // Default of a position input (x, y).
    std::vector<double> defaultVector;

    bool isNumeric() const { return kind != Kind::image && kind != Kind::position; }
};

class CIFilter {
public:
    // A filter of a known name with its defaults set, or nullptr for a name no filter has.
    static std::shared_ptr<CIFilter> make(std::string_view name);
    // Every known filter name.
    static std::vector<std::string> knownFilterNames();

    const std::string& name() const { return name_; }
    // The input keys in the filter's order (the image input first).
    std::vector<std::string> inputKeys() const;
    // The attributes of an input, or nothing for a key the filter lacks.
    std::optional<CIFilterAttributes> attributes(std::string_view key) const;

    std::optional<double> numberValue(std::string_view key) const;
    // Ignored for a key that is not a numeric input of the filter.
    void setNumberValue(std::string_view key, double value);
    std::vector<double> vectorValue(std::string_view key) const;
    void setVectorValue(std::string_view key, std::vector<double> value);
    // Back to the default of every input.
    void setDefaults();

    bool isEnabled() const;
    void setEnabled(bool enabled);

    // A new filter of the same name with the same values and enabled flag.
    std::shared_ptr<CIFilter> copy() const;

    struct Definition;
    CIFilter(const Definition& definition);

private:
    struct Input {
        double number = 0;
        std::vector<double> vector;
    };
    const Definition& definition_;
    std::string name_;
    mutable std::mutex mutex_;
    std::vector<Input> values_;
    bool enabled_ = true;

    int indexOf(std::string_view key) const;
};

}  // namespace platform
