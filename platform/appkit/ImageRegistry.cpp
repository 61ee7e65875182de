#include "platform/appkit/ImageRegistry.h"

#include <cmath>
#include <map>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/graphics/GraphicsContext.h"

namespace platform {

namespace {
struct Registry {
    std::mutex mutex;
    std::map<std::string, Image> images;
    std::map<std::string, std::optional<Image>> fileCache;
    std::optional<std::vector<std::filesystem::path>> directories;
    bool builtinsDone = false;
};

Registry& registry() {
    static Registry r;
    return r;
}

Image finish(const std::string& name, Image image) {
    if (ImageRegistry::isTemplateName(name)) image = image.withTemplate(true);
    return image.withName(name);
}

// ---- Built-in artwork for the standard names (template shapes on a 16-point grid)

void strokeLines(GraphicsContext& c, std::initializer_list<std::pair<Point, Point>> lines, double width) {
    c.setStrokeColor(Color::black());
    c.setLineWidth(width);
    c.setLineCap(LineCap::round);
    for (auto& l : lines) c.strokeLine(l.first, l.second);
}

void registerBuiltins(std::map<std::string, Image>& images) {
    auto add = [&](const std::string& name, Size size, Image::Drawer drawer) {
        images[name] = finish(name, Image::drawn(size, false, std::move(drawer)));
    };
    add(ImageName::addTemplate, {11, 11}, [](GraphicsContext& c, const Rect& r) {
        strokeLines(c, {{{r.midX(), r.minY() + 1}, {r.midX(), r.maxY() - 1}}, {{r.minX() + 1, r.midY()}, {r.maxX() - 1, r.midY()}}}, 1.6);
    });
    add(ImageName::removeTemplate, {11, 11}, [](GraphicsContext& c, const Rect& r) {
        strokeLines(c, {{{r.minX() + 1, r.midY()}, {r.maxX() - 1, r.midY()}}}, 1.6);
    });
    add(ImageName::actionTemplate, {16, 16}, [](GraphicsContext& c, const Rect& r) {
        // A gear: a ring with eight teeth.
        c.setFillColor(Color::black());
        Point o{r.midX(), r.midY()};
        for (int i = 0; i < 8; ++i) {
            double a = i * M_PI / 4;
            c.setStrokeColor(Color::black());
            c.setLineWidth(2.4);
            c.strokeLine({o.x + std::cos(a) * 4.5, o.y + std::sin(a) * 4.5}, {o.x + std::cos(a) * 7, o.y + std::sin(a) * 7});
        }
        Path ring;
        ring.addEllipse({o.x - 5.2, o.y - 5.2, 10.4, 10.4});
        ring.addEllipse({o.x - 2.2, o.y - 2.2, 4.4, 4.4});
        c.fillPath(ring, FillRule::evenOdd);
    });
    add(ImageName::enterFullScreenTemplate, {14, 14}, [](GraphicsContext& c, const Rect& r) {
        strokeLines(c, {{{r.minX() + 2, r.maxY() - 2}, {r.minX() + 6, r.maxY() - 6}},
                        {{r.minX() + 2, r.maxY() - 2}, {r.minX() + 6, r.maxY() - 2}},
                        {{r.minX() + 2, r.maxY() - 2}, {r.minX() + 2, r.maxY() - 6}},
                        {{r.maxX() - 2, r.minY() + 2}, {r.maxX() - 6, r.minY() + 6}},
                        {{r.maxX() - 2, r.minY() + 2}, {r.maxX() - 6, r.minY() + 2}},
                        {{r.maxX() - 2, r.minY() + 2}, {r.maxX() - 2, r.minY() + 6}}},
                    1.4);
    });
    add(ImageName::exitFullScreenTemplate, {14, 14}, [](GraphicsContext& c, const Rect& r) {
        strokeLines(c, {{{r.minX() + 2, r.maxY() - 2}, {r.minX() + 6, r.maxY() - 6}},
                        {{r.minX() + 6, r.maxY() - 6}, {r.minX() + 2, r.maxY() - 6}},
                        {{r.minX() + 6, r.maxY() - 6}, {r.minX() + 6, r.maxY() - 2}},
                        {{r.maxX() - 2, r.minY() + 2}, {r.maxX() - 6, r.minY() + 6}},
                        {{r.maxX() - 6, r.minY() + 6}, {r.maxX() - 2, r.minY() + 6}},
                        {{r.maxX() - 6, r.minY() + 6}, {r.maxX() - 6, r.minY() + 2}}},
                    1.4);
    });
    add(ImageName::menuOnStateTemplate, {10, 10}, [](GraphicsContext& c, const Rect& r) {
        strokeLines(c, {{{r.minX() + 1, r.midY()}, {r.minX() + 4, r.minY() + 1.5}}, {{r.minX() + 4, r.minY() + 1.5}, {r.maxX() - 1, r.maxY() - 1}}}, 1.6);
    });
    add(ImageName::menuMixedStateTemplate, {10, 10}, [](GraphicsContext& c, const Rect& r) {
        strokeLines(c, {{{r.minX() + 1.5, r.midY()}, {r.maxX() - 1.5, r.midY()}}}, 1.6);
    });
    add(ImageName::goLeftTemplate, {9, 12}, [](GraphicsContext& c, const Rect& r) {
        strokeLines(c, {{{r.maxX() - 2, r.maxY() - 1}, {r.minX() + 2, r.midY()}}, {{r.minX() + 2, r.midY()}, {r.maxX() - 2, r.minY() + 1}}}, 1.6);
    });
    add(ImageName::goRightTemplate, {9, 12}, [](GraphicsContext& c, const Rect& r) {
        strokeLines(c, {{{r.minX() + 2, r.maxY() - 1}, {r.maxX() - 2, r.midY()}}, {{r.maxX() - 2, r.midY()}, {r.minX() + 2, r.minY() + 1}}}, 1.6);
    });
    add(ImageName::stopProgressFreestandingTemplate, {14, 14}, [](GraphicsContext& c, const Rect& r) {
        c.setFillColor(Color::black());
        Path p;
        p.addEllipse(r.insetBy(0.5, 0.5));
        c.fillPath(p);
        c.setBlendMode(BlendMode::clear);
        strokeLines(c, {{{r.minX() + 4.5, r.minY() + 4.5}, {r.maxX() - 4.5, r.maxY() - 4.5}}, {{r.minX() + 4.5, r.maxY() - 4.5}, {r.maxX() - 4.5, r.minY() + 4.5}}}, 1.5);
    });
    add(ImageName::refreshTemplate, {14, 14}, [](GraphicsContext& c, const Rect& r) {
        c.setStrokeColor(Color::black());
        c.setLineWidth(1.5);
        Path arc;
        arc.addArc({r.midX(), r.midY()}, 5, 0.3, 2 * M_PI - 0.3, false);
        c.strokePath(arc);
        strokeLines(c, {{{r.maxX() - 2, r.midY() + 2.5}, {r.maxX() - 2, r.midY() - 0.5}}}, 1.5);
    });
    add(ImageName::network, {32, 32}, [](GraphicsContext& c, const Rect& r) {
        Rect g = r.insetBy(3, 3);
        c.setFillColor(Color::rgb(0.35, 0.55, 0.85));
        c.fillEllipse(g);
        c.setStrokeColor(Color::whiteColor());
        c.setLineWidth(1.2);
        Path meridian;
        meridian.addEllipse(g.insetBy(g.width() / 4, 0));
        c.strokePath(meridian);
        c.strokeLine({g.minX(), g.midY()}, {g.maxX(), g.midY()});
        c.strokeLine({g.midX(), g.minY()}, {g.midX(), g.maxY()});
    });
    add(ImageName::folder, {32, 32}, [](GraphicsContext& c, const Rect& r) {
        c.setFillColor(Color::rgb(0.38, 0.65, 0.93));
        c.fillRoundedRect({r.minX() + 2, r.minY() + 4, r.width() - 4, r.height() - 10}, 2);
        c.fillRoundedRect({r.minX() + 2, r.maxY() - 9, 12, 5}, 1.5);
    });
    add(ImageName::caution, {32, 32}, [](GraphicsContext& c, const Rect& r) {
        Path t;
        t.moveTo({r.midX(), r.maxY() - 2});
        t.lineTo({r.maxX() - 2, r.minY() + 3});
        t.lineTo({r.minX() + 2, r.minY() + 3});
        t.close();
        c.setFillColor(Color::rgb(1, 0.8, 0));
        c.fillPath(t);
        c.setFillColor(Color::black());
        c.fillRect({r.midX() - 1.25, r.minY() + 12, 2.5, 10});
        c.fillRect({r.midX() - 1.25, r.minY() + 6, 2.5, 3});
    });
}

std::optional<Image> loadFile(const std::string& name, const std::vector<std::filesystem::path>& dirs) {
    for (auto& dir : dirs) {
        auto hi = dir / (name + "@2x.png");
        std::error_code ec;
        if (std::filesystem::exists(hi, ec))
            if (auto img = Image::load(hi, 2)) return finish(name, *img);
        auto lo = dir / (name + ".png");
        if (std::filesystem::exists(lo, ec))
            if (auto img = Image::load(lo, 1)) return finish(name, *img);
    }
    return std::nullopt;
}

bool plausibleName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    // Names are resource names, never paths.
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name.find("..") == std::string::npos &&
           name.find('\0') == std::string::npos;
}
}  // namespace

