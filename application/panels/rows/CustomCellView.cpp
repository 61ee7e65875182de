/*
 * Implements the behaviour shared by the panels' table cells and the separator, URL and track rows
 * built on it. A cell reaches the player window and document through its weakly held panel, and
 * setPanelView moves its observation from one window to the next. URL cells store a position in
 * the media's list as the button's tag and look the URL up again on a click. Track cells take a
 * track from setTrack, and updateControls then derives check mark, action button and summary from
 * the player's state. Hovering a row changes flags on its check button, which toggleAction later
 * reads.
 */
#include "application/panels/rows/CustomCellView.h"

#include <algorithm>
#include <cmath>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/Styles.h"
#include "application/media/DirectoryListing.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/PlayerWindowAccess.h"
#include "application/menus/TrackItems.h"
#include "application/menus/URLMenuItems.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/media/PanelView.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Window.h"

namespace tavren {

using namespace platform;

// ---- CustomCellView ------------------------------------------------------------------------------------------------

CustomCellView::CustomCellView(Rect frame) : TableCellView(frame) {}

CustomCellView::~CustomCellView() = default;

// The order matters: stopObserving runs while panelView_ still names the old panel, and
// startObserving runs once it names the new one, so playerWindow() and document() agree with the
// window passed in both calls. A null panel just detaches the cell, and passing the same panel
// again stops and restarts observation.
void CustomCellView::setPanelView(const std::shared_ptr<PanelView>& panel) {
    if (auto old = panelView_.lock())
        if (auto window = old->playerWindow()) stopObserving(window);
    panelView_ = panel;
    if (panel)
        if (auto window = panel->playerWindow()) startObserving(window);
}

void CustomCellView::configure(long r, const std::shared_ptr<PanelView>& panel) {
    // Set before the panel, so that a startObserving override already sees the new row.
    row = r;
    setPanelView(panel);
}

std::shared_ptr<PlayerWindow> CustomCellView::playerWindow() const {
    auto panel = panelView_.lock();
    return panel ? panel->playerWindow() : nullptr;
}

std::shared_ptr<Document> CustomCellView::document() const {
    auto window = playerWindow();
    return window ? window->document() : nullptr;
}

void CustomCellView::attachControls(const std::shared_ptr<PlayerWindow>& window, const std::vector<UIObject>& objects) {
    // The previous registration is dropped first, so a cell is never attached twice; with no
    // window or document the call amounts to a detach.
    registration_.reset();
    auto d = window ? window->document() : nullptr;
    auto ui = sharedAs<DocumentUI>();  // none while the cell is being released
    if (d && ui) registration_ = d->attachAutoUIs(ui, objects);
}

namespace {
void setPopupMenuVisible(const std::shared_ptr<PlayerWindow>& window, bool on) {
    if (auto access = PlayerWindowAccess::of(window)) access->setPopUpMenuOpen(on);
}
}  // namespace

void CustomCellView::menuWillOpen(Menu&) {
    if (auto window = playerWindow()) setPopupMenuVisible(window, true);
}

void CustomCellView::menuDidClose(Menu&) {
    auto window = playerWindow();
    // Shown in the player window (not in the inspector): the controls' hiding starts over.
    if (PlayerWindowAccess::of(window))
        if (this->window() && window->window() == this->window()) window->cancelHideUI();
    // Clears the flag set in menuWillOpen wherever the cell is shown, in the player window or
    // elsewhere.
    if (window) setPopupMenuVisible(window, false);
}

// ---- SeparatorCellView ---------------------------------------------------------------------------------------------

std::optional<Rect> SeparatorCellView::lineRect(double scale) const {
    using K = Style::Kind;
    if (style.kind == K::space) return std::nullopt;
    // A scale below 1 counts as 1, so the line is never thicker than one point.
    double s = std::max(1.0, scale);
    Rect b = bounds();
    // One device pixel: 1 point at scale 1, 0.5 at scale 2.
    double height = 1 / s;
    // Upper, lower and ungrouped centre lines overshoot the cell by a point on both sides, so 100
    // points of width give a line of 102; a centre line within a group is inset instead and gets
    // 56.
    double x0 = b.minX() - 1, x1 = b.maxX() + 1, y = 0;
    switch (style.kind) {
        case K::upper: y = b.maxY() - 1 / s; break;
        case K::center:
            y = b.midY() - 0.5 / s;
            if (groupStyle != GroupStyle::none) {
                x0 = b.minX() + 22;
                x1 = b.maxX() - 22;
            }
            break;
        case K::lower: y = b.minY(); break;
        case K::space: break;
    }
    // Snaps the line to the pixel grid so that it isn't smeared over two rows of pixels. For a
    // cell 11 points high from y 0 at scale 2, the centre starts as 5.5 - 0.25 = 5.25, which is
    // 10.5 pixels, rounds to 11 and ends at 5.5.
    y = std::round(y * s) / s;
    return Rect{x0, y, x1 - x0, height};
}

void SeparatorCellView::draw(GraphicsContext& context, Rect dirtyRect) {
    TableCellView::draw(context, dirtyRect);
    auto panel = panelView();
    // The colour comes from the panel's style, so a cell without a panel draws no line.
    if (!panel) return;
    double scale = 1;
    if (auto w = window()) scale = w->backingScaleFactor();
    auto rect = lineRect(scale);
    if (!rect) return;
    Color colour = panel->panelStyle->groupBackgroundColor();
    // The same condition as the inset in lineRect: the short line between members of a group is
    // also the faint one.
    if (style.kind == Style::Kind::center && groupStyle != GroupStyle::none) colour = colour.withAlpha(0.2);
    context.setFillColor(colour);
    context.fillRect(*rect);
}

// ---- URLCellView ---------------------------------------------------------------------------------------------------

std::vector<URL> URLCellView::otherURLs(const Media& media) {
    auto resources = media.resources();
    std::vector<URL> urls;
    if (!resources || resources->empty()) return urls;
    const URL& main = resources->front().url;
    // Every entry equal to the first is left out, repeats included, and the rest keep their order.
    // The list m, a, m, b gives a, b, whose positions 0 and 1 serve as button tags.
    for (const auto& r : *resources)
        if (!(r.url == main)) urls.push_back(r.url);
    return urls;
}

// The inverse of the tag chosen in setURL: a negative tag means the first resource, any other is a
// position in otherURLs. It gives no URL when the media has no resources.
std::optional<URL> URLCellView::urlForTag(const Media& media, long tag) {
    auto resources = media.resources();
    if (!resources || resources->empty()) return std::nullopt;
    if (tag < 0) return resources->front().url;
    auto others = otherURLs(media);
    // A tag left from an older list of files names nothing now.
    if (static_cast<size_t>(tag) >= others.size()) return std::nullopt;
    return others[static_cast<size_t>(tag)];
}

namespace {
// URLs with the directory listing's server scheme count as neither file nor web, so they are named
// like files but keep the icon that fileIcon gives them.
bool isWebURL(const URL& url) { return !url.isFileURL() && url.scheme() != DirectoryListing::serverScheme; }

// A web address as shown: percent-decoded, without a user name, password or token before the host.
std::string addressWithoutUserInfo(const URL& url) {
    std::string text = url.absoluteString();
    auto authority = url.authority();
    if (authority) {
        // Searched from the end, because a password may itself hold an "@". For the authority
        // "u:p@s@host" the match is at 5, so six characters go and "host" remains.
        auto at = authority->rfind('@');
        if (at != std::string::npos) {
            auto start = text.find(*authority);
            if (start != std::string::npos) text.erase(start, at + 1);
        }
    }
    // If the shortened text no longer parses as a URL, it is shown as it is, without decoding.
    auto clean = URL::make(text);
    return clean ? displayPath(*clean) : text;
}

}  // namespace

std::string URLCellView::displayText(const URL& url, const std::optional<URL>& counterpart,
                                     const std::shared_ptr<Media>& media) {
    if (isWebURL(url)) return addressWithoutUserInfo(url);
    // Without a media or its resources there is no main file to compare with, so the plain file
    // name has to do.
    auto resources = media ? media->resources() : nullptr;
    if (!resources || resources->empty()) return url.lastPathComponent();
    const URL& main = resources->front().url;
    if (url == main) return url.lastPathComponent();
    // Named after what follows the film's name, as the track menus name it: the names compared lower-cased as texts
    // in any script and cut by letters (a name without a dot, alike the film's, shows whole).
    std::string title = url.lastPathComponent();
    if (counterpart) title += "+" + counterpart->pathExtension();
    const std::string shown = trackTitle(url, counterpart, media);
    // The title built above serves just this fallback: when trackTitle leaves a bare "." for a
    // file named "film", the cell shows "film", or "film+sub" if the counterpart's extension is
    // "sub".
    return shown == "." && title.find('.') == std::string::npos ? title : shown;
}

void URLCellView::setURL(const URL& url, const std::optional<URL>& counterpart) {
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    // With no media the cell keeps the icon, tag and text it had.
    if (!media) return;
    Image icon = isWebURL(url) ? ImageRegistry::named(ImageName::network).value_or(Image{}) : fileIcon(url);
    if (auto b = button.lock()) {
        b->setImage(icon);
        auto resources = media->resources();
        // For resources m, a, b the tags are -1, 0 and 1. A URL that isn't in the list also gets
        // -1, the tag of the first resource.
        long tag = -1;
        if (resources && !resources->empty() && !(url == resources->front().url)) {
            auto others = otherURLs(*media);
            auto it = std::find(others.begin(), others.end(), url);
            tag = it == others.end() ? -1 : static_cast<long>(it - others.begin());
        }
        b->setTag(tag);
    }
    if (textField) textField->setStringValue(displayText(url, counterpart, media));
}

void URLCellView::buttonClicked(Object* sender) {
    auto b = dynamic_cast<Button*>(sender);
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    if (!b || !media) return;
    // The URL is looked up at the click rather than stored, so it follows the media's current
    // list; a tag that no longer fits opens no menu.
    auto url = urlForTag(*media, b->tag());
    if (!url || !window()) return;
    auto styles = tavren::menuStyle(window().get());
    lastMenu = makeURLMenuItems(media, *url, false, styles->textStyles());
    // Items are validated against the player window, which need not be the window holding this
    // cell.
    if (auto pw = playerWindow()) validateItems(*pw->window(), *lastMenu);
    auto self = std::dynamic_pointer_cast<MenuDelegate>(shared_from_this());
    // Set before the menu pops up, so that menuWillOpen and menuDidClose reach this cell and the
    // player window learns of the open menu.
    lastMenu->setDelegate(self);
    auto anchor = std::dynamic_pointer_cast<View>(b->shared_from_this());
    Rect r = b->bounds();
    popUp(*lastMenu, anchor, true, {r.minX() - 7, r.minY() - 1, r.width(), r.height()});
}

// ---- TrackCheckButton ----------------------------------------------------------------------------------------------

TrackCheckButton::TrackCheckButton(Rect frame) : Button(frame) {
    setButtonType(ButtonType::switchButton);
    setTitle("");
    // Lets the click be triggered by action name as well as by a direct call.
    addAction("performClick:", [this](Object* sender) { performClick(sender); });
}

void TrackTextField::mouseUp(const Event& event) {
    // Only the first click of a series sends the action, so a double click doesn't toggle the
    // track twice.
    if (event.clickCount == 1) sendAction(action(), target());
    TextField::mouseUp(event);
}

// Under the pointer the button draws its normal bezel, and that completes a checked or mixed
// state. An unchecked one goes on, so that the add sign can be laid over the bezel. Without the
// bezel, just the bare mark is drawn.
void TrackCheckButton::draw(GraphicsContext& context, Rect dirtyRect) {
    if (drawsBezel) {
        Button::draw(context, dirtyRect);
        if (state() != 0) return;
    }
    bool dark = false;
    if (auto w = window()) dark = w->appearance() && w->appearance()->isDark();
    std::optional<Color> tint = dark ? std::optional<Color>(Color::whiteColor()) : std::nullopt;
    Rect inset = bounds().insetBy(4, 4);
    if (state() == 1 || state() == -1) {
        bool on = state() == 1;
        // Both marks are centred: in bounds of 20 by 20 the check mark sits at 5, 5 with size 10
        // by 10, and the mixed dash at 6, 9 with size 8 by 2.
        Size s = on ? Size{10, 10} : Size{8, 2};
        Rect r{inset.midX() - s.width / 2, inset.midY() - s.height / 2, s.width, s.height};
        auto image = ImageRegistry::named(on ? ImageName::menuOnStateTemplate : ImageName::menuMixedStateTemplate);
        if (image) context.drawImage(*image, r, 1, tint ? tint : std::optional<Color>(Color::black()));
        return;
    }
    // Reached just for an unchecked button: the add sign tells that a click will add this track to
    // those already enabled.
    if (isAdditional) {
        if (auto image = ImageRegistry::named(ImageName::addTemplate))
            context.drawImage(*image, bounds().insetBy(6, 6), 1, tint ? tint : std::optional<Color>(Color::black()));
    }
}

// ---- TrackCellView -------------------------------------------------------------------------------------------------

void TrackCellView::awakeFromNib() {
    CustomCellView::awakeFromNib();
    // Needed because updateControls sets state -1 for an enabled video track that this window
    // isn't displaying.
    if (auto check = checkButton.lock()) check->setAllowsMixedState(true);
}

// Stores the track and summary options without refreshing anything; updateControls has to follow
// before the cell shows them. The tag carries the track's id to the receiver of the toggle action,
// with -1 for no track or no id.
void TrackCellView::setTrack(const std::shared_ptr<Track>& t, const std::optional<std::string>& file) {
    track = t;
    if (auto check = checkButton.lock()) check->setTag(t && t->id() ? static_cast<long>(*t->id()) : -1);
    summaryOptions.simplified = file.has_value();
    summaryOptions.file = file;
}

void CustomCellView::announceChange(std::initializer_list<std::string> keys) {
    announceChange(std::vector<std::string>(keys));
}

void CustomCellView::announceChange(const std::vector<std::string>& keys) {
    // All keys are announced as changing before the first is announced as changed, so keys that
    // depend on each other are reported as one change.
    for (const auto& key : keys) willChangeValueForKey(key);
    for (const auto& key : keys) didChangeValueForKey(key);
}

std::function<void()> CustomCellView::announcer(std::string key) {
    // Held weakly, so that a stored callback neither keeps the cell alive nor calls into a
    // released one; it then does nothing.
    std::weak_ptr<CustomCellView> weak = std::static_pointer_cast<CustomCellView>(weak_from_this().lock());
    return [weak, key = std::move(key)] {
        if (auto self = weak.lock()) self->announceChange({key});
    };
}

void TrackTextFieldCell::drawWithFrame(GraphicsContext& context, Rect cellFrame, View&) {
    // Plain text stands in when the field has no attributed string.
    AttributedString s = attributedStringValue() ? *attributedStringValue() : AttributedString::fromUtf8(stringValue());
    drawLineWithAttachments(context, s, cellFrame.insetBy(2, 0));
}

std::string TrackCellView::toggleAction() const {
    auto check = checkButton.lock();
    auto panel = std::dynamic_pointer_cast<MediaPanelView>(panelView());
    auto multiselect = panel ? panel->multiselectTracksButton.lock() : nullptr;
    // Either sign is enough: the button's own flag, set by the Option key or by hovering, or the
    // panel's multiselect button being on.
    bool additional = (check && check->isAdditional) || (multiselect && multiselect->state() == 1);
    return additional ? "toggleTrackAdditional:" : "toggleTrackExclusive:";
}

void TrackCellView::toggleTrack(Object* sender) {
    auto check = dynamic_cast<TrackCheckButton*>(sender);
    if (!check || !std::dynamic_pointer_cast<MediaPanelView>(panelView())) return;
    std::string action = toggleAction();
    // No target is named, so the application finds the receiver; the button goes along as sender
    // because its tag identifies the track.
    if (Application::hasShared()) Application::shared()->sendAction(action, nullptr, check);
}

void TrackCellView::actionButtonClicked(Object* sender) {
    auto window = playerWindow();
    auto b = dynamic_cast<Button*>(sender);
    // Subtitle tracks have no options menu here, in line with updateControls, which never shows
    // them the action button.
    if (!window || !track || !b || track->impl()->mediaType() == MediaType::subtitle) return;
    auto menu = makeTrackOptionsMenu(track, window);
    if (!menu) return;
    validateItems(*window->window(), *menu);
    menu->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
    Rect r = b->bounds();
    popUp(*menu, std::dynamic_pointer_cast<View>(b->shared_from_this()), true,
          {r.minX() - 23, r.minY() - 1, r.width(), r.height()});
}

namespace {
const std::vector<std::string>& audioCodecs() {
    static const std::vector<std::string> list{"aac", "ac3", "dts", "eac3", "dtshd", "truehd"};
    return list;
}
const std::vector<std::string>& videoCodecs() {
    static const std::vector<std::string> list{"h264", "hevc", "vp9", "av1", "prores"};
    return list;
}
bool contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}
// Reads the modifiers of the event being handled, not the keyboard itself, and answers false
// without an application or a current event.
bool optionHeld() {
    auto app = Application::hasShared() ? Application::shared() : nullptr;
    const Event* event = app ? app->currentEvent() : nullptr;
    return event && (event->modifierFlags & ModifierFlags::option);
}
}  // namespace

