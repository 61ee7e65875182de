#pragma once
// Images: either a bitmap (premultiplied 32-bit ARGB pixels, rows top to bottom) or a picture drawn on demand by a
// handler each time it is drawn, at the size and scale of the destination.
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class GraphicsContext;

class Image {
public:
    using Drawer = std::function<void(GraphicsContext&, const Rect& bounds)>;

    Image() = default;  // no image: draws nothing, size zero
    // A transparent bitmap of the given pixel size; its size in points is pixels / scale.
    static Image bitmap(int pixelsWide, int pixelsHigh, double scale = 1);
    // Pixels (premultiplied ARGB32, native byte order, top row first), `bytesPerRow` ≥ 4 × width.
    static Image fromPixels(int pixelsWide, int pixelsHigh, const uint32_t* pixels, size_t bytesPerRow, double scale = 1);
    // PNG, JPEG... through the platform's image readers; nothing when the file cannot be read.
    static std::optional<Image> load(const std::filesystem::path& path, double scale = 1);
    static std::optional<Image> decode(const std::string& bytes, double scale = 1);
    // Drawn on demand: `drawer` runs with the context's origin at the image's origin, y upward unless `flipped`.
    static Image drawn(Size size, bool flipped, Drawer drawer);

    bool isValid() const { return bool(data_); }
    bool isBitmap() const;
    bool isDrawn() const;
    Size size() const;
    int pixelsWide() const;
    int pixelsHigh() const;
    double scale() const;
    // Premultiplied ARGB pixels, top row first; null for a drawn image.
    const uint32_t* pixels() const;
    // Unpremultiplied colour of one pixel, (0, 0) the top-left; clear outside the bitmap.
    Color pixel(int x, int y) const;

    // A template image is drawn as a mask tinted by the control that shows it.
    bool isTemplate() const;
    Image withTemplate(bool on) const;
    // The name the image registry knows it by (for recordings and diagnostics).
    const std::string& name() const;
    Image withName(std::string name) const;
    // A drawn image's handler, and whether its context is flipped.
    const Drawer* drawer() const;
    bool drawnFlipped() const;
    // Writes a bitmap as PNG (tests and diagnostics); false on failure or for a drawn image.
    bool writePNG(const std::filesystem::path& path) const;
    // A bitmap's file bytes in a format Qt writes ("PNG", "JPEG"; quality 0...100, -1 for the format's default);
    // nothing for a drawn image or on failure.
    std::optional<std::vector<uint8_t>> encoded(const char* format, int quality = -1) const;

    struct Data;

private:
    explicit Image(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
    std::shared_ptr<const Data> data_;
};

}  // namespace platform
