/*
 * Turns a bound number into text through delayValueText and typed text back into a number through
 * typedNumber, and registers this two-way converter under hundredthsTextTransformerName, the name
 * bindings ask for.
 */
#include "application/panels/rows/CellValues.h"

#include <mutex>

#include "application/menus/MenuTitles.h"
#include "platform/appkit/Control.h"

namespace tavren {

namespace {

class HundredthsTextTransformer : public platform::ValueTransformer {
public:
    std::string className() const override { return "HundredthsTextTransformer"; }
    bool allowsReverseTransformation() const override { return true; }
    std::any transformedValue(const std::any& value) const override {
        // What anyAsDouble can't read as a number passes through unchanged.
        if (auto number = platform::anyAsDouble(value)) return delayValueText(*number);
        return value;
    }
    std::any reverseTransformedValue(const std::any& value) const override {
        switch (auto typed = typedNumber(value); typed.kind) {
            case TypedNumber::Kind::none: return {};
            case TypedNumber::Kind::number: return typed.number;
            // Refused text falls out of the switch and goes back as it came, so the receiver can
            // tell it from the empty value of a cleared field.
            case TypedNumber::Kind::refused: break;
        }
        return value;
    }
};

}  // namespace

void registerHundredthsTextTransformer() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ValueTransformer::setValueTransformer(std::make_shared<HundredthsTextTransformer>(),
                                                        hundredthsTextTransformerName);
    });
}

}  // namespace tavren
