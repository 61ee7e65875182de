/*
 * Builds the player's control view in code, wires it to its layers, settings and notifications,
 * and binds it to a document. build() makes the bars, the panel host and the constraints; load()
 * gets such a view through the interface builder, and awakeFromNib() then hooks up the player
 * layer, artwork, panels, overlays and observers. setDocument() moves the view from one document
 * to the next, handing over the controls as UI objects and giving the player a timing source that
 * reads the view's window and screen. Theme, size and activity changes arrive later through their
 * own methods and are pushed on to playerLayer_ and the bars. The outlets are weak pointers, so
 * code locks them before use.
 */
#include "application/window/view/PlayerView.h"

#include <cmath>

#include "application/document/Document.h"
#include "application/engine/video/RendererTiming.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/panels/InterfaceResources.h"
#include "application/window/view/PlayerViewInternal.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/Screen.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/quartzcore/LayerCompositor.h"

namespace tavren {

using namespace platform;
using defaults::Key;
using Attr = LayoutConstraint::Attribute;

namespace viewdetail {

std::shared_ptr<UserDefaults> store() { return UserDefaults::standard(); }
bool flag(Key key) { return store()->boolValue(defaults::storedName(key)); }
double real(Key key) { return store()->doubleValue(defaults::storedName(key)); }
int64_t integer(Key key) { return store()->integer(defaults::storedName(key)); }

// The tests run from left to right, so a null document or a document without a player gives false
// and is never dereferenced.
bool hasMedia(const std::shared_ptr<Document>& document) {
    return document && document->player() && document->player()->media() != nullptr;
}

}  // namespace viewdetail

using namespace viewdetail;

// ---- The renderer timing source's view of the player view ---------------------------------------------------------

class PlayerView::TimingView : public RendererTimingView {
public:
    // The view owns this object through impl_->timingView, so a strong pointer back to the view
    // would keep both alive for good.
    explicit TimingView(std::weak_ptr<PlayerView> view) : view_(std::move(view)) {}
    ObjectPtr window() const override {
        auto v = view_.lock();
        return v ? std::static_pointer_cast<Object>(v->window()) : nullptr;
    }
    // Gives nothing when the view is gone, is in no window, or its window is on no screen; each
    // step depends on the one before.
    std::optional<Screen> screen() const override {
        auto v = view_.lock();
        auto w = v ? v->window() : nullptr;
        auto s = w ? w->screen() : nullptr;
        if (!s) return std::nullopt;
        // The rate is rounded to the nearest whole number, not cut off: 59.94 becomes 60, where a
        // plain cast would give 59.
        return Screen{s->displayID, static_cast<int>(std::lround(s->maximumFramesPerSecond))};
    }

private:
    std::weak_ptr<PlayerView> view_;
};

// ---- Construction and the interface builder ------------------------------------------------------------------------

PlayerView::PlayerView(Rect frame)
    : View(frame),
      playerLayer_(PlayerLayer::make()),
      messageOSD_(std::make_shared<PlayerMessageOSD>()),
      impl_(std::make_unique<Impl>()) {}

PlayerView::~PlayerView() {
    tearDownPIP();
    auto& center = ObservationCenter::shared();
    auto defaults = store();
    for (const char* key : {"Tavren_fadesInOutOSDs", "Tavren_showsSystemTimeOSD", "Tavren_showsPlayerTimeOSD",
                            "Tavren_animationType"})
        center.removeObserver(impl_->observerIdentity(), defaults.get(), key);
    for (auto& token : impl_->notifications) NotificationCenter::defaultCenter().removeObserver(token);
    // The overlay refreshes itself from a timer, so it is stopped here in case something else
    // still holds the overlay.
    if (fullScreenTimeOSD_) fullScreenTimeOSD_->stop();
}

namespace {

// An empty action or a negative tag leaves the button's own default in place; tag 0 counts as a
// real tag and is set.
std::shared_ptr<ImageButton> makeButton(InterfaceLoader& loader, Rect frame, const std::string& action = {},
                                        long tag = -1) {
    auto b = loader.make<ImageButton>(frame);
    b->setBordered(false);
    b->setImagePosition(ImagePosition::imageOnly);
    if (!action.empty()) b->setAction(action);
    if (tag >= 0) b->setTag(tag);
    return b;
}

// A bar of buttons laid out left to right, each 28 points wide.
void placeRow(ThemeView& bar, const std::vector<std::shared_ptr<View>>& items, double y, double height) {
    // An item that already has a width keeps it, and one made with an empty frame gets 28 points;
    // y and height are overwritten for both. The row starts 4 points in, so five unsized buttons
    // end at 4 + 5 * 28 = 144, which leaves the same 4 points free at the right of the 148-point
    // panel bar. A bar that gains a button needs its width in build() raised to match.
    double x = 4;
    for (auto& item : items) {
        double w = item->frame().width() > 0 ? item->frame().width() : 28;
        item->setFrame({x, y, w, height});
        bar.addSubview(item);
        x += w;
    }
}

}  // namespace

// These names are the ones build() passes to loader.connect for the player view, and
// registerInterface() declares them to the interface builder. An outlet that is added or renamed
// has to change in both places.
const std::vector<std::string>& PlayerView::outletNames() {
    static const std::vector<std::string> names = {
        "upperView", "titleBar", "upperBar", "lowerBar", "seekBar", "lowerView", "panel", "panelBar", "prevnextBar",
        "playlistModeBar", "playButtonView", "playbackBar", "avsToolBar", "volumeBar", "upperViewHeightConstraint",
        "lowerViewHeightConstraint", "mediaPanelButton", "videoPanelButton", "audioPanelButton",
        "subtitlePanelButton", "playlistPanelButton", "previousButton", "nextButton", "shuffleButton",
        "repeatModeButton", "playButton", "playSpeedButton", "frameRateLabel", "seekBackwardButton",
        "seekForwardButton", "stepBackwardButton", "stepForwardButton", "gotoButton", "rangeRepeatButton",
        "remoteFormatButton", "fillScreenButton", "pipButton", "hdrButton", "dvButton", "chooseSubtitleButton",
        "muteButton", "volumeSlider", "seekSlider", "playTimeLabel", "durationLabel"};
    return names;
}

std::shared_ptr<PlayerView> PlayerView::build(InterfaceLoader& loader, Rect frame) {
    // A zero or negative width or height falls back to 640 by 360, each on its own, because the
    // frames below are worked out from W and H and would turn negative without them.
    const double W = frame.width() > 0 ? frame.width() : 640;
    const double H = frame.height() > 0 ? frame.height() : 360;
    const double upperH = kUpperViewHeight, titleH = kTitleBarHeight, lowerH = kLowerViewHeight,
                 seekH = kSeekBarHeight;

    // The subviews are made first, so that they have woken up when the player view wakes up.
    auto upper = loader.make<PlayerViewEdgeView>(Rect{0, H - upperH, W, upperH});
    // The y axis points up, so the upper view starts at H - upperH, and its flexible lower margin
    // keeps it at the top edge when the view grows.
    upper->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::minYMargin);
    upper->edgeSign = -1;
    auto title = loader.make<PlayerViewTitleBar>(Rect{0, upperH - titleH, W, titleH});
    title->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::minYMargin);
    auto titleLabel = loader.make<PlayerWindowTitleLabel>(Rect{80, 3, W - 160, 16});
    titleLabel->setAutoresizingMask(AutoresizingMask::widthSizable);
    auto topmost = makeButton(loader, {W - 26, 2, 18, 18}, "toggleTopmost:");
    topmost->setAutoresizingMask(AutoresizingMask::minXMargin);
    title->addSubview(titleLabel);
    title->addSubview(topmost);
    // These two outlets belong to the title bar, not to the player view, which is why
    // outletNames() lacks them and registerInterface() adds them to the list.
    loader.connect("titleLabel", title->titleLabel, titleLabel);
    loader.connect("topmostButton", title->topmostButton, topmost);

    // The upper bar takes the height that the title bar leaves free, so the two split the upper
    // view without overlapping.
    auto upperBar = loader.make<View>(Rect{0, 0, W, upperH - titleH});
    upperBar->setAutoresizingMask(AutoresizingMask::widthSizable);
    auto prevnext = loader.make<ThemeView>(Rect{8, 4, 64, 32});
    auto previous = makeButton(loader, {}, "openPrevious:");
    auto next = makeButton(loader, {}, "openNext:");
    placeRow(*prevnext, {previous, next}, 2, 28);
    auto modeBar = loader.make<ThemeView>(Rect{76, 4, 64, 32});
    auto shuffle = makeButton(loader, {}, "toggleShuffle:");
    auto repeat = makeButton(loader, {}, "rotateRepeatMode:");
    placeRow(*modeBar, {shuffle, repeat}, 2, 28);
    // The bar ends 8 points before the right edge: at a width of 640 it runs from 484 to 632. The
    // flexible left margin keeps that distance when the view is resized.
    auto panelBar = loader.make<ThemeView>(Rect{W - 156, 4, 148, 32});
    panelBar->setAutoresizingMask(AutoresizingMask::minXMargin);
    auto mediaPB = makeButton(loader, {}, "toggleMediaPanel:");
    auto videoPB = makeButton(loader, {}, "toggleVideoPanel:");
    auto audioPB = makeButton(loader, {}, "toggleAudioPanel:");
    auto subtitlePB = makeButton(loader, {}, "toggleSubtitlePanel:");
    auto playlistPB = makeButton(loader, {}, "togglePlaylistPanel:");
    placeRow(*panelBar, {mediaPB, videoPB, audioPB, subtitlePB, playlistPB}, 2, 28);
    upperBar->addSubview(prevnext);
    upperBar->addSubview(modeBar);
    upperBar->addSubview(panelBar);
    upper->addSubview(upperBar);
    upper->addSubview(title);

    // The mirror image of the upper view: it starts at y 0 and has its flexible margin above, so
    // it stays at the bottom edge.
    auto lower = loader.make<PlayerViewEdgeView>(Rect{0, 0, W, lowerH});
    lower->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::maxYMargin);
    auto seekBar = loader.make<ThemeView>(Rect{0, 0, W, seekH});
    seekBar->setAutoresizingMask(AutoresizingMask::widthSizable);
    auto playTime = loader.make<ThemeLabel>(Rect{4, 2, 60, 16});
    auto duration = loader.make<ThemeLabel>(Rect{W - 64, 2, 60, 16});
    duration->setAutoresizingMask(AutoresizingMask::minXMargin);
    // The slider leaves 4 points to the time labels on both sides. At a width of 640 it runs from
    // 68 to 572, between a label that ends at 64 and one that starts at 576. It alone stretches;
    // the right label just moves.
    auto seekSlider = loader.make<SeekSlider>(Rect{68, 0, W - 136, seekH});
    seekSlider->setAutoresizingMask(AutoresizingMask::widthSizable);
    seekSlider->setAction("seekTo:");
    // A continuous slider sends seekTo: while the knob is being dragged, not just when it is let
    // go.
    seekSlider->setContinuous(true);
    seekBar->addSubview(playTime);
    seekBar->addSubview(seekSlider);
    seekBar->addSubview(duration);

    // With y pointing up, this puts the buttons above the seek bar, which lies along the bottom
    // edge of the view.
    auto lowerBar = loader.make<View>(Rect{0, seekH, W, lowerH - seekH});
    lowerBar->setAutoresizingMask(AutoresizingMask::widthSizable);
    auto playback = loader.make<ThemeView>(Rect{8, 6, 176, 32});
    auto seekBack = makeButton(loader, {}, "seekBackward:");
    auto seekFwd = makeButton(loader, {}, "seekForward:");
    auto stepBack = makeButton(loader, {}, "stepBackward:");
    auto stepFwd = makeButton(loader, {}, "stepForward:");
    auto gotoB = makeButton(loader, {}, "gotoButtonClicked:");
    auto rangeB = makeButton(loader, {}, "rangeRepeatButtonClicked:");
    placeRow(*playback, {seekBack, seekFwd, stepBack, stepFwd, gotoB, rangeB}, 2, 28);
    // The group is 140 points wide and starts 70 left of the middle; flexible margins on both
    // sides keep it centred. The play button inside has its own centre at 51 + 19 = 70, so at a
    // width of 640 it sits exactly on 320.
    auto playGroup = loader.make<PlayButtonView>(Rect{W / 2 - 70, 2, 140, 40});
    playGroup->setAutoresizingMask(AutoresizingMask::minXMargin | AutoresizingMask::maxXMargin);
    auto speed = loader.make<PlaySpeedButton>(Rect{2, 10, 44, 20});
    speed->setAction("playSpeedButtonClicked:");
    auto play = makeButton(loader, {51, 1, 38, 38}, "togglePlay:");
    auto fps = loader.make<FrameRateLabel>(Rect{94, 10, 44, 20});
    playGroup->addSubview(speed);
    playGroup->addSubview(play);
    playGroup->addSubview(fps);
    // The group has outlets of its own for these three controls. The same names are connected a
    // second time below, to the outlets of the player view.
    loader.connect("playButton", playGroup->playButton, play);
    loader.connect("playSpeedButton", playGroup->playSpeedButton, speed);
    loader.connect("frameRateLabel", playGroup->frameRateLabel, fps);
    // The tool bar ends at W - 100, 4 points before the volume bar, which starts at W - 96. Both
    // follow the right edge, so the gap stays the same.
    auto tools = loader.make<ThemeView>(Rect{W - 296, 6, 196, 32});
    tools->setAutoresizingMask(AutoresizingMask::minXMargin);
    auto remote = loader.make<TextButton>(Rect{0, 0, 28, 28});
    remote->setAction("remoteFormatButtonClicked:");
    auto fill = makeButton(loader, {}, "toggleFillScreen:");
    auto subtitle = makeButton(loader, {}, "chooseSubtitleButtonClicked:");
    auto hdr = makeButton(loader, {}, "hdrButtonClicked:");
    auto dv = makeButton(loader, {}, "dvButtonClicked:");
    auto pipB = makeButton(loader, {}, "togglePIP:");
    // The document places and hides the tool bar's buttons by their tags (the AirPlay button, 7, is added later).
    remote->setTag(1);
    fill->setTag(2);
    subtitle->setTag(3);
    pipB->setTag(4);
    hdr->setTag(5);
    dv->setTag(6);
    // The order in this row is not the order of the tags: the picture-in-picture button has tag 4
    // but comes last, after 5 and 6. Code that looks a button up by its tag must not take the tag
    // for a position.
    placeRow(*tools, {remote, fill, subtitle, hdr, dv, pipB}, 2, 28);
    auto volumeBar = loader.make<ThemeView>(Rect{W - 96, 6, 88, 32});
    volumeBar->setAutoresizingMask(AutoresizingMask::minXMargin);
    auto mute = makeButton(loader, {4, 2, 28, 28}, "toggleMute:");
    // The cell has to be of this type: updateControlButtonThemes() asks the slider for a
    // ThemeSliderCell and leaves its colours alone if it finds another kind.
    auto volumeCell = std::make_shared<ThemeSliderCell>();
    auto volume = loader.make<Slider>(Rect{34, 2, 50, 28}, volumeCell);
    volume->setAction("changeVolume:");
    volumeBar->addSubview(mute);
    volumeBar->addSubview(volume);
    lowerBar->addSubview(playback);
    lowerBar->addSubview(playGroup);
    lowerBar->addSubview(tools);
    lowerBar->addSubview(volumeBar);
    lower->addSubview(seekBar);
    lower->addSubview(lowerBar);

    // The panel starts hidden, flush with the right edge and just above the seek bar. This frame
    // is only a start; the constraints made below carry its real width, height and position.
    auto panel = loader.make<PlayerViewPanel>(Rect{W - 325, seekH + 2, 325, 200});
    panel->setHidden(true);
    // The panel is told the heights of the bars around it. They are taken from the same constants
    // and frames that placed the bars, so a changed bar height reaches the panel without a second
    // edit.
    panel->upperViewHeight = upperH;
    panel->panelBarHeight = panelBar->frame().height();
    panel->seekBarHeight = seekH;
    panel->volumeBarHeight = volumeBar->frame().height();

    auto view = loader.make<PlayerView>(Rect{0, 0, W, H});
    view->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
    // The panel host lies under the upper view: its free strip at the top is where the panel bar stays on screen
    // and clickable while a panel is open.
    view->addSubview(lower);
    view->addSubview(panel);
    view->addSubview(upper);

    // Edge constraints, held by the player view.
    auto upperEdge = LayoutConstraint::make(upper, Attr::top, view, Attr::top, 0);
    auto lowerEdge = LayoutConstraint::make(lower, Attr::bottom, view, Attr::bottom, 0);
    auto upperHeight = LayoutConstraint::makeConstant(upper, Attr::height, upperH);
    auto lowerHeight = LayoutConstraint::makeConstant(lower, Attr::height, lowerH);
    view->addConstraint(upperHeight);
    view->addConstraint(lowerHeight);
    view->addConstraint(upperEdge);
    view->addConstraint(lowerEdge);
    // The edge view receives the very constraint that the player view holds, not a second one, so
    // a change of its constant moves the bar itself.
    upper->edgeConstraint = upperEdge;
    lower->edgeConstraint = lowerEdge;
    // The width is 320 points plus one corner radius. The radius is read from the panel, so the
    // two agree if the radius changes.
    panel->widthConstraint = LayoutConstraint::makeConstant(panel, Attr::width, panel->cornerRadius() + 320);
    panel->heightConstraint = LayoutConstraint::makeConstant(panel, Attr::height, 200);
    panel->leftConstraint = LayoutConstraint::make(panel, Attr::left, view, Attr::left, 0);
    panel->rightConstraint = LayoutConstraint::make(panel, Attr::right, view, Attr::right, 0);
    panel->fixedTopConstraint = LayoutConstraint::make(panel, Attr::top, view, Attr::top, 0);
    panel->flexibleTopConstraint = LayoutConstraint::make(panel, Attr::top, view, Attr::top, 0);
    panel->fixedBottomConstraint = LayoutConstraint::make(panel, Attr::bottom, view, Attr::bottom, 0);
    panel->flexibleBottomConstraint = LayoutConstraint::make(panel, Attr::bottom, view, Attr::bottom, 0);
    // The flexible ends only bound the panel's height (PlayerViewPanel::setSize); the fixed end and the height place it.
    for (auto& c : {panel->widthConstraint, panel->heightConstraint, panel->leftConstraint, panel->rightConstraint,
                    panel->fixedTopConstraint, panel->fixedBottomConstraint})
        view->addConstraint(c);

    // Connecting does not keep a control alive, since the outlets are weak; its superview does. A
    // new control must therefore be added to the view tree before build() returns and its local
    // pointers go away.
    loader.connect("upperView", view->upperView, upper);
    loader.connect("titleBar", view->titleBar, title);
    loader.connect("upperBar", view->upperBar, upperBar);
    loader.connect("lowerBar", view->lowerBar, lowerBar);
    loader.connect("seekBar", view->seekBar, seekBar);
    loader.connect("lowerView", view->lowerView, lower);
    loader.connect("panel", view->panel, panel);
    loader.connect("panelBar", view->panelBar, panelBar);
    loader.connect("prevnextBar", view->prevnextBar, prevnext);
    loader.connect("playlistModeBar", view->playlistModeBar, modeBar);
    loader.connect("playButtonView", view->playButtonView, playGroup);
    loader.connect("playbackBar", view->playbackBar, playback);
    loader.connect("avsToolBar", view->avsToolBar, tools);
    loader.connect("volumeBar", view->volumeBar, volumeBar);
    loader.connect("upperViewHeightConstraint", view->upperViewHeightConstraint, upperHeight);
    loader.connect("lowerViewHeightConstraint", view->lowerViewHeightConstraint, lowerHeight);
    loader.connect("mediaPanelButton", view->mediaPanelButton, mediaPB);
    loader.connect("videoPanelButton", view->videoPanelButton, videoPB);
    loader.connect("audioPanelButton", view->audioPanelButton, audioPB);
    loader.connect("subtitlePanelButton", view->subtitlePanelButton, subtitlePB);
    loader.connect("playlistPanelButton", view->playlistPanelButton, playlistPB);
    loader.connect("previousButton", view->previousButton, previous);
    loader.connect("nextButton", view->nextButton, next);
    loader.connect("shuffleButton", view->shuffleButton, shuffle);
    loader.connect("repeatModeButton", view->repeatModeButton, repeat);
    loader.connect("playButton", view->playButton, play);
    loader.connect("playSpeedButton", view->playSpeedButton, speed);
    loader.connect("frameRateLabel", view->frameRateLabel, fps);
    loader.connect("seekBackwardButton", view->seekBackwardButton, seekBack);
    loader.connect("seekForwardButton", view->seekForwardButton, seekFwd);
    loader.connect("stepBackwardButton", view->stepBackwardButton, stepBack);
    loader.connect("stepForwardButton", view->stepForwardButton, stepFwd);
    loader.connect("gotoButton", view->gotoButton, gotoB);
    loader.connect("rangeRepeatButton", view->rangeRepeatButton, rangeB);
    loader.connect("remoteFormatButton", view->remoteFormatButton, remote);
    loader.connect("fillScreenButton", view->fillScreenButton, fill);
    loader.connect("pipButton", view->pipButton, pipB);
    loader.connect("hdrButton", view->hdrButton, hdr);
    loader.connect("dvButton", view->dvButton, dv);
    loader.connect("chooseSubtitleButton", view->chooseSubtitleButton, subtitle);
    loader.connect("muteButton", view->muteButton, mute);
    loader.connect("volumeSlider", view->volumeSlider, volume);
    loader.connect("seekSlider", view->seekSlider, seekSlider);
    loader.connect("playTimeLabel", view->playTimeLabel, playTime);
    loader.connect("durationLabel", view->durationLabel, duration);
    return view;
}

