/*
 * Draws subtitle tracks and user messages over a player layer. A render copies the overlay's state
 * into a request under the mutex, draws it, on a serial queue for tracks and at once for user
 * messages, and hands the shots back to the main queue, where they are sorted, laid out and turned
 * into layers. Because playback moves on meanwhile, track results are checked against the current
 * time before and after drawing. Overlays must come from the make functions, which finish the
 * set-up that needs a living shared pointer. The last function installs the overlay maker on a
 * player layer.
 */
#include "application/wiring/SubtitleOverlay.h"

#include "application/foundation/SettingsKey.h"
#include "application/subtitles/model/Libass.h"
#include "platform/foundation/UserDefaults.h"

#include <cmath>

#include "application/wiring/LetterBoxLineMeasurer.h"

using namespace platform;

namespace tavren {

namespace {

// The player layer's letter box as the subtitle layout asks it.
class LetterBoxAdapter : public SubtitleLayer::LetterBox {
public:
    // The box may be null; the lines then have no height and no live resize is reported.
    explicit LetterBoxAdapter(std::shared_ptr<PlayerLayer::LetterBox> box) : box_(std::move(box)) {}
    double leadingLinesHeight(const std::vector<Rect>& lineRects, double scale) const override {
        return box_ ? box_->leadingLinesHeight(lineRects, scale) : 0;
    }
    double trailingLinesHeight(const std::vector<Rect>& lineRects, double scale) const override {
        return box_ ? box_->trailingLinesHeight(lineRects, scale) : 0;
    }
    bool isLiveResizing() const override { return box_ && box_->liveResize().has_value(); }

private:
    std::shared_ptr<PlayerLayer::LetterBox> box_;
};

// The layer that carries an overlay's shot layers; replacing them is a change of its "sublayers", which may fade.
class ShotCarrierLayer : public Layer {
public:
    // Called apart from the swap itself, because layout replaces the sublayers with actions
    // disabled and nothing could fade there.
    void shotsReplaced() { didChangeAnimatableKey("sublayers"); }
};

void noteShotsReplaced(const LayerPtr& carrier) {
    if (auto* shots = dynamic_cast<ShotCarrierLayer*>(carrier.get())) shots->shotsReplaced();
}

// Rebuilds the carrier from the model instead of matching old layers to new shots, so calling it
// again with the same model leaves the same picture.
void showLayer(const LayerPtr& carrier, const SubtitleLayer& model, double scale) {
    for (auto& old : carrier->sublayers()) old->removeFromSuperlayer();
    for (const auto& shotLayer : model.shotLayers()) {
        auto layer = Layer::make();
        layer->setFrame(shotLayer.frame);
        layer->setContentsScale(scale);
        layer->setContentsImage(shotLayer.shot.image);
        carrier->addSublayer(layer);
        if (shotLayer.duplicate) {  // the second eye's copy, placed relative to the shot
            // The copy is a child of the shot's layer, so taking that layer out on the next call
            // takes out both.
            auto copy = Layer::make();
            copy->setFrame(*shotLayer.duplicate);
            copy->setContentsScale(scale);
            copy->setContentsImage(shotLayer.shot.image);
            layer->addSublayer(copy);
        }
    }
}

// Guards the factory that processorFactory returns by reference; callers must hold it while they
// use that reference.
std::mutex factoryMutex;
SubtitleOverlay::ProcessorRendererFactory& processorFactory() {
    // Allocated once and never freed, so it can still be used while other static objects are
    // destroyed at exit.
    static auto* factory = new SubtitleOverlay::ProcessorRendererFactory();
    return *factory;
}

bool contains(const TimeRange& range, double t) { return range.contains(Time(t)); }

// Hands strong references to the main queue, so that what they hold is let go there.
void releaseOnMain(std::shared_ptr<SubtitleOverlay> overlay, std::shared_ptr<PlayerLayer> owner) {
    // The block does nothing itself: destroying it drops the captures. If they were the last
    // references, the overlay's destructor, which takes layers out of the tree, runs on the main
    // queue and not on the render queue.
    DispatchQueue::main()->async([overlay = std::move(overlay), owner = std::move(owner)] {});
}

// Starts at 0, the time at which UserOverlay renders its message.
const TimeRange kMessageRange{Time(0), Time(9999999)};

// "supportsLibassHiDPI" (true unless set).
bool libassHiDPISetting() {
    auto store = UserDefaults::standard();
    const std::string name = defaults::storedName(defaults::Key::supportsLibassHiDPI);
    // The test for a stored object comes first, so that an absent value counts as true and only a
    // stored one is read as a boolean.
    return !store || !store->object(name) || store->boolValue(name);
}

}  // namespace

// ---- the renderer choice ------------------------------------------------------------------------------------------

void SubtitleOverlay::setProcessorRendererFactory(ProcessorRendererFactory factory) {
    // Affects overlays made from now on; an existing one keeps the renderer it chose in its
    // constructor.
    std::lock_guard<std::mutex> lock(factoryMutex);
    processorFactory() = std::move(factory);
}

SubtitleOverlay::ProcessorRendererFactory SubtitleOverlay::installedProcessorRendererFactory() {
    // Returns a copy, so that the caller runs the factory without holding the lock.
    std::lock_guard<std::mutex> lock(factoryMutex);
    return processorFactory();
}

SubtitleOverlay::ProcessorRendererFactory makeLibassRendererFactory() {
    return [](const std::shared_ptr<SubtitleTrackProcessor>& processor) -> std::shared_ptr<SubtitleRenderer> {
        auto libassProcessor = std::dynamic_pointer_cast<libass::Processor>(processor);
        // Null tells makeRenderer that this processor is not for libass, and it falls back to the
        // default renderer.
        if (!libassProcessor) return nullptr;
        auto renderer = std::make_shared<libass::Renderer>(std::move(libassProcessor));
        // Only a starting value: draw compares it with each request and changes it when the
        // overlay's own switch differs.
        renderer->setSupportsHiDPI(libassHiDPISetting());
        return renderer;
    };
}

// Prefers the installed factory's renderer. A missing track, processor or factory, or a factory
// that returns null, ends at the default renderer, so the result is never null.
std::shared_ptr<SubtitleRenderer> SubtitleOverlay::makeRenderer(const std::shared_ptr<Track>& track) {
    auto processor = track && track->impl() ? track->impl()->processor() : nullptr;
    if (processor) {
        if (auto factory = installedProcessorRendererFactory())
            if (auto renderer = factory(processor)) return renderer;
    }
    return std::make_shared<DefaultSubtitleRenderer>();
}

// ---- track overlays -----------------------------------------------------------------------------------------------

SubtitleOverlay::SubtitleOverlay(std::weak_ptr<PlayerLayer> owner, std::shared_ptr<Track> track,
                                 std::shared_ptr<SubtitleRenderer> renderer, bool renderQueue)
    : owner_(std::move(owner)), track_(std::move(track)),
      renderer_(renderer ? std::move(renderer) : makeRenderer(track_)),
      isStatic_(renderer_->rendersIndexedSubtitles()),
      renderQueue_(renderQueue ? DispatchQueue::makeSerial("com.tavren.SubtitleRenderer") : nullptr),
      fixedLayer_(std::make_shared<ShotCarrierLayer>()), unfixedLayer_(std::make_shared<ShotCarrierLayer>()) {
    // Script subtitles animate by themselves: their shots never fade.
    animatable_ = !(track_ && track_->impl() && track_->impl()->codec().id == "ass");
    fixedLayer_->setMasksToBounds(true);
    unfixedLayer_->setMasksToBounds(true);
    if (placesItsOwnShots()) {
        const auto id = track_->impl()->codec().id;
        // These two formats start without a shadow. It is only a starting style: setSubtitleStyle
        // replaces the whole style, shadow included.
        if (id == "vobsub" || id == "pgs") {
            style_.shadowRadius = 0;
            style_.shadowOffset = 0;
        }
    }
    // Paired with detachTrack in the destructor.
    renderer_->attachTrack(track_);
}

std::shared_ptr<SubtitleOverlay> SubtitleOverlay::make(PlayerLayer& owner, const std::shared_ptr<Track>& track,
                                                       std::shared_ptr<SubtitleRenderer> renderer) {
    if (!track || !track->impl()) return nullptr;
    // The set-up has two stages because adoptShotLayers calls shared_from_this, which works only
    // once a shared pointer owns the object; the constructor cannot do it.
    auto self = std::shared_ptr<SubtitleOverlay>(
        new SubtitleOverlay(owner.sharedAs<PlayerLayer>(), track, std::move(renderer), true));
    self->adoptShotLayers();
    self->attach();
    return self;
}

void SubtitleOverlay::adoptShotLayers() {
    auto self = std::static_pointer_cast<LayerDelegate>(shared_from_this());
    fixedLayer_->setDelegate(self);
    unfixedLayer_->setDelegate(self);
}

// No value means the default action, the null action means none. Changes of frame, contents and
// other keys therefore take effect at once while the owner lives; only replaced shots may fade.
std::optional<LayerAction> SubtitleOverlay::actionForLayer(const Layer&, const std::string& key) {
    auto owner = owner_.lock();
    if (!owner) return std::nullopt;
    if (key == "sublayers" && animatable_ && owner->fadesInOutOSDs() && owner->drawsOSDsInLiveResize())
        return std::nullopt;  // the default action: the replaced shots fade
    return LayerAction::nullAction;
}

SubtitleOverlay::~SubtitleOverlay() {
    stopRequested_.store(true);
    // Every queued render holds the overlay: none runs now.
    fixedLayer_->removeFromSuperlayer();
    unfixedLayer_->removeFromSuperlayer();
    renderer_->detachTrack();
}

void SubtitleOverlay::attach() {
    auto owner = owner_.lock();
    if (!owner) return;
    // Taken here so that the first request already carries the owner's scale.
    contentsScale_ = owner->layer()->contentsScale();
    owner->subtitle()->fixedContainer()->addSublayer(fixedLayer_);
    owner->subtitle()->unfixedContainer()->addSublayer(unfixedLayer_);
}

std::set<int> SubtitleOverlay::indexes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return indexes_;
}

