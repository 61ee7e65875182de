/*
 * Fills the media panel's subtitle rows: delay, speech speed and volume, output toggles,
 * visibility, OSD type, letter box and the scrolling subtitle list. Each cell reads its live value
 * through the window, document or player layer when asked, and a control's change goes back the
 * same way rather than into a copy in the cell. awakeFromNib wires actions and bindings,
 * startObserving fills and follows the values once the panel and target track are set, and
 * stopObserving undoes the registrations. Notices may arrive on other threads, so handlers hold
 * the cell weakly and touch views on the main queue. The list draws from a snapshot of the track's
 * subtitles, which keeps row numbers and contents in step.
 */
#include "application/panels/rows/SubtitleRows.h"

#include "application/foundation/Localization.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/SubtitleText.h"
#include "application/media/PlayerImpl.h"
#include "application/player/Player.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/PlayerWindowAccess.h"
#include "application/menus/SharedMenuItems.h"
#include "application/panels/media/MediaPanelView.h"
#include "application/panels/rows/CellValues.h"
#include "application/panels/rows/VideoRows.h"
#include "application/subtitles/model/Subtitle.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/Drawing.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

using namespace platform;

namespace {
// The view must already be owned by a shared_ptr, so this belongs in awakeFromNib or later and not
// in a constructor.
std::shared_ptr<ActionObject> targetOf(View& view) { return std::static_pointer_cast<ActionObject>(view.shared_from_this()); }
// Null when the cell has no window access or the window has no media layer; callers test for it
// before use.
std::shared_ptr<PlayerLayer> layerOf(const CustomCellView& cell) {
    auto access = PlayerWindowAccess::of(cell.playerWindow());
    return access ? access->mediaLayer() : nullptr;
}
}  // namespace

// ---- SubtitleSyncCellView ------------------------------------------------------------------------------------------

void SubtitleSyncCellView::awakeFromNib() {
    ValueCellView::awakeFromNib();
    // The label borrows the menu item's title and adds the colon itself, so the row and the menu
    // share one translation.
    if (auto l = label.lock()) l->setStringValue(localized("0Ir-Pi-Pkn.title", "MainMenu") + ":");
    if (auto b = pullButton.lock()) b->setTitle(localized("dRv-hF-HgK.title", "MainMenu"));
    if (auto b = pushButton.lock()) b->setTitle(localized("e0f-pR-03I.title", "MainMenu"));
}

// Without a document or a live track this gives 0, which a caller can't tell from a real delay of
// zero.
double SubtitleSyncCellView::value() const {
    auto d = document();
    auto track = targetTrack.lock();
    return d && track ? d->player()->subtitleDelay(track) : 0;
}

// The new delay goes to the document and is not kept here. When rounding gives no value, the text
// field is written back from value(), so a rejected entry doesn't stay on screen.
void SubtitleSyncCellView::setValue(double v) {
    auto d = document();
    auto track = targetTrack.lock();
    if (!d || !track) return;
    if (auto rounded = roundedToHundredths(v, valueMin(), valueMax())) d->changeSubtitleSync(track, *rounded);
    else if (textField) textField->setDoubleValue(value());
}

// The track is compared when the notice reaches the main queue, not when it was posted. A cell
// reused for another track in between ignores the late notice, and a notice that named no track
// matches nothing.
void SubtitleSyncCellView::subtitleDelayDidChange(const std::shared_ptr<Track>& track) {
    auto mine = targetTrack.lock();
    if (!mine || track != mine) return;
    valueDidChange();
}

