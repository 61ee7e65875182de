#include "application/wiring/SubtitleOverlay.h"

#include "application/foundation/SettingsKey.h"
#include "application/subtitles/model/Libass.h"
#include "platform/foundation/UserDefaults.h"


using namespace platform;

namespace tavren {

namespace {

// The player layer's letter box as the subtitle layout asks it.
class LetterBoxAdapter : public SubtitleLayer::LetterBox {
public:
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

void showLayer(const LayerPtr& carrier, const SubtitleLayer& model, double scale) {
    for (auto& old : carrier->sublayers()) old->removeFromSuperlayer();
    for (const auto& shotLayer : model.shotLayers()) {
        auto layer = Layer::make();
        layer->setFrame(shotLayer.frame);
        layer->setContentsScale(scale);
        layer->setContentsImage(shotLayer.shot.image);
        carrier->addSublayer(layer);
        if (shotLayer.duplicate) {  // the second eye's copy, placed relative to the shot
            auto copy = Layer::make();
            copy->setFrame(*shotLayer.duplicate);
            copy->setContentsScale(scale);
            copy->setContentsImage(shotLayer.shot.image);
            layer->addSublayer(copy);
        }
    }
}

}  // namespace

SubtitleOverlay::SubtitleOverlay(std::weak_ptr<PlayerLayer> owner, std::shared_ptr<Track> track)
    : owner_(std::move(owner)), track_(std::move(track)) {
    auto processor = track_->impl() ? std::dynamic_pointer_cast<libass::Processor>(track_->impl()->processor()) : nullptr;
    if (processor)
        renderer_ = std::make_shared<libass::Renderer>(std::move(processor));
    else
        renderer_ = std::make_shared<DefaultSubtitleRenderer>();
    renderer_->attachTrack(track_);
}

std::shared_ptr<SubtitleOverlay> SubtitleOverlay::make(PlayerLayer& owner, const std::shared_ptr<Track>& track) {
    if (!track) return nullptr;
    auto self = std::shared_ptr<SubtitleOverlay>(
        new SubtitleOverlay(owner.sharedAs<PlayerLayer>(), track));
    self->attach();
    return self;
}

SubtitleOverlay::~SubtitleOverlay() {
    fixedLayer_->removeFromSuperlayer();
    unfixedLayer_->removeFromSuperlayer();
    renderer_->detachTrack();
}

void SubtitleOverlay::attach() {
    auto owner = owner_.lock();
    if (!owner) return;
    contentsScale_ = owner->layer()->contentsScale();
    owner->subtitle()->fixedContainer()->addSublayer(fixedLayer_);
    owner->subtitle()->unfixedContainer()->addSublayer(unfixedLayer_);
}

void SubtitleOverlay::updateSizes() {
    auto owner = owner_.lock();
    if (!owner) return;
    const Rect screen = owner->layer()->bounds();
    auto video = owner->video()->videoLayer();
    const Rect frame = video ? video->frame() : screen;
    renderer_->setScreenSize(screen.size);
    renderer_->setContentsScale(contentsScale_);
    if (auto* libassRenderer = dynamic_cast<libass::Renderer*>(renderer_.get())) {
        // The scale and the setting go in before the frame size, which brings them to libass.
        auto store = platform::UserDefaults::standard();
        const std::string name = defaults::storedName(defaults::Key::supportsLibassHiDPI);
        libassRenderer->setSupportsHiDPI(!store || !store->object(name) || store->boolValue(name));
    }
    renderer_->setFrameSize(frame.size);
    fixedLayer_->setFrame(owner->subtitle()->fixedContainer()->bounds());
    unfixedLayer_->setFrame(owner->subtitle()->unfixedContainer()->bounds());
    fixed_.setBounds(fixedLayer_->bounds());
    unfixed_.setBounds(unfixedLayer_->bounds());
    fixed_.setContentsScale(contentsScale_);
    unfixed_.setContentsScale(contentsScale_);
}

void SubtitleOverlay::render(double time) {
    time_ = time;
    updateSizes();
    IndexSet indexes;
    for (int i : indexes_) indexes.insert(i);
    auto shots = renderer_->render(indexes, Time(time));
    if (!shots) return;  // nothing changed: the shots shown stay
    std::vector<SubtitleShot> placed, free;
    for (auto& shot : *shots) (shot.position ? placed : free).push_back(std::move(shot));
    fixed_.setShots(std::move(placed));
    unfixed_.setShots(std::move(free));
    double edge = -1;
    layout(edge);
}

void SubtitleOverlay::setNeedsRender(bool updateGeometry) {
    if (updateGeometry) updateSizes();
    // Forget what was drawn: the next render draws anew.
    if (auto* libassRenderer = dynamic_cast<libass::Renderer*>(renderer_.get()))
        libassRenderer->setNeedsRedraw();
    else
        renderer_->render(IndexSet(), Time(time_));
    render(time_);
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
    contentsScale_ = scale;
    fixed_.setContentsScale(scale);
    unfixed_.setContentsScale(scale);
    fixed_.updateContentsScale();
    unfixed_.updateContentsScale();
    setNeedsRender(true);
}

void SubtitleOverlay::layout(double& edge) {
    auto owner = owner_.lock();
    if (!owner) return;
    updateSizes();
    const Rect screen = owner->layer()->bounds();
    auto video = owner->video()->videoLayer();
    const Rect videoRect = video ? video->frame() : screen;
    LetterBoxAdapter box(owner->letterBox());
    fixed_.layoutShots();
    unfixed_.layout(location_, box, edge, videoRect, screen.size, renderer_->screenMargin());
    Transaction::begin();
    Transaction::setDisableActions(true);
    showLayer(fixedLayer_, fixed_, contentsScale_);
    showLayer(unfixedLayer_, unfixed_, contentsScale_);
    Transaction::commit();
}

void equipPlayerLayer(PlayerLayer& layer) {
    layer.subtitle()->setOverlayFactory([](PlayerLayer& owner, const std::shared_ptr<Track>& track) {
        return std::static_pointer_cast<PlayerLayer::SubtitleOSD>(SubtitleOverlay::make(owner, track));
    });
}

}  // namespace tavren
