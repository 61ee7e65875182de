/*
 * Turns the state of an open document into the rows of a table: one tab lists a media's files and
 * their tracks, the others list the tracks of one type with the options for that type. A rebuild
 * fills the shared rows vector from the media and then reloads the table, which asks back for
 * heights, cells and row views by index into that vector. Lighter updates skip the rebuild and
 * refresh cells already in the table. On the video tab a drag reorders the filter chain, using
 * arithmetic that relies on the row layout made here. The media type decides which layout is
 * built, so it has to be set before the rows are.
 */
#include "application/panels/media/MediaPanelView.h"

#include <algorithm>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/foundation/VideoFilters.h"
#include "application/media/PlayerImpl.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "application/menus/MenuTitles.h"
#include "application/panels/InterfaceResources.h"
#include "application/panels/rows/AudioRows.h"
#include "application/panels/rows/VideoRows.h"
#include "application/menus/PlayerWindowAccess.h"
#include "application/panels/media/PanelHost.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Event.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using namespace platform;
using RT = MediaPanelView::RowType;

namespace {
// Position in this array is the numeric value of the row type, because the conversions below are
// plain casts. Its order must therefore match the enumerators of RowType. The strings also serve
// as cell identifiers when the table makes a view, so a renamed entry needs a cell registered
// under the same name.
const char* const rowNames[] = {
    "separator", "text", "check", "button", "tableButton", "url", "track", "currentSize", "size", "zoom",
    "aspectRatio", "transform", "videoEQ", "filter0", "filter1", "filter2", "filter3", "audioEQ", "audioDevice",
    "audioSync", "subtitleSync", "subtitleOutputs", "subtitleList", "letterBox", "osdType", "subtitleHidden",
    "speechVolume", "speechSpeed",
};
constexpr size_t rowTypeCount = sizeof(rowNames) / sizeof(rowNames[0]);

// One stored setting stands behind the multiselect button of every panel. The same key is used to
// write, to observe and to stop observing, so the three must stay equal.
const std::string selectsTrackSeparatelyKey = "Tavren_selectsTrackSeparately";
}  // namespace

// The type must have an entry in the name table, since the index is not checked here.
std::string MediaPanelView::Row::rawValue(RowType type) { return rowNames[static_cast<size_t>(type)]; }

// The inverse of rawValue, by linear search and exact comparison; an unknown name gives an empty
// result.
std::optional<MediaPanelView::RowType> MediaPanelView::Row::fromRawValue(const std::string& raw) {
    for (size_t i = 0; i < rowTypeCount; ++i)
        if (raw == rowNames[i]) return static_cast<RowType>(i);
    return std::nullopt;
}

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const std::vector<MediaPanelView::RowType>& MediaPanelView::Row::allTypes() {
    static const std::vector<RowType> all = [] {
        std::vector<RowType> v;
        for (size_t i = 0; i < rowTypeCount; ++i) v.push_back(static_cast<RowType>(i));
        return v;
    }();
    return all;
}

// A single hook for all panels, returned by reference so that it can be assigned through the call.
// It starts out empty, which is why reportHeight tests it before calling.
std::function<void()>& MediaPanelView::inspectorHeightDidChange() {
    static std::function<void()> hook;
    return hook;
}

MediaPanelView::MediaPanelView(Rect frame) : PanelView(frame) {}

MediaPanelView::~MediaPanelView() {
    // The observer is identified by this object's address, so it is removed with the same address,
    // object and key that awakeFromNib registered. A leftover entry could otherwise be mistaken
    // for a later object at the same address.
    ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)),
                                               UserDefaults::standard().get(), selectsTrackSeparatelyKey);
}

std::shared_ptr<MediaPanelView> MediaPanelView::self() {
    // Empty while the panel is being released (its table may still ask for a row's view then).
    return sharedAs<MediaPanelView>();
}

// The panel must already be owned by a shared pointer here, because the button target, the table
// links and the observer are all made from shared references to it.
void MediaPanelView::awakeFromNib() {
    PanelView::awakeFromNib();
    // The multiselect button stands for the setting: a click stores the button's new state, which every panel's
    // button then shows.
    addAction("toggleSelectsTrackSeparately:", [this](Object*) {
        // The button is not the source of truth: the click only writes the setting, and the
        // observer registered below brings the value back to the button.
        if (auto button = multiselectTracksButton.lock())
            UserDefaults::standard()->set(selectsTrackSeparatelyKey, PlistValue(button->state() != 0));
    });
    if (auto multiselect = multiselectTracksButton.lock()) {
        multiselect->setTarget(std::static_pointer_cast<ActionObject>(shared_from_this()));
        multiselect->setAction("toggleSelectsTrackSeparately:");
    }
    if (auto rotate = rotateTracksButton.lock()) {
        // The down arrow and the next-track action are the state without Shift;
        // modifierFlagsChanged swaps both together.
        rotate->setTitle("\u2193");
        rotate->setAction("selectNextTrack:");
    }
    if (auto t = table()) {
        t->backgroundColor = Color::clear();
        t->allowsEmptySelection = true;
        auto me = self();
        t->setDataSource(std::static_pointer_cast<TableViewDataSource>(me));
        t->setDelegate(std::static_pointer_cast<TableViewDelegate>(me));
    }
    // The observer closure holds the panel weakly. A strong reference would keep the panel alive
    // through its own observation, and the destructor that ends the observation would not run.
    std::weak_ptr<MediaPanelView> weak = self();
    // The initial option delivers one notification on registration, so the button shows the stored
    // setting before anyone clicks it.
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [weak](const KVNotification&) {
            auto me = weak.lock();
            auto button = me ? me->multiselectTracksButton.lock() : nullptr;
            if (button) button->setState(UserDefaults::standard()->boolValue(selectsTrackSeparatelyKey) ? 1 : 0);
        },
        std::static_pointer_cast<Observable>(UserDefaults::standard()), selectsTrackSeparatelyKey, KVOptions::initial);
}