// load() calls this on each use, and call_once makes the registration happen a single time even if
// several threads arrive together.
void PlayerView::registerInterface() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::vector<std::string> outlets = outletNames();
        outlets.insert(outlets.end(), {"titleLabel", "topmostButton"});
        InterfaceBuilder::registerBuilder(interfaceName, outlets, [](InterfaceLoader& loader) {
            // The interface is built at a default size, and load() gives the view the frame that
            // was asked for afterwards.
            auto view = build(loader, {0, 0, 640, 360});
            loader.addTopLevel(view);
        });
    });
}

// Takes the first top-level object that is a player view. The result is null when the interface
// holds none, so callers have to test it.
std::shared_ptr<PlayerView> PlayerView::load(Rect frame) {
    registerInterface();
    auto result = InterfaceBuilder::load(interfaceName, nullptr);
    for (auto& object : result.topLevelObjects)
        if (auto view = std::dynamic_pointer_cast<PlayerView>(object)) {
            // The frame is applied only if both of its sides are positive; an empty one leaves the
            // view at the size it was built with.
            if (frame.width() > 0 && frame.height() > 0) view->setFrame(frame);
            return view;
        }
    return nullptr;
}

// ---- Wake-up -------------------------------------------------------------------------------------------------------

void PlayerView::awakeFromNib() {
    View::awakeFromNib();
    registerPlayerViewArtwork();
    registerInterfaceResources();
    registerForDraggedTypes({PasteboardTypes::url, PasteboardTypes::fileURL, indexesPasteboardType()});
    // The backing layer has to be asked for before layer() is used further down, where the player
    // layer's root is put into it.
    setWantsLayer(true);
    auto root = playerLayer_->layer();
    root->setFrame(bounds());
    root->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);

    int64_t themeSetting = integer(Key::theme);
    // A stored 0 means dark and 1 means light; any other value leaves the choice to
    // currentTheme().
    Theme theme = themeSetting == 0   ? Theme::dark
                  : themeSetting == 1 ? Theme::light
                                      : currentTheme(*store());
    auto background = BackgroundLayer::make(theme);
    // The old background leaves the layer tree before the new one is set, so a repeated wake-up
    // does not leave two of them stacked.
    if (auto old = playerLayer_->backgroundLayer()) old->removeFromSuperlayer();
    playerLayer_->setBackgroundLayer(background);

    // Subtitles and messages change over a still picture too (paused, a style edited): the view that holds the
    // picture is drawn again, in picture in picture the one in its own window.
    std::weak_ptr<PlayerView> weakView = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    // The view owns the player layer and the layer owns this handler, so a strong capture of the
    // view would be a cycle that never ends.
    playerLayer_->setOverlaysDidChangeHandler([weakView] {
        auto view = weakView.lock();
        if (!view) return;
        // The view is asked for only if it is already loaded, so a redraw request does not load
        // it. While it is not loaded, the else branch redraws this view instead.
        if (const auto& pip = view->pipContent_; pip && pip->viewIfLoaded()) pip->viewIfLoaded()->setNeedsDisplay(true);
        else view->setNeedsDisplay(true);
    });
    playerLayer_->setOsdDepth(real(Key::osdDepth));
    playerLayer_->setFadesInOutOSDs(flag(Key::fadesInOutOSDs));
    playerLayer_->setLetterBoxLineCount(integer(Key::letterBoxLineCount));
    // Without a window there is no scale to take yet. viewDidChangeBackingProperties() repeats
    // these two steps in the same order once the view is in one: first the root's scale, then the
    // update that follows from it.
    if (auto w = window()) root->setContentsScale(w->backingScaleFactor());
    playerLayer_->updateContentsScale();
    if (layer()) {
        layer()->setFrame(bounds());
        // Index 0 puts the picture at the back of the view's layer, so that the bars' layers lie
        // in front of it.
        layer()->insertSublayer(root, 0);
        layer()->setBackgroundColor(Color::black());
    }
    setUpLoadingIndicator();

    struct Entry {
        std::weak_ptr<ImageButton> PlayerView::*button;
        const char* name;
    };
    // The table holds pointers to members rather than buttons, so one static copy serves every
    // player view and the loop looks up the outlet in the current one. The play, repeat, mute and
    // fill-screen buttons are not in it and get no image name here. Names are matched as plain
    // text, so they must agree with the registered artwork.
    static const Entry images[] = {
        {&PlayerView::mediaPanelButton, "media_Template"},
        {&PlayerView::videoPanelButton, "video_Template"},
        {&PlayerView::audioPanelButton, "audio_Template"},
        {&PlayerView::subtitlePanelButton, "subtitle_Template"},
        {&PlayerView::playlistPanelButton, "playlist_Template"},
        {&PlayerView::previousButton, "NSGoLeftTemplate"},
        {&PlayerView::nextButton, "NSGoRightTemplate"},
        {&PlayerView::shuffleButton, "shuffle_Template"},
        {&PlayerView::seekBackwardButton, "seekBackward_Template"},
        {&PlayerView::seekForwardButton, "seekForward_Template"},
        {&PlayerView::stepBackwardButton, "stepBackward_Template"},
        {&PlayerView::stepForwardButton, "stepForward_Template"},
        {&PlayerView::gotoButton, "goto_Template"},
        {&PlayerView::rangeRepeatButton, "rangeRepeat_Template"},
        {&PlayerView::chooseSubtitleButton, "subtitle_Template"},
        {&PlayerView::pipButton, "pip_Template"},
        {&PlayerView::hdrButton, "hdr_Template"},
        {&PlayerView::dvButton, "dolbyVision_Template"},
    };
    for (const auto& e : images)
        if (auto b = (this->*(e.button)).lock()) {
            b->imageName = e.name;
            b->updateImages();
        }

    // The host is made only if none is alive, so a second wake-up does not add another. The tool
    // bar owns it, the outlet being weak, and tag 7 continues the numbering that build() gave to
    // the other buttons. It stays hidden until something shows it.
    if (airPlayRoutePickerHostView.expired())
        if (auto tools = avsToolBar.lock()) {
            auto host = std::make_shared<Control>(Rect{0, 2, 20, 20});
            host->setTag(7);
            host->setHidden(true);
            tools->addSubview(host);
            airPlayRoutePickerHostView = host;
        }
    if (auto l = playTimeLabel.lock()) l->setLabelAlignment(TextAlignment::left);
    if (auto l = durationLabel.lock()) l->setLabelAlignment(TextAlignment::right);
    if (auto s = seekSlider.lock()) s->toolTipView()->offsetFromSlider = 2;

    // The list is emptied first so that a repeated wake-up does not enter the bars twice. The
    // three bars start fully transparent, not hidden, and the playlist mode bar is deliberately
    // outside this group.
    autoBars.clear();
    for (auto* bar : {&panelBar, &prevnextBar, &playbackBar})
        if (auto b = bar->lock()) autoBars.push_back(b);
    for (auto& b : autoBars) b->setAlphaValue(0);

    // Four of the tabs load the same interface and differ only in the tab and the button they are
    // tied to; the playlist has an interface of its own. The button may be null here if its outlet
    // is not connected.
    makePanel(ControlPanelTab::media, mediaPanelButton.lock(), InterfaceName::mediaPanelView);
    makePanel(ControlPanelTab::video, videoPanelButton.lock(), InterfaceName::mediaPanelView);
    makePanel(ControlPanelTab::audio, audioPanelButton.lock(), InterfaceName::mediaPanelView);
    makePanel(ControlPanelTab::subtitle, subtitlePanelButton.lock(), InterfaceName::mediaPanelView);
    makePanel(ControlPanelTab::playlist, playlistPanelButton.lock(), InterfaceName::playlistPanelView);

    messageOSD_->overlay()->attach(playerLayer_);
    keepMessageClearOfUpperView();
    // The edge views darken the picture under the bars while a media shows.
    for (auto* edge : {&upperView, &lowerView})
        if (auto v = edge->lock()) v->darkensPicture = [weak = std::weak_ptr<PlayerView>(
                                                           std::static_pointer_cast<PlayerView>(shared_from_this()))] {
            // The question is answered afresh at each call, so the darkening follows the media of
            // the moment. The capture is weak because the edge views are subviews of this view and
            // would otherwise keep it alive.
            auto self = weak.lock();
            return self && self->mediaShows();
        };

    // Settings: the handlers run on the main queue whatever thread changed the setting.
    auto& center = ObservationCenter::shared();
    auto defaults = store();
    std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
    // Turns a member function into an observer callback. The weak pointer is locked only when the
    // handler really runs, so a view that goes away while the call waits in the main queue is
    // simply skipped.
    auto onMain = [weak](void (PlayerView::*handler)()) {
        return [weak, handler](const KVNotification&) {
            auto run = [weak, handler] {
                if (auto self = weak.lock()) ((*self).*handler)();
            };
            // On the main thread the handler runs at once instead of being queued. That way the
            // initial call asked for below takes effect during the wake-up and not at some later
            // turn of the queue.
            if (DispatchQueue::isMainThread()) run();
            else DispatchQueue::main()->async(run);
        };
    };
    auto identity = impl_->observerIdentity();
    center.addObserver(identity, onMain(&PlayerView::fadesInOutOSDsDidChange), defaults, "Tavren_fadesInOutOSDs");
    center.addObserver(identity, onMain(&PlayerView::statusMessageStyleDidChange), defaults,
                       "Tavren_statusMessageStyle");
    center.addObserver(identity, onMain(&PlayerView::showsFullScreenTimeOSDDidChange), defaults,
                       "Tavren_showsSystemTimeOSD");
    // Both time settings lead to the same handler, but only this registration asks for an initial
    // call, so the overlay is set up once at wake-up and not twice.
    center.addObserver(identity, onMain(&PlayerView::showsFullScreenTimeOSDDidChange), defaults,
                       "Tavren_showsPlayerTimeOSD", KVOptions::initial);
    center.addObserver(identity, onMain(&PlayerView::animationTypeDidChange), defaults, "Tavren_animationType");

    auto& notes = NotificationCenter::defaultCenter();
    auto w = std::static_pointer_cast<Object>(window());
    // The shared application is touched only if it already exists; otherwise the object passed on
    // is null.
    auto app = Application::hasShared() ? std::static_pointer_cast<Object>(Application::shared()) : nullptr;
    auto add = [&](const std::string& name, const ObjectPtr& object, void (PlayerView::*handler)()) {
        impl_->notifications.push_back(notes.addObserver(name, object, [weak, handler](const Notification&) {
            if (auto self = weak.lock()) ((*self).*handler)();
        }));
    };
    if (w) {
        add(Window::willBeginSheetNotification, w, &PlayerView::windowWillBeginSheet);
        add(Window::didEndSheetNotification, w, &PlayerView::windowDidEndSheet);
    }
    add(Application::didBecomeActiveNotification, app, &PlayerView::applicationDidBecomeActive);
    add(Application::didResignActiveNotification, app, &PlayerView::applicationDidResignActive);
    if (w) {
        add(Window::didBecomeKeyNotification, w, &PlayerView::activeStateDidChange);
        add(Window::didResignKeyNotification, w, &PlayerView::activeStateDidChange);
    }
    // Until this is set, viewDidMoveToWindow() leaves the window notifications alone, because the
    // handlers rely on what the wake-up has put in place.
    impl_->awake = true;
}

