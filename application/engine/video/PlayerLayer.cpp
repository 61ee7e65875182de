#include "application/engine/video/PlayerLayer.h"

#include <algorithm>
#include <cmath>

#include "application/foundation/ObservationCenter.h"
#include "platform/dispatch/Dispatch.h"

namespace tavren {

using namespace platform;

namespace {

Rect integral(const Rect& r) {
    const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    const double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect centered(Size size, const Rect& in) {
    return {in.x() + (in.width() - size.width) / 2, in.y() + (in.height() - size.height) / 2, size.width,
            size.height};
}

// The largest size of a ratio inside a size.
Size fit(double r, Size within) {
    const double b = within.height != 0 ? within.width / within.height : 1;
    if (r == b) return within;
    if (r < b) return {within.height * r, within.height};
    return {within.width, within.width / r};
}

double ratioOf(Size s) { return s.height != 0 ? s.width / s.height : 1; }

}  // namespace

// ---- video part -------------------------------------------------------------------------------------------------

std::shared_ptr<Track> PlayerLayer::Video::track() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return track_;
}

std::shared_ptr<AVSampleBufferDisplayLayer> PlayerLayer::Video::sampleBufferDisplayLayer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sampleBufferDisplayLayer_;
}

LayerPtr PlayerLayer::Video::artworkLayer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return artworkLayer_;
}

LayerPtr PlayerLayer::Video::videoLayer() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sampleBufferDisplayLayer_) return sampleBufferDisplayLayer_;
    return artworkLayer_;
}

CMFormatDescriptionRef PlayerLayer::Video::videoFormatDesc() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoFormatDesc_;
}

void PlayerLayer::Video::setVideoFormatDesc(CMFormatDescriptionRef description) {
    std::lock_guard<std::mutex> lock(mutex_);
    videoFormatDesc_ = std::move(description);
}

Size PlayerLayer::Video::rootSize() const {
    auto owner = playerLayer();
    return owner ? owner->layer()->bounds().size : Size{};
}

void PlayerLayer::Video::markRootForLayout() const {
    if (auto owner = playerLayer()) owner->layer()->setNeedsLayout();
}

void PlayerLayer::Video::setAspectRatio(double ratio) {
    willChangeValueForKey("naturalSize");
    willChangeValueForKey("aspectRatio");
    aspectRatio_ = ratio;
    didChangeValueForKey("aspectRatio");
    didChangeValueForKey("naturalSize");
    const Size d = displaySize();
    setZoomCenter({d.width / 2, d.height / 2});
    markRootForLayout();
}

void PlayerLayer::Video::setTransform(const AffineTransform& transform) {
    willChangeValueForKey("naturalSize");
    willChangeValueForKey("transform");
    transform_ = transform;
    didChangeValueForKey("transform");
    didChangeValueForKey("naturalSize");
    if (auto layer = videoLayer()) layer->setAffineTransform(transform);
    const Size d = displaySize();
    setZoomCenter({d.width / 2, d.height / 2});
    markRootForLayout();
}

void PlayerLayer::Video::setLayoutType(LayoutType type) {
    willChangeValueForKey("layoutType");
    if (type != LayoutType::zoom) {
        setZoomRatio(1);
        const Size d = displaySize();
        setZoomCenter({d.width / 2, d.height / 2});
    }
    layoutType_ = type;
    didChangeValueForKey("layoutType");
    markRootForLayout();
}

void PlayerLayer::Video::setZoomRatio(double ratio) {
    willChangeValueForKey("zoomRatio");
    zoomRatio_ = ratio;
    didChangeValueForKey("zoomRatio");
    if (layoutType_ != LayoutType::zoom) return;
    if (auto owner = playerLayer())
        for (auto& [track, osd] : owner->subtitle()->trackOSDs()) osd->setNeedsRender(true);
    markRootForLayout();
}

void PlayerLayer::Video::setZoomCenter(Point center) {
    willChangeValueForKey("zoomCenter");
    zoomCenter_ = center;
    // Clamped so that the visible part never leaves the picture.
    Rect r = visibleRectFor(center);
    const Size d = displaySize();
    double x = r.x(), y = r.y();
    if (r.minX() < 0) x = 0;
    else if (r.maxX() > d.width) x = d.width - r.width();
    if (r.minY() < 0) y = 0;
    else if (r.maxY() > d.height) y = d.height - r.height();
    zoomCenter_ = {x + r.width() / 2, y + r.height() / 2};
    didChangeValueForKey("zoomCenter");
    markRootForLayout();
}

