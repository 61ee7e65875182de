#include "platform/graphics/QtSupport.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>
#include <clocale>
#include <mutex>

#include "platform/foundation/Bundle.h"

// Under the leak checker: fontconfig, which Qt's font database uses, keeps its configuration and pattern caches for
// the life of the process without freeing them. Defined here, beside the code that starts Qt, so that every program
// that draws text links it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace platform::qtsupport {

namespace {
const char* const dejaVuFiles[] = {"DejaVuSans.ttf",     "DejaVuSans-Bold.ttf",  "DejaVuSansMono.ttf",
                                   "DejaVuSansMono-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf",
                                   "DejaVuMathTeXGyre.ttf"};

// The player's own fonts (resources/fontconfig/fonts, beside the fonts the subtitle renderer finds there): among them
// the fallback for the characters of the interface that the desktop's fonts lack. Registered with Qt, they join the
// font fallback of every text the interface draws.
void registerBundledFonts() {
    std::error_code ec;
    const auto dir = Bundle::main().resourcesDirectory() / "fontconfig" / "fonts";
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto extension = entry.path().extension();
        if (extension == ".ttf" || extension == ".otf")
            QFontDatabase::addApplicationFont(QString::fromStdString(entry.path().string()));
    }
}

void registerDejaVu() {
    std::vector<std::filesystem::path> dirs;
    if (const char* env = std::getenv("TAVREN_FONTS_DIR"); env && *env) dirs.emplace_back(env);
    dirs.emplace_back("/usr/share/fonts/truetype/dejavu");
    for (const auto& dir : dirs)
        for (const char* name : dejaVuFiles) {
            std::error_code ec;
            auto file = dir / name;
            if (std::filesystem::exists(file, ec)) QFontDatabase::addApplicationFont(QString::fromStdString(file.string()));
        }
}
}  // namespace

void ensureGui() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (!QCoreApplication::instance()) {
            const char* qpa = std::getenv("QT_QPA_PLATFORM");
            const char* display = std::getenv("DISPLAY");
            const char* wayland = std::getenv("WAYLAND_DISPLAY");
            if ((!qpa || !*qpa) && (!display || !*display) && (!wayland || !*wayland))
                setenv("QT_QPA_PLATFORM", "offscreen", 1);
            static int argc = 1;
            static char name[] = "tavren";
            static char* argv[] = {name, nullptr};
            static QGuiApplication* app = new QGuiApplication(argc, argv);  // lives as long as the process
            (void)app;
            // The application object takes the environment's locale; numbers stay in the C locale's form.
            std::setlocale(LC_NUMERIC, "C");
        }
        registerDejaVu();
        registerBundledFonts();
    });
}

std::recursive_mutex& textMutex() {
    static std::recursive_mutex* mutex = new std::recursive_mutex;  // lives as long as the process
    return *mutex;
}

const QPaintDevice* pointDevice() {
    static const QImage* device = [] {
        auto* image = new QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        image->setDotsPerMeterX(2835);  // 72.009 dpi, rounds to 72
        image->setDotsPerMeterY(2835);
        return image;
    }();
    return device;
}

QPainterPath toQt(const Path& p) {
    QPainterPath q;
    for (const auto& e : p.elements()) {
        const auto& pt = e.points;
        switch (e.type) {
        case Path::ElementType::moveTo: q.moveTo(pt[0].x, pt[0].y); break;
        case Path::ElementType::lineTo: q.lineTo(pt[0].x, pt[0].y); break;
        case Path::ElementType::quadTo: q.quadTo(pt[0].x, pt[0].y, pt[1].x, pt[1].y); break;
        case Path::ElementType::curveTo: q.cubicTo(pt[0].x, pt[0].y, pt[1].x, pt[1].y, pt[2].x, pt[2].y); break;
        case Path::ElementType::close: q.closeSubpath(); break;
        }
    }
    return q;
}

Path fromQt(const QPainterPath& q) {
    Path p;
    for (int i = 0; i < q.elementCount(); ++i) {
        auto e = q.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement: p.moveTo({e.x, e.y}); break;
        case QPainterPath::LineToElement: p.lineTo({e.x, e.y}); break;
        case QPainterPath::CurveToElement: {
            auto c2 = q.elementAt(i + 1), end = q.elementAt(i + 2);
            p.curveTo({e.x, e.y}, {c2.x, c2.y}, {end.x, end.y});
            i += 2;
            break;
        }
        default: break;
        }
    }
    return p;
}

}  // namespace platform::qtsupport