void PlayerView::setUpLoadingIndicator() {
    auto& indicator = loadingIndicator();
    indicator->removeFromSuperview();
    // Removing and adding the indicator again moves it in front of the other subviews.
    addSubview(indicator);
    // The origin is rounded to whole points to keep the spinner sharp: in a view 641 wide, 320.5 -
    // 16 = 304.5 becomes 305. The four flexible margins set next keep it in the middle when the
    // view is resized.
    indicator->setFrame({std::round(bounds().midX() - 16), std::round(bounds().midY() - 16), 32, 32});
    indicator->setAutoresizingMask(AutoresizingMask::minXMargin | AutoresizingMask::maxXMargin |
                                   AutoresizingMask::minYMargin | AutoresizingMask::maxYMargin);
}

// The indicator is made on first use and then kept, so show and hide work even before the wake-up
// has placed it. It starts hidden, which the two methods below read as "not running".
const std::shared_ptr<ProgressIndicator>& PlayerView::loadingIndicator() {
    if (!loadingIndicator_) {
        loadingIndicator_ = std::make_shared<ProgressIndicator>(Rect{0, 0, 32, 32});
        loadingIndicator_->setStyle(ProgressIndicator::Style::spinning);
        loadingIndicator_->setIndeterminate(true);
        loadingIndicator_->setDisplayedWhenStopped(false);
        loadingIndicator_->setAppearance(Appearance::named(Appearance::vibrantDark));
        loadingIndicator_->setHidden(true);
    }
    return loadingIndicator_;
}

