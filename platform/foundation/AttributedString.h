#pragma once
// Attributed strings: UTF-16 text with attribute runs. Each run maps attribute keys (texts) to values of any type;
// adjacent runs with equal attributes are merged. Positions and lengths count UTF-16 units.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <type_traits>
#include <vector>

namespace platform {

struct TextRange {
    size_t location = 0;
    size_t length = 0;
    size_t end() const { return location + length; }
    bool contains(size_t i) const { return i >= location && i < end(); }
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// A value of any copyable type; values of one type compare with ==, or by identity when the type has none.
class AttributeValue {
public:
    AttributeValue() = default;
    template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, AttributeValue>>>
    AttributeValue(T&& v) : holder_(std::make_shared<Holder<std::decay_t<T>>>(std::forward<T>(v))) {}
    AttributeValue(const char16_t* s) : AttributeValue(std::u16string(s)) {}
    AttributeValue(const char* s) : AttributeValue(std::string(s)) {}

    bool hasValue() const { return bool(holder_); }
    const std::type_info& type() const { return holder_ ? holder_->type() : typeid(void); }
    template <class T>
    const T* get() const {
        return holder_ && holder_->type() == typeid(T) ? &static_cast<const Holder<T>*>(holder_.get())->value : nullptr;
    }
    // A truth value from a bool or a number (non-zero is true).
    std::optional<bool> asBool() const;
    // A number from any arithmetic type.
    std::optional<double> asDouble() const;
    // A text from a std::u16string or a std::string (UTF-8).
    std::optional<std::u16string> asText() const;

    friend bool operator==(const AttributeValue& a, const AttributeValue& b) {
        if (a.holder_ == b.holder_) return true;
        if (!a.holder_ || !b.holder_) return false;
        return a.holder_->equals(*b.holder_);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual const std::type_info& type() const = 0;
        virtual bool equals(const Base& other) const = 0;
    };
    template <class T>
    struct Holder final : Base {
        template <class U>
        explicit Holder(U&& v) : value(std::forward<U>(v)) {}
        const std::type_info& type() const override { return typeid(T); }
        bool equals(const Base& other) const override {
            if (other.type() != typeid(T)) return false;
            if constexpr (requires(const T& x) { { x == x } -> std::convertible_to<bool>; })
                return value == static_cast<const Holder&>(other).value;
            else
                return this == &other;
        }
        T value;
    };
    std::shared_ptr<const Base> holder_;
};

using Attributes = std::map<std::string, AttributeValue, std::less<>>;

class AttributedString {
public:
    AttributedString() = default;
    explicit AttributedString(std::u16string text, Attributes attributes = {});
    static AttributedString fromUtf8(std::string_view text, Attributes attributes = {});
    // A text with its attribute runs given in order (lengths in UTF-16 units), made in one pass: for building a text
    // of many runs, where run-by-run edits would take time in proportion to the square of their number. Runs that
    // reach past the text are cut; a text longer than the runs has no attributes after them.
    struct AttributeRun {
        size_t length = 0;
        Attributes attributes;
    };
    static AttributedString fromRuns(std::u16string text, std::vector<AttributeRun> runs);

    const std::u16string& string() const { return text_; }
    std::string utf8() const;
    size_t length() const { return text_.size(); }
    bool empty() const { return text_.empty(); }

    // All attributes at a position, with the range of the run that holds exactly these (longest such range).
    // Past the end: empty attributes and an empty range.
    Attributes attributes(size_t at, TextRange* effectiveRange = nullptr) const;
    // One attribute at a position (null when absent), with the longest range over which it has this value (or is
    // absent).
    const AttributeValue* attribute(std::string_view key, size_t at, TextRange* effectiveRange = nullptr) const;
    template <class T>
    const T* attributeAs(std::string_view key, size_t at, TextRange* effectiveRange = nullptr) const {
        const AttributeValue* v = attribute(key, at, effectiveRange);
        return v ? v->get<T>() : nullptr;
    }

    // Ranges are clamped to the string.
    void addAttribute(std::string_view key, AttributeValue value, TextRange range);
    void addAttributes(const Attributes& attributes, TextRange range);
    void setAttributes(const Attributes& attributes, TextRange range);
    void removeAttribute(std::string_view key, TextRange range);

    // Replaced text takes the attributes of the first character it replaces (of the character before an empty
    // range, or after it at the start).
    void replaceCharacters(TextRange range, std::u16string_view text);
    void replaceCharacters(TextRange range, const AttributedString& text);
    void insert(const AttributedString& text, size_t at);
    void append(const AttributedString& text);
    void append(std::u16string_view text, const Attributes& attributes = {});
    void deleteCharacters(TextRange range);
    AttributedString substring(TextRange range) const;

    // Runs of one attribute over a range (merged where the value stays the same; null where it is absent).
    void enumerateAttribute(std::string_view key, TextRange range,
                            const std::function<void(const AttributeValue* value, TextRange range, bool& stop)>& body) const;
    // Runs of all attributes over a range.
    void enumerateAttributes(TextRange range,
                             const std::function<void(const Attributes& attributes, TextRange range, bool& stop)>& body) const;

    TextRange fullRange() const { return {0, text_.size()}; }
    size_t runCount() const { return runs_.size(); }

    friend bool operator==(const AttributedString& a, const AttributedString& b);

private:
    struct Run {
        size_t length;
        Attributes attributes;
    };
    TextRange clamp(TextRange r) const;
    size_t split(size_t position);  // index of the run starting at position (runs_.size() at the end)
    void coalesce();
    template <class F>
    void modify(TextRange range, F&& change);

    std::u16string text_;
    std::vector<Run> runs_;
};

}  // namespace platform