bool SubtitleOverlay::supportsLibassHiDPI() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return supportsLibassHiDPI_;
}

void SubtitleOverlay::setSupportsLibassHiDPI(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    supportsLibassHiDPI_ = on;
}

void SubtitleOverlay::setIndexes(const std::set<int>& indexes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only stored: the picture changes when the next render takes a request.
    indexes_ = indexes;
}

bool SubtitleOverlay::isEnabled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return enabled_;
}

void SubtitleOverlay::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Disabling removes nothing by itself. The next request carries the flag, draw answers it with
    // an empty list, and applying that list clears the shots.
    enabled_ = enabled;
}

std::optional<SubtitleStyle> SubtitleOverlay::subtitleStyle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return style_;
}

void SubtitleOverlay::setSubtitleStyle(const SubtitleStyle& style) {
    {
        // The lock ends with this block, since setNeedsRender takes the same mutex again, which is
        // not recursive.
        std::lock_guard<std::mutex> lock(mutex_);
        if (style_ == style) return;
        style_ = style;
    }
    setNeedsRender(true);
}

void SubtitleOverlay::setLocation(const SubtitleOSDLocation& location) {
    location_ = location;
    auto owner = owner_.lock();
    if (!owner) return;
    // A new place needs no new drawing: the shots already held are only laid out again.
    owner->layer()->setNeedsLayout();
    if (track_ && !placesItsOwnShots()) owner->subtitle()->updateLists();
}

