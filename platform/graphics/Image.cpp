/*
 * Stores a picture as shared, constant data, so copying an Image copies a pointer. Bitmaps made by
 * Qt's readers are converted to one premultiplied format and packed without gaps between rows,
 * which lets the writers wrap the same memory in a QImage again. Whether a drawing handler is set
 * tells the two kinds of image apart. The functions that read or write image files call
 * ensureGui() before they touch Qt.
 */
#include "platform/graphics/Image.h"

#include "platform/graphics/QtSupport.h"

#include <QBuffer>
#include <QImageReader>

#include <cstring>

namespace platform {

struct Image::Data {
    Size size;
    int width = 0, height = 0;
    double scale = 1;
    std::vector<uint32_t> pixels;  // width × height, tightly packed
    Drawer drawer;
    bool flipped = false;
    bool isTemplate = false;
    std::string name;
};

// Negative sizes become 0 and a scale that is not positive becomes 1. A bitmap of 20 × 10 pixels
// at scale 2 has a size of 10 × 5 points.
Image Image::bitmap(int w, int h, double scale) {
    auto d = std::make_shared<Data>();
    d->width = std::max(0, w);
    d->height = std::max(0, h);
    d->scale = scale > 0 ? scale : 1;
    d->size = {d->width / d->scale, d->height / d->scale};
    d->pixels.assign(size_t(d->width) * size_t(d->height), 0);
    return Image(std::move(d));
}

Image Image::fromPixels(int w, int h, const uint32_t* pixels, size_t bytesPerRow, double scale) {
    Image image = bitmap(w, h, scale);
    // Casting the const away is allowed because bitmap() has just created this data as non-const
    // and nobody else holds it yet.
    auto* d = const_cast<Data*>(image.data_.get());
    // Rows are copied one at a time, since the source may have padding after each row and the
    // stored pixels have none.
    for (int y = 0; y < d->height; ++y)
        std::memcpy(d->pixels.data() + size_t(y) * size_t(d->width),
                    reinterpret_cast<const uint8_t*>(pixels) + size_t(y) * bytesPerRow, size_t(d->width) * 4);
    return image;
}

namespace {
// A null QImage, which is how Qt reports a failed read, becomes no image. fromPixels copies the
// pixels, so the converted QImage may go away afterwards.
std::optional<Image> fromQImage(QImage q, double scale) {
    if (q.isNull()) return std::nullopt;
    q = q.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return Image::fromPixels(q.width(), q.height(), reinterpret_cast<const uint32_t*>(q.constBits()),
                             size_t(q.bytesPerLine()), scale);
}
}  // namespace

std::optional<Image> Image::load(const std::filesystem::path& path, double scale) {
    qtsupport::ensureGui();
    QImageReader reader(QString::fromStdString(path.string()));
    return fromQImage(reader.read(), scale);
}

std::optional<Image> Image::decode(const std::string& bytes, double scale) {
    qtsupport::ensureGui();
    QImage q;
    q.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), int(bytes.size()));
    return fromQImage(std::move(q), scale);
}

// The pixel size is the point size rounded up, 10.5 giving 11; no pixels are allocated.
Image Image::drawn(Size size, bool flipped, Drawer drawer) {
    auto d = std::make_shared<Data>();
    d->size = size;
    d->width = int(std::ceil(size.width));
    d->height = int(std::ceil(size.height));
    d->drawer = std::move(drawer);
    d->flipped = flipped;
    return Image(std::move(d));
}

bool Image::isBitmap() const { return data_ && !data_->drawer; }
bool Image::isDrawn() const { return data_ && bool(data_->drawer); }
Size Image::size() const { return data_ ? data_->size : Size{}; }
int Image::pixelsWide() const { return data_ ? data_->width : 0; }
int Image::pixelsHigh() const { return data_ ? data_->height : 0; }
double Image::scale() const { return data_ ? data_->scale : 1; }
const uint32_t* Image::pixels() const { return isBitmap() ? data_->pixels.data() : nullptr; }
bool Image::isTemplate() const { return data_ && data_->isTemplate; }
// The static empty string gives the returned reference something to refer to when there is no
// image.
const std::string& Image::name() const {
    static const std::string none;
    return data_ ? data_->name : none;
}
const Image::Drawer* Image::drawer() const { return isDrawn() ? &data_->drawer : nullptr; }
bool Image::drawnFlipped() const { return data_ && data_->flipped; }

Color Image::pixel(int x, int y) const {
    if (!isBitmap() || x < 0 || y < 0 || x >= data_->width || y >= data_->height) return Color::clear();
    uint32_t p = data_->pixels[size_t(y) * size_t(data_->width) + size_t(x)];
    double a = (p >> 24) / 255.0;
    if (a == 0) return Color::clear();
    // Divides the alpha back out: a stored red of 64 under an alpha of 128 gives 0.5. The cap at 1
    // covers a channel stored larger than its alpha.
    auto channel = [&](int shift) { return std::min(1.0, ((p >> shift) & 0xff) / 255.0 / a); };
    return {channel(16), channel(8), channel(0), a};
}

// Other Image values may share the data, so the change is made on a full copy, pixels included.
Image Image::withTemplate(bool on) const {
    if (!data_) return *this;
    auto d = std::make_shared<Data>(*data_);
    d->isTemplate = on;
    return Image(std::move(d));
}

Image Image::withName(std::string name) const {
    if (!data_) return *this;
    auto d = std::make_shared<Data>(*data_);
    d->name = std::move(name);
    return Image(std::move(d));
}

bool Image::writePNG(const std::filesystem::path& path) const {
    if (!isBitmap()) return false;
    qtsupport::ensureGui();
    // Wraps the stored pixels without copying them; a row takes exactly width × 4 bytes.
    QImage q(reinterpret_cast<const uchar*>(data_->pixels.data()), data_->width, data_->height, data_->width * 4,
             QImage::Format_ARGB32_Premultiplied);
    return q.save(QString::fromStdString(path.string()), "PNG");
}

std::optional<std::vector<uint8_t>> Image::encoded(const char* format, int quality) const {
    if (!isBitmap()) return std::nullopt;
    qtsupport::ensureGui();
    QImage q(reinterpret_cast<const uchar*>(data_->pixels.data()), data_->width, data_->height, data_->width * 4,
             QImage::Format_ARGB32_Premultiplied);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Qt picks the writer by the format name; an unknown format or a failed write ends here with
    // nothing.
    if (!q.save(&buffer, format, quality)) return std::nullopt;
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace platform
