#include "application/subtitles/model/SubtitleLayer.h"

#include <algorithm>

namespace tavren {

void SubtitleLayer::setOsdType(OSDType type) {
    osdType_ = type;
    for (auto& layer : shotLayers_) {
        if (type == OSDType::_2D)
            layer.duplicate.reset();
        else if (!layer.duplicate)
            layer.duplicate = Rect{};
    }
}

void SubtitleLayer::setShots(std::vector<SubtitleShot> shots) {
    shotLayers_.clear();
    shotLayers_.reserve(shots.size());
    for (auto& shot : shots) {
        ShotLayer layer;
        layer.shot = std::move(shot);
        layer.contentsScale = contentsScale_;
        if (osdType_ != OSDType::_2D) layer.duplicate = Rect{};
        shotLayers_.push_back(std::move(layer));
    }
}

void SubtitleLayer::updateContentsScale() {
    for (auto& layer : shotLayers_) layer.contentsScale = contentsScale_;
}

void SubtitleLayer::setShotFrame(ShotLayer& layer, const Rect& r) const {
    switch (osdType_) {
    case OSDType::_2D: layer.frame = r; break;
    case OSDType::sideBySide:
        layer.frame = Rect{r.x() * 0.5, r.y(), r.width() * 0.5, r.height()};
        if (layer.duplicate) layer.duplicate = Rect{bounds_.width() * 0.5 - osdDepth_, 0, r.width() * 0.5, r.height()};
        break;
    case OSDType::topAndBottom:
        layer.frame = Rect{r.x(), r.y() * 0.5, r.width(), r.height() * 0.5};
        if (layer.duplicate) layer.duplicate = Rect{0, bounds_.height() * 0.5 + osdDepth_, r.width(), r.height() * 0.5};
        break;
    }
}

void SubtitleLayer::layoutShots() {
    for (auto& layer : shotLayers_) {
        const SubtitleShot& shot = layer.shot;
        if (!shot.position) continue;
        Point offset{shot.position->x - shot.alignmentRect.x(), shot.position->y - shot.alignmentRect.y()};
        Size size = shot.image.size();
        if (bounds_.size != shot.baseSize) {
            double kx = shot.baseSize.width != 0 ? bounds_.width() / shot.baseSize.width : 1;
            double ky = shot.baseSize.height != 0 ? bounds_.height() / shot.baseSize.height : 1;
            offset = {offset.x * kx, offset.y * ky};
            size = {size.width * kx, size.height * ky};
        }
        setShotFrame(layer, Rect{bounds_.x() + offset.x, bounds_.y() + offset.y, size.width, size.height});
    }
}

void SubtitleLayer::layout(const SubtitleOSDLocation& location, const LetterBox& letterBox, double& edge,
                           const Rect& videoRect, Size screenSize, Size margin) {
    using H = SubtitleOSDLocation::Horizontal;
    using V = SubtitleOSDLocation::Vertical;
    const Rect V_ = videoRect.intersection(bounds_);
    const Rect& B = bounds_;
    const double mx = margin.width, my = margin.height;

    for (auto& layer : shotLayers_) {
        const SubtitleShot& shot = layer.shot;
        double s = shot.baseSize.width != 0 ? screenSize.width / shot.baseSize.width : 1;
        const Rect& A = shot.alignmentRect;
        Size imageSize = shot.image.size();
        double aw = A.width(), ah = A.height();
        double roomLeft = A.minX(), roomBelow = A.minY();
        double roomRight = imageSize.width - A.maxX(), roomAbove = imageSize.height - A.maxY();
        if (s != 1) {
            aw *= s, ah *= s, roomLeft *= s, roomBelow *= s, roomRight *= s, roomAbove *= s;
        }

        double x;
        switch (location.horizontal) {
        case H::videoLeft: x = V_.minX() + mx; break;
        case H::videoCenter: x = V_.minX() + (V_.width() - aw) * 0.5; break;
        case H::videoRight: x = V_.maxX() - aw - mx; break;
        case H::screenRight: x = B.maxX() - aw - mx; break;
        case H::screenLeft:
        default: x = B.minX() + mx; break;
        }

        static const std::vector<Rect> noLines;
        const std::vector<Rect>& lines = shot.lineRects ? *shot.lineRects : noLines;
        auto letterBoxHeight = [&](bool leading) {
            if (!shot.lineRects) return 0.0;
            return leading ? letterBox.leadingLinesHeight(lines, s) : letterBox.trailingLinesHeight(lines, s);
        };
        double y;
        V place = location.vertical;
        switch (place) {
        case V::upperLetterBox: {
            double L = letterBoxHeight(true);
            if (L == 0) {
                y = V_.maxY() - ah - my;
            } else if (!letterBox.isLiveResizing()) {
                y = V_.maxY() + L - ah;
            } else {
                double r = my - (B.maxY() - V_.maxY());
                double limit = r >= 0 ? B.maxY() - r : B.maxY();
                y = std::min(limit, V_.maxY() + L) - ah;
            }
            break;
        }
        case V::videoTop: y = V_.maxY() - ah - my; break;
        case V::videoCenter: y = V_.minY() + (V_.height() - ah) * 0.5; break;
        case V::videoBottom: y = V_.minY() + my; break;
        case V::lowerLetterBox: {
            double L = letterBoxHeight(false);
            if (L == 0) {
                y = V_.minY() + my;
            } else if (!letterBox.isLiveResizing()) {
                y = V_.minY() - L;
            } else {
                double y1 = V_.minY() - L;
                y = my - V_.minY() >= 0 ? std::max(y1, my - V_.minY() + B.minY()) : std::max(y1, B.minY());
            }
            break;
        }
        case V::screenBottom: y = B.minY() + my; break;
        case V::screenTop:
        default: y = B.maxY() - ah - my; break;
        }

        bool anchoredBelow = place == V::videoCenter || place == V::videoBottom || place == V::lowerLetterBox ||
                             place == V::screenBottom;
        if (anchoredBelow) {
            if (edge >= 0 && y < edge) y = edge;
            edge = y + ah;
        } else {
            if (edge >= 0 && y + ah > edge) y = edge - ah;
            edge = y;
        }
        setShotFrame(layer, Rect{x - roomLeft, y - roomBelow, roomLeft + aw + roomRight, ah + roomAbove + roomBelow});
    }
}

}  // namespace tavren