// Gives the player layer's size and the margins, each a rounded percentage of its side but not
// below the minimum: 1 percent of 1080 is 10.8, so 11. Both are zero once the owner is gone, and
// either pointer may be null.
void SubtitleOverlay::screenGeometry(Size* size, Size* margin) const {
    Size s, m;
    if (auto owner = owner_.lock()) {
        s = owner->layer()->bounds().size;
        auto axis = [](double percent, double length, double minimum) {
            return std::max(std::round(percent * length / 100), minimum);
        };
        m = {axis(margin_.width, s.width, marginMin_.width), axis(margin_.height, s.height, marginMin_.height)};
    }
    if (size) *size = s;
    if (margin) *margin = m;
}

void SubtitleOverlay::updateScreenGeometry() {
    auto owner = owner_.lock();
    if (!owner) return;
    Size size, margin;
    // Shots that bring their own positions are measured against the video and get no margin; text
    // is measured against the whole player layer.
    if (placesItsOwnShots()) {
        auto video = owner->video()->videoLayer();
        size = video ? video->bounds().size : owner->layer()->bounds().size;
    } else {
        screenGeometry(&size, &margin);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    screenSize_ = size;
    screenMargin_ = margin;
}

SubtitleOverlay::Request SubtitleOverlay::takeRequest(double time) {
    bool geometry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is read and cleared under one lock, so a change marked after this point stays
        // marked for the next request. The lock is then let go because updateScreenGeometry takes
        // it itself.
        geometry = screenDirty_;
        screenDirty_ = false;
    }
    if (geometry) updateScreenGeometry();
    std::lock_guard<std::mutex> lock(mutex_);
    if (geometry) {
        // The frame is the track's natural size scaled to the screen's width; a track without a natural width (a
        // user overlay's) keeps the previous frame rather than handing the renderer a size that is not a number.
        const Size natural = track_ && track_->impl() ? track_->impl()->naturalSize() : Size{};
        if (natural.width > 0 && std::isfinite(natural.width) && std::isfinite(natural.height)) {
            // A track of 1280 by 720 on a screen 1920 wide gives k = 1.5 and a frame of 1920 by
            // 1080. The height follows the width and may differ from the screen's.
            const double k = screenSize_.width / natural.width;
            frameSize_ = {natural.width * k, natural.height * k};
        } else if (frameSize_.width <= 0) {
            frameSize_ = screenSize_;
        }
    }
    Request request;
    request.indexes = indexes_;
    request.time = time;
    request.enabled = enabled_;
    request.screenSize = screenSize_;
    request.screenMargin = screenMargin_;
    request.frameSize = frameSize_;
    request.contentsScale = contentsScale_;
    request.style = style_;
    request.geometryChanged = geometry;
    request.libassHiDPI = supportsLibassHiDPI_;
    return request;
}