void PlayerView::showLoadingIndicator() {
    auto& indicator = loadingIndicator();
    // The hidden flag doubles as the running state. A second call returns here, so the animation
    // is not started twice, and calls do not nest: one hide ends any number of shows.
    if (!indicator->isHidden()) return;
    indicator->setHidden(false);
    indicator->startAnimation();
}

void PlayerView::hideLoadingIndicator() {
    auto& indicator = loadingIndicator();
    if (indicator->isHidden()) return;
    indicator->setHidden(true);
    indicator->stopAnimation();
}

// ---- Document binding ----------------------------------------------------------------------------------------------

std::shared_ptr<PlayerWindow> PlayerView::playerWindow() const { return playerWindowOf(window()); }

// The list is put together anew on each call from the outlets that are alive. setDocument() passes
// it to both addAutoUIs() and removeAutoUIs(), so a control left out here is neither attached to a
// document nor detached from it.
std::vector<UIObject> PlayerView::uiObjects() const {
    using K = UIObjectKind;
    std::vector<UIObject> objects;
    // The lambda is generic because the outlets have different types; each is stored as a plain
    // View together with its kind, which is what tells the document how to treat it.
    auto add = [&](K kind, const auto& outlet) {
        if (auto v = outlet.lock()) objects.emplace_back(kind, std::static_pointer_cast<View>(v));
    };
    add(K::previousButton, previousButton);
    add(K::nextButton, nextButton);
    add(K::shuffleButton, shuffleButton);
    add(K::repeatModeButton, repeatModeButton);
    add(K::playButton, playButton);
    add(K::playSpeedButton, playSpeedButton);
    add(K::frameRateLabel, frameRateLabel);
    add(K::seekBackwardButton, seekBackwardButton);
    add(K::seekForwardButton, seekForwardButton);
    add(K::stepBackwardButton, stepBackwardButton);
    add(K::stepForwardButton, stepForwardButton);
    add(K::gotoButton, gotoButton);
    add(K::rangeRepeatButton, rangeRepeatButton);
    add(K::seekSlider, seekSlider);
    add(K::playTimeLabel, playTimeLabel);
    add(K::durationLabel, durationLabel);
    add(K::avsToolBar, avsToolBar);
    add(K::remoteFormatButton, remoteFormatButton);
    add(K::fillScreenButton, fillScreenButton);
    add(K::chooseSubtitleButton, chooseSubtitleButton);
    add(K::pipButton, pipButton);
    add(K::hdrButton, hdrButton);
    add(K::dvButton, dvButton);
    add(K::muteButton, muteButton);
    add(K::volumeSlider, volumeSlider);
    return objects;
}

