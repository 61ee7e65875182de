#include "application/window/WindowGeometry.h"
#include "platform/foundation/NumberText.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace tavren::windowgeometry {

double roundHalfAway(double value) { return std::round(value); }

Size fitSize(Size size, Size bounds) {
    if (size.width <= 0 || size.height <= 0) return {0, 0};
    if (size.width / size.height > bounds.width / bounds.height)
        return {bounds.width, bounds.width * size.height / size.width};
    return {bounds.height * size.width / size.height, bounds.height};
}

Rect frameForContentSize(Size content, Rect current, Rect visible, Size minSize, ResizeCenter center) {
    double w = content.width, h = content.height;
    if (w > visible.width() || h > visible.height()) {
        Size fitted = fitSize({w, h}, visible.size);
        w = fitted.width;
        h = fitted.height;
    } else {
        w = std::max(minSize.width, w);
        h = std::max(minSize.height, h);
    }
    const Rect& f = current;
    const double cx = f.minX() + (f.width() - w) / 2, cy = f.minY() + (f.height() - h) / 2;
    double x = cx, y = cy;
    switch (center) {
    case ResizeCenter::topLeft: x = f.minX(); y = f.maxY() - h; break;
    case ResizeCenter::topCenter: x = cx; y = f.maxY() - h; break;
    case ResizeCenter::topRight: x = f.maxX() - w; y = f.maxY() - h; break;
    case ResizeCenter::middleLeft: x = f.minX(); y = cy; break;
    case ResizeCenter::automatic:
    case ResizeCenter::middleCenter: break;
    case ResizeCenter::middleRight: x = f.maxX() - w; y = cy; break;
    case ResizeCenter::bottomLeft: x = f.minX(); y = f.minY(); break;
    case ResizeCenter::bottomCenter: x = cx; y = f.minY(); break;
    case ResizeCenter::bottomRight: x = f.maxX() - w; y = f.minY(); break;
    }
    x = std::trunc(x);
    y = std::trunc(y);
    if (x < visible.minX()) x = visible.minX();
    else if (x + w > visible.maxX()) x -= x + w - visible.maxX();
    if (y < visible.minY()) y = visible.minY();
    else if (y + h > visible.maxY()) y -= y + h - visible.maxY();
    return {x, y, w, h};
}

SizeLimits sizeLimits(bool hasMedia, bool hasVideo, Size displaySize, Rect current, Rect visible,
                      ResizeCenter center) {
    const double largest = std::numeric_limits<double>::max();
    const Size base{kMinContentWidth, kMinContentHeight};
    double h = 0, maxWidth = largest;
    if (hasMedia && hasVideo) {
        double aspect = displaySize.height != 0 ? displaySize.width / displaySize.height : 1;
        if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 1;
        h = roundHalfAway(base.width / aspect);
    } else if (hasMedia) {
        h = base.height;
        maxWidth = base.width;
    } else {
        h = roundHalfAway(base.width * 9 / 16);
    }
    Rect minFrame = frameForContentSize({base.width, h}, current, visible, base, center);
    return {minFrame.size, {maxWidth, largest}};
}

double steppedRatio(double relativeSize, double step) {
    return std::min(kMaxRelativeSize, std::max(kMinRelativeSize, relativeSize + step));
}

double pixelMatchedRatio(double ratio, double backingScale, bool usesPixelMatching) {
    if (ratio > 0 && backingScale != 1 && backingScale > 0 && usesPixelMatching) return ratio / backingScale;
    return ratio;
}

VideoSizeInfo videoSizeInfo(Size display, Size shown, Rect screenArea, double scale, bool usesPixelMatching,
                            double userVideoSize, bool hasMedia, const std::string& unavailable) {
    VideoSizeInfo info;
    if (!hasMedia || !(display.width > 0) || !(display.height > 0) || !(shown.width > 0) || !(shown.height > 0)) {
        info.text = unavailable;
        return info;
    }
    double W = shown.width, H = shown.height;
    Size S = screenArea.size;
    if (scale != 1 && usesPixelMatching) {
        W *= scale;
        H *= scale;
        S = {S.width * scale, S.height * scale};
        info.note = "1 : 1";
    }
    char buffer[128];
    platform::cSnprintf(buffer, sizeof buffer, "%lld × %lld (%.1f%%)", static_cast<long long>(std::trunc(W)),
                  static_cast<long long>(std::trunc(H)), W / display.width * 100);
    info.text = buffer;
    const double NW = display.width, NH = display.height;
    const Size fit = fitSize(display, S);
    info.states[0] = W == NW / 2 && H == NH / 2;
    info.states[1] = W == NW && H == NH;
    info.states[2] = W == 2 * NW && H == 2 * NH;
    info.states[3] = std::max(W, H) == userVideoSize;
    info.states[4] = W == fit.width || H == fit.height;
    return info;
}