void PlayerLayer::Video::setVideoEQ(std::optional<VideoEQ> eq) {
    willChangeValueForKey("videoEQ");
    videoEQ_ = std::move(eq);
    didChangeValueForKey("videoEQ");
    if (auto layer = videoLayer()) {
        if (!videoEQ_) {
            layer->setFilters(std::nullopt);
        } else {
            std::vector<std::shared_ptr<CIFilter>> enabled;
            for (auto& filter : videoEQ_->filters)
                if (filter && filter->isEnabled()) enabled.push_back(filter);
            layer->setFilters(enabled);
        }
    }
}

Size PlayerLayer::Video::displaySize() const {
    auto t = track();
    if (!t) return {};
    Size s = t->impl()->naturalSize();
    const double natural = ratioOf(s);
    if (aspectRatio_ != 0 && aspectRatio_ != natural) s.height = s.width / aspectRatio_;
    // A quarter turn swaps the sides. Rotations made from angles leave rounding dust where the matrix has zeros.
    if (std::abs(transform_.a) < 1e-9 && std::abs(transform_.d) < 1e-9) std::swap(s.width, s.height);
    return {std::trunc(s.width), std::trunc(s.height)};
}

bool PlayerLayer::Video::isZoomedBeyondBounds() const {
    if (layoutType_ != LayoutType::zoom) return false;
    const Size d = displaySize(), b = rootSize();
    return d.width * zoomRatio_ > b.width || d.height * zoomRatio_ > b.height;
}

Rect PlayerLayer::Video::visibleRectFor(Point center) const {
    if (isZoomedBeyondBounds() && zoomRatio_ > 0) {
        const Size b = rootSize();
        const Size s{b.width / zoomRatio_, b.height / zoomRatio_};
        return {center.x - s.width / 2, center.y - s.height / 2, s.width, s.height};
    }
    const Size d = displaySize();
    return {0, 0, d.width, d.height};
}

Rect PlayerLayer::Video::visibleRect() const { return visibleRectFor(zoomCenter_); }

void PlayerLayer::Video::addTrack(const std::shared_ptr<Track>& track) {
    if (!track) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        track_ = track;
    }
    const Size natural = track->impl()->naturalSize();
    setAspectRatio(natural.height == 0 ? 1 : natural.width / natural.height);
    setTransform(track->impl()->preferredTransform());
    auto owner = playerLayer();
    LayerPtr layer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (track->impl()->isAttachedPicture()) {
            artworkLayer_ = Layer::make();
            layer = artworkLayer_;
        } else {
            sampleBufferDisplayLayer_ = AVSampleBufferDisplayLayer::make();
            sampleBufferDisplayLayer_->setVideoGravity(AVLayerVideoGravity::resize);
            layer = sampleBufferDisplayLayer_;
        }
    }
    layer->setDelegate(std::static_pointer_cast<LayerDelegate>(std::static_pointer_cast<Video>(shared_from_this())));
    layer->setMasksToBounds(true);
    if (owner) layer->setContentsScale(owner->layer()->contentsScale());
    layer->setBorderWidth(0.01);
    layer->setBorderColor(Color::white(0.01, 0.01));
    layer->setAffineTransform(transform_);
    if (videoEQ_) layer->setFilters(videoEQ_->filters);
    if (owner) owner->layer()->insertSublayer(layer, owner->backgroundLayer() ? 1 : 0);
}

void PlayerLayer::Video::removeTrack() {
    setAspectRatio(0);
    setTransform(AffineTransform::identity());
    if (auto layer = videoLayer()) layer->removeFromSuperlayer();
    std::lock_guard<std::mutex> lock(mutex_);
    if (track_ && track_->impl()->isAttachedPicture()) {
        artworkLayer_.reset();
    } else {
        sampleBufferDisplayLayer_.reset();
        videoFormatDesc_.reset();
    }
    track_.reset();
}