// Needs targetTrack set beforehand: the control tags and the first display depend on it. The
// registration is made even without a track, and subtitleDelayDidChange then filters everything
// out.
void SubtitleSyncCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    auto d = window ? window->document() : nullptr;
    if (!d) return;
    std::weak_ptr<SubtitleSyncCellView> weak = std::static_pointer_cast<SubtitleSyncCellView>(weak_from_this().lock());
    // The delay is announced on the thread that set it: the field is touched on the main queue only.
    token_ = NotificationCenter::defaultCenter().addObserver(
        Player::didChangeSubtitleDelayNotification, d->player(), [weak](const Notification& n) {
            // The track is copied out on the posting thread, before the hop to the main queue. The
            // pointer form of any_cast gives null for another type instead of throwing, so an odd
            // entry leaves the track empty.
            std::shared_ptr<Track> track;
            auto it = n.userInfo.find("track");
            if (it != n.userInfo.end())
                if (auto t = std::any_cast<std::shared_ptr<Track>>(&it->second)) track = *t;
            auto self = weak.lock();
            if (!self) return;
            onMainQueue<SubtitleSyncCellView>(self, [track](SubtitleSyncCellView& cell) { cell.subtitleDelayDidChange(track); });
        });
    // Marks token_ as valid for stopObserving. There is room for one token, so a stop has to come
    // between two starts.
    observing_ = true;
    auto track = targetTrack.lock();
    if (!track) return;
    // The tag carries the track's id to whoever receives the action: a track with id 3 gives tag
    // 3, one without an id gives -1.
    long tag = track->id() ? static_cast<long>(*track->id()) : -1;
    for (auto* b : {&revertButton, &pullButton, &pushButton})
        if (auto button = b->lock()) button->setTag(tag);
    if (textField) textField->setTag(tag);
    // The notification reports later changes only, so the current delay has to be shown here once.
    valueDidChange();
}

void SubtitleSyncCellView::stopObserving(const std::shared_ptr<PlayerWindow>&) {
    // The panel may stop a cell that never started, for example one whose window had no document.
    if (!observing_) return;
    NotificationCenter::defaultCenter().removeObserver(token_);
    observing_ = false;
}

// ---- Speech rows ---------------------------------------------------------------------------------------------------

void SpeechValueCellView::awakeFromNib() {
    ValueCellView::awakeFromNib();
    // One class serves both speech rows; isSpeed_ picks the title here and the range, rounding and
    // document property elsewhere.
    if (auto l = label.lock())
        l->setStringValue(localized(isSpeed_ ? "2h4-Co-jje.title" : "Cmm-9P-fQY.title", "MainMenu") + ":");
    auto self = std::static_pointer_cast<SpeechValueCellView>(shared_from_this());
    // The slider binds its limits as well as its value, while the stepper below gets its limits
    // copied once. Limits that change after loading would therefore need to be set on the stepper
    // again.
    if (auto s = slider.lock()) {
        s->bind("minValue", self, "valueMin");
        s->bind("maxValue", self, "valueMax");
        s->bind("value", self, "value");
    }
    if (auto s = stepper.lock()) {
        s->stepperCell()->minValue = valueMin();
        s->stepperCell()->maxValue = valueMax();
        // At either limit a further click stays there instead of jumping to the other end.
        s->stepperCell()->valueWraps = false;
        double unit = UserDefaults::standard()->doubleValue("Tavren_subtitleSpeechSpeedUnit");
        // Speed steps by the user default when it is above zero and by 5 otherwise, so a stored 0
        // or -2 gives 5. Volume steps by 0.1 whatever the default says.
        s->stepperCell()->increment = isSpeed_ ? (unit > 0 ? unit : 5) : 0.1;
        s->bind("value", self, "value");
    }
}

// Without a document the row shows its reset value, so the bound slider and stepper still have a
// number to display.
double SpeechValueCellView::value() const {
    auto d = document();
    if (!d) return resetValue();
    return isSpeed_ ? d->subtitleSpeechSpeed() : d->subtitleSpeechVolume();
}

// Speed is kept to whole numbers and volume to hundredths. Input for which rounding gives no value
// is dropped and the document keeps what it had.
void SpeechValueCellView::setValue(double v) {
    auto d = document();
    if (!d) return;
    if (isSpeed_) {
        if (auto whole = roundedToWhole(v, valueMin(), valueMax())) d->changeSubtitleSpeechSpeed(static_cast<float>(*whole));
    } else if (auto rounded = roundedToHundredths(v, valueMin(), valueMax())) {
        d->changeSubtitleSpeechVolume(static_cast<float>(*rounded));
    }
}

void SpeechValueCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    using K = UIObjectKind;
    // The kind tells the document which value a control stands for, so each list must match the
    // property that value() and setValue() use for the same isSpeed_.
    if (isSpeed_)
        attachControls(window, {UIObject(K::subtitleSpeechSpeedSlider, slider.lock()),
                                UIObject(K::subtitleSpeechSpeedStepper, stepper.lock()),
                                UIObject(K::subtitleSpeechSpeedTextField, textField)});
    else
        attachControls(window, {UIObject(K::subtitleSpeechVolumeSlider, slider.lock()),
                                UIObject(K::subtitleSpeechVolumeStepper, stepper.lock()),
                                UIObject(K::subtitleSpeechVolumeTextField, textField)});
}