// Brings the row in line with the player. The summary options are filled in first, since the text
// built at the end reads them. If the window, media, track or check button is missing, the row
// stays as it was.
void TrackCellView::updateControls() {
    auto window = playerWindow();
    auto d = document();
    auto media = d ? d->player()->media() : nullptr;
    auto check = checkButton.lock();
    if (!window || !media || !track || !check) return;
    auto action = actionButton.lock();
    const bool ready = d->mediaState() == Document::MediaState::readyToPlay;
    const MediaType type = track->impl()->mediaType();
    bool showsAction = false;
    if (track->isEnabled()) {
        // An enabled track shows as off until the media is ready. Then audio and subtitles are
        // checked, while video is checked if this window's outlet displays it and mixed if it
        // doesn't.
        int state = 0;
        if (ready) {
            state = 1;
            if (type == MediaType::video) state = d->player()->isDisplaying(track, window->playerOutlet().get()) ? 1 : -1;
        }
        check->setState(state);
        check->isAdditional = false;
        switch (type) {
            case MediaType::subtitle:
                summaryOptions.subtitleDisplay = false;
                summaryOptions.subtitleSpeech = false;
                break;
            case MediaType::video: {
                auto status = d->player()->videoDecodeStatus(track);
                summaryOptions.videoDecodeStatus = status;
                if (action && contains(videoCodecs(), track->impl()->codec().id)) {
                    action->imageName = "video_Template";
                    action->updateImages();
                    // Tinted when the status is known and differs from plain ffmpeg software
                    // decoding without processing: hardware acceleration, another engine or a
                    // processing step each suffice.
                    action->isTinted = status && !(status->engine == VideoDecodeStatus::Engine::ffmpeg &&
                                                   status->acceleration == VideoDecodeStatus::Acceleration::software &&
                                                   status->processing == VideoDecodeStatus::Processing::none);
                    action->updateImages();
                    showsAction = true;
                }
                break;
            }
            case MediaType::audio:
                summaryOptions.digitalAudioOut = d->player()->isDigitalAudioOut(track);
                // The action button appears just for codecs in the list; the digital output flag
                // above is updated for any enabled audio track.
                if (action && contains(audioCodecs(), track->impl()->codec().id)) {
                    action->imageName = "audio_Template";
                    action->updateImages();
                    action->isTinted = summaryOptions.digitalAudioOut;
                    action->updateImages();
                    showsAction = true;
                }
                break;
        }
    } else {
        check->setState(0);
        // With Option held, a click on a disabled track adds it instead of replacing the current
        // one, as toggleAction reads this flag.
        check->isAdditional = optionHeld();
        summaryOptions.digitalAudioOut = false;
        summaryOptions.subtitleDisplay = false;
        summaryOptions.subtitleSpeech = false;
    }
    check->setNeedsDisplay(true);
    if (action) {
        action->setHidden(!showsAction);
        if (showsAction) {
            Rect f = action->frame();
            action->setFrame({20, f.minY(), f.width(), f.height()});
        }
    }
    // Nothing can be toggled before the media is ready. After that a disabled track can always be
    // clicked, an enabled one only if isExternalTrack accepts it.
    check->setEnabled(ready && (!track->isEnabled() || isExternalTrack(*media, *track)));
    if (textField) {
        Rect f = textField->frame();
        textField->setFrame({f.minX(), f.minY(), 296, f.height()});
        auto panel = panelView();
        // Stays empty without a panel, and trackSummary then works without the panel's text
        // styles.
        std::optional<TextStyleTable> styles;
        if (panel) styles = panel->panelStyle->textStyles();
        textField->setAttributedStringValue(trackSummary(*track, summaryOptions, styles));
    }
    setNeedsDisplay(true);
}