void PlayerLayer::Video::layout() {
    auto layer = videoLayer();
    auto owner = playerLayer();
    if (!layer || !owner) return;
    const Rect B = owner->layer()->bounds();
    const Size D = displaySize();
    const int n = owner->letterBoxLineCount();
    auto& letterBox = *owner->letterBox();
    const double r = ratioOf(D);
    const double b = B.height() != 0 ? B.width() / B.height() : 1;
    Rect frame;
    switch (layoutType_) {
        case LayoutType::aspectFit: {
            const Size size = fit(r, B.size);
            frame = centered(size, B);
            double L;
            if (!letterBox.liveResize()) {
                letterBox.update(n, size, B.size);
                L = letterBox.height();
            } else {
                L = letterBox.liveResize()->heightFor(B.height());
            }
            if (n > 0) frame.origin.y = B.minY() + L;
            else frame.origin.y = B.maxY() - L - size.height;
            break;
        }
        case LayoutType::aspectFill: {
            Size size = B.size;
            if (r < b) size = {B.width(), B.width() / r};
            else if (r > b) size = {B.height() * r, B.height()};
            size = integral(Rect{0, 0, size.width, size.height}).size;
            letterBox.update(n, size, B.size);
            frame = centered(size, B);
            break;
        }
        case LayoutType::resizeFill:
            letterBox.update(n, B.size, B.size);
            frame = B;
            break;
        case LayoutType::zoom: {
            const Size S{D.width * zoomRatio_, D.height * zoomRatio_};
            double x, y;
            if (B.width() >= S.width) {
                x = (B.width() - S.width) * 0.5;
            } else {
                x = B.width() * 0.5 - zoomCenter_.x * zoomRatio_;
                if (x > B.minX()) x = B.minX();
                else if (x + S.width < B.maxX()) x = B.maxX() - S.width;
            }
            if (B.height() >= S.height) {
                y = (B.height() - S.height) * 0.5;
            } else {
                y = B.height() * 0.5 - zoomCenter_.y * zoomRatio_;
                if (y > B.minY()) y = B.minY();
                else if (y + S.height < B.maxY()) y = B.maxY() - S.height;
            }
            frame = integral(Rect{x, y, S.width, S.height});
            letterBox.update(n, frame.size, B.size);
            const double L = letterBox.height();
            if (L > 0) frame.origin.y = n > 0 ? B.minY() + L : B.maxY() - L - frame.height();
            break;
        }
    }
    layer->setFrame(frame);
}

std::optional<LayerAction> PlayerLayer::Video::actionForLayer(const Layer&, const std::string& key) {
    if (key == "transform") return std::nullopt;  // the default action: rotations and flips animate
    return LayerAction::nullAction;
}

std::any PlayerLayer::Video::valueForKey(const std::string& key) const {
    if (key == "aspectRatio") return aspectRatio_;
    if (key == "transform") return transform_;
    if (key == "zoomRatio") return zoomRatio_;
    if (key == "zoomCenter") return zoomCenter_;
    if (key == "layoutType") return layoutType_;
    if (key == "videoEQ") return videoEQ_;
    if (key == "naturalSize") return displaySize();
    return Observable::valueForKey(key);
}

// ---- audio part -------------------------------------------------------------------------------------------------

void PlayerLayer::Audio::addTrack(const std::shared_ptr<Track>& track) {
    if (!track || std::find(tracks_.begin(), tracks_.end(), track) != tracks_.end()) return;
    tracks_.push_back(track);
    if (layer_) return;
    auto owner = playerLayer();
    layer_ = Layer::make();
    layer_->setDelegate(std::static_pointer_cast<LayerDelegate>(std::static_pointer_cast<Audio>(shared_from_this())));
    layer_->setMasksToBounds(true);
    if (owner) {
        layer_->setContentsScale(owner->layer()->contentsScale());
        layer_->setHidden(owner->video()->videoLayer() != nullptr);
        owner->layer()->insertSublayer(layer_, owner->backgroundLayer() ? 1 : 0);
    }
}

void PlayerLayer::Audio::removeTrack(const std::shared_ptr<Track>& track) {
    auto it = std::find(tracks_.begin(), tracks_.end(), track);
    if (it == tracks_.end()) return;
    if (tracks_.size() == 1 && layer_) {
        layer_->removeFromSuperlayer();
        layer_.reset();
    }
    tracks_.erase(it);
}

// ---- subtitle and user parts ------------------------------------------------------------------------------------

void PlayerLayer::Subtitle::setUpContainers(const std::shared_ptr<Subtitle>& self, const LayerPtr& root) {
    fixedContainer_->setDelegate(self);
    unfixedContainer_->setDelegate(self);
    fixedContainer_->setAutoresizingMask(LayerAutoresizingMask::widthSizable | LayerAutoresizingMask::heightSizable);
    unfixedContainer_->setAutoresizingMask(LayerAutoresizingMask::widthSizable | LayerAutoresizingMask::heightSizable);
    unfixedContainer_->setFrame(root->bounds());
    root->addSublayer(unfixedContainer_);
}

PlayerLayer::SubtitleOSDPtr PlayerLayer::Subtitle::trackOSD(const std::shared_ptr<Track>& track) const {
    for (auto& [t, osd] : trackOSDs_)
        if (t == track) return osd;
    return nullptr;
}