bool ImageRegistry::isTemplateName(const std::string& name) {
    static const std::string suffix = "Template";
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::optional<Image> ImageRegistry::named(const std::string& name) {
    if (!plausibleName(name)) return std::nullopt;
    auto& r = registry();
    std::vector<std::filesystem::path> dirs;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!r.builtinsDone) {
            r.builtinsDone = true;
            registerBuiltins(r.images);
        }
        auto it = r.images.find(name);
        if (it != r.images.end()) return it->second;
        auto cached = r.fileCache.find(name);
        if (cached != r.fileCache.end()) return cached->second;
        if (r.directories) dirs = *r.directories;
    }
    if (dirs.empty()) dirs.push_back(Bundle::main().resourcesDirectory() / "images");
    auto image = loadFile(name, dirs);
    std::lock_guard<std::mutex> lock(r.mutex);
    r.fileCache[name] = image;
    return image;
}

void ImageRegistry::registerImage(const std::string& name, const Image& image) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.builtinsDone) {
        r.builtinsDone = true;
        registerBuiltins(r.images);
    }
    r.images[name] = finish(name, image);
    r.fileCache.erase(name);
}

void ImageRegistry::registerDrawn(const std::string& name, Size size, std::function<void(GraphicsContext&, const Rect&)> draw) {
    registerImage(name, Image::drawn(size, false, std::move(draw)));
}