// ---- SubtitleOutputsCellView ---------------------------------------------------------------------------------------

void SubtitleOutputsCellView::awakeFromNib() {
    TargetTrackCellView::awakeFromNib();
    // The names registered here are the ones given to setAction below; they are matched as text,
    // so both places must change together.
    addAction("segmentedControlClicked:", [this](Object* sender) { segmentedControlClicked(sender); });
    addAction("listButtonClicked:", [this](Object* sender) { listButtonClicked(sender); });
    if (auto c = segmentedControl.lock()) {
        c->setTarget(targetOf(*this));
        c->setAction("segmentedControlClicked:");
    }
    if (auto c = listButton.lock()) {
        c->setTarget(targetOf(*this));
        c->setAction("listButtonClicked:");
    }
}

// Reads the track's state once and registers no observer here, so the buttons show what was true
// at this call.
void SubtitleOutputsCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    auto track = targetTrack.lock();
    auto d = window ? window->document() : nullptr;
    auto access = PlayerWindowAccess::of(window);
    if (!track || !d || !access) return;
    // Display is asked for this window's layer, while speech is asked for the player as a whole.
    bool displayed = d->player()->isDisplaying(track, access->mediaLayer().get());
    bool spoken = d->player()->isSpeaking(track);
    if (auto c = segmentedControl.lock()) {
        // The qualified call sets the tag of the control as a whole, which identifies the track
        // when the control is sent along as the action's sender.
        if (track->id()) c->Control::setTag(static_cast<long>(*track->id()));
        c->setSelected(displayed, 0);
        // Segment 0 is display and segment 1 is speech. A control built with a single segment has
        // no speech part to fill.
        if (c->segmentCount() > 1) {
            c->setSelected(spoken, 1);
            const std::string codec = track->impl()->codec().id;
            // VobSub and PGS subtitles are pictures and hold no text to speak, so the speech
            // segment is disabled for them.
            c->setEnabled(codec != "vobsub" && codec != "pgs", 1);
        }
    }
    if (auto list = listButton.lock())
        list->setSelected(track->id() && d->subtitleListTracks().contains(static_cast<long>(*track->id())), 0);
}

void SubtitleOutputsCellView::segmentedControlClicked(Object* sender) {
    auto control = dynamic_cast<SegmentedControl*>(sender);
    if (!control) return;
    auto window = playerWindow();
    auto d = document();
    // Display belongs to the window and speech to the document, so the clicked segment decides the
    // receiver. The control goes along as sender because its tag names the track.
    if (control->selectedSegment() == 0 && window) {
        sendWindowAction(*this, "toggleSubtitleDisplay:", control);
    } else if (control->selectedSegment() == 1 && d) {
        Application::shared()->sendAction("toggleSubtitleSpeech:", d, control);
    }
}

void SubtitleOutputsCellView::listButtonClicked(Object*) {
    auto track = targetTrack.lock();
    auto d = document();
    // The list set is keyed by track id, so a track without an id can't be put in it.
    if (!track || !d || !track->id()) return;
    // Works on a copy and stores the whole set back. With {2, 5} and id 5 a click leaves {2}; the
    // next click gives {2, 5} again.
    IndexSet ids = d->subtitleListTracks();
    long id = static_cast<long>(*track->id());
    if (ids.contains(id)) ids.remove(id);
    else ids.insert(id);
    d->setSubtitleListTracks(ids);
    // Comes after the new set is stored, so whatever refreshes for the tracks reads the changed
    // state.
    d->updateUI(UISource::tracks);
}

// ---- SubtitleHiddenCellView ----------------------------------------------------------------------------------------

void SubtitleHiddenCellView::updateTitle() {
    auto layer = layerOf(*this);
    auto b = button.lock();
    if (!layer || !b) return;
    // The title names what a click will do, not the present state: hidden subtitles give the
    // "Show" title.
    b->setTitle(localized(layer->subtitle()->isHidden() ? "Subtitle > Show Subtitles" : "Subtitle > Hide Subtitles",
                          "MainMenu"));
}