// Brings the renderer into line with the request, then renders. Work on the queue takes its
// settings from the request, not from the overlay's fields, which may change meanwhile. An empty
// list means that nothing is to be shown and clears the layers; no value means there is no result
// to apply, and the layers stay.
std::optional<std::vector<SubtitleShot>> SubtitleOverlay::draw(const Request& request, const std::set<int>& indexes) {
    if (!request.enabled || !(request.screenSize.width > 0 && request.screenSize.height > 0))
        return std::vector<SubtitleShot>{};
    auto& r = *renderer_;
    // Collects every reason to send the frame size again: the request's own flag or a change of
    // HiDPI mode, size, margin or scale. A change of style alone is not one.
    bool geometry = request.geometryChanged;
    if (auto* libassRenderer = dynamic_cast<libass::Renderer*>(renderer_.get());
        libassRenderer && libassRenderer->supportsHiDPI() != request.libassHiDPI) {
        libassRenderer->setSupportsHiDPI(request.libassHiDPI);
        geometry = true;
    }
    if (r.screenSize() != request.screenSize) {
        r.setScreenSize(request.screenSize);
        geometry = true;
    }
    if (r.screenMargin() != request.screenMargin) {
        r.setScreenMargin(request.screenMargin);
        geometry = true;
    }
    if (r.contentsScale() != request.contentsScale) {
        r.setContentsScale(request.contentsScale);
        geometry = true;
    }
    if (!(r.subtitleStyle() == request.style)) r.setSubtitleStyle(request.style);
    if (geometry && std::isfinite(request.frameSize.width) && std::isfinite(request.frameSize.height))
        r.setFrameSize(request.frameSize);
    IndexSet set;
    for (int i : indexes)
        if (i >= 0) set.insert(i);
    return r.render(set, Time(request.time));
}