void PlayerLayer::Subtitle::addTrack(const std::shared_ptr<Track>& track) {
    if (!track || trackOSD(track) || !factory_) return;
    auto owner = playerLayer();
    if (!owner) return;
    auto osd = factory_(*owner, track);
    if (!osd) return;
    osd->setEnabled(!isHidden());
    osd->setMargin(margin_);
    // The overlay starts in the layer's stereo state and libass resolution.
    osd->setOSDType(owner->osdType());
    osd->setOSDDepth(owner->osdDepth());
    osd->setSupportsLibassHiDPI(supportsLibassHiDPI_);
    trackOSDs_.emplace_back(track, osd);
    updateLists();
}

void PlayerLayer::Subtitle::setSupportsLibassHiDPI(bool on) {
    supportsLibassHiDPI_ = on;
    for (auto& [track, osd] : trackOSDs_) {
        if (osd->supportsLibassHiDPI() == on) continue;
        osd->setSupportsLibassHiDPI(on);
        osd->setNeedsRender(true);
    }
}

void PlayerLayer::Subtitle::removeTrack(const std::shared_ptr<Track>& track) {
    auto it = std::find_if(trackOSDs_.begin(), trackOSDs_.end(), [&](auto& entry) { return entry.first == track; });
    if (it == trackOSDs_.end()) return;
    const bool filed = !it->second->placesItsOwnShots();
    trackOSDs_.erase(it);
    if (trackOSDs_.empty()) time_.store(std::numeric_limits<double>::quiet_NaN());
    if (filed) updateLists();
}

bool PlayerLayer::SubtitleOSD::placesItsOwnShots() const {
    auto t = track();
    if (!t || !t->impl()) return false;
    const auto id = t->impl()->codec().id;
    return id == "vobsub" || id == "pgs" || id == "ass";
}

void PlayerLayer::Subtitle::updateLists() {
    // Above the video's centre go up, below go down; an overlay at the centre stays in the list it was in (a new
    // one goes down).
    auto wasUpper = [&](const SubtitleOSDPtr& osd) {
        return std::find(upperOSDs_.begin(), upperOSDs_.end(), osd) != upperOSDs_.end();
    };
    std::vector<SubtitleOSDPtr> upper, lower;
    for (auto& [track, osd] : trackOSDs_) {
        if (osd->placesItsOwnShots()) continue;
        const auto v = static_cast<int64_t>(osd->location().vertical);
        if (v < 0 || (v == 0 && wasUpper(osd))) upper.push_back(osd);
        else lower.push_back(osd);
    }
    upperOSDs_ = std::move(upper);
    lowerOSDs_ = std::move(lower);
    if (auto owner = playerLayer()) owner->updateLetterBox();
}

void PlayerLayer::Subtitle::layout() {
    auto owner = playerLayer();
    if (!owner) return;
    unfixedContainer_->setFrame(owner->layer()->bounds());
    if (auto video = owner->video()->videoLayer()) fixedContainer_->setFrame(video->bounds());
    double upper = -1, lower = -1;
    for (auto& osd : upperOSDs_) osd->layout(upper);
    for (auto& osd : lowerOSDs_) osd->layout(lower);
    // Overlays that place their own shots follow the video layer, without stacking.
    for (auto& [track, osd] : trackOSDs_) {
        if (!osd->placesItsOwnShots()) continue;
        double own = -1;
        osd->layout(own);
    }
}

namespace {
// The containers fade when hidden or shown while the player layer fades its overlays outside a live resize.
std::optional<LayerAction> containerAction(const std::shared_ptr<PlayerLayer>& owner, const std::string& key) {
    if (owner && key == "hidden" && owner->drawsOSDsInLiveResize() && owner->fadesInOutOSDs()) return std::nullopt;
    return LayerAction::nullAction;
}
}  // namespace

std::optional<LayerAction> PlayerLayer::Subtitle::actionForLayer(const Layer&, const std::string& key) {
    return containerAction(playerLayer(), key);
}

std::optional<LayerAction> PlayerLayer::User::actionForLayer(const Layer&, const std::string& key) {
    return containerAction(playerLayer(), key);
}

std::any PlayerLayer::Subtitle::valueForKey(const std::string& key) const {
    if (key == "isHidden") return isHidden();
    return Observable::valueForKey(key);
}

void PlayerLayer::Subtitle::setIsHidden(bool hidden) {
    const bool changes = hidden != isHidden();
    if (changes) willChangeValueForKey("isHidden");
    fixedContainer_->setHidden(hidden);
    unfixedContainer_->setHidden(hidden);
    for (auto& [track, osd] : std::vector(trackOSDs_)) {
        const bool was = osd->isEnabled();
        osd->setEnabled(!hidden);
        if (!was && !hidden) osd->setNeedsRender(true);
    }
    if (changes) didChangeValueForKey("isHidden");
}