// Follows one object at a time: an earlier one is dropped first, and a null object just ends the
// following. The follower's own address identifies the registration, so it must not move while it
// follows.
void HubKeyFollower::start(const std::shared_ptr<Observable>& object, std::function<void()> action) {
    stop();
    if (!object) return;
    observed_ = object;
    ObservationCenter::shared().addObserver(
        ObserverRef(static_cast<const void*>(this)),
        [action = std::move(action)](const KVNotification&) {
            // On the main thread the action runs at once; from another thread a copy is queued and
            // may run after stop() or after the follower is gone. Actions must therefore hold
            // their cell weakly, as weakly() and announcer() do.
            if (DispatchQueue::isMainThread()) action();
            else DispatchQueue::main()->async(action);
        },
        object, keyPath_, KVOptions::initial);
}

// An object that has already died needs no removal. Clearing observed_ makes a second stop() do
// nothing.
void HubKeyFollower::stop() {
    if (auto object = observed_.lock())
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), object.get(), keyPath_);
    observed_.reset();
}

// Runs a member of a cell held weakly (nothing once the cell is gone).
template <typename T>
std::function<void()> weakly(T& cell, void (T::*member)()) {
    // The cast is unchecked: T has to be the cell's real class or a base of it, and the cell must
    // already be owned by a shared_ptr.
    std::weak_ptr<T> weak = std::static_pointer_cast<T>(cell.shared_from_this());
    return [weak, member] {
        if (auto self = weak.lock()) ((*self).*member)();
    };
}

void SubtitleHiddenCellView::startObserving(const std::shared_ptr<PlayerWindow>&) {
    // The layer is found through the cell's stored panel and not through the argument, so the
    // panel must be set before this is called.
    if (auto layer = layerOf(*this)) hidden_.start(layer, weakly(*this, &SubtitleHiddenCellView::updateTitle));
    else updateTitle();
}

void SubtitleHiddenCellView::awakeFromNib() {
    CustomCellView::awakeFromNib();
    addAction("toggleSubtitleHidden:", [this](Object* sender) {
        sendWindowAction(*this, "toggleSubtitleHidden:", sender);
        // Renews the title right after the action, without waiting for the followed key to report.
        updateTitle();
    });
    if (auto b = button.lock()) {
        b->setTarget(targetOf(*this));
        b->setAction("toggleSubtitleHidden:");
    }
}

// ---- OSD type and letter box ---------------------------------------------------------------------------------------

void OSDTypeCellView::awakeFromNib() {
    DocumentUICellView::awakeFromNib();
    if (auto l = label.lock()) l->setStringValue(localized("427-V3-lUm.title", "MainMenu") + ":");
    addAction("osdTypeSelected:", [this](Object*) {
        if (auto popUp = popUpButton.lock()) setOSDTypeValue(popUp->selectedTag());
    });
    if (auto popUp = popUpButton.lock()) {
        // The menu is rebuilt before the binding below is made, so the bound tag finds its item at
        // the first read.
        popUp->menu()->removeAllItems();
        for (auto& item : makeOSDTypeMenuItems("")) popUp->menu()->addItem(item);
        // As the menu's delegate the cell marks the player window while the menu is open.
        popUp->menu()->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
        popUp->setTarget(targetOf(*this));
        popUp->setAction("osdTypeSelected:");
        popUp->bind("selectedTag", std::static_pointer_cast<Observable>(shared_from_this()), "osdTypeValue");
    }
}

long OSDTypeCellView::osdTypeValue() const {
    auto layer = layerOf(*this);
    return layer ? static_cast<long>(layer->osdType()) : 0;
}

// Tag 2 is top and bottom, 1 is side by side, and every other value falls back to 2D, including
// the -1 of a pop-up with no selection. The change goes through the window access, while reading
// goes straight to the layer.
void OSDTypeCellView::setOSDTypeValue(long value) {
    auto access = PlayerWindowAccess::of(playerWindow());
    if (!access) return;
    auto type = value == 2 ? PlayerLayer::OSDType::topAndBottom
                : value == 1 ? PlayerLayer::OSDType::sideBySide
                             : PlayerLayer::OSDType::_2D;
    access->setSubtitleOSDType(type);
}

// Bound controls read the value by key and get it as a double; other keys go on to the base class.
std::any OSDTypeCellView::valueForKey(const std::string& key) const {
    if (key == "osdTypeValue") return static_cast<double>(osdTypeValue());
    return DocumentUICellView::valueForKey(key);
}

