// Temporary bodies while the view's parts land one by one.
#include "application/window/view/PlayerView.h"

namespace tavren {
using namespace platform;

std::vector<TimeRange> mergeTimeRanges(const std::vector<TimeRange>& ranges) { return ranges; }
SeekSliderToolTipView::SeekSliderToolTipView() {}
Size SeekSliderToolTipView::thumbnailSize(Size s, double, bool) { return s; }
void SeekSliderToolTipView::applyTheme(Theme, bool) {}
void SeekSliderToolTipView::draw(GraphicsContext&, Rect) {}
void SeekSliderToolTipView::show(SeekSlider&, double) {}
void SeekSliderToolTipView::hideToolTip() {}
void SeekSliderCell::drawBarInside(GraphicsContext& c, Rect r, bool f) { ThemeSliderCell::drawBarInside(c, r, f); }
void SeekSliderCell::drawKnob(GraphicsContext& c, Rect r) { ThemeSliderCell::drawKnob(c, r); }
double SeekSliderCell::knobThickness() const { return ThemeSliderCell::knobThickness(); }
Rect SeekSliderCell::knobRectFlipped(bool f) const { return ThemeSliderCell::knobRectFlipped(f); }
Rect SeekSliderCell::barRectFlipped(bool f) const { return ThemeSliderCell::barRectFlipped(f); }
SeekSlider::SeekSlider(Rect frame) : Slider(frame, std::make_shared<SeekSliderCell>()),
    toolTipView_(std::make_shared<SeekSliderToolTipView>()) {}
std::shared_ptr<SeekSliderCell> SeekSlider::seekCell() const { return cellAs<SeekSliderCell>(); }
void SeekSlider::setLoadedRanges(std::vector<TimeRange> r) { loadedRanges_ = std::move(r); }
void SeekSlider::setSeekableRanges(std::vector<TimeRange> r) { seekableRanges_ = std::move(r); }
void SeekSlider::setChapters(std::vector<Chapter> d, std::vector<Chapter> t) { chapters_ = std::move(d); toolTipChapters_ = std::move(t); }
void SeekSlider::setBookmarks(std::vector<Chapter> b) { bookmarks_ = std::move(b); }
void SeekSlider::setRepeatRange(std::optional<TimeRange> r) { repeatRange_ = r; }
void SeekSlider::setTimeStringOptions(Time::StringOptions o) { timeStringOptions_ = o; }
double SeekSlider::xForValue(double) const { return 0; }
double SeekSlider::valueForX(double) const { return 0; }
double SeekSlider::seekableLocation(double v) const { return v; }
void SeekSlider::applyTheme(Theme t, bool o) { theme = t; transparentBackground = o; }
void SeekSlider::updateTrackingAreas() {}
void SeekSlider::mouseEntered(const Event&) {}
void SeekSlider::mouseMoved(const Event&) {}
void SeekSlider::mouseExited(const Event&) {}
void SeekSlider::mouseDown(const Event& e) { Slider::mouseDown(e); }
void SeekSlider::mouseDragged(const Event& e) { Slider::mouseDragged(e); }
void SeekSlider::mouseUp(const Event& e) { Slider::mouseUp(e); }

void PlayerViewTitleBar::awakeFromNib() {}
void PlayerViewTitleBar::applyTheme(Theme t, bool o) { ThemeView::applyTheme(t, o); }
void PlayerViewTitleBar::updateButton(ButtonKind, bool) {}
void PlayerViewTitleBar::layoutTitle() {}
void PlayerViewTitleBar::updateDocumentIcon(const std::string&) {}
void PlayerViewTitleBar::modifierFlagsChanged(uint64_t f) { modifierFlags_ = f; }
void PlayerViewTitleBar::windowWillBeginSheet() {}
void PlayerViewTitleBar::windowDidEndSheet() {}
double PlayerViewTitleBar::titleLabelWidth() const { return 0; }
std::string PlayerViewTitleBar::buttonImageName(ButtonKind) const { return {}; }
std::string PlayerViewTitleBar::buttonAction(ButtonKind) const { return {}; }
void PlayerViewTitleBar::mouseDown(const Event&) {}
void PlayerViewTitleBar::mouseDragged(const Event&) {}
void PlayerViewTitleBar::mouseUp(const Event&) {}
void PlayerViewTitleBar::updateTrackingAreas() {}
void PlayerViewTitleBar::mouseEntered(const Event&) {}
void PlayerViewTitleBar::mouseExited(const Event&) {}
void PlayerViewTitleBar::draw(GraphicsContext&, Rect) {}

UserOSD::UserOSD() : textLayer_(Layer::make()) {}
UserOSD::~UserOSD() = default;
void UserOSD::setAttributedString(std::optional<AttributedString> t) { text_ = std::move(t); }
void UserOSD::setStyle(const SubtitleStyle& s) { style_ = s; }
void UserOSD::setLocation(SubtitleOSDLocation l) { location_ = l; }
void UserOSD::attach(const std::shared_ptr<PlayerLayer>& l) { owner_ = l; }
void UserOSD::detach() { owner_.reset(); }
void UserOSD::render(double) { ++renderCount_; }
void UserOSD::setNeedsRender(bool) {}
void UserOSD::setContentsScale(double s) { contentsScale_ = s; }
void UserOSD::layout(double&) {}
PlayerMessageOSD::PlayerMessageOSD() : overlay_(std::make_shared<UserOSD>()) {}
void PlayerMessageOSD::setMessage(const std::string&, const std::string&, bool, const std::vector<std::string>&, bool) {}
void PlayerMessageOSD::setSubmessage(const std::string&) {}
void PlayerMessageOSD::addSubmessage(const std::string&) {}
void PlayerMessageOSD::setURLMessage(const std::string&, const URL&) {}
std::string PlayerMessageOSD::shownText() const { return {}; }
AttributedString PlayerMessageOSD::infoAttributedText(const std::string& t, bool, const SubtitleStyle&) { return AttributedString::fromUtf8(t); }
AttributedString PlayerMessageOSD::attributedText(const std::string& t, const SubtitleStyle&) { return AttributedString::fromUtf8(t); }
void PlayerMessageOSD::rebuild() {}
std::shared_ptr<FullScreenTimeOSD> FullScreenTimeOSD::make(const std::shared_ptr<Document>& d) {
    auto o = std::shared_ptr<FullScreenTimeOSD>(new FullScreenTimeOSD());
    o->document_ = d;
    return o;
}
FullScreenTimeOSD::~FullScreenTimeOSD() { stop(); }
void FullScreenTimeOSD::updateContents() {}
void FullScreenTimeOSD::stop() { if (timer_) timer_->cancel(); timer_.reset(); }
std::string FullScreenTimeOSD::clockText() { return {}; }
LayerPtr BackgroundLayer::make(Theme) { return Layer::make(); }
void BackgroundLayer::applyTheme(const LayerPtr&, Theme) {}
std::pair<double, double> BackgroundLayer::gradientGreys() { return {0.25, 0}; }

void PIPController::presentViewControllerAsPictureInPicture(const std::shared_ptr<ViewController>& c) { content_ = c; }
void PIPController::dismissViewController(const std::shared_ptr<ViewController>&) {}
void PIPController::play() {}
void PIPController::pause() {}
void PIPController::stop() {}
void PIPController::closeButtonClicked() {}
Rect PIPController::frameFor(Rect v, Size) { return v; }
void PIPController::setWindowFactory(WindowFactory) {}

void PlayerViewEdgeView::show() {}
void PlayerViewEdgeView::hide() {}
void PlayerViewEdgeView::slideIn(double) {}
void PlayerViewEdgeView::slideOut(double) {}
void PlayerViewEdgeView::fadeIn(double) {}
void PlayerViewEdgeView::fadeOut(double) {}
void PlayerViewEdgeView::setEdgeConstant(double) {}
void fadeInView(const std::shared_ptr<View>&, double) {}
void fadeOutView(const std::shared_ptr<View>&, double) {}
void PlayerViewPanel::show() {}
void PlayerViewPanel::slideIn(double) {}
void PlayerViewPanel::fadeIn(double) {}
void PlayerViewPanel::awakeFromNib() {}
void PlayerViewPanel::resetConstraints() {}
void PlayerViewPanel::attach(const std::shared_ptr<ImageButton>& b, const std::shared_ptr<PanelView>& v) { button = b; view = v; }
void PlayerViewPanel::detach() { button.reset(); view.reset(); }
void PlayerViewPanel::setSize(const PanelView&) {}
Rect PlayerViewPanel::shownFrame() const { return frame(); }
void PlayButtonView::awakeFromNib() {}
void PlayButtonView::applyTheme(Theme t, bool o) { ThemeView::applyTheme(t, o); }
void PlayButtonView::updateTrackingAreas() {}
void PlayButtonView::mouseEntered(const Event&) {}
void PlayButtonView::mouseExited(const Event&) {}

struct PlayerView::Impl {};
PlayerView::PlayerView(Rect frame) : View(frame), playerLayer_(PlayerLayer::make()),
    messageOSD_(std::make_shared<PlayerMessageOSD>()), impl_(std::make_unique<Impl>()) {}
PlayerView::~PlayerView() = default;
void PlayerView::registerInterface() {}
std::shared_ptr<PlayerView> PlayerView::load(Rect frame) { return std::make_shared<PlayerView>(frame); }
void PlayerView::setDocument(const std::shared_ptr<Document>& d) { document_ = d; }
std::shared_ptr<PlayerWindow> PlayerView::playerWindow() const { return std::dynamic_pointer_cast<PlayerWindow>(window()); }
std::vector<UIObject> PlayerView::uiObjects() const { return {}; }
const std::shared_ptr<ProgressIndicator>& PlayerView::loadingIndicator() {
    if (!loadingIndicator_) loadingIndicator_ = std::make_shared<ProgressIndicator>();
    return loadingIndicator_;
}
void PlayerView::showLoadingIndicator() {}
void PlayerView::hideLoadingIndicator() {}
void PlayerView::updateTheme() {}
void PlayerView::updateControlButtonThemes() {}
void PlayerView::updatePlaylistBarButtons() {}
Theme PlayerView::windowTheme() const { return Theme::dark; }
bool PlayerView::isOverVideo() const { return false; }
void PlayerView::showUI(std::function<void()> c) { if (c) c(); }
void PlayerView::hideUI(std::function<void()> c) { if (c) c(); }
bool PlayerView::canHideUI() const { return false; }
void PlayerView::scheduleHideUI(std::optional<double>) {}
void PlayerView::cancelHideUI() {}
DelayedActionPerformer& PlayerView::hideUIPerformer() {
    if (!hideUIPerformer_) hideUIPerformer_ = std::make_unique<DelayedActionPerformer>();
    return *hideUIPerformer_;
}
void PlayerView::setPreventsShowUI(bool on) { preventsShowUI_ = on; }
void PlayerView::updateAutoBars(std::optional<Point>) {}
void PlayerView::hideCursorIfIdle() {}
bool PlayerView::mediaShows() const { return !playerLayer_->drawsBackground(); }
void PlayerView::makePanel(ControlPanelTab, const std::shared_ptr<ImageButton>&, const std::string&) {}
std::optional<ControlPanelTab> PlayerView::shownPanelKind() const { return std::nullopt; }
bool PlayerView::isPanelShown(ControlPanelTab) const { return false; }
void PlayerView::showPanel(ControlPanelTab) {}
void PlayerView::closePanel() {}
void PlayerView::setPlaylistBarBackgroundsHidden(bool) {}
void PlayerView::showFullScreenTimeOSD() {}
void PlayerView::updateFullScreenTimeOSD() {}
void PlayerView::removeFullScreenTimeOSD() {}
void PlayerView::updateAirPlayPlacard() {}
void PlayerView::removeAirPlayPlacard() {}
bool PlayerView::hasAirPlayPlacard() const { return false; }
void PlayerView::setDraggingAction(DraggingAction a) { draggingAction_ = a; }
bool PlayerView::isPIPAvailable() { return false; }
void PlayerView::enterPIP() {}
void PlayerView::exitPIP() {}
void PlayerView::removePIPPlacard() {}
bool PlayerView::hasPIPPlacard() const { return false; }
void PlayerView::tearDownPIP() {}
Rect PlayerView::videoRect() const { return {}; }
void PlayerView::modifierFlagsChanged() {}
void PlayerView::modifierFlagsChanged(uint64_t) {}
void PlayerView::awakeFromNib() {}
void PlayerView::viewDidMoveToWindow() {}
void PlayerView::viewDidChangeBackingProperties() {}
void PlayerView::activeStateDidChange() { View::activeStateDidChange(); }
void PlayerView::updateTrackingAreas() {}
void PlayerView::mouseMoved(const Event&) {}
void PlayerView::mouseExited(const Event&) {}
void PlayerView::mouseUp(const Event&) {}
void PlayerView::setFrame(Rect f) { View::setFrame(f); }
void PlayerView::draw(GraphicsContext&, Rect) {}
DragOperation PlayerView::draggingEntered(DraggingInfo&) { return DragOperations::none; }
DragOperation PlayerView::draggingUpdated(DraggingInfo&) { return DragOperations::none; }
bool PlayerView::performDragOperation(DraggingInfo&) { return false; }
void PlayerView::concludeDragOperation(DraggingInfo*) {}
void PlayerView::draggingExited(DraggingInfo*) {}
void PlayerView::pipWillClose(PIPController&) {}
void PlayerView::pipDidClose(PIPController&) {}
void PlayerView::pipActionPlay(PIPController&) {}
void PlayerView::pipActionPause(PIPController&) {}
void PlayerView::pipActionStop(PIPController&) {}

}  // namespace tavren