// Sets up title, rotate button and selection for a tab; no type means the tab that lists all files
// of the media. The rows are not touched, so a rebuild has to follow for the table to show the new
// type.
void MediaPanelView::setMediaType(std::optional<MediaType> type) {
    PanelView::setMediaType(type);
    auto label = titleLabel.lock();
    auto rotate = rotateTracksButton.lock();
    auto t = table();
    if (!type) {
        if (label) label->setStringValue(localized(PanelTitleKey::media, PanelTitleKey::table));
        if (rotate) rotate->setHidden(true);
        if (t) {
            // Without a type there is no track selection to work on, so multiple selection and its
            // highlight are switched off. The typed tabs turn both on again below.
            t->allowsMultipleSelection = false;
            t->selectionHighlightStyle = TableRowView::SelectionHighlightStyle::none;
        }
        return;
    }
    const char* key = *type == MediaType::audio   ? PanelTitleKey::audio
                      : *type == MediaType::video ? PanelTitleKey::video
                                                  : PanelTitleKey::subtitle;
    if (label) label->setStringValue(localized(key, PanelTitleKey::table));
    // The type's number travels in the tag, so the button's action can be told apart by media
    // type.
    if (rotate) rotate->setTag(static_cast<long>(*type));
    if (t) {
        t->allowsMultipleSelection = true;
        t->selectionHighlightStyle = TableRowView::SelectionHighlightStyle::regular;
        // Filter rows exist on the video tab alone, so no other tab registers the table for
        // dragged row indexes.
        if (*type == MediaType::video) t->registerForDraggedTypes({indexesPasteboardType()});
    }
}

// Tells the document which kinds of interface this panel offers for updates. The video tab names
// the same table twice, since its tracks and its filters share one table.
std::vector<UIObject> MediaPanelView::uiObjects() const {
    auto t = std::static_pointer_cast<View>(table());
    if (!mediaType()) return {UIObject(UIObjectKind::mediaTableView, t)};
    if (*mediaType() == MediaType::video)
        return {UIObject(UIObjectKind::tracksTableView, t), UIObject(UIObjectKind::videoEQTableView, t)};
    return {UIObject(UIObjectKind::tracksTableView, t)};
}

void MediaPanelView::attach(const std::shared_ptr<PlayerWindow>& window) {
    auto d = window ? window->document() : nullptr;
    if (!d) return;
    // The registration lives as long as this member holds it. Attaching again replaces the earlier
    // one, and detach ends it by resetting the member.
    registration_ = d->attachAutoUIs(std::static_pointer_cast<DocumentUI>(self()), uiObjects());
}

void MediaPanelView::detach(const std::shared_ptr<PlayerWindow>&) { registration_.reset(); }

// Heights must agree with what viewFor shows for the same row, and height() adds them up for the
// panel's size. An index outside the rows gives 0.
double MediaPanelView::rowHeight(long index) const {
    if (index < 0 || static_cast<size_t>(index) >= rows.size()) return 0;
    const Row& row = rows[static_cast<size_t>(index)];
    switch (row.type) {
        case RT::separator: {
            auto style = row.value<SeparatorStyle>("style");
            // A separator without a style is as tall as a centred one. A spacer brings its own
            // height, and the remaining styles, such as upper and lower, take 8.
            if (!style) return 17;
            switch (style->kind) {
                case SeparatorStyle::Kind::space: return style->space;
                case SeparatorStyle::Kind::center: return 17;
                default: return 8;
            }
        }
        case RT::text:
        case RT::check:
        case RT::button:
        case RT::tableButton:
        case RT::url:
        case RT::track:
        case RT::currentSize:
        case RT::videoEQ:
        case RT::subtitleHidden: return 20;
        case RT::filter0:
        case RT::speechVolume:
        case RT::speechSpeed: return 22;
        // From one input on, each further input adds 19: 44, 63, 82. filterRowType sends filters
        // with more than three inputs to the last of these.
        case RT::filter1: return 44;
        case RT::filter2: return 63;
        case RT::filter3: return 82;
        // The tall form needs an equaliser in the row's info; audioEQRow leaves the info out when
        // there is none, and the row shrinks to the default 27.
        case RT::audioEQ: return row.value<AudioEQ>("audioEQ") ? 168 : 27;
        case RT::subtitleList: return 168;
        default: return 27;
    }
}