void SubtitleOverlay::render(double time) {
    auto owner = owner_.lock();
    // Without an owner there is neither a clock nor a place for the shots, and a time that is not
    // finite cannot be compared with later ones.
    if (!owner || !std::isfinite(time) || stopRequested_.load()) return;
    time_ = time;
    Request request = takeRequest(time);
    if (!renderQueue_) {
        auto shots = draw(request, request.indexes);
        if (shots) applyShots(std::move(*shots));
        return;
    }
    // The block holds the overlay and its owner strongly, so both outlive the drawing. Every way
    // out of it must pass these references to the main queue, by releaseOnMain or inside the block
    // that applies the shots.
    renderQueue_->async([self = shared_from_this(), owner = std::move(owner), request = std::move(request)]() mutable {
        if (self->stopRequested_.load()) return releaseOnMain(std::move(self), std::move(owner));
        const double latest = owner->subtitle()->time();
        std::set<int> chosen;
        if (self->isStatic_) {
            // Only the subtitles still current at the latest time.
            auto list = self->track_->impl()->subtitles();
            for (int i : request.indexes)
                if (list && i >= 0 && size_t(i) < list->size() && contains((*list)[size_t(i)].timeRange, latest))
                    chosen.insert(i);
        } else if (latest >= request.time && latest < request.time + 0.25) {
            chosen = request.indexes;
        } else {
            return releaseOnMain(std::move(self), std::move(owner));  // stale before drawing: skipped
        }
        auto shots = self->draw(request, chosen);
        if (!shots) return releaseOnMain(std::move(self), std::move(owner));
        DispatchQueue::main()->async([self = std::move(self), owner = std::move(owner), shots = std::move(*shots),
                                      requested = request.time]() mutable {
            // The clock is read again because drawing and the wait for the main queue took time.
            // The limit is wider here, 0.5 instead of 0.25, so that a drawing begun just in time
            // can still be shown.
            const double latest = owner->subtitle()->time();
            std::vector<SubtitleShot> kept;
            if (self->isStatic_) {
                // Shots that ran out are dropped one by one, and those without a range stay. If
                // none is left, the empty list is still applied and clears the layers.
                for (auto& shot : shots)
                    if (!shot.timeRange || contains(*shot.timeRange, latest)) kept.push_back(std::move(shot));
            } else if (latest >= requested && latest < requested + 0.5) {
                kept = std::move(shots);
            } else {
                return;  // stale when it arrived: the layers stay as they are
            }
            self->applyShots(std::move(kept));
        });
    });
}

void SubtitleOverlay::waitForRenderQueue() {
    // The queue is serial, so when the empty block has run, the renders queued before it are
    // finished. Their shots may still be waiting on the main queue.
    if (renderQueue_) renderQueue_->sync([] {});
}

// Shots with a position go to the fixed layer, the others to the unfixed one, where layout finds
// them a place. The models must be filled before the owner lays out, and the replaced shots are
// announced only after that.
void SubtitleOverlay::applyShots(std::vector<SubtitleShot> shots) {
    std::vector<SubtitleShot> placed, free;
    for (auto& shot : shots) (shot.position ? placed : free).push_back(std::move(shot));
    fixed_.setShots(std::move(placed));
    // An overlay that places its own shots has no use for one without a position, so such shots
    // are dropped.
    unfixed_.setShots(placesItsOwnShots() ? std::vector<SubtitleShot>{} : std::move(free));
    auto owner = owner_.lock();
    if (owner) owner->layout();
    noteShotsReplaced(fixedLayer_);
    noteShotsReplaced(unfixedLayer_);
    if (owner) owner->overlaysDidChange();
}