void OSDTypeCellView::setValueForKey(const std::any& value, const std::string& key) {
    if (key != "osdTypeValue") return DocumentUICellView::setValueForKey(value, key);
    // Clamping comes before the cast because converting a double too large for long is undefined.
    // The limits lie one step outside tags 0 to 2, so a value far out of range still ends as 2D:
    // 1e300 becomes 3, not 2. A value of 1.9 is cut to 1, side by side.
    if (auto typed = typedNumber(value); typed.kind == TypedNumber::Kind::number && std::isfinite(typed.number))
        setOSDTypeValue(static_cast<long>(std::clamp(typed.number, -1.0, 3.0)));
}

void OSDTypeCellView::startObserving(const std::shared_ptr<PlayerWindow>&) {
    // A change of the type made elsewhere is announced under the cell's own key, which makes the
    // bound pop-up read it again.
    if (auto layer = layerOf(*this)) osdType_.start(layer, announcer("osdTypeValue"));
}

void LetterBoxCellView::awakeFromNib() {
    DocumentUICellView::awakeFromNib();
    if (auto l = label.lock()) l->setStringValue(localized("9nP-j6-Cid.title", "MainMenu") + ":");
    if (auto popUp = popUpButton.lock()) {
        popUp->menu()->removeAllItems();
        for (auto& item : makeLetterBoxMenuItems("")) popUp->menu()->addItem(item);
        popUp->menu()->setDelegate(std::dynamic_pointer_cast<MenuDelegate>(shared_from_this()));
        // The binding alone carries the choice both ways, so this pop-up needs no target or
        // action.
        popUp->bind("selectedTag", std::static_pointer_cast<Observable>(shared_from_this()), "letterBoxLineCount");
    }
}

long LetterBoxCellView::letterBoxLineCount() const {
    auto layer = layerOf(*this);
    // The layer's count may be negative, while the menu's tags are matched by size: -3 selects the
    // item for 3.
    return layer ? std::labs(layer->letterBoxLineCount()) : 0;
}

void LetterBoxCellView::setLetterBoxLineCount(long count) {
    if (auto layer = layerOf(*this)) layer->setLetterBoxLineCount(static_cast<int>(count));
}

std::any LetterBoxCellView::valueForKey(const std::string& key) const {
    if (key == "letterBoxLineCount") return static_cast<double>(letterBoxLineCount());
    return DocumentUICellView::valueForKey(key);
}

void LetterBoxCellView::setValueForKey(const std::any& value, const std::string& key) {
    if (key != "letterBoxLineCount") return DocumentUICellView::setValueForKey(value, key);
    // Text that is no number, NaN and infinity are ignored. The rest is held to ±100 before the
    // casts to long and int: 250 becomes 100 and 2.7 becomes 2. The sign is passed on to the layer
    // and dropped only when reading back.
    if (auto typed = typedNumber(value); typed.kind == TypedNumber::Kind::number && std::isfinite(typed.number))
        setLetterBoxLineCount(static_cast<long>(std::clamp(typed.number, -100.0, 100.0)));
}

void LetterBoxCellView::startObserving(const std::shared_ptr<PlayerWindow>&) {
    if (auto layer = layerOf(*this)) lineCount_.start(layer, announcer("letterBoxLineCount"));
}

// ---- Subtitle list -------------------------------------------------------------------------------------------------

void SubtitleListPlayerOutlet::playerSubtitlesDidChange(Player&, const std::set<int>& indexes, bool changed,
                                                        const std::shared_ptr<Track>&, double) {
    // A gap between subtitles (no current one) keeps the last selection.
    if (!changed || indexes.empty()) return;
    // A std::set is sorted, so of several subtitles shown together the earliest row is selected:
    // {4, 5} gives 4.
    long row = *indexes.begin();
    onMainQueue<SubtitleListPlayerOutlet>(shared_from_this(), [row](SubtitleListPlayerOutlet& o) { o.selectRow(row); });
}

void SubtitleListPlayerOutlet::selectRow(long row) {
    auto table = tableView.lock();
    // The row was queued earlier and the table may have been reloaded with fewer rows since, so
    // the range is checked here and not by the sender.
    if (!table || row < 0 || row >= table->numberOfRows()) return;
    table->scrollRowToVisible(row);
    // Passing false replaces the selection instead of adding to it, so one row stays marked as
    // playback moves on.
    table->selectRowIndexes(IndexSet::single(row), false);
}