void PlayerLayer::User::setIsHidden(bool hidden) {
    container_->setHidden(hidden);
    for (auto& osd : std::vector(osds_)) {
        const bool was = osd->isEnabled();
        osd->setEnabled(!hidden);
        if (!was && !hidden) osd->setNeedsRender(true);
    }
}

bool PlayerLayer::User::addOSD(const SubtitleOSDPtr& osd) {
    if (!osd || std::find(osds_.begin(), osds_.end(), osd) != osds_.end()) return false;
    osds_.push_back(osd);
    if (auto owner = playerLayer()) {
        osd->setOSDType(owner->osdType());
        osd->setOSDDepth(owner->osdDepth());
    }
    if (!osd->isEnabled() && !isHidden()) {
        osd->setEnabled(true);
        osd->setNeedsRender(true);
    } else {
        osd->setEnabled(!isHidden());
    }
    if (auto owner = playerLayer()) owner->layer()->setNeedsLayout();
    return true;
}

void PlayerLayer::User::removeOSD(const SubtitleOSDPtr& osd) {
    osds_.erase(std::remove(osds_.begin(), osds_.end(), osd), osds_.end());
}

void PlayerLayer::User::layout() {
    auto owner = playerLayer();
    if (!owner) return;
    container_->setFrame(owner->layer()->bounds());
    for (auto& osd : osds_) {
        double edge = -1;  // user overlays never push each other
        osd->layout(edge);
    }
}

// ---- letter box -------------------------------------------------------------------------------------------------

double PlayerLayer::LetterBox::LiveResize::heightFor(double H) const {
    return H * (sr + (base != 0 ? (H - sh) / base : 0) * (er - sr));
}

PlayerLayer::LetterBox::~LetterBox() {
    if (auto observed = observedTrack_.lock())
        ObservationCenter::shared().removeObserver(static_cast<const void*>(this), observed.get(), "subtitles");
}

void PlayerLayer::LetterBox::trackSubtitlesDidChange() {
    auto track = track_.lock();
    if (!track || !track->impl() || !track->impl()->subtitles() || track->impl()->subtitles()->empty()) return;
    updateMask_ |= recompute;
    if (auto owner = playerLayer()) owner->layer()->setNeedsLayout();
}

void PlayerLayer::LetterBox::setTrack(const std::shared_ptr<Track>& track) {
    auto previous = track_.lock();
    track_ = track;
    // Subtitles arrive from loader threads: the change reaches the letter box on the main queue.
    auto& hub = ObservationCenter::shared();
    if (auto observed = observedTrack_.lock()) hub.removeObserver(static_cast<const void*>(this), observed.get(), "subtitles");
    observedTrack_.reset();
    if (track) {
        std::weak_ptr<LetterBox> weak = weak_from_this();
        hub.addObserver(
            static_cast<const void*>(this),
            [weak](const KVNotification&) {
                DispatchQueue::main()->async([weak] {
                    if (auto self = weak.lock()) self->trackSubtitlesDidChange();
                });
            },
            track, "subtitles");
        observedTrack_ = track;
    }
    if (track) {
        if (track != previous) updateMask_ |= recompute | retest;
    } else {
        updateMask_ |= recompute;
    }
}

void PlayerLayer::LetterBox::setSubtitleStyle(std::optional<SubtitleStyle> style) {
    if (subtitleStyle_ && style) {
        if (subtitleStyle_->fontName != style->fontName) updateMask_ |= recompute | retest;
        if (subtitleStyle_->fontSize != style->fontSize || subtitleStyle_->fontSizeMin != style->fontSizeMin ||
            subtitleStyle_->fontSizeMax != style->fontSizeMax || subtitleStyle_->lineSpacing != style->lineSpacing)
            updateMask_ |= recompute;
    }
    subtitleStyle_ = std::move(style);
}

void PlayerLayer::LetterBox::update(int n, Size videoSize, Size screenSize) {
    const bool forced = (updateMask_ & (recompute | retest)) != 0;
    updateMask_ &= ~uint32_t(recompute | retest);
    if (!forced && videoSize == videoSize_ && screenSize == screenSize_ && n == lineCount_) return;
    videoSize_ = videoSize;
    screenSize_ = screenSize;
    lineCount_ = n;
    const double band = screenSize.height - videoSize.height;
    if (!(band > 0)) {
        height_ = 0;
        return;
    }
    const double half = std::round(band * 0.5);
    auto track = track_.lock();
    if (!track || n == 0 || !subtitleStyle_ || !measurer_) {
        height_ = half;
        return;
    }
    auto rects = measurer_(track, *subtitleStyle_, n, screenSize);
    if (!rects) {
        height_ = half;
        return;
    }
    height_ = band;  // measured against the whole band
    const double lines = n < 1 ? leadingLinesHeight(*rects, 1) : trailingLinesHeight(*rects, 1);
    const double c = std::ceil(lines);
    height_ = c <= half ? half : c + 2;
}