// Clears the picture without a render. UserOverlay needs this when its message is removed, because
// its setNeedsRender draws nothing for an empty message.
void SubtitleOverlay::emptyLayers() {
    fixed_.setShots({});
    unfixed_.setShots({});
    showLayer(fixedLayer_, fixed_, contentsScale_);
    showLayer(unfixedLayer_, unfixed_, contentsScale_);
    noteShotsReplaced(fixedLayer_);
    noteShotsReplaced(unfixedLayer_);
    if (auto owner = owner_.lock()) owner->overlaysDidChange();
}

// Renders right away at the owner's current time. Pass true when size, margin or scale may have
// changed; with false the request reuses the geometry measured last.
void SubtitleOverlay::setNeedsRender(bool updateGeometry) {
    auto owner = owner_.lock();
    if (!owner) return;
    if (updateGeometry) {
        std::lock_guard<std::mutex> lock(mutex_);
        screenDirty_ = true;
    }
    render(owner->subtitle()->time());
}

void SubtitleOverlay::setOSDType(OSDType type) {
    fixed_.setOsdType(type);
    unfixed_.setOsdType(type);
}

void SubtitleOverlay::setOSDDepth(double depth) {
    fixed_.setOsdDepth(depth);
    unfixed_.setOsdDepth(depth);
}

void SubtitleOverlay::setContentsScale(double scale) {
    if (scale == contentsScale_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        contentsScale_ = scale;
    }
    fixedLayer_->setContentsScale(scale);
    unfixedLayer_->setContentsScale(scale);
    fixed_.setContentsScale(scale);
    unfixed_.setContentsScale(scale);
    // The shots on screen are adapted first and stay until the render below delivers ones drawn
    // for the new scale.
    fixed_.updateContentsScale();
    unfixed_.updateContentsScale();
    setNeedsRender(true);
}

// Sizes both carriers to their containers, places the shots in the models, then rebuilds the
// layers from them. The edge is passed by reference to the unfixed shots alone; fixed shots
// neither read nor move it.
void SubtitleOverlay::layout(double& edge) {
    auto owner = owner_.lock();
    if (!owner) return;
    const Rect screen = owner->layer()->bounds();
    auto video = owner->video()->videoLayer();
    const Rect videoRect = video ? video->frame() : screen;
    Size screenSize, margin;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        screenSize = screenSize_;
        margin = screenMargin_;
    }
    // Before the first request has measured the screen the stored size is zero, and the player
    // layer's bounds stand in.
    if (screenSize.width <= 0) screenSize = screen.size;
    auto fixedParent = fixedLayer_->superlayer();
    auto unfixedParent = unfixedLayer_->superlayer();
    fixedLayer_->setFrame(fixedParent ? fixedParent->bounds() : screen);
    unfixedLayer_->setFrame(unfixedParent ? unfixedParent->bounds() : screen);
    fixed_.setBounds(fixedLayer_->bounds());
    unfixed_.setBounds(unfixedLayer_->bounds());
    LetterBoxAdapter box(owner->letterBox());
    fixed_.layoutShots();
    unfixed_.layout(location_, box, edge, videoRect, screenSize, margin);
    Transaction::begin();
    // Swapping layers and setting frames must not animate on each layout; a wanted fade is asked
    // for separately by noteShotsReplaced.
    Transaction::setDisableActions(true);
    showLayer(fixedLayer_, fixed_, contentsScale_);
    showLayer(unfixedLayer_, unfixed_, contentsScale_);
    Transaction::commit();
}

// ---- user overlays ------------------------------------------------------------------------------------------------

UserOverlay::UserOverlay(std::weak_ptr<PlayerLayer> owner, std::shared_ptr<Track> track)
    : SubtitleOverlay(std::move(owner), std::move(track), nullptr, false) {
    subtitleTrack_ = std::dynamic_pointer_cast<SubtitleTrack>(track_->impl());
    margin_ = {1, 1};
    // The one subtitle that make puts in the track; setAttributedString replaces it in place, so
    // the index never changes.
    indexes_ = {0};
}