double SubtitleListCellView::bitmapWidth(Size size, double rowHeight) {
    // A bitmap without height has no width to draw at.
    if (!(size.height > 0) || !(size.width > 0) || !std::isfinite(size.width) || !std::isfinite(size.height)) return 0;
    // Keeps the bitmap's proportions at the row's height: 400 by 100 in a row 20 high gives a
    // width of 80.
    return size.width * rowHeight / size.height;
}

// Registrations are keyed by this cell's address, which a later object could get again, so they
// have to end here. The link to the panel lives in the base class and still works in this body,
// which lets document() be asked.
SubtitleListCellView::~SubtitleListCellView() {
    // A cell that dies while it follows its track leaves no registration behind.
    if (auto track = observedTrack_.lock())
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), track.get(), "subtitles");
    NotificationCenter::defaultCenter().removeObserver(delayToken_);
    if (playerOutlet)
        if (auto d = document()) d->detachOutletFromAllTracks(playerOutlet);
}

void SubtitleListCellView::awakeFromNib() {
    TargetTrackCellView::awakeFromNib();
    addAction("gotoSelected:", [this](Object*) { gotoSelected(); });
    addAction("sync:", [this](Object* sender) { sync(sender); });
    if (auto table = tableView.lock()) {
        auto me = std::static_pointer_cast<SubtitleListCellView>(shared_from_this());
        // The cell is both data source and delegate, so row counts and row views come from the
        // same snapshot.
        table->setDataSource(std::static_pointer_cast<TableViewDataSource>(me));
        table->setDelegate(std::static_pointer_cast<TableViewDelegate>(me));
        table->setTarget(targetOf(*this));
        table->doubleAction = "gotoSelected:";
        table->backgroundColor = Color::clear();
    }
}

// Replaces the snapshot and reloads the table in one step on the main queue. Until the next reload
// the rows keep reading the old snapshot, even if the track has been given new subtitles. Without
// a track the list is empty.
void SubtitleListCellView::reload() {
    auto track = targetTrack.lock();
    snapshot_ = track ? track->impl()->subtitles() : nullptr;
    if (auto table = tableView.lock()) table->reloadData();
}

void SubtitleListCellView::startObserving(const std::shared_ptr<PlayerWindow>& window) {
    auto track = targetTrack.lock();
    auto d = window ? window->document() : nullptr;
    if (!track || !d) return;
    std::weak_ptr<SubtitleListCellView> weak = std::static_pointer_cast<SubtitleListCellView>(weak_from_this().lock());
    auto reloadOnMain = [weak] {
        if (auto self = weak.lock()) onMainQueue<SubtitleListCellView>(self, [](SubtitleListCellView& c) { c.reload(); });
    };
    // Remembers which track was registered: targetTrack may point to another one by the time
    // observation stops, and the removal must name the same object.
    observedTrack_ = track;
    ObservationCenter::shared().addObserver(ObserverRef(static_cast<const void*>(this)),
                                            [reloadOnMain](const KVNotification&) { reloadOnMain(); }, track,
                                            "subtitles", KVOptions::initial);
    // Each row's time includes the delay, so a delay change has to redraw the list. The notice's
    // track is not looked at; a change on another track of this player reloads too.
    delayToken_ = NotificationCenter::defaultCenter().addObserver(Player::didChangeSubtitleDelayNotification, d->player(),
                                                                  [reloadOnMain](const Notification&) { reloadOnMain(); });
    // Comes last because attachOutlet may search the snapshot, which the registration above asks
    // to have loaded.
    attachOutlet();
}

void SubtitleListCellView::stopObserving(const std::shared_ptr<PlayerWindow>&) {
    if (auto track = observedTrack_.lock())
        ObservationCenter::shared().removeObserver(ObserverRef(static_cast<const void*>(this)), track.get(), "subtitles");
    observedTrack_.reset();
    NotificationCenter::defaultCenter().removeObserver(delayToken_);
    // An empty token keeps the destructor from removing the same registration a second time.
    delayToken_ = NotificationToken();
    detachOutlet();
}