double PlayerLayer::LetterBox::leadingLinesHeight(const std::vector<Rect>& rects, double s) const {
    const int n = lineCount_;
    double room;
    size_t wanted;
    if (n <= 0) {
        room = height_;
        wanted = size_t(-n);
    } else {
        room = screenSize_.height - (height_ + videoSize_.height);
        wanted = size_t(n);
    }
    const size_t k = std::min(wanted, rects.size());
    if (k == 0) return 0;
    double total = rects[0].height() * s;
    if (!(total <= room)) return 0;
    for (size_t i = 1; i < k; ++i) {
        const double next = total + (rects[i].maxY() - rects[i - 1].maxY()) * s;
        if (!(next <= room)) break;
        total = next;
    }
    return total;
}

double PlayerLayer::LetterBox::trailingLinesHeight(const std::vector<Rect>& rects, double s) const {
    if (rects.empty()) return 0;
    const int n = lineCount_;
    const long first = std::max(0L, long(rects.size()) - long(std::abs(n)));
    const double room = n <= 0 ? screenSize_.height - (height_ + videoSize_.height) : height_;
    double total = rects.back().height() * s;
    if (!(total <= room)) return 0;
    for (long i = long(rects.size()) - 2; i >= first; --i) {
        const double next = total + (rects[size_t(i) + 1].minY() - rects[size_t(i)].minY()) * s;
        if (!(next <= room)) break;
        total = next;
    }
    return total;
}

void PlayerLayer::LetterBox::prepareLiveResize(double w, double h) {
    if (!track_.lock()) return;
    const double c = screenSize_.height;
    if (!(c > 0 && h > 0 && h != c)) return;
    const double savedWidth = screenSize_.width;
    const Size savedVideo = videoSize_;
    const double savedHeight = height_;
    Size display;
    if (auto owner = playerLayer()) display = owner->video()->displaySize();
    update(lineCount_, fit(ratioOf(display), {w, h}), {w, h});
    const double oldRatio = savedHeight / c, newRatio = height_ / h;
    if (h < c) {
        screenSize_ = {savedWidth, c};
        videoSize_ = savedVideo;
        height_ = savedHeight;
        liveResize_ = LiveResize{newRatio, oldRatio, c - h, h};
    } else {
        liveResize_ = LiveResize{oldRatio, newRatio, h - c, c};
    }
}

// ---- player layer -----------------------------------------------------------------------------------------------

PlayerLayer::PlayerLayer() = default;

std::shared_ptr<PlayerLayer> PlayerLayer::make() {
    std::shared_ptr<PlayerLayer> layer(new PlayerLayer());
    layer->setUp();
    return layer;
}

void PlayerLayer::setUp() {
    auto self = std::static_pointer_cast<PlayerLayer>(shared_from_this());
    layer_->setDelegate(std::static_pointer_cast<LayerDelegate>(self));
    layer_->setBackgroundColor(Color::black());
    layer_->setMasksToBounds(true);
    letterBox_->playerLayer_ = self;
    audio_->playerLayer_ = self;
    video_->playerLayer_ = self;
    subtitle_->playerLayer_ = self;
    subtitle_->setUpContainers(subtitle_, layer_);
    user_->playerLayer_ = self;
    user_->container_->setDelegate(user_);
    user_->container_->setAutoresizingMask(LayerAutoresizingMask::widthSizable | LayerAutoresizingMask::heightSizable);
    user_->container_->setFrame(layer_->bounds());
    layer_->addSublayer(user_->container_);
    auto& hub = ObservationCenter::shared();
    hub.addObserver(
        static_cast<const Object*>(this), [this](const KVNotification&) { selfBoundsDidChange(); },
        subtitle_->unfixedContainer(), "bounds");
    hub.addObserver(
        static_cast<const Object*>(this), [this](const KVNotification&) { videoLayerBoundsDidChange(); },
        subtitle_->fixedContainer(), "bounds");
}

PlayerLayer::~PlayerLayer() {
    auto& hub = ObservationCenter::shared();
    hub.removeObserver(static_cast<const Object*>(this), subtitle_->unfixedContainer().get(), "bounds");
    hub.removeObserver(static_cast<const Object*>(this), subtitle_->fixedContainer().get(), "bounds");
}

void PlayerLayer::selfBoundsDidChange() {
    if (drawsOSDsInLiveResize_) updateOSDs();
}