std::shared_ptr<DocumentUI> PlayerView::selfUI() {
    // This needs a living shared owner, so it cannot be used from the constructor or the
    // destructor.
    return std::static_pointer_cast<PlayerView>(shared_from_this());
}

void PlayerView::setDocument(const std::shared_ptr<Document>& newDocument) {
    // Detach from the document shown, also when the same one comes again.
    if (auto old = document_.lock()) {
        // The whole detach runs while document_ still points to the old document, and it undoes
        // what the second half of this method sets up. Setting the same document again therefore
        // detaches and attaches it cleanly instead of registering the controls twice.
        removeAirPlayRoutePicker();
        hideLoadingIndicator();
        removeAirPlayPlacard();
        // The old player must stop taking its frame timing from this view, which may soon be
        // showing another document on another screen.
        if (old->player()) old->player()->setRendererTimingSource(nullptr);
        old->removeAutoUIs(selfUI(), uiObjects());
        for (auto& [tab, entry] : panels_)
            if (entry.view) entry.view->setPlayerWindow(nullptr);
    }
    // The full-screen time overlay shows the old document's time: it goes with it.
    removeFullScreenTimeOSD();
    // Only a weak pointer is kept, so showing a document does not keep it open.
    document_ = newDocument;
    // A resume still owed to the old document must not start the new one when the application
    // becomes active.
    impl_->needsResumePlayWhenActivated = false;
    // With a null document the method ends here: the view is detached and stays empty.
    if (!newDocument) return;
    auto self = std::static_pointer_cast<PlayerView>(shared_from_this());
    // The timing view is made once and reused for later documents, since it depends on this view
    // alone and not on the document.
    if (!impl_->timingView) impl_->timingView = std::make_shared<TimingView>(self);
    if (newDocument->player())
        newDocument->player()->setRendererTimingSource(RendererTimingSource::make(impl_->timingView));
    auto pw = playerWindow();
    for (auto& [tab, entry] : panels_)
        if (entry.view) entry.view->setPlayerWindow(pw);
    // This reads the current document, so it has to come after document_ is set.
    updateAirPlayRoutePicker();
    // The controls are handed over last, when the timing source, the panels' window and the picker
    // are already in place.
    newDocument->addAutoUIs(selfUI(), uiObjects());
}