// Each row counts with one spacing, and 20 is added at the end. With a spacing of 2, a text row of
// 20 and an upper separator of 8 give 22 + 10 + 20 = 52.
double MediaPanelView::height() const {
    auto t = table();
    double spacing = t ? t->intercellSpacing().height : 0;
    double sum = 0;
    for (size_t i = 0; i < rows.size(); ++i) sum += spacing + rowHeight(static_cast<long>(i));
    return sum + 19 + 1;
}

// Equals height() for a single row of 20: with a spacing of 2 both give 42.
double MediaPanelView::minimumHeight() const {
    auto t = table();
    return (t ? t->intercellSpacing().height : 0) + 20 + 19 + 1;
}

void MediaPanelView::reload(Theme) {
    if (auto t = table()) t->reloadData();
}

// The rows must be rebuilt before the reload, because the table reads the new vector while it
// reloads.
void MediaPanelView::rebuild() {
    rebuildRows();
    if (auto t = table()) t->reloadData();
}

void MediaPanelView::rebuildRows() {
    // Clearing first matters beyond avoiding duplicates: buildTrackTabRows takes an empty vector
    // after its track loops to mean that no track matched.
    rows.clear();
    if (!mediaType()) buildMediaTabRows();
    else buildTrackTabRows();
}

// Null when the window, its document or the media is absent; the row builders treat these cases
// alike.
std::shared_ptr<Media> MediaPanelView::media() const {
    auto window = PanelView::playerWindow();
    auto d = window ? window->document() : nullptr;
    return d ? d->player()->media() : nullptr;
}

// ---- Row builders --------------------------------------------------------------------------------------------------

MediaPanelView::Row MediaPanelView::trackRow(const std::shared_ptr<Track>& track, const std::optional<std::string>& file,
                                             GroupStyle style) {
    Row::Info info{{"track", track}, {"groupStyle", style}};
    // The key is left out rather than stored empty, so a lookup finds nothing and viewFor passes
    // no file title to the cell.
    if (file) info["file"] = *file;
    return {RT::track, info};
}

MediaPanelView::Row MediaPanelView::urlRow(const URL& url, const std::optional<URL>& counterpart) {
    Row::Info info{{"url", url}};
    if (counterpart) info["counterpartURL"] = *counterpart;
    return {RT::url, info};
}

MediaPanelView::Row MediaPanelView::audioEQRow(const std::optional<AudioEQ>& eq) {
    if (!eq) return {RT::audioEQ, std::nullopt};
    return {RT::audioEQ, Row::Info{{"audioEQ", *eq}}};
}

MediaPanelView::Row MediaPanelView::separator(SeparatorStyle style, std::optional<GroupStyle> group) {
    Row::Info info{{"style", style}};
    if (group) info["groupStyle"] = *group;
    return {RT::separator, info};
}

// The brackets and the disabled state mark a placeholder, not a real title or track.
MediaPanelView::Row MediaPanelView::disabledText(const std::string& key) {
    return {RT::text, Row::Info{{"text", "(" + localized(key) + ")"}, {"isEnabled", false}}};
}

// Relies on filter0 to filter3 being consecutive enumerators. Two inputs give filter2; five are
// cut to three and give filter3.
MediaPanelView::RowType MediaPanelView::filterRowType(size_t inputs) {
    return static_cast<RowType>(static_cast<int>(RT::filter0) + static_cast<int>(std::min<size_t>(inputs, 3)));
}

void MediaPanelView::buildMediaTabRows() {
    auto m = media();
    if (!m) {
        rows.push_back(disabledText("State > None"));
        return;
    }
    std::string title = m->title();
    // An untitled media gets the bracketed placeholder, disabled, in the place where a real title
    // is shown enabled.
    rows.push_back({RT::text, Row::Info{{"text", title.empty() ? "(" + localized("State > No title") + ")" : title},
                                        {"isEnabled", !title.empty()}}});
    auto resources = m->resources();
    // The first resource counts as the main file, and a media must have at least one for this
    // access to be valid. Its tracks come before those of the other files.
    const URL main = resources->front().url;
    // Remembers the file of the latest group across both loops, so appendResourceGroup knows when
    // a new header is due.
    std::optional<URL> last;
    for (const auto& track : m->tracksForURL(main)) appendResourceGroup(main, std::nullopt, track, last);
    for (const auto& url : URLCellView::otherURLs(*m)) {
        auto counterpart = m->counterpartURL(url);
        auto tracks = m->tracksForURL(url);
        // A file without tracks still gets its header; the null track asks for the placeholder
        // line below it.
        if (tracks.empty()) appendResourceGroup(url, counterpart, nullptr, last);
        for (const auto& track : tracks) appendResourceGroup(url, counterpart, track, last);
    }
    rows.push_back(separator(SeparatorStyle::center()));
    rows.push_back({RT::tableButton, Row::Info{{"title", localized("6M9-c0-aDI.title", "MainMenu")},
                                               {"action", std::string("addExternalURLs:")}}});
    rows.push_back(separator(SeparatorStyle::spacer(1)));
    rows.push_back({RT::tableButton, Row::Info{{"title", localized("RSP-lu-I8z.title", "MainMenu")},
                                               {"action", std::string("closeMedia:")}}});
}