void PlayerLayer::videoLayerBoundsDidChange() {
    if (!drawsOSDsInLiveResize_) return;
    for (auto& [track, osd] : subtitle_->trackOSDs()) osd->setNeedsRender(true);
}

void PlayerLayer::setOsdType(OSDType type) {
    const bool changes = type != osdType_;
    if (changes) willChangeValueForKey("osdType");
    osdType_ = type;
    for (auto& [track, osd] : subtitle_->trackOSDs()) osd->setOSDType(type);
    for (auto& osd : user_->osds()) osd->setOSDType(type);
    if (changes) didChangeValueForKey("osdType");
}

void PlayerLayer::setOsdDepth(double depth) {
    osdDepth_ = depth;
    for (auto& [track, osd] : subtitle_->trackOSDs()) osd->setOSDDepth(depth);
    for (auto& osd : user_->osds()) osd->setOSDDepth(depth);
    if (osdType_ != OSDType::_2D) layer_->setNeedsLayout();
}

int PlayerLayer::clampedLetterBoxLineCount(int64_t count) { return int(std::clamp<int64_t>(count, -3, 3)); }

void PlayerLayer::setLetterBoxLineCount(int64_t count) {
    const auto clamped = clampedLetterBoxLineCount(count);
    const bool changes = clamped != letterBoxLineCount_;
    if (changes) willChangeValueForKey("letterBoxLineCount");
    letterBoxLineCount_ = clamped;
    layer_->setNeedsLayout();
    if (changes) didChangeValueForKey("letterBoxLineCount");
}

void PlayerLayer::setBackgroundLayer(const LayerPtr& layer) {
    backgroundLayer_ = layer;
    if (!layer) return;
    layer->setFrame(layer_->bounds());
    layer->setAutoresizingMask(LayerAutoresizingMask::widthSizable | LayerAutoresizingMask::heightSizable);
    layer->setContentsScale(layer_->contentsScale());
    layer_->insertSublayer(layer, 0);
    updateBackgroundVisibility();
}

void PlayerLayer::updateBackgroundVisibility() {
    if (audio_->layer() || video_->videoLayer()) setBackgroundHidden(true);
    else setBackgroundHidden(!drawsBackground_);
}

void PlayerLayer::setBackgroundHidden(bool hidden) {
    auto background = backgroundLayer_;
    if (!background) return;
    std::weak_ptr<PlayerLayer> weak = std::static_pointer_cast<PlayerLayer>(weak_from_this().lock());
    if (hidden) {
        background->setHidden(true);
        background->setNeedsDisplayOnBoundsChange(false);
        DispatchQueue::main()->asyncAfter(0.2, [background, weak] {
            if (weak.lock()) background->setHidden(true);
        });
        return;
    }
    if (!drawsBackground_) return;
    background->setHidden(false);
    background->setNeedsDisplay();
    background->display();
    background->setNeedsDisplayOnBoundsChange(true);
    DispatchQueue::main()->asyncAfter(0.2, [background, weak] {
        if (weak.lock()) background->setHidden(false);
    });
}

void PlayerLayer::addTrack(const std::shared_ptr<Track>& track) {
    if (!track) return;
    switch (track->impl()->mediaType()) {
        case MediaType::subtitle: subtitle_->addTrack(track); break;
        case MediaType::video:
            if (video_->track()) break;
            video_->addTrack(track);
            if (auto layer = video_->videoLayer()) {
                subtitle_->fixedContainer()->setFrame(layer->bounds());
                layer->addSublayer(subtitle_->fixedContainer());
            }
            if (audio_->layer()) audio_->layer()->setHidden(true);
            setBackgroundHidden(true);
            break;
        case MediaType::audio: {
            const auto& tracks = audio_->tracks();
            if (std::find(tracks.begin(), tracks.end(), track) != tracks.end()) break;
            audio_->addTrack(track);
            if (audio_->tracks().size() == 1) setBackgroundHidden(true);
            break;
        }
    }
    layer_->setNeedsLayout();
}

void PlayerLayer::playerDidRemoveTrack(Player&, const std::shared_ptr<Track>& track) { removeTrack(track); }

void PlayerLayer::removeTrack(const std::shared_ptr<Track>& track) {
    if (!track) return;
    switch (track->impl()->mediaType()) {
        case MediaType::audio: {
            const auto& tracks = audio_->tracks();
            if (std::find(tracks.begin(), tracks.end(), track) == tracks.end()) break;
            if (tracks.size() == 1 && !video_->videoLayer()) setBackgroundHidden(false);
            audio_->removeTrack(track);
            break;
        }
        case MediaType::video:
            if (video_->track() != track) break;
            if (!audio_->layer()) setBackgroundHidden(false);
            else audio_->layer()->setHidden(false);
            subtitle_->fixedContainer()->removeFromSuperlayer();
            video_->removeTrack();
            break;
        case MediaType::subtitle: subtitle_->removeTrack(track); break;
    }
}