std::shared_ptr<UserOverlay> UserOverlay::make(PlayerLayer& owner) {
    auto subtitles = SubtitleTrack::make();
    // The empty subtitle has to exist before any message is set, because setAttributedString
    // replaces entry 0 and never inserts.
    subtitles->insertSubtitle(Subtitle::text(kMessageRange, AttributedString()), 0);
    auto track = Track::make(subtitles);
    auto self = std::shared_ptr<UserOverlay>(new UserOverlay(owner.sharedAs<PlayerLayer>(), track));
    self->adoptShotLayers();
    self->attach();
    return self;
}

std::shared_ptr<UserOverlay> UserOverlay::show(PlayerLayer& owner) {
    auto overlay = make(owner);
    owner.user()->addOSD(overlay);
    // The message is still empty, so this draws nothing and only marks the geometry. The first
    // setAttributedString, which passes false, then still gets a measured screen.
    overlay->setNeedsRender(true);
    return overlay;
}

void UserOverlay::attach() {
    auto owner = owner_.lock();
    if (!owner) return;
    contentsScale_ = owner->layer()->contentsScale();
    owner->user()->container()->addSublayer(fixedLayer_);
    owner->user()->container()->addSublayer(unfixedLayer_);
}

// Always measures the whole player layer, with margins, and never the video.
void UserOverlay::updateScreenGeometry() {
    Size size, margin;
    screenGeometry(&size, &margin);  // zero without a player layer
    std::lock_guard<std::mutex> lock(mutex_);
    screenSize_ = size;
    screenMargin_ = margin;
}

std::optional<AttributedString> UserOverlay::attributedString() const {
    // An empty message reads back as none, whether it was removed or set to empty text.
    if (message_.empty()) return std::nullopt;
    return message_;
}

void UserOverlay::setAttributedString(std::optional<AttributedString> message) {
    message_ = message ? std::move(*message) : AttributedString();
    subtitleTrack_->replaceSubtitle(0, Subtitle::text(kMessageRange, message_));
    if (!message) {
        emptyLayers();
        return;
    }
    setNeedsRender(false);
}

void UserOverlay::setNeedsRender(bool updateGeometry) {
    if (updateGeometry) {
        std::lock_guard<std::mutex> lock(mutex_);
        screenDirty_ = true;
    }
    // Always time 0, since a message does not depend on playback. There is no render queue here,
    // so the shots are applied before this returns.
    if (!message_.empty()) render(0);
}

// ---- the product's overlays ---------------------------------------------------------------------------------------

void equipPlayerLayer(PlayerLayer& layer) {
    layer.letterBox()->setLineMeasurer(makeLetterBoxLineMeasurer());
    // The document that shows the layer follows later changes of the setting.
    layer.subtitle()->setSupportsLibassHiDPI(libassHiDPISetting());
    // The maker gets the layer as an argument and captures nothing, so installing it does not keep
    // the layer alive.
    layer.subtitle()->setOverlayFactory([](PlayerLayer& owner, const std::shared_ptr<Track>& track) {
        auto overlay = SubtitleOverlay::make(owner, track);
        if (overlay && !overlay->placesItsOwnShots()) {
            using V = SubtitleOSDLocation::Vertical;
            SubtitleOSDLocation location;
            location.horizontal = SubtitleOSDLocation::Horizontal::videoCenter;
            // A negative line count of the letter box puts text in the upper one; zero or more
            // puts it in the lower one.
            location.vertical = owner.letterBoxLineCount() < 0 ? V::upperLetterBox : V::lowerLetterBox;
            overlay->setLocation(location);  // filed when the part takes it in
        }
        return std::static_pointer_cast<PlayerLayer::SubtitleOSD>(overlay);
    });
}

}  // namespace tavren