void PlayerView::removeAirPlayRoutePicker() {
    // The loop runs over a copy of the subview list, because each removal changes the host's own
    // list.
    if (auto host = airPlayRoutePickerHostView.lock())
        for (auto& sub : std::vector<ViewPtr>(host->subviews())) sub->removeFromSuperview();
}

void PlayerView::updateAirPlayRoutePicker() {
    // The document's route picker fills the AirPlay button of the tool bar.
    auto d = document();
    auto host = airPlayRoutePickerHostView.lock();
    // The hook may be unset. Then the picker is left as it is, but the placard at the end is still
    // brought up to date.
    auto makePicker = documentHooks().airPlayRoutePicker;
    if (d && host && makePicker) {
        auto picker = makePicker(*d);
        // AirPlay not offered (any more): the button holds no picker.
        if (!picker) removeAirPlayRoutePicker();
        // A picker that already sits in this host is left alone, so repeated calls do not move it.
        // One that sits in another view is taken out there first, since a view has a single
        // superview.
        if (picker && picker->superview() != host) {
            removeAirPlayRoutePicker();
            picker->removeFromSuperview();
            picker->setFrame(host->bounds());
            picker->setAutoresizingMask(AutoresizingMask::widthSizable | AutoresizingMask::heightSizable);
            host->addSubview(picker);
        }
        // Drawn as its new place is: active only in the key window of the active application.
        if (picker)
            if (const auto& update = documentHooks().airPlayUpdateRoutePickerAppearance) update(*d);
    }
    updateAirPlayPlacard();
}

// ---- Theme ---------------------------------------------------------------------------------------------------------

Theme PlayerView::windowTheme() const {
    auto w = window();
    // An appearance set on the window wins over the theme from the settings, so the controls match
    // the window they are drawn in.
    if (w && w->appearance()) return w->appearance()->isDark() ? Theme::dark : Theme::light;
    return currentTheme(*store());
}

bool PlayerView::isOverVideo() const {
    // Two things have to hold: the transparent title bar setting is on, and the window's document
    // has a media. Without a media there is no picture for the controls to lie over.
    if (!flag(Key::transparentTitleBar)) return false;
    auto pw = playerWindow();
    return pw && hasMedia(pw->document());
}

