#pragma once
// Property lists: the value type (text, 64-bit integer, real, Boolean, data, date, array, dictionary, UID) and its
// serialization. Binary ("bplist00") and XML property lists are read; binary is what the player writes. Settings,
// playlists, per-media states and every structured stored value use this format.
//
// A PlistValue is a cheap-to-copy immutable value: arrays and dictionaries are shared between copies. A default
// constructed PlistValue is "no value" (null); it is never written to a file.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/foundation/Date.h"

namespace platform {

// Bytes.
using Data = std::vector<uint8_t>;
Data dataFromString(std::string_view bytes);
std::string stringFromData(const Data& data);

// The UID of keyed archives.
struct PlistUID {
    uint64_t value = 0;
    auto operator<=>(const PlistUID&) const = default;
};

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;

class PlistValue {
public:
    enum class Type { null, boolean, integer, real, string, data, date, array, dictionary, uid };

    PlistValue();
    PlistValue(bool value);
    template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    PlistValue(I value) : PlistValue(IntegerTag{}, static_cast<int64_t>(value)) {}
    PlistValue(double value);
    PlistValue(float value) : PlistValue(static_cast<double>(value)) {}
    PlistValue(const char* value);
    PlistValue(std::string value);
    PlistValue(std::string_view value) : PlistValue(std::string(value)) {}
    PlistValue(Data value);
    PlistValue(Date value);
    PlistValue(PlistUID value);
    PlistValue(PlistArray value);
    PlistValue(PlistDictionary value);

    Type type() const;
    bool isNull() const { return type() == Type::null; }
    // Boolean, integer or real (what the platform calls a number).
    bool isNumber() const;

    // Exact-type accessors: a value of another type gives nothing.
    std::optional<bool> asBool() const;
    std::optional<int64_t> asInteger() const;
    std::optional<double> asReal() const;
    const std::string* asString() const;
    const Data* asData() const;
    std::optional<Date> asDate() const;
    std::optional<PlistUID> asUID() const;
    const PlistArray* asArray() const;
    const PlistDictionary* asDictionary() const;

    // Number conversions as the platform's number object makes them: a Boolean counts as 0 or 1, a real is truncated
    // toward zero (saturating at the 64-bit range; NaN gives 0). Anything but a number gives nothing.
    std::optional<int64_t> numberAsInteger() const;
    std::optional<double> numberAsDouble() const;
    // An integer, or a real or Boolean whose value is exactly a 64-bit integer (3.0 yes, 3.5 no).
    std::optional<int64_t> exactInteger() const;

    // Dictionary member / array element, or nullptr.
    const PlistValue* find(std::string_view key) const;
    const PlistValue* at(size_t index) const;

    // Text for diagnostics and tests (not a file format).
    std::string description() const;

    friend bool operator==(const PlistValue& a, const PlistValue& b);

    struct Storage;  // internal

private:
    struct IntegerTag {};
    PlistValue(IntegerTag, int64_t value);
    std::shared_ptr<const Storage> storage_;
};

enum class PlistFormat { binary, xml };

// A property list could not be read or written: garbled bytes, an unknown format, too deep a nesting, a value that
// has no property-list form.
class PropertyListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class PropertyListSerialization {
public:
    // Reads a binary or XML property list. Throws PropertyListError on anything else; never crashes on bad input.
    static PlistValue read(std::string_view bytes, PlistFormat* format = nullptr);
    static PlistValue read(const Data& bytes, PlistFormat* format = nullptr);
    // A regular file of at most kMaxFileBytes only (see FileManager::readFile).
    static PlistValue readFile(const std::filesystem::path& path, PlistFormat* format = nullptr);
    // A binary property list whose top dictionary has members holding text that cannot be kept (a NUL character,
    // bytes that are no UTF-8): those members are left out (their names added to `leftOut`, which may hold a name
    // that is itself such text) and the others read. Any other damage throws as read() does.
    static PlistValue readLeavingOutBadMembers(std::string_view bytes, std::vector<std::string>* leftOut);
    // Writes a property list (binary unless asked otherwise). Throws PropertyListError for a null value anywhere.
    static Data write(const PlistValue& value, PlistFormat format = PlistFormat::binary);
    // Writes atomically: a temporary file in the same folder, flushed, then renamed over the target.
    static void writeFile(const std::filesystem::path& path, const PlistValue& value,
                          PlistFormat format = PlistFormat::binary);

    // Nesting deeper than this is refused when reading.
    static constexpr int kMaxDepth = 512;
    // The largest file readFile reads (the stores written here are far smaller).
    static constexpr uintmax_t kMaxFileBytes = 256ull * 1024 * 1024;
};

}  // namespace platform