// Adds one track, preceded by a file header only when the file differs from the last one. Two
// tracks of file A and then one of B give: A, track, track, spacer, B, track. The tracks of one
// file must therefore arrive together, or its header would repeat.
void MediaPanelView::appendResourceGroup(const URL& url, const std::optional<URL>& counterpart,
                                         const std::shared_ptr<Track>& track, std::optional<URL>& last) {
    if (!last || !(*last == url)) {
        if (last) rows.push_back(separator(SeparatorStyle::spacer(8)));
        rows.push_back(urlRow(url, counterpart));
        last = url;
    }
    // No file title is passed, since the header row above already names the file.
    if (track) appendTrackRow(track, std::nullopt);
    else rows.push_back(disabledText("State > No track"));
}

void MediaPanelView::buildTrackTabRows() {
    // Valid only with a media type set; rebuildRows takes the other branch when there is none.
    const MediaType type = *mediaType();
    auto m = media();
    auto rotate = rotateTracksButton.lock();
    if (m) {
        auto resources = m->resources();
        const URL main = resources->front().url;
        // There are no file headers on the typed tabs, so each track row carries a title made from
        // its file.
        for (const auto& track : m->tracksForURL(main))
            if (track->impl()->mediaType() == type) appendTrackRow(track, trackTitle(main, std::nullopt, m));
        for (const auto& url : URLCellView::otherURLs(*m)) {
            auto counterpart = m->counterpartURL(url);
            for (const auto& track : m->tracksForURL(url))
                if (track->impl()->mediaType() == type) appendTrackRow(track, trackTitle(url, counterpart, m));
        }
    }
    // Without a matching track the tab ends here with a placeholder, so the type's options are not
    // offered and there is nothing to rotate through.
    if (rows.empty()) {
        rows.push_back(disabledText("State > No track"));
        if (rotate) rotate->setHidden(true);
        return;
    }
    rows.push_back(separator(SeparatorStyle::upper()));
    switch (type) {
        case MediaType::audio: appendAudioRows(); break;
        case MediaType::video: appendVideoRows(); break;
        case MediaType::subtitle: appendSubtitleOptionRows(); break;
    }
    std::vector<std::shared_ptr<Track>> ofType;
    for (const auto& r : *m->resources())
        for (const auto& t : r.tracks)
            if (t->impl()->mediaType() == type) ofType.push_back(t);
    // Rotating makes sense only if it can change something. A single enabled track hides the
    // button, while a single disabled one keeps it, as do two or more tracks.
    bool hidden = ofType.empty() || (ofType.size() == 1 && ofType.front()->isEnabled());
    if (rotate) rotate->setHidden(hidden);
}

// A panel that has no rotate button counts as having it hidden. The fading done on mouse enter and
// exit changes only the alpha value and has no effect here.
bool MediaPanelView::isRotateButtonHidden() const {
    auto rotate = rotateTracksButton.lock();
    return !rotate || rotate->isHidden();
}

void MediaPanelView::appendTrackRow(const std::shared_ptr<Track>& track, const std::optional<std::string>& file) {
    // Only an enabled subtitle track on a typed tab opens a group with its own settings. On the
    // tab that lists all files the media type is empty, so the same track stays a plain row.
    bool groupTitle = mediaType() && track->impl()->mediaType() == MediaType::subtitle && track->isEnabled();
    rows.push_back(trackRow(track, file, groupTitle ? GroupStyle::title : GroupStyle::none));
    if (groupTitle) appendSubtitleRows(track);
}

void MediaPanelView::appendSubtitleRows(const std::shared_ptr<Track>& track) {
    auto window = PanelView::playerWindow();
    if (!window) return;
    // The first spacer continues the group begun by the track's title row, and the last one closes
    // it with the bottom style.
    rows.push_back(separator(SeparatorStyle::spacer(1), GroupStyle::middle));
    rows.push_back({RT::subtitleSync, Row::Info{{"targetTrack", track}}});
    rows.push_back({RT::subtitleOutputs, Row::Info{{"targetTrack", track}}});
    auto d = window->document();
    // A track without an identifier has no list.
    if (d && track->id() && d->subtitleListTracks().contains(static_cast<long>(*track->id())))
        rows.push_back({RT::subtitleList, Row::Info{{"targetTrack", track}}});
    rows.push_back(separator(SeparatorStyle::spacer(4), GroupStyle::bottom));
}

void MediaPanelView::appendAudioRows() {
    // Stays empty without a document or a player implementation; the equaliser row is added even
    // so, in its short form.
    std::optional<AudioEQ> eq;
    auto window = PanelView::playerWindow();
    auto d = window ? window->document() : nullptr;
    if (d && d->player()->impl()) eq = d->player()->impl()->audioEQ();
    rows.push_back(audioEQRow(eq));
    rows.push_back(separator(SeparatorStyle::center()));
    rows.push_back({RT::audioDevice, std::nullopt});
    rows.push_back(separator(SeparatorStyle::center()));
    rows.push_back({RT::audioSync, std::nullopt});
    rows.push_back(separator(SeparatorStyle::spacer(8)));
}