bool isUnmirrored(const AffineTransform& t) { return t.d == t.a && t.b + t.c == 0; }

bool isQuarterTurned(const AffineTransform& t) { return t.a == 0 && t.d == 0; }

AffineTransform snapped(const AffineTransform& t) {
    auto snap = [](double v) {
        if (v == 0) return 0.0;
        double moved = v > 0 ? v + 0.1 : v - 0.1;
        double r = roundHalfAway(moved);
        return r == 0 ? 0.0 : r;  // no negative zero
    };
    return {snap(t.a), snap(t.b), snap(t.c), snap(t.d), t.tx, t.ty};
}

AffineTransform rotatedQuarter(const AffineTransform& t, bool left) {
    double angle = left ? M_PI / 2 : -M_PI / 2;
    if (!isUnmirrored(t)) angle = -angle;
    return snapped(t.rotatedBy(angle));
}

AffineTransform flipped(const AffineTransform& t, bool horizontal) {
    bool quarter = isQuarterTurned(t);
    double sx = 1, sy = 1;
    if (quarter == horizontal) sy = -1;  // quarter-turned horizontal flip, or plain vertical flip
    else sx = -1;
    return snapped(t.scaledBy(sx, sy));
}

namespace {

// Cuts a UTF-8 string to at most `maxBytes` bytes without splitting a character.
std::string truncateUTF8(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string safeFileNameComponent(const std::string& text, size_t maxBytes) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) out.push_back('_');
        else out.push_back(ch);
    }
    out = truncateUTF8(out, maxBytes);
    // A name made only of dots ("", ".", "..") would name the folder or its parent.
    if (out.find_first_not_of('.') == std::string::npos) out = "_" + out.substr(0, out.empty() ? 0 : out.size() - 1);
    if (out.empty()) out = "_";
    return out;
}

std::optional<std::filesystem::path> screenshotPath(const std::filesystem::path& folder, const std::string& baseName,
                                                    const std::string& timeText, const std::string& extension) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(folder, error)) return std::nullopt;
    const fs::path root = fs::weakly_canonical(folder, error);
    if (error) return std::nullopt;
    const std::string ext = "." + safeFileNameComponent(extension, 16);
    for (int n = 1; n < 1000000; ++n) {
        std::string suffix = n == 1 ? std::string() : "#" + std::to_string(n);
        // 255 bytes for the whole component: the name gives way to the number and the extension.
        const size_t room = 255 - suffix.size() - ext.size();
        std::string name = safeFileNameComponent(baseName + " - " + timeText, room) + suffix + ext;
        fs::path candidate = root / name;
        // The candidate must lie directly inside the folder.
        if (candidate.parent_path() != root || candidate.filename() != name) return std::nullopt;
        if (!fs::exists(fs::symlink_status(candidate, error))) return candidate;
    }
    return std::nullopt;
}

std::string screenshotBaseName(const std::string& url, bool isFileOrShare) {
    std::string text = url;
    // "scheme://user:password@host": the password never reaches a file name.
    if (auto scheme = text.find("://"); scheme != std::string::npos) {
        size_t authority = scheme + 3;
        size_t end = text.find_first_of("/?#", authority);
        std::string host = text.substr(authority, end == std::string::npos ? std::string::npos : end - authority);
        if (auto at = host.rfind('@'); at != std::string::npos) {
            std::string user = host.substr(0, at);
            if (auto colon = user.find(':'); colon != std::string::npos) user = user.substr(0, colon);
            text = text.substr(0, authority) + user + "@" + host.substr(at + 1) +
                   (end == std::string::npos ? std::string() : text.substr(end));
        }
    }
    if (isFileOrShare) {
        std::string path = text;
        if (auto q = path.find_first_of("?#"); q != std::string::npos && path.find("://") != std::string::npos)
            path = path.substr(0, q);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }
    for (char& c : text)
        if (c == '/' || c == ':') c = '_';
    return text;
}

}  // namespace tavren::windowgeometry
