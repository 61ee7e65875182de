#include "platform/appkit/PathControl.h"

#include <filesystem>
#include <system_error>

#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"

namespace platform {

PathControl::PathControl(Rect frame) : Control(frame) {
    registerForDraggedTypes({PasteboardTypes::fileURL});
}

void PathControl::setURL(std::optional<URL> url) {
    url_ = std::move(url);
    setNeedsDisplay(true);
    if (urlDidChange) urlDidChange(url_);
}

void PathControl::setPlaceholderString(std::string text) {
    placeholder_ = std::move(text);
    setNeedsDisplay(true);
}

std::string PathControl::displayedText() const {
    if (url_ && !url_->isEmpty()) return url_->isFileURL() ? url_->path() : url_->absoluteString();
    return placeholder_;
}

DragOperation PathControl::validateDrop(const std::vector<std::optional<std::string>>& dropped) const {
    if (dropped.size() != 1 || !dropped.front()) return DragOperations::none;
    auto url = URL::make(*dropped.front());
    // Only a local file or folder that exists: a web address, a vanished file or a socket is no path to choose.
    if (!url || !url->isFileURL()) return DragOperations::none;
    std::error_code error;
    const auto status = std::filesystem::status(url->path(), error);
    if (error) return DragOperations::none;
    if (std::filesystem::is_directory(status)) return (pathTypes & folder) ? DragOperations::copy : DragOperations::none;
    if (std::filesystem::is_regular_file(status)) return (pathTypes & file) ? DragOperations::copy : DragOperations::none;
    return DragOperations::none;
}

std::vector<std::optional<std::string>> PathControl::droppedURLs(DraggingInfo& info) {
    std::vector<std::optional<std::string>> urls;
    info.enumerateItems([&](const std::optional<std::string>& url, const PasteboardItemPtr&) { urls.push_back(url); });
    return urls;
}

DragOperation PathControl::draggingEntered(DraggingInfo& info) { return validateDrop(droppedURLs(info)); }

bool PathControl::performDragOperation(DraggingInfo& info) {
    const auto urls = droppedURLs(info);
    if (validateDrop(urls) == DragOperations::none) return false;
    setURL(URL::make(*urls.front()));
    return true;
}

void PathControl::updateTrackingAreas() {
    if (trackingArea_) removeTrackingArea(trackingArea_);
    trackingArea_ = TrackingArea::make(bounds(), TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways,
                                       std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea_);
}

void PathControl::mouseExited(const Event&) { setHighlighted(false); }

void PathControl::mouseDown(const Event&) { setHighlighted(true); }

void PathControl::mouseUp(const Event& event) {
    if (buttonAction.empty() || event.clickCount != 1) return;
    Application::shared()->sendAction(buttonAction, target(), this);
    setHighlighted(false);
}

void PathControl::draw(GraphicsContext& context, Rect) {
    Color fill = isHighlighted() ? SystemColor::controlAccentColor() : SystemColor::controlColor();
    if (currentAppearanceIsDark()) fill.alpha /= 3;
    context.saveGState();
    context.setFillColor(SystemColor::separatorColor());
    context.fillRoundedRect(bounds(), 5);
    context.setFillColor(fill);
    context.fillRoundedRect(bounds().insetBy(1, 1), 4);
    const bool placeholder = !url_ || url_->isEmpty();
    Attributes a{{TextAttribute::font, font()},
                 {TextAttribute::foregroundColor,
                  placeholder ? SystemColor::secondaryLabelColor() : SystemColor::controlTextColor()}};
    drawTextInRect(context, AttributedString::fromUtf8(displayedText(), a), bounds().insetBy(8, 0), TextAlignment::left);
    context.restoreGState();
}

}  // namespace platform
