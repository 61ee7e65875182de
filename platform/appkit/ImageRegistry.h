#pragma once
// Named images: pictures registered in code (drawn artwork of our own), then PNG files in the resources' "images"
// folder (<name>.png, with <name>@2x.png preferred on dense screens). A name ending in "Template" gives a template
// image, drawn as a mask in the colour of the control that shows it. The platform's standard image names
// ("NSAddTemplate" …) are answered by built-in artwork.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"

namespace platform {

namespace ImageName {
inline const std::string actionTemplate = "NSActionTemplate";
inline const std::string addTemplate = "NSAddTemplate";
inline const std::string removeTemplate = "NSRemoveTemplate";
inline const std::string enterFullScreenTemplate = "NSEnterFullScreenTemplate";
inline const std::string exitFullScreenTemplate = "NSExitFullScreenTemplate";
inline const std::string menuOnStateTemplate = "NSMenuOnStateTemplate";
inline const std::string menuMixedStateTemplate = "NSMenuMixedStateTemplate";
inline const std::string goLeftTemplate = "NSGoLeftTemplate";
inline const std::string goRightTemplate = "NSGoRightTemplate";
inline const std::string stopProgressFreestandingTemplate = "NSStopProgressFreestandingTemplate";
inline const std::string refreshTemplate = "NSRefreshTemplate";
inline const std::string network = "NSNetwork";
inline const std::string folder = "NSFolder";
inline const std::string caution = "NSCaution";
}  // namespace ImageName

class ImageRegistry {
public:
    // The image of the name, or nothing.
    static std::optional<Image> named(const std::string& name);
    static bool exists(const std::string& name) { return named(name).has_value(); }
    // Registers an image under a name (replacing an earlier one); the name's template rule applies.
    static void registerImage(const std::string& name, const Image& image);
    // Registers artwork drawn in code at a size (in points), y-up.
    static void registerDrawn(const std::string& name, Size size, std::function<void(GraphicsContext&, const Rect&)> draw);
    static void unregisterImage(const std::string& name);
    static std::vector<std::string> registeredNames();
    // Folders searched for <name>.png after the registered images (the bundle's images folder by default).
    static void setSearchDirectories(std::vector<std::filesystem::path> directories);

    // The desktop's icon of a file at a size in points, from the provider the host installs; nothing without a
    // provider or when the desktop has none for the file.
    using FileIconProvider = std::function<std::optional<Image>(const std::filesystem::path& path, Size size)>;
    static void setFileIconProvider(FileIconProvider provider);
    static bool hasFileIconProvider();
    static std::optional<Image> iconForFile(const std::filesystem::path& path, Size size);
    static bool isTemplateName(const std::string& name);
};

}  // namespace platform