void MediaPanelView::appendVideoRows() {
    for (RT t : {RT::currentSize}) rows.push_back({t, std::nullopt});
    rows.push_back(separator(SeparatorStyle::center()));
    rows.push_back({RT::size, std::nullopt});
    rows.push_back({RT::zoom, std::nullopt});
    rows.push_back(separator(SeparatorStyle::center()));
    rows.push_back({RT::aspectRatio, std::nullopt});
    rows.push_back(separator(SeparatorStyle::center()));
    rows.push_back({RT::transform, std::nullopt});
    rows.push_back(separator(SeparatorStyle::spacer(8)));
    rows.push_back({RT::videoEQ, std::nullopt});
    auto window = PlayerWindowAccess::of(PanelView::playerWindow());
    if (window && !window->shownVideoEQ().filters.empty()) {
        const auto& filters = window->shownVideoEQ().filters;
        // Separators stand between filters only, so filters sit on every second row: with the
        // first at row 11, three filters take 11, 13 and 15. filterMove divides by two on this
        // basis, so an extra row between filters would break dragging.
        for (size_t i = 0; i < filters.size(); ++i) {
            if (i > 0) rows.push_back(separator(SeparatorStyle::lower()));
            rows.push_back({filterRowType(filterInputs(*filters[i]).size()), Row::Info{{"filter", filters[i]}}});
        }
        // This spacer is the last row of the tab and doubles as the drop position after the final
        // filter. Rows added behind it would upset both isDropRow and filterMove.
        rows.push_back(separator(SeparatorStyle::spacer(8)));
    } else {
        rows.push_back(disabledText("ControlPanel > Filters > Click button to add."));
    }
}

void MediaPanelView::appendSubtitleOptionRows() {
    auto window = PanelView::playerWindow();
    auto d = window ? window->document() : nullptr;
    auto m = media();
    if (!window || !d || !m) return;
    bool any = false;
    for (const auto& r : *m->resources())
        for (const auto& t : r.tracks)
            if (!any && t->impl()->mediaType() == MediaType::subtitle && t->isEnabled()) any = true;
    // The options apply to shown or spoken subtitles, so they need at least one enabled subtitle
    // track. The closing spacer is added either way.
    if (any) {
        auto access = PlayerWindowAccess::of(window);
        int display = access ? access->subtitleShowState() : 0;
        int speech = d->subtitleSpeechState();
        if (display != 0) {
            rows.push_back({RT::osdType, std::nullopt});
            rows.push_back({RT::subtitleHidden, std::nullopt});
        }
        // The divider is needed only when display and speech rows are both present.
        if (display != 0 && speech != 0) rows.push_back(separator(SeparatorStyle::center()));
        if (speech != 0) {
            rows.push_back({RT::speechVolume, std::nullopt});
            rows.push_back({RT::speechSpeed, std::nullopt});
        }
    }
    rows.push_back(separator(SeparatorStyle::spacer(8)));
}

// Refreshes the equaliser and filter controls in place, without a reload that would make the cells
// anew. The last argument of viewAt asks for existing views only, so rows without one are skipped.
void MediaPanelView::updateVideoEQRows() {
    auto t = table();
    if (!t) return;
    for (size_t i = 0; i < rows.size(); ++i) {
        const RT type = rows[i].type;
        if (type != RT::videoEQ && type != RT::filter0 && type != RT::filter1 && type != RT::filter2 && type != RT::filter3)
            continue;
        if (auto cell = std::dynamic_pointer_cast<CustomCellView>(t->viewAt(0, long(i), false))) cell->updateControls();
    }
}

void MediaPanelView::updateChangedFilterRows() {
    auto window = PlayerWindowAccess::of(PanelView::playerWindow());
    auto t = table();
    if (!window || !t) return;
    const std::string name = window->lastChangedFilterName();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto filter = rows[i].value<std::shared_ptr<CIFilter>>("filter");
        // Filters are matched by name, so two filters of the same name are both refreshed. The
        // equaliser header row is refreshed on every change.
        const bool changed = rows[i].type == RT::videoEQ || (filter && *filter && (*filter)->name() == name);
        if (!changed) continue;
        if (auto cell = std::dynamic_pointer_cast<CustomCellView>(t->viewAt(0, long(i), false))) cell->updateControls();
    }
}

