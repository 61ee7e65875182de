/*
 * Splits the work between two threads: the display link's callback runs tick, which compares the
 * shown picture with the last one, and the main queue runs recompose, which marks what must be
 * redrawn. mutex_ covers what the ticks remember, while pending_ is atomic because both sides
 * change it. The probe is handed to each newly seen display layer's renderer and has its own lock,
 * so its figures can be read while pictures are being shown.
 */
#include "application/window/PicturePresenter.h"

#include "application/window/PlayerWindowImpl.h"
#include "application/window/view/PictureInPicture.h"
#include "application/window/view/PlayerView.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"

using namespace platform;

namespace tavren {

void PictureProbe::didDisplay(const CMSampleBufferRef&, CMTime presentationTime, uint64_t hostTime) {
    presented_.fetch_add(1);
    double due = CMTimeGetSeconds(presentationTime);
    double shown = static_cast<double>(hostTime) / 1e9;
    if (!std::isfinite(due)) return;
    const double offset = shown - due;
    std::lock_guard<std::mutex> lock(mutex_);
    // Offsets 5.00 and 5.02 give a sum of 0.02; a third of 4.99 lowers the baseline by 0.01 for
    // two earlier pictures, so the sum becomes 0.04, as if 4.99 had been known from the start.
    if (!hasBaseline_ || offset < baseline_) {
        // An earlier offset: pictures counted so far were measured against a later one; the mean follows the new.
        if (hasBaseline_) lateness_ += (baseline_ - offset) * double(presented_.load() - 1);
        baseline_ = offset;
        hasBaseline_ = true;
    }
    lateness_ += offset - baseline_;
    if (offset - baseline_ > lateThreshold_.load()) late_.fetch_add(1);
}

double PictureProbe::meanLateness() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t n = presented_.load();
    return n ? lateness_ / double(n) : 0;
}

void PictureProbe::didDrop(const CMSampleBufferRef&, CMTime) { dropped_.fetch_add(1); }

std::shared_ptr<PicturePresenter> PicturePresenter::make(const std::shared_ptr<PlayerWindowImpl>& window) {
    std::shared_ptr<PicturePresenter> presenter(new PicturePresenter());
    presenter->window_ = window;
    // The link's callback gets a raw pointer, so the weak pointer needs a fixed address of its
    // own. It can be made only once a shared pointer owns the presenter, hence here and not in the
    // constructor.
    presenter->context_ = std::make_unique<std::weak_ptr<PicturePresenter>>(presenter);
    return presenter;
}

PicturePresenter::~PicturePresenter() { stop(); }

CVReturn PicturePresenter::callback(CVDisplayLink*, const CVTimeStamp*, const CVTimeStamp*, uint64_t, uint64_t*,
                                    void* context) {
    auto* weak = static_cast<std::weak_ptr<PicturePresenter>*>(context);
    if (auto self = weak->lock()) self->tick();
    return kCVReturnSuccess;
}

void PicturePresenter::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (link_) return;
    CVDisplayLinkRef link;
    // On failure link_ is left unset, so a later start tries again.
    if (CVDisplayLinkCreateWithActiveCGDisplays(&link) != kCVReturnSuccess || !link) return;
    CVDisplayLinkSetOutputCallback(link, &PicturePresenter::callback, context_.get());
    CVDisplayLinkStart(link);
    link_ = link;
}

void PicturePresenter::stop() {
    CVDisplayLinkRef link;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        link = std::move(link_);
    }
    // Stopped outside the lock: tick takes the same mutex on the link's thread, so a stop that
    // waits for a running tick would deadlock.
    if (link) CVDisplayLinkStop(link);
}

bool PicturePresenter::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_ != nullptr;
}

void PicturePresenter::tick() {
    auto window = window_.lock();
    if (!window) return;
    auto playerLayer = window->playerLayer();
    if (!playerLayer) return;
    // The video part's display layer may be read from any thread (under the part's lock).
    auto displayLayer = playerLayer->video()->sampleBufferDisplayLayer();
    auto contents = displayLayer ? displayLayer->contents() : nullptr;
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new display layer brings its own renderer, which reports nothing to the probe until it
        // is attached here.
        if (displayLayer && displayLayer != displayLayer_.lock()) {
            displayLayer_ = displayLayer;
            displayLayer->sampleBufferRenderer()->setProbe(probe_);
        }
        if (contents == lastContents_) return;
        if (lastContents_) probe_->didReplace(lastContents_->wasDrawn());
        // The picture went (playback stopped, the media closed): what shows in its place may reach past its
        // rectangle, and controls repainted later must not stand out against a stale picture.
        gone = lastContents_ && !contents;
        lastContents_ = contents;
    }
    // This path ignores pending_, so a waiting normal redraw can't swallow the whole-view one.
    if (gone) {
        std::weak_ptr<PicturePresenter> weak = weak_from_this().lock();
        DispatchQueue::main()->async([weak] {
            if (auto self = weak.lock()) self->recompose(true);
        });
        return;
    }
    // Skipping loses no picture, since the waiting call carries none and only asks for a redraw.
    if (pending_.exchange(true)) return;
    std::weak_ptr<PicturePresenter> weak = weak_from_this().lock();
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->recompose();
    });
}

void PicturePresenter::recompose(bool wholeView) {
    // Cleared before the early returns; otherwise one call without a view would block the redraws
    // of later ticks. The whole-view call never set the flag, so it leaves it alone.
    if (!wholeView) pending_.store(false);
    auto window = window_.lock();
    if (!window || !window->playerView()) return;
    auto view = window->playerView()->view();
    if (!view) return;
    recompositions_.fetch_add(1);
    // In picture in picture the pictures show in the floating window; when they end, so does picture in picture.
    auto bridge = std::dynamic_pointer_cast<PlayerViewBridge>(window->playerView());
    if (auto pip = bridge && bridge->playerView() ? bridge->playerView()->pip() : nullptr) {
        if (wholeView) {
            window->exitPIP();
            return;
        }
        if (auto floating = pip->pipWindow())
            if (auto content = floating->contentView()) content->setNeedsDisplay(true);
        return;
    }
    if (wholeView) {
        view->setNeedsDisplay(true);
        return;
    }
    auto rect = window->playerView()->videoRectInWindow();
    if (!rect || rect->isEmpty()) return;
    // The rectangle is in window coordinates, which nullptr stands for, and the view needs it in
    // its own.
    window->window()->viewNeedsDisplay(*view, view->convertRectFromView(*rect, nullptr));
}

}  // namespace tavren