void PlayerLayer::playerSubtitlesDidChange(Player&, const std::set<int>& indexes, bool changed,
                                           const std::shared_ptr<Track>& track, double time) {
    subtitlesDidChange(indexes, changed, track, time);
}

void PlayerLayer::subtitlesDidChange(const std::set<int>& indexes, bool changed, const std::shared_ptr<Track>& track,
                                     double time) {
    if (!DispatchQueue::isMainThread()) {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        auto it = std::find_if(pendingSubtitles_.begin(), pendingSubtitles_.end(),
                               [&](const PendingSubtitles& pending) { return pending.track == track; });
        if (it == pendingSubtitles_.end()) it = pendingSubtitles_.insert(pendingSubtitles_.end(), {track, {}, false, 0});
        it->indexes = indexes;
        it->changed = it->changed || changed;
        it->time = time;
        if (pendingPosted_) return;
        pendingPosted_ = true;
        std::weak_ptr<PlayerLayer> weak = std::static_pointer_cast<PlayerLayer>(shared_from_this());
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->applyPendingSubtitles();
        });
        return;
    }
    auto osd = subtitle_->trackOSD(track);
    if (!osd) return;
    subtitle_->setTime(time);
    if (changed) {
        osd->setIndexes(indexes);
        osd->render(time);
    } else if (!osd->rendererIsStatic()) {
        osd->render(time);
    }
}

void PlayerLayer::applyPendingSubtitles() {
    std::vector<PendingSubtitles> pending;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        pending.swap(pendingSubtitles_);
        pendingPosted_ = false;
    }
    for (const auto& call : pending) subtitlesDidChange(call.indexes, call.changed, call.track, call.time);
}

void PlayerLayer::updateOSDs() {
    for (auto& [track, osd] : subtitle_->trackOSDs()) osd->setNeedsRender(true);
    for (auto& osd : user_->osds()) osd->setNeedsRender(true);
}

void PlayerLayer::updateContentsScale() {
    const double scale = layer_->contentsScale();
    if (backgroundLayer_) backgroundLayer_->setContentsScale(scale);
    if (audio_->layer()) audio_->layer()->setContentsScale(scale);
    if (auto layer = video_->videoLayer()) layer->setContentsScale(scale);
    for (auto& [track, osd] : subtitle_->trackOSDs()) osd->setContentsScale(scale);
    for (auto& osd : user_->osds()) osd->setContentsScale(scale);
}

void PlayerLayer::prepareForResize(Size size) {
    if (!video_->videoLayer() || video_->layoutType() != Video::LayoutType::aspectFit) return;
    letterBox_->prepareLiveResize(size.width, size.height);
    drawsOSDsInLiveResize_ = false;
}

void PlayerLayer::updateLetterBox() {
    SubtitleOSDPtr served;
    using V = SubtitleOSDLocation::Vertical;
    if (letterBoxLineCount_ <= 0) {
        for (auto& osd : subtitle_->upperOSDs())
            if (osd->location().vertical == V::upperLetterBox) {
                served = osd;
                break;
            }
    } else {
        for (auto& osd : subtitle_->lowerOSDs())
            if (osd->location().vertical == V::lowerLetterBox) {
                served = osd;
                break;
            }
    }
    letterBox_->setTrack(served ? served->track() : nullptr);
    letterBox_->setSubtitleStyle(served ? served->subtitleStyle() : std::nullopt);
    layer_->setNeedsLayout();
}

void PlayerLayer::layoutSublayersOfLayer(Layer& layer) {
    if (&layer == layer_.get()) layout();
}

void PlayerLayer::layout() {
    Transaction::begin();
    Transaction::setDisableActions(true);
    if (video_->videoLayer()) video_->layout();
    else if (audio_->layer()) audio_->layer()->setFrame(layer_->bounds());
    subtitle_->layout();
    user_->layout();
    Transaction::commit();
}

std::any PlayerLayer::valueForKey(const std::string& key) const {
    if (key == "video") return std::static_pointer_cast<Observable>(video_);
    if (key == "audio") return std::static_pointer_cast<Observable>(audio_);
    if (key == "subtitle") return std::static_pointer_cast<Observable>(subtitle_);
    if (key == "osdDepth") return osdDepth_;
    if (key == "letterBoxLineCount") return letterBoxLineCount_;
    if (key == "osdType") return static_cast<int64_t>(osdType_);
    return Observable::valueForKey(key);
}

}  // namespace tavren