// Pushes the size text and the selected segments into the two cells that viewFor remembered.
// Either may be gone or not yet made, and is then skipped.
void MediaPanelView::updateSizeCells() {
    if (mediaType() != MediaType::video) return;
    auto window = PlayerWindowAccess::of(PanelView::playerWindow());
    // These values stand when there is no window: the text reads as not available and no segment
    // is selected.
    std::string text = localized("State > N/A"), subtext;
    std::vector<bool> flags(5, false);
    if (window) {
        auto info = window->videoSizeDescription();
        text = info.text;
        subtext = info.note;
        flags.assign(info.states.begin(), info.states.end());
    }
    if (auto current = std::dynamic_pointer_cast<CurrentSizeCellView>(currentSizeCellView.lock()))
        current->setSizeText(text, subtext);
    if (auto size = std::dynamic_pointer_cast<SizeCellView>(sizeCellView.lock())) {
        // Segments beyond the supplied flags are switched off, so a control with more segments
        // than flags keeps no old selection.
        if (auto control = size->segmentedControl.lock())
            for (long i = 0; i < control->segmentCount(); ++i)
                control->setSelected(i < static_cast<long>(flags.size()) && flags[static_cast<size_t>(i)], i);
    }
}

// ---- Table ---------------------------------------------------------------------------------------------------------

std::shared_ptr<View> MediaPanelView::viewFor(TableView& table, TableColumn*, long index) {
    // Makes or reuses the cell for a row and fills it from the row's info. Since a reused cell
    // still has the values of its former row, absent keys are mostly written as defaults instead
    // of being skipped.
    if (index < 0 || static_cast<size_t>(index) >= rows.size()) return nullptr;
    const Row& row = rows[static_cast<size_t>(index)];
    // The row type's name is the cell identifier; if the table yields no cell for it, the row
    // stays without a view.
    auto view = std::dynamic_pointer_cast<TableCellView>(table.makeView(Row::rawValue(row.type), nullptr));
    if (!view) return nullptr;
    if (auto target = std::dynamic_pointer_cast<TargetTrackCellView>(view)) {
        auto track = row.value<std::shared_ptr<Track>>("targetTrack");
        // Set to null when the info has no track, so that a reused cell does not act on the track
        // of another row.
        target->targetTrack = track ? *track : nullptr;
    }
    if (auto cell = std::dynamic_pointer_cast<CustomCellView>(view)) {
        auto group = row.value<GroupStyle>("groupStyle");
        cell->groupStyle = group ? *group : GroupStyle::none;
        cell->configure(index, self());
    }
    switch (row.type) {
        case RT::separator:
            if (auto s = std::dynamic_pointer_cast<SeparatorCellView>(view))
                if (auto style = row.value<SeparatorStyle>("style")) s->style = *style;
            break;
        case RT::text:
            if (view->textField) {
                // The stored type decides: styled text is tried first, then a plain string.
                if (auto attributed = row.value<AttributedString>("text")) view->textField->setAttributedStringValue(*attributed);
                else if (auto text = row.value<std::string>("text")) view->textField->setStringValue(*text);
                auto enabled = row.value<bool>("isEnabled");
                view->textField->setEnabled(enabled ? *enabled : true);
            }
            break;
        case RT::check:
        case RT::button:
        case RT::tableButton: {
            auto cell = std::dynamic_pointer_cast<ButtonCellView>(view);
            auto button = cell ? cell->button.lock() : nullptr;
            if (!button) break;
            if (auto attributed = row.value<AttributedString>("title")) button->setAttributedTitle(*attributed);
            else if (auto title = row.value<std::string>("title")) button->setTitle(*title);
            auto target = row.value<std::shared_ptr<ActionObject>>("target");
            // In AppKit a null target sends the action along the responder chain. The two buttons
            // of the media tab depend on this, as their rows name an action but no target.
            button->setTarget(target ? *target : nullptr);
            auto action = row.value<std::string>("action");
            button->setAction(action ? *action : std::string());
            auto tag = row.value<long>("tag");
            button->setTag(tag ? *tag : 0);
            auto enabled = row.value<bool>("isEnabled");
            button->setEnabled(enabled ? *enabled : true);
            auto mixed = row.value<bool>("allowsMixedState");
            button->setAllowsMixedState(mixed ? *mixed : false);
            auto state = row.value<int>("state");
            button->setState(state ? *state : 0);
            break;
        }
        case RT::url:
            if (auto cell = std::dynamic_pointer_cast<URLCellView>(view)) {
                auto url = row.value<URL>("url");
                auto counterpart = row.value<URL>("counterpartURL");
                if (url) cell->setURL(*url, counterpart ? std::optional<URL>(*counterpart) : std::nullopt);
            }
            break;
        case RT::track:
            if (auto cell = std::dynamic_pointer_cast<TrackCellView>(view)) {
                auto track = row.value<std::shared_ptr<Track>>("track");
                auto file = row.value<std::string>("file");
                // A track that no longer belongs to a media is not handed to the cell.
                if (track && *track && (*track)->media())
                    cell->setTrack(*track, file ? std::optional<std::string>(*file) : std::nullopt);
            }
            break;
        // Remembered so that updateSizeCells can reach the cell directly; a newly made cell takes
        // the place of the old one.
        case RT::currentSize: currentSizeCellView = view; break;
        case RT::size: sizeCellView = view; break;
        case RT::filter0:
        case RT::filter1:
        case RT::filter2:
        case RT::filter3:
            if (auto cell = std::dynamic_pointer_cast<FilterCellView>(view)) {
                auto filter = row.value<std::shared_ptr<CIFilter>>("filter");
                cell->filter = filter ? *filter : nullptr;
                // Called after the filter is assigned, because the cell's controls depend on which
                // filter it holds.
                cell->updateForFilter();
            }
            break;
        case RT::audioEQ:
            if (auto cell = std::dynamic_pointer_cast<AudioEQCellView>(view)) {
                auto eq = row.value<AudioEQ>("audioEQ");
                cell->audioEQ = eq ? std::optional<AudioEQ>(*eq) : std::nullopt;
                // The edit view gets the same value as the cell, including the empty one, so it
                // does not keep the curve of an earlier row.
                if (auto edit = cell->editView.lock()) edit->updateAudioEQ(cell->audioEQ);
            }
            break;
        default: break;
    }
    for (const auto& sub : view->subviews())
        if (auto field = std::dynamic_pointer_cast<TextField>(sub)) {
            field->setDrawsBackground(true);
            field->setBackgroundColor(Color::clear());
        }
    return view;
}