void ImageRegistry::unregisterImage(const std::string& name) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.images.erase(name);
    r.fileCache.erase(name);
}

std::vector<std::string> ImageRegistry::registeredNames() {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.builtinsDone) {
        r.builtinsDone = true;
        registerBuiltins(r.images);
    }
    std::vector<std::string> names;
    for (auto& entry : r.images) names.push_back(entry.first);
    return names;
}

namespace {
struct IconProviderSlot {
    std::mutex mutex;
    ImageRegistry::FileIconProvider provider;
};
IconProviderSlot& iconProviderSlot() {
    static IconProviderSlot* slot = new IconProviderSlot;  // outlives static destruction
    return *slot;
}
}  // namespace

void ImageRegistry::setFileIconProvider(FileIconProvider provider) {
    auto& slot = iconProviderSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.provider = std::move(provider);
}

bool ImageRegistry::hasFileIconProvider() {
    auto& slot = iconProviderSlot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    return bool(slot.provider);
}

std::optional<Image> ImageRegistry::iconForFile(const std::filesystem::path& path, Size size) {
    FileIconProvider provider;
    {
        auto& slot = iconProviderSlot();
        std::lock_guard<std::mutex> lock(slot.mutex);
        provider = slot.provider;
    }
    if (!provider) return std::nullopt;
    return provider(path, size);
}

void ImageRegistry::setSearchDirectories(std::vector<std::filesystem::path> directories) {
    auto& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.directories = std::move(directories);
    r.fileCache.clear();
}

}  // namespace platform
