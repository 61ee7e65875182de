#include "application/foundation/ModalWindow.h"

#include <cmath>
#include <cstdint>

#include "platform/appkit/Application.h"

namespace tavren {

void ModalWindow::close() {
    auto keep = shared_from_this();
    if (isSheet()) {
        if (auto parent = sheetParent()) parent->endSheet(std::static_pointer_cast<Window>(shared_from_this()), 0);
    } else {
        // Only the session this window runs is stopped; another window's session is not this one's to end.
        auto app = platform::Application::shared();
        if (app->modalWindow().get() == this) app->stopModal(0);
    }
    platform::Window::close();
}

namespace {
// An integer in any of the integer types a binding may carry (not a Boolean, not a real).
std::optional<int64_t> integerValue(const std::any& v) {
    if (auto p = std::any_cast<int>(&v)) return *p;
    if (auto p = std::any_cast<long>(&v)) return *p;
    if (auto p = std::any_cast<long long>(&v)) return *p;
    if (auto p = std::any_cast<unsigned>(&v)) return *p;
    if (auto p = std::any_cast<unsigned long>(&v)) return static_cast<int64_t>(*p);
    if (auto p = std::any_cast<short>(&v)) return *p;
    if (auto p = std::any_cast<double>(&v); p && std::isfinite(*p) && *p == std::trunc(*p) && std::fabs(*p) < 9e18)
        return static_cast<int64_t>(*p);
    return std::nullopt;
}
}  // namespace

std::any NumberIsZeroTransformer::transformedValue(const std::any& value) const {
    if (auto i = integerValue(value)) return *i == 0;
    return {};
}

std::any NumberIsZeroTransformer::reverseTransformedValue(const std::any& value) const {
    if (auto b = std::any_cast<bool>(&value)) return int64_t(*b ? 0 : 1);
    return {};
}

void NumberIsZeroTransformer::registerTransformer() {
    platform::ValueTransformer::setValueTransformer(std::make_shared<NumberIsZeroTransformer>(), name);
}

}  // namespace tavren