std::shared_ptr<TableRowView> MediaPanelView::rowViewForRow(TableView&, long index) {
    // A stale index still gets a plain row view here, whereas viewFor answers it with null.
    if (index < 0 || static_cast<size_t>(index) >= rows.size()) return std::make_shared<ThemeTableRowView>();
    switch (rows[static_cast<size_t>(index)].type) {
        case RT::url:
        case RT::videoEQ: return std::make_shared<GroupRowView>();
        case RT::track: {
            auto view = std::make_shared<TrackRowView>();
            view->mediaPanelView = self();
            return view;
        }
        case RT::zoom:
        case RT::transform:
        case RT::filter0:
        case RT::filter1:
        case RT::filter2:
        case RT::filter3:
        case RT::audioSync:
        case RT::subtitleSync:
        case RT::speechVolume:
        case RT::speechSpeed: return std::make_shared<ThemeTableTrackingRowView>();
        default: return std::make_shared<ThemeTableRowView>();
    }
}

void MediaPanelView::didAddRowView(TableView&, TableRowView& rowView, long) {
    // viewFor fills a cell before it sits in a row; the controls are brought up to date here, once
    // the cell is a subview of the row view.
    for (const auto& sub : rowView.subviews())
        if (auto cell = std::dynamic_pointer_cast<CustomCellView>(sub)) cell->updateControls();
}

void MediaPanelView::didRemoveRowView(TableView&, TableRowView& rowView, long) {
    for (const auto& sub : rowView.subviews()) {
        // A removed cell may wait for reuse, so its link to the panel is cut; viewFor hands the
        // panel over again through configure.
        if (auto cell = std::dynamic_pointer_cast<CustomCellView>(sub)) cell->setPanelView(nullptr);
        // A track cell waiting in the pool keeps nothing of its media (a closed media's demuxer and file go with it).
        if (auto cell = std::dynamic_pointer_cast<TrackCellView>(sub)) cell->track.reset();
    }
}

void MediaPanelView::reportHeight() {
    if (auto host = std::dynamic_pointer_cast<PanelHost>(superview()))
        if (host->hostedPanel()) host->fitToPanel(*this);
    if (auto& inspector = inspectorHeightDidChange()) inspector();
}

void MediaPanelView::modifierFlagsChanged(uint64_t flags) {
    if (auto rotate = rotateTracksButton.lock()) {
        bool shift = flags & ModifierFlags::shift;
        // Title and action change together, so the arrow shown matches the direction a click
        // takes.
        rotate->setTitle(shift ? "\u2191" : "\u2193");
        rotate->setAction(shift ? "selectPreviousTrack:" : "selectNextTrack:");
    }
    auto t = table();
    if (!t || !media() || rows.empty()) return;
    for (long i = 0; i < static_cast<long>(rows.size()); ++i)
        if (auto cell = std::dynamic_pointer_cast<CustomCellView>(t->viewAt(0, i, false))) cell->modifierFlagsChanged();
}

void MediaPanelView::updateTrackingAreas() {
    PanelView::updateTrackingAreas();
    // AppKit calls this again when the geometry changes. The old area has to go first, or areas
    // for outdated frames would pile up and report the mouse twice.
    if (trackingArea) removeTrackingArea(trackingArea);
    trackingArea.reset();
    auto label = titleLabel.lock();
    if (!label) return;
    trackingArea = TrackingArea::make(label->frame(), TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways,
                                      std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea);
    // A new area starts from the state with the mouse outside, so the button is faded out at once.
    // The handler ignores its event, which is why an empty one will do.
    mouseExited(Event{});
}

void MediaPanelView::mouseEntered(const Event&) {
    if (auto rotate = rotateTracksButton.lock()) rotate->setAlphaValue(1);
}

void MediaPanelView::mouseExited(const Event&) {
    if (auto rotate = rotateTracksButton.lock()) rotate->setAlphaValue(0);
}

// ---- Filter drags --------------------------------------------------------------------------------------------------

bool MediaPanelView::canDragRow(long row) const {
    // Only filter rows of the video tab can be dragged; an index outside the rows is refused
    // before it is used.
    return mediaType() == MediaType::video && row >= 0 && static_cast<size_t>(row) < rows.size() &&
           rows[static_cast<size_t>(row)].isFilter();
}