void PlayerView::updateTheme() {
    // Without a window there is no appearance to match, so nothing is done. The method has to run
    // again once the view is in one.
    if (!window()) return;
    Theme t = windowTheme();
    bool b = flag(Key::transparentTitleBar);
    if (auto bg = std::dynamic_pointer_cast<BackgroundLayer>(playerLayer_->backgroundLayer())) bg->applyTheme(t);
    if (auto title = titleBar.lock()) {
        title->applyTheme(t, b);
        // The corner radius is set after applyTheme(), so the title bar ends up square whatever
        // the theme did to it. The seek bar gets the same treatment below.
        title->setCornerRadius(0);
    }
    auto p = panel.lock();
    // A missing panel counts as hidden.
    bool panelHidden = !p || p->isHidden();
    // These two bars share the top strip with an open panel, so they are transparent only while
    // the setting is on and no panel is open. The playback, tool, volume and seek bars further
    // down follow the setting alone.
    for (auto* bar : {&prevnextBar, &playlistModeBar})
        if (auto v = bar->lock()) v->applyTheme(t, b && panelHidden);
    if (auto v = playButtonView.lock()) v->applyTheme(t, b);
    for (auto* bar : {&playbackBar, &avsToolBar, &volumeBar, &seekBar})
        if (auto v = bar->lock()) v->applyTheme(t, b);
    if (auto v = seekBar.lock()) v->setCornerRadius(0);
    updateControlButtonThemes();
    // The panel bar and the panel are never drawn transparent, whatever the setting says.
    if (auto v = panelBar.lock()) v->applyTheme(t, false);
    if (p) p->applyTheme(t, false);
    for (auto& [tab, entry] : panels_) {
        if (!entry.view) continue;
        // Both styles are stored before themeDidChange() and reload() run, so the panel is rebuilt
        // with the new ones. Tabs without a view have been skipped above.
        entry.view->menuStyle = tavren::menuStyle(window().get());
        entry.view->panelStyle = tavren::panelStyle(window().get());
        entry.view->themeDidChange(t);
        entry.view->reload(t);
    }
}

void PlayerView::updateControlButtonThemes() {
    if (!window()) return;
    // The playlist buttons go first and by a rule of their own, which also looks at the panel; the
    // controls below depend only on whether they lie over the video.
    updatePlaylistBarButtons();
    Theme t = windowTheme();
    bool over = isOverVideo();
    if (auto title = titleBar.lock())
        if (auto label = title->titleLabel.lock()) {
            // Over the video the title label gets no theme at all rather than a light or dark one.
            label->theme = over ? std::nullopt : std::optional<Theme>(t);
            label->setNeedsDisplay(true);
        }
    auto themeButton = [&](const std::weak_ptr<ImageButton>& outlet) {
        if (auto b = outlet.lock()) {
            b->theme = t;
            b->transparentBackground = over;
            b->updateImages();
        }
    };
    if (auto title = titleBar.lock()) themeButton(title->topmostButton);
    for (auto* b : {&playButton, &seekBackwardButton, &seekForwardButton, &stepBackwardButton, &stepForwardButton,
                    &gotoButton, &rangeRepeatButton})
        themeButton(*b);
    if (auto r = remoteFormatButton.lock()) r->updateColors(t, over);
    for (auto* b : {&fillScreenButton, &pipButton, &hdrButton, &chooseSubtitleButton, &muteButton}) themeButton(*b);
    if (auto v = volumeSlider.lock())
        if (auto cell = v->cellAs<ThemeSliderCell>()) {
            cell->colors = ThemeSliderCell::Colors(t, over);
            v->setNeedsDisplay(true);
        }
    if (auto s = seekSlider.lock()) s->applyTheme(t, over);
}

void PlayerView::updatePlaylistBarButtons() {
    if (!window()) return;
    Theme t = windowTheme();
    auto p = panel.lock();
    // An open panel switches the transparent background off even over video, matching what
    // updateTheme() does to the bars around these buttons. With a media, the setting on and a
    // panel open, this is false while isOverVideo() is true.
    bool over = (!p || p->isHidden()) && isOverVideo();
    for (auto* outlet : {&previousButton, &nextButton, &shuffleButton, &repeatModeButton})
        if (auto b = outlet->lock()) {
            b->theme = t;
            b->transparentBackground = over;
            b->updateImages();
        }
}

// ---- Window, screen and application events --------------------------------------------------------------------------

void PlayerView::viewDidMoveToWindow() {
    View::viewDidMoveToWindow();
    // The new window may be on a screen with another refresh rate, and the timing view reads the
    // window and screen from here, so the player is told to look again. This also runs when the
    // view leaves its window.
    if (auto d = document())
        if (d->player()) d->player()->updateRendererTiming();
    // The sheet and key notifications follow the window the view is in now.
    if (impl_->awake) {
        // The registrations for the window left behind are dropped before new ones are made, so
        // its events no longer arrive through them. If the view now has no window, the list stays
        // empty until the next move.
        for (auto& token : impl_->windowNotifications) NotificationCenter::defaultCenter().removeObserver(token);
        impl_->windowNotifications.clear();
        auto w = window();
        if (w) {
            std::weak_ptr<PlayerView> weak = std::static_pointer_cast<PlayerView>(weak_from_this().lock());
            auto& notes = NotificationCenter::defaultCenter();
            auto obj = std::static_pointer_cast<Object>(w);
            auto add = [&](const std::string& name, void (PlayerView::*handler)()) {
                impl_->windowNotifications.push_back(notes.addObserver(name, obj, [weak, handler](const Notification&) {
                    if (auto self = weak.lock()) ((*self).*handler)();
                }));
            };
            add(Window::willBeginSheetNotification, &PlayerView::windowWillBeginSheet);
            add(Window::didEndSheetNotification, &PlayerView::windowDidEndSheet);
            add(Window::didBecomeKeyNotification, &PlayerView::activeStateDidChange);
            add(Window::didResignKeyNotification, &PlayerView::activeStateDidChange);
        }
    }
}

void PlayerView::viewDidChangeBackingProperties() {
    auto w = window();
    if (!w) return;
    // The player layer's root is a sublayer that does not take over the window's scale by itself.
    // Without this step, the picture would keep the old scale after a move from a display with
    // scale 1 to one with scale 2.
    playerLayer_->layer()->setContentsScale(w->backingScaleFactor());
    playerLayer_->updateContentsScale();
}

void PlayerView::viewWillStartLiveResize() {
    // frameDidChange() reads this flag to ignore events that do not come from the drag. Overlays
    // are left undrawn during the resize, as rendering them at each step would slow it down.
    impl_->inLiveResize = true;
    playerLayer_->setDrawsOSDsInLiveResize(false);
}

void PlayerView::viewDidEndLiveResize() {
    impl_->inLiveResize = false;
    playerLayer_->setDrawsOSDsInLiveResize(true);
    // Drawing is switched on again first; the overlays are then brought to the final size in one
    // go.
    playerLayer_->updateOSDs();
}