void SubtitleListCellView::attachOutlet() {
    auto track = targetTrack.lock();
    auto d = document();
    // An outlet that already exists is kept, so repeated calls don't attach a second one to the
    // track.
    if (!track || playerOutlet || !d) return;
    playerOutlet = std::make_shared<SubtitleListPlayerOutlet>();
    playerOutlet->tableView = tableView;
    d->attachOutlet(playerOutlet, track);
    // Finds the row to show first. A current subtitle wins; otherwise it is the first one starting
    // at or after the play time: with starts 1, 5 and 9 and a time of 6, row 2. Past the last
    // start the row stays -1 and the list isn't scrolled.
    auto current = d->player()->currentSubtitleIndexes(track);
    long row = -1;
    if (!current.empty()) {
        row = *current.begin();
    } else if (auto impl = d->player()->impl(); impl && snapshot_) {
        double now = impl->currentTime();
        // A play time that isn't finite ends the loop before its first pass, so the row stays -1.
        for (size_t i = 0; i < snapshot_->size() && std::isfinite(now); ++i)
            if ((*snapshot_)[i].timeRange.start.seconds >= now) {
                row = static_cast<long>(i);
                break;
            }
    }
    if (auto table = tableView.lock(); table && row >= 0) table->scrollRowToVisible(row);
}

// The outlet is dropped even when the document is gone, so a later attachOutlet can make a new
// one.
void SubtitleListCellView::detachOutlet() {
    if (!playerOutlet) return;
    if (auto d = document()) d->detachOutletFromAllTracks(playerOutlet);
    playerOutlet.reset();
}

long SubtitleListCellView::numberOfRows(TableView&) { return snapshot_ ? static_cast<long>(snapshot_->size()) : 0; }

// This row view class shows and hides the sync button as the mouse enters and leaves.
std::shared_ptr<TableRowView> SubtitleListCellView::rowViewForRow(TableView&, long) {
    return std::make_shared<SubtitleListTableRowView>();
}

// Finds the button by position: the first cell in the row, and the first view in that cell. The
// sync column must come first and its button must stay the cell's first subview; otherwise the
// result is null and hovering does nothing.
std::shared_ptr<Button> SubtitleListTableRowView::syncButton() const {
    for (const auto& view : subviews())
        if (auto cell = std::dynamic_pointer_cast<TableCellView>(view))
            return cell->subviews().empty() ? nullptr : std::dynamic_pointer_cast<Button>(cell->subviews().front());
    return nullptr;
}

void SubtitleListTableRowView::mouseEntered(const Event&) {
    if (auto button = syncButton()) button->setHidden(false);
}

void SubtitleListTableRowView::mouseExited(const Event&) {
    if (auto button = syncButton()) button->setHidden(true);
}