// ---- TrackRowView --------------------------------------------------------------------------------------------------

std::shared_ptr<TrackCellView> TrackRowView::trackCellView() const {
    // The first track cell among the direct subviews is taken; without one, the hover handlers
    // below do nothing.
    for (const auto& sub : subviews())
        if (auto cell = std::dynamic_pointer_cast<TrackCellView>(sub)) return cell;
    return nullptr;
}

void TrackRowView::mouseEntered(const Event&) {
    auto cell = trackCellView();
    auto check = cell ? cell->checkButton.lock() : nullptr;
    if (!check) return;
    check->drawsBezel = true;
    check->setNeedsDisplay(true);
    // With Option held, the flag set by updateControls stands; otherwise the multiselect button
    // decides whether the add sign shows.
    if (optionHeld()) return;
    auto panel = mediaPanelView.lock();
    auto multiselect = panel ? panel->multiselectTracksButton.lock() : nullptr;
    if (panel) {
        check->isAdditional = multiselect && multiselect->state() == 1;
        check->setNeedsDisplay(true);
    }
}

void TrackRowView::mouseExited(const Event&) {
    auto cell = trackCellView();
    auto check = cell ? cell->checkButton.lock() : nullptr;
    if (!check) return;
    check->drawsBezel = false;
    check->setNeedsDisplay(true);
    if (optionHeld()) return;
    // Clears just the hover sign; toggleAction still asks the multiselect button itself, so
    // leaving the row doesn't switch multiselection off.
    check->isAdditional = false;
    check->setNeedsDisplay(true);
}

}  // namespace tavren