PasteboardItemPtr MediaPanelView::pasteboardWriterForRow(TableView& table, long row) {
    if (!canDragRow(row)) return nullptr;
    // One item carries the whole dragged set; the other rows add none.
    IndexSet dragged = table.isRowSelected(table.clickedRow()) ? table.selectedRowIndexes() : IndexSet::single(table.clickedRow());
    if (dragged.empty()) dragged = IndexSet::single(row);
    // The table asks for a writer row by row. With rows 11 and 13 dragged, row 11 returns the item
    // holding both indexes and row 13 returns null, so the set is not written twice.
    if (dragged.first() != row) return nullptr;
    // One track, separator or other row in the set cancels the whole drag.
    bool allFilters = true;
    dragged.forEach([&](long r) { allFilters = allFilters && canDragRow(r); });
    if (!allFilters) return nullptr;
    auto item = PasteboardItem::make();
    item->setData(archiveIndexSet(dragged), indexesPasteboardType());
    return item;
}

// Translates table rows into positions in the filter list: where the dragged filter is, and before
// which filter it goes. The target may equal the filter count, which means the end. No result
// comes back if there are no filters or if either row lies above the first one.
std::optional<std::pair<size_t, size_t>> MediaPanelView::filterMove(long first, long row, size_t filterCount) const {
    long f = -1;
    for (size_t i = 0; i < rows.size() && f < 0; ++i)
        if (rows[i].isFilter()) f = static_cast<long>(i);
    if (f < 0 || first < f || row < f) return std::nullopt;
    long from = (first - f) / 2;
    // With filters at rows 11, 13 and 15 and the closing spacer at 16, a drop above 15 gives 4 / 2
    // = 2, before the third filter. A drop above 16 gives 5 / 2 = 2, rounded down, and the extra 1
    // makes it 3, the end of the list.
    long to = (row - f) / 2 + (row >= static_cast<long>(rows.size()) - 1 ? 1 : 0);
    // A computed position outside the filter list is refused.
    if (from < 0 || static_cast<size_t>(from) >= filterCount || to < 0 || static_cast<size_t>(to) > filterCount)
        return std::nullopt;
    return std::pair<size_t, size_t>{static_cast<size_t>(from), static_cast<size_t>(to)};
}

bool MediaPanelView::moveFilterRow(long first, long row) {
    auto window = PanelView::playerWindow();
    auto access = PlayerWindowAccess::of(window);
    if (!access) return false;
    // This is a copy of the list, so the order on screen changes only through applyVideoEQ below.
    auto filters = access->shownVideoEQ().filters;
    auto move = filterMove(first, row, filters.size());
    if (!move) return false;
    auto [from, to] = *move;
    auto filter = filters[from];
    filters.insert(filters.begin() + static_cast<long>(to), filter);
    // The insertion comes first, so the old entry moves up by one if it lay at or behind the
    // target. Moving 0 to 3 in A, B, C gives A, B, C, A and removes index 0: B, C, A. Moving 2 to
    // 0 gives C, A, B, C and removes index 3: C, A, B.
    filters.erase(filters.begin() + static_cast<long>(from < to ? from : from + 1));
    VideoEQ eq;
    eq.id = 0;
    eq.name = "";
    eq.filters = filters;
    window->applyVideoEQ(eq);
    return true;
}

namespace {
// Drops go above a filter or above the last row, which stands for the end of the list. The
// separators between filters are refused.
bool isDropRow(const MediaPanelView& panel, long row) {
    return row >= 0 && static_cast<size_t>(row) < panel.rows.size() &&
           (panel.rows[static_cast<size_t>(row)].isFilter() || static_cast<size_t>(row) == panel.rows.size() - 1);
}
}  // namespace

DragOperation MediaPanelView::validateDrop(TableView& table, DraggingInfo& info, long row, DropOperation operation) {
    // The drag must come from this same table, because the row indexes it carries mean nothing in
    // another panel's table.
    if (!isDropRow(*this, row) || !draggedKinds(info).contains(DraggingItemType::rows) ||
        operation != DropOperation::above || info.draggingSource().get() != static_cast<Object*>(&table))
        return DragOperations::none;
    return DragOperations::move;
}

bool MediaPanelView::acceptDrop(TableView& table, DraggingInfo& info, long row, DropOperation operation) {
    // The conditions of validateDrop are tested again, and a player window is needed as well,
    // since the move is applied through it.
    if (!isDropRow(*this, row) || !PanelView::playerWindow() || operation != DropOperation::above) return false;
    if (!draggedKinds(info).contains(DraggingItemType::rows) || info.draggingSource().get() != static_cast<Object*>(&table))
        return false;
    // Data that cannot be read back as row indexes, or an empty set, refuses the drop.
    auto dragged = draggedRowIndexes(info);
    if (!dragged || dragged->empty()) return false;
    // The lowest index of the set picks the filter to move; filterMove still checks it against the
    // current rows.
    return moveFilterRow(*dragged->first(), row);
}

}  // namespace tavren
