/*
 * Draws the seek bar and handles its pointer input, and lays out and draws the tool tip that
 * follows the pointer. The slider holds the ranges, chapters, bookmarks and repeat range; its cell
 * reads them back at each draw and places them with xForValue. Pointer events go the other way: a
 * window location becomes an x, valueForX turns it into a time, and isSeekableTime decides whether
 * a press, drag or release may act. The tool tip is owned by the slider but lives in the window's
 * content view, so it needs viewDidMoveToWindow to link the two before update can lay anything
 * out.
 */
#include "application/window/view/SeekSlider.h"

#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/GeometryExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"

namespace tavren {

using namespace platform;
using defaults::Key;

// ---- mergeTimeRanges -----------------------------------------------------------------------------------------------

std::vector<TimeRange> mergeTimeRanges(const std::vector<TimeRange>& ranges) {
    // The input must be sorted by start, because each range is compared only with the last joined
    // one. For example 0 to 10, 4 to 6 and 10 to 15 give one range 0 to 15: the second lies
    // inside, and the third touches the end, which counts as joined. An empty input gives an empty
    // result.
    std::vector<TimeRange> merged;
    for (const auto& r : ranges) {
        if (!merged.empty()) {
            TimeRange& last = merged.back();
            double lastEnd = last.start.seconds + last.duration.seconds;
            if (r.start.seconds <= lastEnd) {
                // A range that lies inside the joined one must not shorten it: the later end wins.
                double end = std::max(lastEnd, r.start.seconds + r.duration.seconds);
                last.duration = Time(end - last.start.seconds);
                continue;
            }
        }
        merged.push_back(r);
    }
    return merged;
}

namespace {

// Halves go away from zero, so a 12 point bar in a 25 point slider, with 6.5 points left over on
// each side, starts at y 7.
double roundHalfAway(double v) { return std::round(v); }

Color halfAlpha(const Color& c) { return c.withAlpha(c.alpha * 0.5); }

// Read from the user defaults at each draw, so a changed setting shows as soon as the bar is drawn
// again.
bool showsMarks(Key key) {
    auto store = UserDefaults::standard();
    auto name = defaults::storedName(key);
    return store->boolValue(name);
}

}  // namespace

// ---- SeekSliderCell ------------------------------------------------------------------------------------------------

double SeekSliderCell::knobThickness() const { return 3; }

// The bar takes the full width and at most preferredBarHeight, centred vertically on a whole
// point: a 20 point slider gets a 12 point bar at y 4.
Rect SeekSliderCell::barRectFlipped(bool) const {
    auto slider = std::dynamic_pointer_cast<SeekSlider>(controlView());
    if (!slider) return {};
    Rect b = slider->bounds();
    double h = std::min(b.height(), preferredBarHeight);
    double y = roundHalfAway((b.height() - h) / 2);
    return {b.minX(), y, b.width(), h};
}

// The knob is 3 points wide around its centre p, which uses the same ratio as xForValue so that
// marks and knob line up. On a 200 point bar with a range of 100, value 50 gives p 100 and a knob
// from 99 to 102.
Rect SeekSliderCell::knobRectFlipped(bool) const {
    auto slider = std::dynamic_pointer_cast<SeekSlider>(controlView());
    if (!slider) return {};
    Rect b = slider->bounds();
    double span = maxValue() - minValue();
    // An empty range or a bar without width puts the knob at its first place instead of dividing by zero.
    double p = (span > 0 && b.width() > 0) ? b.width() * doubleValue() / span : 2;
    // Must come before the clamp, since std::max and std::min would let a NaN through.
    if (!std::isfinite(p)) p = 2;
    // Keeps the whole knob at least one point inside both ends: on a 200 point bar p stays within
    // 2 to 197. The outer max keeps the upper limit from falling below the lower one on a very
    // narrow bar.
    p = std::min(std::max(p, 2.0), std::max(2.0, b.maxX() - 3));
    return {p - 1, 3, 3, b.height() - 6};
}

void SeekSliderCell::drawBarInside(GraphicsContext& c, Rect R, bool flipped) {
    auto slider = std::dynamic_pointer_cast<SeekSlider>(controlView());
    if (!slider) return;
    double v = (R.height() - 2) / 2;
    // A 12 point rectangle gives v 5, which the inset caps at 2.5, so dy is 3.5 and the visible
    // track is 5 points high.
    double dy = v >= 0 ? 1 + std::min(v, preferredBarVerticalInset) : 1;
    Rect B = R.insetBy(1, dy);
    Path P = Path::roundedRect(B, 2, 2);
    Color accent = SystemColor::controlAccentColor();
    std::optional<Color> fill = colors.bar.fill, outline = colors.bar.outline;
    std::optional<Color> fillDim, outlineDim;
    if (fill) fillDim = fill->withAlpha(0.1);
    if (outline) outlineDim = outline->withAlpha(0.1);
    bool active = isActive(*slider);

    // Each segment paints the whole rounded track clipped to an x interval, so only the outer ends
    // of the bar are round and inner borders are straight cuts. The colors are taken by value, so
    // halving them for an inactive window doesn't carry over to the next segment. The saved state
    // must be restored, or each clip would narrow the following ones.
    auto segment = [&](double x0, double x1, std::optional<Color> f, std::optional<Color> o) {
        c.saveGState();
        if (!active) {
            if (f) f = halfAlpha(*f);
            if (o) o = halfAlpha(*o);
        }
        c.clipToRect({x0, R.minY(), x1 - x0, R.height()});
        if (o) {
            c.setStrokeColor(*o);
            c.strokePath(P);
        }
        if (f) {
            c.setFillColor(*f);
            c.fillPath(P);
        }
        c.restoreGState();
    };

    // With nothing to play through, the whole track is drawn dimmed; drawKnob leaves the knob out
    // under the same condition.
    if (maxValue() <= minValue()) {
        segment(R.minX(), R.maxX(), fillDim, outlineDim);
        return;
    }
    Rect K = knobRectFlipped(flipped);
    auto x = [&](double t) { return slider->xForValue(t); };
    const auto& repeat = slider->repeatRange();
    if (!repeat) {
        // Without a repeat range the bar is built from left to right: the part before the knob in
        // the accent color, the loaded parts after it in the normal fill, then the dimmed rest.
        if (K.minX() > 0) segment(R.minX(), K.minX(), accent, outline);
        double lastEnd = minValue();
        double lastEndX = R.minX();
        // Only what lies to the right of the knob is painted here. With a range of 100 on 200
        // points and the knob at 59 to 62, a loaded range 20 to 50 spans x 40 to 100 and is drawn
        // from 62 to 100. The ranges must be in ascending order, since the dimmed rest starts at
        // the end of the last one in the list.
        for (const auto& r : slider->loadedRanges()) {
            double s = r.start.seconds, e = s + r.duration.seconds;
            lastEnd = e;
            double xe = x(e);
            lastEndX = xe;
            if (K.maxX() < xe) {
                double xs = x(s);
                if (K.minX() > xs) xs = K.maxX();
                segment(xs, xe, fill, outline);
            }
        }
        // With no loaded range, lastEnd is still minValue and the dimmed segment starts at the
        // left edge.
        if (maxValue() > lastEnd) segment(lastEndX, R.maxX(), fillDim, outlineDim);
        // Marks are drawn after the segments so that they stay visible on top of them. Bookmarks
        // reach 3 points above and below the track, chapters only half a point, which tells the
        // two apart where they meet.
        if (showsMarks(Key::showsChaptersInSeekSlider)) {
            c.setFillColor(active ? Color::whiteColor() : Color::white(1, 0.5));
            for (const auto& ch : slider->chapters()) c.fillRect({x(ch.time.seconds), B.minY() - 0.5, 1, B.height() + 1});
        }
        if (showsMarks(Key::showsBookmarksInSeekSlider)) {
            Color red = SystemColor::redColor();
            c.setFillColor(active ? red : red.withAlpha(0.5));
            for (const auto& bm : slider->bookmarks())
                c.fillRect({x(bm.time.seconds), B.minY() - 3, 1, B.height() + 6});
        }
        return;
    }
    // With a repeat range the loaded ranges and the marks are not drawn: the bar shows the dimmed
    // parts outside the range, a yellow box around it, and the progress inside it.
    double s = repeat->start.seconds, e = s + repeat->duration.seconds;
    double xs = x(s), xe = x(e);
    if (minValue() < s) segment(R.minX(), xs, fillDim, outlineDim);
    if (maxValue() > e) segment(xe, R.maxX(), fillDim, outlineDim);
    // Held inside the track, so a repeat range that reaches an end of the bar doesn't push the box
    // past it.
    double left = std::max(B.minX(), xs), right = std::min(B.maxX(), xe);
    Rect Q{left, B.minY() - 1, right - left, B.height() + 2};
    Color yellow = SystemColor::yellowColor();
    Color boxFill = yellow.withAlpha(active ? 0.7 : 0.3);
    Color boxStroke = Color::white(0, active ? 0.4 : 0.2);
    c.setFillColor(boxFill);
    c.setStrokeColor(boxStroke);
    Path box = Path::roundedRect(Q, 1.5, 1.5);
    c.fillPath(box);
    c.strokePath(box);
    // Each handle is a triangle whose tip touches the box edge at mid height and which widens to 6
    // points outside the box, so it covers nothing inside the range.
    for (int side = 0; side < 2; ++side) {
        Path handle;
        double edge = side == 0 ? Q.minX() : Q.maxX();
        double out = side == 0 ? -6 : 6;
        handle.moveTo({edge, Q.midY()});
        handle.lineTo({edge + out, Q.minY()});
        handle.lineTo({edge + out, Q.maxY()});
        handle.close();
        c.fillPath(handle);
        c.strokePath(handle);
    }
    // Drawn after the box, which would otherwise tint the progress. The accent part starts at the
    // repeat start, not at the start of the bar.
    if (K.minX() > xs) segment(xs, K.minX(), accent, outline);
    if (K.maxX() < xe) segment(K.maxX(), xe, fill, outline);
}

void SeekSliderCell::drawKnob(GraphicsContext& c, Rect K) {
    if (minValue() >= maxValue()) return;
    auto view = controlView();
    bool active = view && isActive(*view);
    Color fill = active ? colors.knob.fill : halfAlpha(colors.knob.fill);
    std::optional<Color> shadow = colors.knob.shadow;
    if (shadow && !active) shadow = halfAlpha(*shadow);
    // The shadow is part of the graphics state, so without the save and restore it would also fall
    // on whatever is drawn next.
    c.saveGState();
    c.setFillColor(fill);
    if (shadow) c.setShadow(Shadow{{0, 0}, 2, *shadow});
    c.fillPath(Path::roundedRect(K, 1, 1));
    c.restoreGState();
}

// ---- SeekSlider ----------------------------------------------------------------------------------------------------

SeekSlider::SeekSlider(Rect frame)
    : Slider(frame, std::make_shared<SeekSliderCell>()), toolTipView_(std::make_shared<SeekSliderToolTipView>()) {}

std::shared_ptr<SeekSliderCell> SeekSlider::seekCell() const { return cellAs<SeekSliderCell>(); }

void SeekSlider::setLoadedRanges(std::vector<TimeRange> ranges) {
    loadedRanges_ = std::move(ranges);
    setNeedsDisplay(true);
}
void SeekSlider::setSeekableRanges(std::vector<TimeRange> ranges) {
    seekableRanges_ = std::move(ranges);
    setNeedsDisplay(true);
}
// The bar and the tool tip take separate chapter lists. The tool tip's list is copied here before
// it is moved on to the tool tip view; the other order would store an emptied vector.
void SeekSlider::setChapters(std::vector<Chapter> drawn, std::vector<Chapter> toolTip) {
    chapters_ = std::move(drawn);
    toolTipChapters_ = toolTip;
    toolTipView_->setChapters(std::move(toolTip));
    setNeedsDisplay(true);
}
void SeekSlider::setBookmarks(std::vector<Chapter> bookmarks) {
    bookmarks_ = std::move(bookmarks);
    setNeedsDisplay(true);
}
void SeekSlider::setRepeatRange(std::optional<TimeRange> range) {
    repeatRange_ = range;
    setNeedsDisplay(true);
}
// The bar itself shows no time text, so no redraw is asked for; the tool tip uses the new options
// at its next update.
void SeekSlider::setTimeStringOptions(Time::StringOptions options) {
    timeStringOptions_ = options;
    toolTipView_->timeStringOptions = options;
}
void SeekSlider::setThumbnailGeometry(double aspectRatio, const AffineTransform& transform) {
    toolTipView_->setThumbnailAspectRatio(aspectRatio);
    toolTipView_->setThumbnailTransform(transform);
}

void SeekSlider::setThumbnails(std::vector<Thumbnail> thumbnails) {
    toolTipView_->setThumbnails(std::move(thumbnails));
}

// Value 25 in a range of 100 on a 400 point bar gives x 100. A value that is not finite, such as
// an unknown duration, gives 0 so that no bad coordinate reaches the drawing code.
double SeekSlider::xForValue(double value) const {
    double span = maxValue() - minValue();
    double w = bounds().width();
    if (span <= 0 || w <= 0 || !std::isfinite(value)) return 0;
    return value / span * w;
}

// The result is not clamped: an x outside the bar gives a time outside the range, which the
// callers turn away by testing the seekable ranges or the bounds.
double SeekSlider::valueForX(double x) const {
    double w = bounds().width();
    if (w <= 0) return 0;
    return (maxValue() - minValue()) * x / w;
}

// A repeat range replaces the seekable ranges rather than narrowing them. With neither set no time
// is seekable, so presses on the bar do nothing until setSeekableRanges has been called with some
// range.
bool SeekSlider::isSeekableTime(double t) const {
    if (!seekCell()) return false;
    if (repeatRange_) return repeatRange_->contains(Time(t));
    for (const auto& r : seekableRanges_)
        if (r.contains(Time(t))) return true;
    return false;
}

// A null view stands for window coordinates, which is what the event carries.
bool SeekSlider::isSeekableLocation(const Event& event) const {
    Point p = convertPointFromView(event.locationInWindow, nullptr);
    return isSeekableTime(valueForX(p.x));
}

// The cell and the tool tip keep their own copies of the theme, so both have to be told; the tool
// tip is not a subview of the slider.
void SeekSlider::applyTheme(Theme t, bool over) {
    theme = t;
    transparentBackground = over;
    if (auto cell = seekCell()) {
        cell->colors = ThemeSliderCell::Colors(t, over);
        setNeedsDisplay(true);
    }
    toolTipView_->applyTheme(t);
}

// The tool tip goes into the content view because it is drawn outside the slider's bounds. It
// refers back to the slider weakly, since the slider owns it and a strong reference would keep
// both alive. On a move to another window it changes parents and starts hidden; without a window
// it is unlinked, and update then does nothing.
void SeekSlider::viewDidMoveToWindow() {
    Slider::viewDidMoveToWindow();
    auto w = window();
    if (w && w->contentView()) {
        auto self = std::static_pointer_cast<SeekSlider>(shared_from_this());
        if (toolTipView_->superview() != w->contentView()) {
            toolTipView_->removeFromSuperview();
            w->contentView()->addSubview(toolTipView_);
        }
        toolTipView_->seekSlider = self;
        toolTipView_->setHidden(true);
    } else {
        toolTipView_->seekSlider.reset();
        toolTipView_->removeFromSuperview();
    }
}

void SeekSlider::setEnabled(bool on) {
    Slider::setEnabled(on);
    auto w = window();
    if (!w) return;
    // Enabling the slider under a resting pointer brings no entry event, so the tool tip is laid
    // out and shown here at once. The alpha is set as well, in case an earlier fade left it below
    // 1.
    if (on) {
        Point location = w->mouseLocationOutsideOfEventStream();
        Point p = convertPointFromView(location, nullptr);
        if (mouseInRect(p, bounds())) {
            toolTipView_->update(location);
            toolTipView_->setHidden(false);
            toolTipView_->setAlphaValue(1);
        }
    } else {
        toolTipView_->setHidden(true);
    }
}

// A tracking area keeps the rectangle it was made with, so it is replaced whenever the geometry
// changes. The tool tip's position may be out of date by then, so it is hidden until the next
// entry or move lays it out again.
void SeekSlider::updateTrackingAreas() {
    if (trackingArea_) removeTrackingArea(trackingArea_);
    trackingArea_ = TrackingArea::make(bounds(),
                                       TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::mouseMoved |
                                           TrackingAreaOptions::activeAlways,
                                       std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea_);
    toolTipView_->setHidden(true);
}

// The layout comes before the fade, so the tool tip never appears with the text or place of an
// earlier visit.
void SeekSlider::mouseEntered(const Event& event) {
    if (!isEnabled()) return;
    toolTipView_->update(event.locationInWindow);
    tavren::fadeIn(*toolTipView_, 0.25);
}

void SeekSlider::mouseMoved(const Event& event) {
    if (!isEnabled()) return;
    toolTipView_->update(event.locationInWindow);
    // The pointer may have been inside before the bar was (the controls coming back under it), with no entry to
    // tell: a move inside shows the tip as the entry would.
    tavren::fadeIn(*toolTipView_, 0.25);
}

// Not tied to isEnabled, so a tool tip still showing goes away in either state.
void SeekSlider::mouseExited(const Event&) { tavren::fadeOut(*toolTipView_, 0.25); }

// A disabled bar acts as window background: pressing it drags the window if that is movable. An
// enabled one starts tracking only when the press lands on a seekable time.
void SeekSlider::mouseDown(const Event& event) {
    if (!isEnabled()) {
        if (auto w = window(); w && w->isMovable()) w->performWindowDrag(event);
        return;
    }
    if (isSeekableLocation(event)) Slider::mouseDown(event);
}

void SeekSlider::mouseDragged(const Event& event) {
    if (isEnabled()) Slider::mouseDragged(event);
}

// The action is sent once more on release, so the target gets the final position. A release over a
// time that can't be sought sends nothing from here.
void SeekSlider::mouseUp(const Event& event) {
    if (!isEnabled() || !isSeekableLocation(event)) return;
    Slider::mouseUp(event);
    sendAction(action(), target());
}

// While the button is held, drag events arrive instead of moves, so the tool tip is kept up to
// date from here. Over a time that can't be sought the action is held back, yet true is returned
// as if it had been sent. Other events, including the release, pass straight to the base class.
bool SeekSlider::sendAction(std::string_view selector, const std::shared_ptr<ActionObject>& to) {
    const Event* event = Application::hasShared() ? Application::shared()->currentEvent() : nullptr;
    if (event && event->type == EventType::leftMouseDragged) {
        toolTipView_->update(event->locationInWindow);
        if (!isSeekableLocation(*event)) return true;
    }
    return Slider::sendAction(selector, to);
}

// ---- SeekSliderToolTipView ----------------------------------------------------------------------------------------

SeekSliderToolTipView::SeekSliderToolTipView() : View(Rect{}) { setHidden(true); }

// The tracker gets the times in the order of the list, so the index it returns also selects the
// chapter. List and tracker must therefore be replaced together.
void SeekSliderToolTipView::setChapters(std::vector<Chapter> chapters) {
    chapters_ = std::move(chapters);
    std::vector<double> times;
    for (const auto& c : chapters_) times.push_back(c.time.seconds);
    chaptersTracker_.emplace(std::move(times));
}

// Thumbnails can arrive while the tool tip is already showing, so it is laid out again for the
// current pointer position instead of waiting for the next move.
void SeekSliderToolTipView::setThumbnails(std::vector<Thumbnail> thumbnails) {
    thumbnails_ = std::move(thumbnails);
    std::vector<double> times;
    for (const auto& t : thumbnails_) times.push_back(t.time.seconds);
    thumbnailsTracker_.emplace(std::move(times));
    auto slider = seekSlider.lock();
    auto w = slider ? slider->window() : nullptr;
    if (!isHidden() && w) update(w->mouseLocationOutsideOfEventStream());
}

void SeekSliderToolTipView::setThumbnailAspectRatio(double ratio) {
    if (ratio == thumbnailAspectRatio) return;
    thumbnailAspectRatio = ratio;
    refreshIfShown();
}

// Only the four turn and scale parts are compared, because draw ignores the translation.
void SeekSliderToolTipView::setThumbnailTransform(const AffineTransform& transform) {
    if (transform.a == thumbnailTransform.a && transform.b == thumbnailTransform.b &&
        transform.c == thumbnailTransform.c && transform.d == thumbnailTransform.d)
        return;
    thumbnailTransform = transform;
    refreshIfShown();
}

void SeekSliderToolTipView::refreshIfShown() {
    auto slider = seekSlider.lock();
    auto w = slider ? slider->window() : nullptr;
    if (!isHidden() && w) update(w->mouseLocationOutsideOfEventStream());
}

void SeekSliderToolTipView::applyTheme(Theme t) {
    theme = t;
    setNeedsDisplay(true);
}

// The display ratio is applied before the turn, as it describes the unturned picture. An image of
// 160 by 90 with ratio 4/3 becomes 160 by 120, and a quarter turn makes that 120 by 160. Upright
// results are limited to size in width and to the available height; wide and square ones are
// limited to size in height, with 99999 standing for no width limit.
Size SeekSliderToolTipView::fittedThumbnailSize(Size imageSize, double r, bool quarterTurn, double size,
                                                double availableHeight) {
    double w = imageSize.width, h = imageSize.height;
    double own = h == 0 ? 1 : w / h;
    if (r != 0 && own != r) h = w / r;
    if (quarterTurn) std::swap(w, h);
    Size box = h > w ? Size{size, availableHeight} : Size{99999, size};
    return fittingSize(box, {w, h});
}

// Used both to measure in update and to draw, so the time box fits what is drawn in it. Digits of
// equal width keep the box from changing size as the time runs.
AttributedString SeekSliderToolTipView::attributedText() const {
    ParagraphStyle paragraph;
    paragraph.alignment = TextAlignment::center;
    Color textColor = theme == Theme::light ? Color::black() : Color::whiteColor();
    AttributedString text;
    if (!chapterLine_.empty())
        text.append(AttributedString::fromUtf8(chapterLine_ + "\n",
                                               {{TextAttribute::font, AttributeValue(Font::systemFont(10))},
                                                {TextAttribute::foregroundColor, AttributeValue(textColor)},
                                                {TextAttribute::paragraphStyle, AttributeValue(paragraph)}}));
    text.append(AttributedString::fromUtf8(
        text_, {{TextAttribute::font, AttributeValue(Font::monospacedDigitSystemFont(10))},
                {TextAttribute::foregroundColor, AttributeValue(textColor)},
                {TextAttribute::paragraphStyle, AttributeValue(paragraph)}}));
    return text;
}

void SeekSliderToolTipView::update(Point location) {
    auto slider = seekSlider.lock();
    if (!slider) return;
    Point inSlider = slider->convertPointFromView(location, nullptr);
    double x = inSlider.x;
    Rect sb = slider->bounds();
    // Outside the slider's width the last layout is kept as it is, so a drag past the end leaves
    // the tool tip at its last place. The right edge itself counts as outside.
    if (x < sb.minX() || x >= sb.maxX()) return;
    double t = slider->valueForX(x);
    chapterLine_.clear();
    if (chaptersTracker_)
        if (auto i = chaptersTracker_->track(t).index; i && *i < chapters_.size()) {
            const std::string& name = chapters_[*i].name;
            chapterLine_ = name.empty() ? "(" + localized("State > No title") + ")" : name;
        }
    text_ = Time(t).string(timeStringOptions);
    thumbnail_.reset();
    if (thumbnailsTracker_)
        if (auto j = thumbnailsTracker_->track(t).index; j && *j < thumbnails_.size() && thumbnails_[*j].image)
            thumbnail_ = *thumbnails_[*j].image;
    Size textSize = measureText(attributedText());
    Size timeSize{textSize.width + 6, textSize.height};
    auto parent = superview();
    // The tool tip stands offsetFromSlider points above the slider's top edge (the slider is not flipped here).
    Point base = slider->convertPointToView({0, sb.maxY() + offsetFromSlider}, parent.get());
    Size thumb{0, 0};
    if (thumbnail_) {
        // A quarter turn has both a and d at zero; the tolerance allows for the rounding of a
        // computed sine or cosine.
        bool quarter = std::abs(thumbnailTransform.a) < 1e-9 && std::abs(thumbnailTransform.d) < 1e-9;
        double windowHeight = slider->window() ? slider->window()->frame().height() : 99999;
        thumb = fittedThumbnailSize(thumbnail_->size(), thumbnailAspectRatio, quarter, thumbnailSize,
                                    windowHeight - base.y);
    }
    // The narrower of the two boxes is centred on the wider one: a thumbnail 114 wide over a time
    // box 60 wide puts the time at x 27. Both start at y 0, so the time lies over the lower part
    // of the picture.
    double timeX = 0, thumbX = 0;
    if (thumb.width > timeSize.width) timeX = (thumb.width - timeSize.width) / 2;
    else if (thumb.width < timeSize.width && thumbnail_) thumbX = (timeSize.width - thumb.width) / 2;
    timeBox_ = {timeX, 0, timeSize.width, timeSize.height};
    thumbnailBox_ = thumbnail_ ? Rect{thumbX, 0, thumb.width, thumb.height} : Rect{};
    Rect all = timeBox_.united(thumbnailBox_);
    double W = all.width(), H = all.height();
    Point origin = slider->convertPointToView({std::round(x - W / 2), sb.maxY() + offsetFromSlider}, parent.get());
    // Keeps 2 points free at both sides of the parent. For a slider starting at x 0 in an 800
    // point parent, a tool tip 114 wide with the pointer at 790 would start at 733 and end at 847,
    // so it is moved back to 684. When it is too wide for both sides, the left margin is checked
    // first.
    if (parent) {
        Rect pb = parent->bounds();
        if (pb.minX() + 2 > origin.x) origin.x = pb.minX() + 2;
        else if (origin.x + W > pb.maxX() - 2) origin.x = pb.maxX() - 2 - W;
    }
    setFrame({origin.x, origin.y, W, H});
    setNeedsDisplay(true);
}

void SeekSliderToolTipView::draw(GraphicsContext& c, Rect) {
    Color background = theme == Theme::light ? Color::white(1, 0.7) : Color::white(0, 0.5);
    if (thumbnail_ && !thumbnailBox_.isEmpty()) {
        c.saveGState();
        c.clipToPath(Path::roundedRect(thumbnailBox_, 3, 3));
        // The picture turned and flipped as the video is: drawn unturned into the box's unturned shape around its
        // centre, then turned.
        const AffineTransform& t = thumbnailTransform;
        const bool quarter = std::abs(t.a) < 1e-9 && std::abs(t.d) < 1e-9;
        // The box already has the turned shape, so for a quarter turn its sides are swapped back:
        // a box of 36 by 64 draws the picture as 64 by 36, and the turn makes it fill the box.
        const Size drawn = quarter ? Size{thumbnailBox_.height(), thumbnailBox_.width()} : thumbnailBox_.size;
        const Point centre{thumbnailBox_.midX(), thumbnailBox_.midY()};
        // The origin is moved to the centre first, so that the turn happens around it, and the
        // picture is then drawn centred on that origin. Turning around the corner would swing it
        // out of the clip.
        c.translate(centre.x, centre.y);
        c.concat(AffineTransform{t.a, t.b, t.c, t.d, 0, 0});
        c.drawImage(*thumbnail_, {-drawn.width / 2, -drawn.height / 2, drawn.width, drawn.height});
        // Restored before the border is stroked, so the border is neither turned with the picture
        // nor cut by the clip. Its half point inset keeps the one point line wholly inside the
        // box.
        c.restoreGState();
        c.setStrokeColor(background);
        c.setLineWidth(1);
        c.strokePath(Path::roundedRect(thumbnailBox_.insetBy(0.5, 0.5), 3, 3));
    }
    // Drawn last, so the time stays readable where it overlaps the thumbnail.
    c.setFillColor(background);
    c.fillPath(Path::roundedRect(timeBox_, 3, 3));
    TextFrame::make(attributedText(), timeBox_).draw(c);
}

}  // namespace tavren
