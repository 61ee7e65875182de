#pragma once
// Named appearances. A view or window without an appearance of its own inherits its container's; the application's
// follows the desktop's light or dark preference.
#include <memory>
#include <string>

namespace platform {

class Appearance {
public:
    static inline const std::string aqua = "NSAppearanceNameAqua";
    static inline const std::string darkAqua = "NSAppearanceNameDarkAqua";
    static inline const std::string vibrantLight = "NSAppearanceNameVibrantLight";
    static inline const std::string vibrantDark = "NSAppearanceNameVibrantDark";

    explicit Appearance(std::string name) : name_(std::move(name)) {}
    static std::shared_ptr<Appearance> named(const std::string& name) { return std::make_shared<Appearance>(name); }
    const std::string& name() const { return name_; }
    bool isDark() const { return name_ == darkAqua || name_ == vibrantDark; }

private:
    std::string name_;
};

using AppearancePtr = std::shared_ptr<Appearance>;

}  // namespace platform