// Builds one cell from the prototype named by the column's identifier. Cells are reused, so each
// branch sets both the text's and the picture's visibility and never relies on what the last row
// left. A row outside the snapshot gets no view.
std::shared_ptr<View> SubtitleListCellView::viewFor(TableView& table, TableColumn* column, long row) {
    auto d = document();
    auto track = targetTrack.lock();
    if (!column || !d || !track || !snapshot_ || row < 0 || static_cast<size_t>(row) >= snapshot_->size()) return nullptr;
    auto cell = std::dynamic_pointer_cast<TableCellView>(table.makeView(column->identifier(), nullptr));
    if (!cell) return nullptr;
    const Subtitle& subtitle = (*snapshot_)[static_cast<size_t>(row)];
    // The list's texts in the panel's own text colour (light on the dark panel, dark on the light one).
    auto panel = PanelView::enclosing(table);
    // Outside a styled panel the dark theme's text colour is used.
    const Color panelText = panel && panel->panelStyle ? panel->panelStyle->textColor()
                                                       : PanelStyle(Theme::dark).textColor();
    if (column->identifier() == "sync") {
        if (!cell->subviews().empty())
            if (auto button = std::dynamic_pointer_cast<Button>(cell->subviews().front())) {
                button->setTarget(targetOf(*this));
                button->setAction("sync:");
                // The row travels in the button's tag, which sync() reads back.
                button->setTag(row);
            }
        return cell;
    }
    if (column->identifier() == "time") {
        // The time shown is when the line appears with the delay applied: a start of 12.3 with a
        // delay of -0.5 shows as 11.8. gotoSelected() seeks to the same sum.
        double t = subtitle.timeRange.start.seconds + d->player()->subtitleDelay(track);
        if (cell->textField) {
            // The play time's form with one decimal of seconds: lines a few tenths apart read apart.
            Time::StringOptions options = d->playTimeStringOptions();
            options.rawValue |= Time::StringOptions::tenths;
            // Digits of equal width keep the times aligned from row to row.
            cell->textField->setFont(Font::monospacedDigitSystemFont(12));
            cell->textField->setTextColor(panelText.withAlpha(0.5));
            cell->textField->setStringValue(Time(t).string(options));
        }
        return cell;
    }
    // Only the first content of a subtitle is shown. The plain pointer is borrowed from the
    // snapshot and is good for this call only.
    const SubtitleContent* content = subtitle.contents.empty() ? nullptr : subtitle.contents.front().get();
    auto image = std::dynamic_pointer_cast<ImageView>(cell->imageView);
    if (auto text = dynamic_cast<const SubtitleString*>(content)) {
        // One line per row: the subtitle's lines joined by " / ", its styles (bold, italic, colours) as real text
        // attributes, cut at the end when too long.
        AttributedString line = subtitleListText(
            text->attributedString, cell->textField ? std::optional<Font>(cell->textField->font()) : std::nullopt);
        // A line's own colours stay; what has none takes the panel's.
        std::vector<TextRange> uncoloured;
        line.enumerateAttribute(TextAttribute::foregroundColor, line.fullRange(),
                                [&](const AttributeValue* value, TextRange range, bool&) {
                                    if (!value) uncoloured.push_back(range);
                                });
        // The colour is added after the walk has ended, so the ranges don't change while they are
        // being enumerated.
        for (const auto& range : uncoloured) line.addAttribute(TextAttribute::foregroundColor, panelText, range);
        if (cell->textField) {
            cell->textField->setLineBreakMode(LineBreakMode::byTruncatingTail);
            cell->textField->setAttributedStringValue(line);
            cell->textField->setHidden(false);
        }
        if (image) image->setHidden(true);
    } else if (auto bitmap = dynamic_cast<const SubtitleImage*>(content)) {
        if (image) {
            Size frame = image->frame().size;
            // The drawing block may run after this call, so it takes its own copy of the picture
            // instead of the borrowed content pointer.
            Image picture = bitmap->image;
            double width = bitmapWidth(picture.size(), frame.height);
            // Draws into an image of the view's full size with the picture at the left edge in its
            // own proportions, so it isn't stretched or centred. A width of 0 leaves the image
            // blank.
            image->setImage(Image::drawn(frame, false, [picture, width](GraphicsContext& c, const Rect& r) {
                if (width > 0) c.drawImage(picture, {r.minX(), r.minY(), width, r.height()});
            }));
            image->setHidden(false);
        }
        if (cell->textField) cell->textField->setHidden(true);
    } else {
        // A subtitle without content, or of another kind, leaves an empty cell and not the
        // previous row's text or picture.
        if (cell->textField) cell->textField->setHidden(true);
        if (image) image->setHidden(true);
    }
    return cell;
}

void SubtitleListCellView::gotoSelected() {
    auto table = tableView.lock();
    auto d = document();
    auto track = targetTrack.lock();
    if (!table || !d || !track || !snapshot_) return;
    long row = table->selectedRow();
    // Covers both no selection (-1) and a selection left over from a longer list.
    if (row < 0 || static_cast<size_t>(row) >= snapshot_->size()) return;
    double t = (*snapshot_)[static_cast<size_t>(row)].timeRange.start.seconds + d->player()->subtitleDelay(track);
    auto impl = d->player()->impl();
    if (!impl) return;
    auto player = d->player();
    // Announced only after the player implementation is known to exist, so each willSeek() is
    // followed by a seek whose completion calls didSeek(), whether or not the seek finished.
    player->willSeek();
    // The completion holds the player weakly, so a pending seek doesn't keep a closed player
    // alive.
    std::weak_ptr<Player> weak = player;
    impl->seek(t, SeekPrecision::msec, SeekDirection::none, [weak](bool) {
        if (auto p = weak.lock()) p->didSeek();
    });
}

void SubtitleListCellView::sync(Object* sender) {
    auto button = dynamic_cast<Control*>(sender);
    auto d = document();
    auto track = targetTrack.lock();
    if (!button || !d || !track || !snapshot_) return;
    long row = button->tag();
    if (row < 0 || static_cast<size_t>(row) >= snapshot_->size()) return;
    auto impl = d->player()->impl();
    if (!impl) return;
    // Chooses the delay that makes this line start right now: a start of 12 at play time 14.5
    // gives 2.5. The delay is set outright and not added to the old one, so clicking again at the
    // same moment changes nothing.
    d->changeSubtitleSync(track, impl->currentTime() - (*snapshot_)[static_cast<size_t>(row)].timeRange.start.seconds);
}

}  // namespace tavren
