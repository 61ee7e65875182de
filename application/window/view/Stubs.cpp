// Temporary bodies while the view's parts land one by one.
#include "application/window/view/PlayerView.h"
#include "application/window/view/PlayerViewInternal.h"

namespace tavren {
using namespace platform;

void PlayerViewTitleBar::awakeFromNib() {}
// The qualified call reaches the base class, so a theme change still takes effect there; an
// unqualified call would recurse into this method forever.
void PlayerViewTitleBar::applyTheme(Theme t, bool o) { ThemeView::applyTheme(t, o); }
void PlayerViewTitleBar::updateButton(ButtonKind, bool) {}
void PlayerViewTitleBar::layoutTitle() {}
void PlayerViewTitleBar::updateDocumentIcon(const std::string&) {}
// Only the field changes: nothing is redrawn or laid out here, so the flags count from the next
// time they are read.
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

// Each call replaces content_, and nothing else happens to it here: dismissViewController, stop
// and closeButtonClicked all leave it set.
void PIPController::presentViewControllerAsPictureInPicture(const std::shared_ptr<ViewController>& c) { content_ = c; }
void PIPController::dismissViewController(const std::shared_ptr<ViewController>&) {}
void PIPController::play() {}
void PIPController::pause() {}
void PIPController::stop() {}
void PIPController::closeButtonClicked() {}
// The answer is the first rectangle alone: {0, 0, 640, 360} comes back unchanged, whatever size is
// passed.
Rect PIPController::frameFor(Rect v, Size) { return v; }
void PIPController::setWindowFactory(WindowFactory) {}

void registerPlayerViewArtwork() {}
bool PlayerWindowTitleLabel::isActive() const { return true; }
PlayerWindowTrafficLightButton::PlayerWindowTrafficLightButton(Rect frame) : Button(frame) {}
// Records the flag without calling updateImage or asking for a redraw.
void PlayerWindowTrafficLightButton::setRollover(bool on) { rollover_ = on; }
// The suffix is constant, so rollover_ has no say in it: a rolled-over button and a resting one
// give the same answer.
std::string PlayerWindowTrafficLightButton::currentStateSuffix() const { return "_N"; }
void PlayerWindowTrafficLightButton::updateImage(bool) {}
void PlayerWindowTrafficLightButton::setEnabled(bool on) { Button::setEnabled(on); }
void PlayerWindowTrafficLightButton::viewDidMoveToWindow() {}
}  // namespace tavren