void PlayerView::setFrame(Rect frame) {
    // The old frame is read before the base class replaces it, as the comparison below needs it.
    Rect old = this->frame();
    View::setFrame(frame);
    if (layer()) layer()->setFrame(bounds());
    // A mere move needs no new layout: going from (0, 0) to (10, 0) at the same size updates the
    // backing layer above and stops there. The player layer lies inside the view's bounds, which a
    // move leaves unchanged.
    if (old.size != frame.size) {
        playerLayer_->layer()->setFrame(bounds());
        playerLayer_->layout();
        // The shown panel takes the room the new size leaves it: cut to it when the view shrinks, its own height
        // again when it grows.
        if (auto host = panel.lock(); host && host->view) host->fitToPanel(*host->view);
        frameDidChange();
    }
}

void PlayerView::frameDidChange() {
    if (impl_->inLiveResize) {
        const Event* event = Application::hasShared() ? Application::shared()->currentEvent() : nullptr;
        // During a live resize only steps caused by a left drag are passed on. When no event is
        // known the update still goes through.
        if (event && event->type != EventType::leftMouseDragged) return;
    }
    // Windows that do not implement this interface are passed over.
    if (auto state = std::dynamic_pointer_cast<PlayerViewWindowState>(window())) state->updateVideoPanels();
}

void PlayerView::fadesInOutOSDsDidChange() { playerLayer_->setFadesInOutOSDs(flag(Key::fadesInOutOSDs)); }

// An edited status-message style reaches the open windows: a shown message is drawn again in it.
void PlayerView::statusMessageStyleDidChange() {
    messageOSD_->setStyle(defaults::subtitleStyle(*store(), Key::statusMessageStyle));
}

void PlayerView::didAddSubview(const std::shared_ptr<View>& subview) {
    View::didAddSubview(subview);
    // Set when a subview enters and cleared by willRemoveSubview(), so the flag does not stay with
    // a view that is moved elsewhere.
    subview->setKeepsDrawing(true);
}

void PlayerView::willRemoveSubview(const std::shared_ptr<View>& subview) {
    View::willRemoveSubview(subview);
    subview->setKeepsDrawing(false);
}

void PlayerView::activeStateDidChange() {
    View::activeStateDidChange();
    // The key-window and application notifications both end up here, so the view is drawn again
    // for either kind of change.
    setNeedsDisplay(true);
    // The AirPlay button follows the window's key state and the application's.
    if (auto d = document())
        if (const auto& update = documentHooks().airPlayUpdateRoutePickerAppearance) update(*d);
}

void PlayerView::applicationDidResignActive() {
    activeStateDidChange();
    auto w = window();
    auto d = document();
    // Playback is paused only with the setting on, in a player window that is full screen and
    // shows a document. In all other cases the change of application leaves playback alone.
    if (!flag(Key::autoplaysWhenAppSwitched) || !playerWindow() || !w || !w->isFullScreen() || !d) return;
    // Something the user had already paused is not touched and not marked, so coming back does not
    // start it. The AirPlay hook reports whether it took the request; if it is unset or returns
    // false, the local player is paused.
    if (d->isPlaying() && d->player()) {
        // Through a live AirPlay session when there is one, else on the local player.
        if (auto airPlay = documentHooks().airPlaySetPlaying; !airPlay || !airPlay(*d, false)) d->player()->pause();
        impl_->needsResumePlayWhenActivated = true;
    }
}

bool PlayerView::needsResumePlayWhenActivated() const { return impl_->needsResumePlayWhenActivated; }

void PlayerView::setNeedsResumePlayWhenActivated(bool on) { impl_->needsResumePlayWhenActivated = on; }

void PlayerView::applicationDidBecomeActive() {
    activeStateDidChange();
    auto w = window();
    auto d = document();
    if (!flag(Key::autoplaysWhenAppSwitched) || !playerWindow() || !w || !w->isFullScreen() || !d) return;
    if (impl_->needsResumePlayWhenActivated) {
        // The mark is cleared before playback starts, so one pause leads to at most one resume.
        impl_->needsResumePlayWhenActivated = false;
        // When the AirPlay session takes the request the local player must stay as it is, hence
        // the return.
        if (auto airPlay = documentHooks().airPlaySetPlaying; airPlay && airPlay(*d, true)) return;
        if (d->player()) d->player()->play();
    }
}

void PlayerView::modifierFlagsChanged() {
    // For callers that have no event at hand: the keys held down at this moment are used.
    modifierFlagsChanged(Event::currentModifierFlags());
}

void PlayerView::modifierFlagsChanged(uint64_t flags) {
    if (auto title = titleBar.lock()) title->modifierFlagsChanged(flags);
    // Only the panel shown at the moment is told; with none open the call ends at the title bar.
    if (auto p = panel.lock())
        if (p->view) p->view->modifierFlagsChanged(flags);
}

// ---- The video -----------------------------------------------------------------------------------------------------

Rect PlayerView::videoRect() const {
    // A pending layout (a track just added, a new size) places the picture first.
    playerLayer_->layer()->layoutIfNeeded();
    auto video = playerLayer_->video();
    auto layer = video ? video->videoLayer() : nullptr;
    // No video, no layer or a hidden layer gives an empty rectangle, which videoRectInWindow()
    // turns into "nothing".
    if (!layer || layer->isHidden()) return {};
    // The video layer's frame, taken up the layer tree into the player layer's root (the view's bounds).
    Rect r = layer->frame();
    // Each step moves the rectangle from a layer's coordinates into those of its parent: add the
    // origin of the frame, subtract the origin of the bounds. A picture at (10, 5) in a layer
    // whose frame starts at (100, 20) and whose bounds start at (4, 0) lands at (106, 25). The
    // size never changes, and the walk ends below the root, whose own offset is not wanted.
    for (auto parent = layer->superlayer(); parent && parent != playerLayer_->layer(); parent = parent->superlayer()) {
        Rect f = parent->frame();
        Rect b = parent->bounds();
        r = r.offsetBy(f.minX() - b.minX(), f.minY() - b.minY());
    }
    return r;
}

std::optional<Rect> PlayerView::videoRectInWindow() const {
    Rect r = videoRect();
    if (r.isEmpty()) return std::nullopt;
    // A null target view stands for the window's own coordinates.
    return convertRectToView(r, nullptr);
}

void PlayerView::draw(GraphicsContext& context, Rect) {
    // The picture and the overlays are layers; behind them the view is black, unless the layers cover it all anyway.
    if (layer() && drawsLayers()) {
        // The fill is skipped only if the opaque layers reach past or up to all four edges. In a
        // view of 640 by 360, a cover from y 40 to 320 leaves strips above and below, so the black
        // is still drawn.
        const Rect cover = LayerCompositor::opaqueCover(*layer()), b = bounds();
        if (cover.minX() <= b.minX() && cover.minY() <= b.minY() && cover.maxX() >= b.maxX() &&
            cover.maxY() >= b.maxY())
            return;
    }
    // The whole bounds are filled, not just the part that needs drawing.
    context.setFillColor(Color::black());
    context.fillRect(bounds());
}

}  // namespace tavren
