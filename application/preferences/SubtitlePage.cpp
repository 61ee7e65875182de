/*
 * Builds the subtitle preferences page: controls for single settings, then a table in which each
 * language, and a default in the last row, has its display and speech outputs edited beside a
 * preview. The page holds copies of the stored outputs and a sorted list of languages, and a row
 * number ties them together. Each control in a cell carries its row as its tag; its action brings
 * that tag back, the page changes its copy, stores it and configures the cell again. Adding or
 * removing a language renumbers the rows, so the table and the pull-down are then rebuilt. The
 * outputs are loaded in awakeFromNib, and makeSubtitlePage connects the actions.
 */
#include "application/preferences/SubtitlePage.h"

#include <algorithm>

#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Localization.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/foundation/Styles.h"
#include "application/menus/MenuTitles.h"
#include "application/menus/SharedMenuItems.h"
#include "application/preferences/Pages.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "application/window/view/PlayerOSDs.h"
#include "platform/appkit/Appearance.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/speech/SpeechSynthesizer.h"

using namespace platform;
using tavren::defaults::Key;

namespace tavren {

namespace {

constexpr const char* kColumn = "subtitleLanguage";

// The raw value becomes the tag of a menu item, and selectLocation turns it back into an
// enumerator; the name completes the key of the item's localized title. A value that is no case of
// SubtitleOSDLocation::Vertical would give an item that does nothing when chosen.
const std::vector<std::pair<const char*, int64_t>>& verticalLocations() {
    static const std::vector<std::pair<const char*, int64_t>> v{
        {"screenTop", -3}, {"upperLetterBox", -2}, {"videoTop", -1}, {"videoCenter", 0},
        {"videoBottom", 1}, {"lowerLetterBox", 2}, {"screenBottom", 3}};
    return v;
}

// Works as the vertical list does, but -2 and 2 have no entry on this axis.
const std::vector<std::pair<const char*, int64_t>>& horizontalLocations() {
    static const std::vector<std::pair<const char*, int64_t>> h{
        {"screenLeft", -3}, {"videoLeft", -1}, {"videoCenter", 0}, {"videoRight", 1}, {"screenRight", 3}};
    return h;
}

Theme themeOf(const View& view) {
    // The view's appearance counts only while the view is in a window. Until then the theme comes
    // from the settings, which is why the cell updates its colours again on moving to a window.
    if (auto appearance = view.effectiveAppearance(); appearance && view.window()) return appearance->isDark() ? Theme::dark : Theme::light;
    return currentTheme(*UserDefaults::standard());
}

// A voice's name as menus show it: its name, else its identifier.
std::string voiceDisplayName(const SpeechSynthesizer::VoiceInfo& info) { return info.name.empty() ? info.identifier : info.name; }

std::string defaultVoiceDisplayName() {
    // If the default voice is not among the available ones, its bare identifier is shown in place
    // of a name.
    const auto identifier = SpeechSynthesizer::defaultVoice();
    for (const auto& info : SpeechSynthesizer::availableVoiceInfos())
        if (info.identifier == identifier) return voiceDisplayName(info);
    return identifier;
}

}  // namespace

// ---- The cell -------------------------------------------------------------------------------------------------------

SubtitleLanguageCellView::SubtitleLanguageCellView(Rect frame)
    : TableCellView(frame), previewLayer_(PlayerLayer::make()), previewOSD_(std::make_shared<UserOSD>()) {}

std::shared_ptr<SubtitleLanguageCellView> SubtitleLanguageCellView::make() {
    // The cell's layout (what an interface file would hold): the preview at the left, the display controls on the
    // first line, the speech controls on the second, the speed's text under its slider.
    auto cell = std::make_shared<SubtitleLanguageCellView>();
    cell->previewView = std::make_shared<View>(Rect{6, 6, 200, 80});
    cell->previewView->setIdentifier("preview");
    cell->addSubview(cell->previewView);
    // The titles stay empty here; awakeFromNib fills them with the main menu's own texts.
    auto check = [](Rect frame) {
        auto b = Button::make("", "", frame);
        b->setButtonType(ButtonType::switchButton);
        b->setBordered(false);
        return b;
    };
    cell->displayButton = check({216, 8, 96, 20});
    cell->styleButton = Button::make(preferencesText("Style…"), "", {316, 4, 80, 24});
    cell->vLocationPopUpButton = std::make_shared<PopUpButton>(Rect{400, 4, 160, 24});
    cell->hLocationPopUpButton = std::make_shared<PopUpButton>(Rect{564, 4, 122, 24});
    for (auto [name, raw] : verticalLocations()) {
        cell->vLocationPopUpButton->addItem(name);
        // The tag holds the raw location, so choosing and reading back an item depends neither on
        // its position nor on its title, which awakeFromNib replaces.
        cell->vLocationPopUpButton->lastItem()->setTag(static_cast<long>(raw));
    }
    for (auto [name, raw] : horizontalLocations()) {
        cell->hLocationPopUpButton->addItem(name);
        cell->hLocationPopUpButton->lastItem()->setTag(static_cast<long>(raw));
    }
    cell->speechButton = check({216, 40, 96, 20});
    cell->voicePopUpButton = std::make_shared<PopUpButton>(Rect{316, 36, 224, 24});
    cell->speedSlider = std::make_shared<Slider>(Rect{544, 38, 136, 20});
    cell->speedTextField = TextField::labelWithString("", {544, 62, 136, 18});
    cell->removeButton = Button::make("", "", {690, 4, 22, 22});
    cell->removeButton->setBordered(false);
    cell->removeButton->setImagePosition(ImagePosition::imageOnly);
    for (const auto& control : std::vector<std::shared_ptr<View>>{
             cell->displayButton, cell->styleButton, cell->vLocationPopUpButton, cell->hLocationPopUpButton,
             cell->speechButton, cell->voicePopUpButton, cell->speedSlider, cell->speedTextField, cell->removeButton})
        cell->addSubview(control);
    // Called by hand, since the cell is built in code, and called last, because it sets up titles,
    // ranges and layers on the controls made above.
    cell->awakeFromNib();
    return cell;
}

void SubtitleLanguageCellView::awakeFromNib() {
    TableCellView::awakeFromNib();
    setWantsLayer(true);
    if (auto own = layer()) {
        own->setBorderWidth(1);
        own->setCornerRadius(6);
    }
    if (previewView) {
        previewView->setWantsLayer(true);
        if (auto host = previewView->layer()) {
            // The large preview is cut at the preview's edges, never drawn over the row's controls.
            host->setMasksToBounds(true);
            // The preview's root rounds its own corners (its right edge lies past the view's, under the cut); it
            // does not mask, so what it holds is cut only by the view's edges.
            auto root = previewLayer_->layer();
            root->setCornerRadius(5);
            layOutPreview();
            root->setContentsScale(host->contentsScale());
            previewLayer_->updateContentsScale();
            // The player layer's own background goes first. The plain layer that replaces it gets
            // the window's background colour from updateLayer.
            if (auto old = previewLayer_->backgroundLayer()) old->removeFromSuperlayer();
            previewLayer_->setBackgroundLayer(Layer::make());
            // Index 0 puts the preview below any sublayers the host already has.
            host->insertSublayer(root, 0);
        }
    }
    // The preview's text stays in the centre whatever location the row holds: configure hands the
    // preview only a text and a style.
    SubtitleOSDLocation location;
    location.horizontal = SubtitleOSDLocation::Horizontal::videoCenter;
    location.vertical = SubtitleOSDLocation::Vertical::videoCenter;
    previewOSD_->setLocation(location);
    // The preview stands on the window's background: a thin outline or shadow is drawn thick enough to be seen.
    previewOSD_->keepsLengthsVisible = true;
    previewOSD_->attach(previewLayer_);
    // Goes through the setter so that the preview has its own font size even before a row is
    // configured.
    setSubtitleStyle(subtitleStyle_);
    // A re-rendered preview is drawn again.
    std::weak_ptr<View> weakPreview = previewView;
    previewLayer_->setOverlaysDidChangeHandler([weakPreview] {
        if (auto view = weakPreview.lock()) view->setNeedsDisplay(true);
    });
    if (displayButton) displayButton->setTitle(localized("Phx-TE-K7b.title", "MainMenu"));
    if (speechButton) speechButton->setTitle(localized("zUf-XF-OPq.title", "MainMenu"));
    // Items whose tag is a location of their axis take its title; others keep theirs.
    auto retitle = [](PopUpButton* popUp, const std::vector<std::pair<const char*, int64_t>>& cases, const std::string& prefix) {
        // Loops over the items and compares tags, so the separator and items with unknown tags are
        // left alone.
        if (!popUp) return;
        for (const auto& item : popUp->menu()->items())
            for (auto [name, raw] : cases)
                if (!item->isSeparatorItem() && item->tag() == raw) item->setTitle(localized(prefix + name));
    };
    // The same tag gives another title on each axis: the item tagged -1 gets the key ending in
    // "Vertical.videoTop" here, and the one ending in "Horizontal.videoLeft" in the next call.
    retitle(vLocationPopUpButton.get(), verticalLocations(), "PlayerLayer.SubtitleOSD.Location.Vertical.");
    retitle(hLocationPopUpButton.get(), horizontalLocations(), "PlayerLayer.SubtitleOSD.Location.Horizontal.");
    if (speedSlider) {
        // The range concerns only the slider. The text under it is written from the stored speed,
        // not read back from the slider.
        speedSlider->setMinValue(90);
        speedSlider->setMaxValue(400);
    }
    // Starts invisible, and the row view shows it while the mouse is inside. This uses the alpha
    // value because configure uses the hidden flag for something else: keeping the button off the
    // default row.
    if (removeButton) removeButton->setAlphaValue(0);
    updateLayer();
}

void SubtitleLanguageCellView::layOutPreview() {
    // The cell's own layer (its rounded frame) covers the cell.
    if (auto own = layer()) own->setFrame(bounds());
    if (!previewView || !previewView->layer()) return;
    auto host = previewView->layer();
    host->setFrame(previewView->bounds());
    auto b = host->bounds();
    // With the preview of 200 by 80 the root is 205 by 80. The extra 5 equals the corner radius,
    // so the right corners fall outside the cut and the right edge looks straight.
    previewLayer_->layer()->setFrame({b.minX(), b.minY(), b.width() + 5, b.height()});
    previewLayer_->layout();
    // The text was rendered for the old size, so it is marked to be rendered again.
    previewOSD_->setNeedsRender(true);
}

void SubtitleLanguageCellView::frameSizeDidChange(Size oldSize) {
    TableCellView::frameSizeDidChange(oldSize);
    layOutPreview();
}

void SubtitleLanguageCellView::setSubtitleStyle(const SubtitleStyle& style) {
    // subtitleStyle_ keeps the style as given. Only the copy gets kPreviewFontSize, so two styles
    // that differ in nothing but font size look alike in the preview, and a change between them
    // sets no new style.
    subtitleStyle_ = style;
    SubtitleStyle shown = style;
    shown.fontSize = kPreviewFontSize;
    if (previewOSD_->style() != shown) previewOSD_->setStyle(shown);
}

void SubtitleLanguageCellView::updateLayer() {
    // The layers are given plain colour values, so this method runs again when the cell moves to a
    // window and when its appearance changes.
    const Color background = SystemColor::windowBackgroundColor();
    if (auto own = layer()) {
        own->setBorderColor(SystemColor::tertiaryLabelColor());
        own->setBackgroundColor(background);
    }
    if (auto layer = previewLayer_->backgroundLayer()) layer->setBackgroundColor(background);
    // The stop image: as a template in the dark appearance, its opaque pixels in light grey in the light one.
    if (removeButton)
        setTintedImage(*removeButton, ImageName::stopProgressFreestandingTemplate,
                       themeOf(*this) == Theme::light ? std::optional<Color>(SystemColor::lightGrayColor()) : std::nullopt);
}

void SubtitleLanguageCellView::viewDidMoveToWindow() {
    TableCellView::viewDidMoveToWindow();
    // The theme can change on entering a window, as themeOf used the settings before, and the
    // scale can be read only from a window.
    updateLayer();
    viewDidChangeBackingProperties();
}

void SubtitleLanguageCellView::viewDidChangeEffectiveAppearance() {
    TableCellView::viewDidChangeEffectiveAppearance();
    updateLayer();
}

void SubtitleLanguageCellView::viewDidChangeBackingProperties() {
    auto w = window();
    // Without a window there is no scale to read; viewDidMoveToWindow calls this again once there
    // is one.
    if (!w) return;
    const double scale = w->backingScaleFactor();
    // An unchanged scale ends here, which spares the layers a needless update.
    if (previewLayer_->layer()->contentsScale() == scale) return;
    previewLayer_->layer()->setContentsScale(scale);
    previewLayer_->updateContentsScale();
}

// ---- The row view ---------------------------------------------------------------------------------------------------

void SubtitleLanguageRowView::updateTrackingAreas() {
    TableRowView::updateTrackingAreas();
    // The old area goes first: it was made for the earlier bounds, and two areas would report the
    // same mouse movement twice.
    if (trackingArea_) removeTrackingArea(trackingArea_);
    trackingArea_ = TrackingArea::make(bounds(),
                                       TrackingAreaOptions::mouseEnteredAndExited | TrackingAreaOptions::activeAlways,
                                       std::static_pointer_cast<Responder>(shared_from_this()));
    addTrackingArea(trackingArea_);
    // The exit from the area just removed may never be reported, so the remove button is hidden
    // here. The next mouseEntered shows it again.
    mouseExited(Event{});
}

namespace {
// The table has one column, so a row holds one such cell at most. The result is null while the row
// has no cell yet, and both mouse handlers allow for that.
std::shared_ptr<SubtitleLanguageCellView> firstCell(const View& row) {
    for (const auto& view : row.subviews())
        if (auto cell = std::dynamic_pointer_cast<SubtitleLanguageCellView>(view)) return cell;
    return nullptr;
}
}  // namespace

void SubtitleLanguageRowView::mouseEntered(const Event&) {
    // In the default row this has no visible effect, because configure hides the button there.
    if (auto cell = firstCell(*this); cell && cell->removeButton) cell->removeButton->setAlphaValue(1);
}

void SubtitleLanguageRowView::mouseExited(const Event&) {
    if (auto cell = firstCell(*this); cell && cell->removeButton) cell->removeButton->setAlphaValue(0);
}

// ---- The page -------------------------------------------------------------------------------------------------------

std::shared_ptr<SubtitlePageView> SubtitlePageView::make(UserDefaults& store) {
    auto page = std::make_shared<SubtitlePageView>(store);
    PageBuilder b(page, store);
    std::vector<std::pair<std::string, long>> lines;
    for (long n : {0L, 1L, 2L, 3L, -1L, -2L, -3L}) lines.emplace_back(letterBoxTitle(n), n);
    b.popUp(Key::letterBoxLineCount, preferencesText("Letter box:"), lines);
    b.popUp(Key::subtitleSpeechMode, preferencesText("Speech mode:"),
            {{localized("SubtitleSpeaker.Mode.queued"), 0}, {localized("SubtitleSpeaker.Mode.autosync"), 1},
             {localized("SubtitleSpeaker.Mode.concurrent"), 2}});
    b.number(Key::subtitleDelayUnit, preferencesText("Delay step:"));
    // The step as the delay commands show it, beside the field (its unit with it, so the field has no unit label).
    if (auto field = page->viewWithIdentifier(defaults::storedName(Key::subtitleDelayUnit))) {
        // The field is found by the setting's stored name. If there is none, delayUnitTextField
        // stays null, and showDelayUnit and awakeFromNib both skip it.
        page->delayUnitTextField = TextField::labelWithString("", {field->frame().maxX() + 8, field->frame().minY() + 2, 120, 18});
        page->delayUnitTextField->setIdentifier("subtitleDelayUnitText");
        page->addSubview(page->delayUnitTextField);
        page->showDelayUnit();
    }
    b.checkBox(Key::usesEmbeddedSubtitles, preferencesText("Use embedded subtitles"));
    b.checkBox(Key::usesExternalSubtitles, preferencesText("Use subtitle files beside the media"));
    b.checkBox(Key::usesRemoteSubtitles, preferencesText("Use subtitles of network media"));
    b.checkBox(Key::usesEmbeddedFonts, preferencesText("Use fonts embedded in the media"));
    b.checkBox(Key::supportsLibassHiDPI, preferencesText("Render styled subtitles at full resolution"));
    b.checkBox(Key::fadesInOutOSDs, preferencesText("Fade subtitles in and out"));
    b.number(Key::osdDepth, preferencesText("Depth (3D media):"));
    b.number(Key::subtitleSpeechVolume, preferencesText("Speech volume:"));
    b.number(Key::subtitleSpeechSpeed, preferencesText("Speech speed:"), preferencesText("words/min."));
    b.number(Key::subtitleSpeechSpeedUnit, preferencesText("Speech speed step:"), preferencesText("words/min."));
    b.words(Key::subtitleSpeechSpeeds, preferencesText("Speech speeds:"));
    page->addLanguageButton = Button::make(preferencesText("Add Language…"), "addLanguage:", {0, 0, 160, 24});
    page->addLanguageButton->setIdentifier("addLanguageButton");
    // The page is the target, so the button reaches the "addLanguage:" action that
    // makeSubtitlePage adds to the page.
    page->addLanguageButton->setTarget(page);
    b.row(preferencesText("Language outputs:"), page->addLanguageButton, 30);
    // The rows by name, beside the add button.
    page->showLanguagePopUpButton = std::make_shared<PopUpButton>(Rect{0, 0, 180, 24}, true);
    page->showLanguagePopUpButton->setIdentifier("showLanguagePopUp");
    {
        // The button's frame is read after b.row has taken the button, since the pull-down is
        // placed from it: a button at x 200 with a width of 160 puts the pull-down at 372.
        const Rect add = page->addLanguageButton->frame();
        page->showLanguagePopUpButton->setFrame({add.maxX() + 12, add.minY(), 180, add.height()});
        page->addSubview(page->showLanguagePopUpButton);
    }
    // The outputs table: three rows in sight, the others scrolled to.
    page->tableScrollView = std::make_shared<ScrollView>(Rect{0, 0, 720, 3 * SubtitleLanguageCellView::kHeight});
    page->tableView = std::make_shared<TableView>(Rect{0, 0, 720, 3 * SubtitleLanguageCellView::kHeight});
    page->tableView->setIdentifier(defaults::storedName(Key::languageSubtitleOutputs));
    page->tableView->addTableColumn(std::make_shared<TableColumn>(kColumn, 720));
    page->tableView->setIntercellSpacing({0, 0});
    page->tableView->setRowHeight(SubtitleLanguageCellView::kHeight);
    // Registered under the column's identifier, which is the name viewFor asks the table for. If
    // the two differed, the rows would get no cells.
    page->tableView->registerPrototype(kColumn, [](const std::shared_ptr<ActionObject>&) { return SubtitleLanguageCellView::make(); });
    page->tableView->setDataSource(page);
    page->tableView->setDelegate(page);
    page->tableScrollView->setDocumentView(page->tableView);
    b.row("", page->tableScrollView, 3 * SubtitleLanguageCellView::kHeight + 8);
    b.finish(300);
    // The table spans the page.
    page->tableScrollView->setFrame({20, page->tableScrollView->frame().minY(), 720, 3 * SubtitleLanguageCellView::kHeight});
    return page;
}

void SubtitlePageView::showDelayUnit() {
    auto field = delayUnitTextField;
    if (!field) return;
    field->setStringValue(delayText(store_.doubleValue(defaults::storedName(Key::subtitleDelayUnit))));
}

void SubtitlePageView::awakeFromNib() {
    PreferencePageView::awakeFromNib();
    // These copies are what the page edits from now on, and save writes them back. They have to be
    // filled before reloadLanguageCodes, which builds the rows from the map.
    languageOutputs_ = defaults::languageSubtitleOutputs(store_);
    defaultOutputs_ = defaults::defaultSubtitleOutputs(store_);
    reloadLanguageCodes();
    // The step's text follows the setting, on the main queue; the observation ends with the field.
    if (delayUnitTextField) {
        // The observer holds the page weakly, so it does not keep the page alive; a change that
        // arrives after the page is gone does nothing.
        std::weak_ptr<SubtitlePageView> weak = std::static_pointer_cast<SubtitlePageView>(weak_from_this().lock());
        ObservationCenter::shared().addObserver(
            static_cast<const Object*>(delayUnitTextField.get()),
            [weak](const KVNotification&) {
                auto show = [weak] {
                    if (auto p = weak.lock()) p->showDelayUnit();
                };
                // The setting may be changed on another thread, but views belong to the main one.
                // A change made there shows at once; others are queued, and the page is looked up
                // again when the block runs.
                if (DispatchQueue::isMainThread()) show();
                else DispatchQueue::main()->async(show);
            },
            std::static_pointer_cast<Observable>(store_.shared_from_this()), defaults::storedName(Key::subtitleDelayUnit));
    }
}

std::optional<LanguageCode> SubtitlePageView::language(long row) const {
    // No value means the default row, but also a row out of range. With two languages, rows 0 and
    // 1 are languages and 2 is the default, yet 3 and -1 give no value either. Callers that must
    // tell these apart test the range first.
    if (row < 0 || row >= static_cast<long>(languageCodes_.size())) return std::nullopt;
    return languageCodes_[static_cast<size_t>(row)];
}

std::string SubtitlePageView::rowTitle(long row) const {
    auto code = language(row);
    if (!code) return localized("Preview > Default Style");
    auto info = code->info();
    // The native name comes first, then the English name if the native one is missing or empty. A
    // code without any info shows its raw value.
    return !info ? code->rawValue() : info->nativeName && !info->nativeName->empty() ? *info->nativeName : info->englishName;
}

std::string SubtitlePageView::rowName(long row) const {
    // This name goes to the style editor and into notifications, so it is the language's code and
    // not the title shown in the row.
    if (auto code = language(row)) return code->rawValue();
    return localized("Preview > Default Style");
}

SubtitleOutputs* SubtitlePageView::outputs(long row) {
    // The row equal to the number of languages is valid and means the default. The pointer leads
    // into the page's own copies, so a write through it is not stored until save runs.
    if (row < 0 || row > static_cast<long>(languageCodes_.size())) return nullptr;
    auto code = language(row);
    if (!code) return &defaultOutputs_;
    auto it = languageOutputs_.find(*code);
    return it == languageOutputs_.end() ? nullptr : &it->second;
}

// Has to run after each change to the set of languages: it sorts them anew, and with that every
// row number taken before may mean another row. Languages with equal display names keep the order
// of the map.
void SubtitlePageView::reloadLanguageCodes() {
    languageCodes_.clear();
    for (const auto& [code, _] : languageOutputs_) languageCodes_.push_back(code);
    // By display name, as plain Unicode text (UTF-8 byte order is code-point order), not by the user's locale.
    std::stable_sort(languageCodes_.begin(), languageCodes_.end(), [](const LanguageCode& a, const LanguageCode& b) {
        return languageDisplayName(a.rawValue()) < languageDisplayName(b.rawValue());
    });
    rows_.assign(languageCodes_.begin(), languageCodes_.end());
    // The empty entry at the end stands for the default, so rows_ is one longer than
    // languageCodes_.
    rows_.push_back(std::nullopt);
    if (tableView) tableView->reloadData();
    fillShowLanguagePopUp();
}

void SubtitlePageView::fillShowLanguagePopUp() {
    auto popUp = showLanguagePopUpButton;
    if (!popUp) return;
    auto self = std::static_pointer_cast<SubtitlePageView>(shared_from_this());
    popUp->removeAllItems();
    // The title item names the pull-down; its menu lists the rows only.
    popUp->addItem(preferencesText("Go to Language"));
    // No row has the number -1, so the title item can never be taken for one.
    popUp->lastItem()->setTag(-1);
    popUp->lastItem()->setHidden(true);
    for (long row = 0; row < static_cast<long>(rows_.size()); ++row) {
        // The last row is the default, and the separator sets it apart from the languages.
        if (row == static_cast<long>(languageCodes_.size())) popUp->menu()->addItem(MenuItem::separator());
        popUp->addItem(rowTitle(row));
        auto item = popUp->lastItem();
        // The row goes into the tag because the position in the menu differs from it. With two
        // languages the default is row 2 but item 4, after the title item, both languages and the
        // separator.
        item->setTag(row);
        item->setTarget(self);
        item->setAction("showSubtitleLanguageCellView:");
    }
}

void SubtitlePageView::showSubtitleLanguageCellView(long row) {
    // Rejects negative tags as well as rows past the default one, so a tag that names no row
    // scrolls nowhere.
    if (!tableView || row < 0 || row >= numberOfRows(*tableView)) return;
    tableView->scrollRowToVisible(row);
}

long SubtitlePageView::numberOfRows(TableView&) { return static_cast<long>(languageCodes_.size()) + 1; }

std::shared_ptr<TableRowView> SubtitlePageView::rowViewForRow(TableView&, long) {
    // This row type is what shows and hides the remove button as the mouse passes.
    return std::make_shared<SubtitleLanguageRowView>();
}

std::shared_ptr<View> SubtitlePageView::viewFor(TableView& table, TableColumn* column, long row) {
    if (!column || row < 0 || row > static_cast<long>(languageCodes_.size())) return nullptr;
    // The table may hand back a cell that served another row, so configure sets each of its
    // controls again.
    auto cell = std::dynamic_pointer_cast<SubtitleLanguageCellView>(table.makeView(column->identifier(), nullptr));
    if (!cell) return nullptr;
    configure(*cell, row);
    return cell;
}

std::shared_ptr<SubtitleLanguageCellView> SubtitlePageView::cell(long row) {
    if (!tableView || row < 0 || row >= numberOfRows(*tableView)) return nullptr;
    // The last argument asks the table to make the cell if it does not exist yet. save passes
    // false, as it only wants to refresh a cell that is already there.
    return std::dynamic_pointer_cast<SubtitleLanguageCellView>(tableView->viewAt(0, row, true));
}

std::vector<std::string> SubtitlePageView::voices(long row) const {
    std::vector<std::string> result;
    // The test comes first because language() gives no value for a bad row either, and that would
    // offer all voices as if it were the default row.
    if (row < 0 || row > static_cast<long>(languageCodes_.size())) return result;
    const auto code = language(row);
    for (const auto& info : SpeechSynthesizer::availableVoiceInfos())
        if (!code || LanguageCode::initWithLocale(info.language) == code) result.push_back(info.identifier);
    return result;
}

std::string SubtitlePageView::voiceNamed(const std::string& displayName) {
    // Display names need not be unique; the first voice with the name is returned.
    for (const auto& info : SpeechSynthesizer::availableVoiceInfos())
        if (voiceDisplayName(info) == displayName) return info.identifier;
    return "";
}

void SubtitlePageView::configure(SubtitleLanguageCellView& cell, long row) {
    const SubtitleOutputs* found = outputs(row);
    if (!found) return;
    // A copy of the row's outputs, so all controls below are filled from one and the same state.
    const SubtitleOutputs o = *found;
    const auto code = language(row);
    auto self = std::static_pointer_cast<SubtitlePageView>(shared_from_this());
    const std::string title = rowTitle(row);
    // The tag is how an action finds its row again. The row is also added to the identifier, so
    // the slider of row 2 is called "speed.2".
    auto tagged = [&](Control& c, const std::string& id, const Selector& action) {
        c.setTag(row);
        c.setIdentifier(id + "." + std::to_string(row));
        c.setTarget(self);
        c.setAction(action);
    };
    if (cell.removeButton) {
        // Hidden in the default row, which has no language to remove.
        cell.removeButton->setHidden(!code);
        tagged(*cell.removeButton, "remove", "removeLanguage:");
    }
    // The preview shows the row's own title as its sample text, drawn in the row's style.
    cell.previewOSD()->setAttributedString(AttributedString::fromUtf8(title));
    cell.setSubtitleStyle(o.display.style);
    if (cell.previewView) cell.previewView->setIdentifier("preview." + std::to_string(row));
    cell.displayButton->setState(o.display.isEnabled ? 1 : 0);
    tagged(*cell.displayButton, "display", "toggleDisplay:");
    tagged(*cell.styleButton, "style", "editSubtitleStyle:");
    cell.vLocationPopUpButton->selectItemWithTag(static_cast<long>(o.display.location.vertical));
    tagged(*cell.vLocationPopUpButton, "vLocation", "vLocationSelected:");
    cell.hLocationPopUpButton->selectItemWithTag(static_cast<long>(o.display.location.horizontal));
    tagged(*cell.hLocationPopUpButton, "hLocation", "hLocationSelected:");
    cell.speechButton->setState(o.speech.isEnabled ? 1 : 0);
    tagged(*cell.speechButton, "speech", "toggleSpeech:");
    // The voices: the system's default first (its name after a bar), a separator, then the row's voices.
    auto& voice = *cell.voicePopUpButton;
    // The menu is built from nothing each time, because a reused cell may still list the voices of
    // another language.
    voice.removeAllItems();
    const auto styles = textStyles({TextStyleKey::normal, TextStyleKey::static_}, MenuStyle(themeOf(cell)).textStyles());
    const std::string systemName = localized("System Default") + "  ";
    const std::string systemDetail = "\u2015 " + defaultVoiceDisplayName();
    voice.addItem(systemName + systemDetail);
    voice.lastItem()->setAttributedTitle(makeAttributedTitle({systemName, systemDetail}, styles));
    voice.lastItem()->setTag(0);
    voice.lastItem()->setState(0);
    voice.menu()->addItem(MenuItem::separator());
    long selected = 0;
    const auto offered = voices(row);
    // Walks the full list again for the names, keeping the offered voices in the same order that
    // voices() gives.
    for (const auto& info : SpeechSynthesizer::availableVoiceInfos()) {
        if (std::find(offered.begin(), offered.end(), info.identifier) == offered.end()) continue;
        voice.addItem(voiceDisplayName(info));
        // The stored identifier is first turned into its display name, and one that no available
        // voice has is compared as it stands. The test for 0 keeps the first match.
        if (!o.speech.voice.empty() && selected == 0 && voiceDisplayName(info) == [&] {
                for (const auto& v : SpeechSynthesizer::availableVoiceInfos())
                    if (v.identifier == o.speech.voice) return voiceDisplayName(v);
                return o.speech.voice;
            }())
            selected = voice.numberOfItems() - 1;
    }
    // Index 0 is the system default and 1 the separator, so the row's first voice is at 2. If no
    // voice matched, the index is still 0 and the system default is selected.
    voice.selectItemAt(selected);
    tagged(voice, "voice", "voiceSelected:");
    cell.speedSlider->setDoubleValue(o.speech.speed);
    tagged(*cell.speedSlider, "speed", "speedChanged:");
    cell.speedTextField->setStringValue(speechSpeedText(o.speech.speed));
    cell.speedTextField->setIdentifier("speedText." + std::to_string(row));
    // The one output still on cannot be switched off.
    cell.displayButton->setEnabled(!(o.display.isEnabled && !o.speech.isEnabled));
    // Display on and speech off disables only the display button; with both on, either one can be
    // switched off.
    cell.speechButton->setEnabled(!(o.speech.isEnabled && !o.display.isEnabled));
}

// The caller has already changed the outputs of the row; this stores them, refreshes the cell and
// then announces the edit. A null key means no announcement, and any other key has to be in the
// table below, since names.at throws std::out_of_range otherwise.
void SubtitlePageView::save(long row, const char* key, std::any value) {
    // Without this test a row out of range would count as the default, because language() has no
    // value for it, and the default outputs would be written.
    if (row < 0 || row > static_cast<long>(languageCodes_.size())) return;
    if (language(row)) defaults::setLanguageSubtitleOutputs(store_, languageOutputs_);
    else defaults::setDefaultSubtitleOutputs(store_, defaultOutputs_);
    // The row shows its outputs anew. A shown cell is configured in place: the control that sent the edit (a slider
    // being dragged, a button inside its click) stays in its window.
    if (tableView) {
        if (auto shown = std::dynamic_pointer_cast<SubtitleLanguageCellView>(tableView->viewAt(0, row, false))) configure(*shown, row);
        else tableView->reloadData(IndexSet::single(row), IndexSet::single(0));
    }
    if (!key) return;
    static const std::map<std::string, const char*> names{{"location", SubtitleDisplayLocationDidChangeNotification},
                                                          {"style", SubtitleStyleDidChangeNotification},
                                                          {"voice", SubtitleSpeechVoiceDidChangeNotification},
                                                          {"speed", SubtitleSpeechSpeedDidChangeNotification}};
    // Posted last, so an observer that reads the setting in answer already finds the new value.
    NotificationCenter::defaultCenter().post(names.at(key), nullptr, {{key, std::move(value)}, {"name", rowName(row)}});
}

std::shared_ptr<Menu> SubtitlePageView::makeAddLanguageMenu() {
    auto menu = Menu::make();
    std::vector<std::string> present;
    for (const auto& [code, _] : languageOutputs_) present.push_back(languageDisplayName(code.rawValue()));
    auto self = std::static_pointer_cast<SubtitlePageView>(shared_from_this());
    for (const auto& item : makeLanguageMenuItems(languageMenuCodes(), self, "addLanguage:")) {
        // Compared by display name because that is what a menu item carries. The "addLanguage:"
        // action goes from the title back to the code in the same way.
        item->setEnabled(std::find(present.begin(), present.end(), item->title()) == present.end());
        menu->addItem(item);
    }
    return menu;
}

void SubtitlePageView::addLanguage(const std::string& text) {
    auto code = LanguageCode::init(text);
    // A text that is not a language code adds nothing.
    if (!code) return;
    // A language with a row keeps its outputs: the menu offers it disabled, and nothing here replaces them.
    if (languageOutputs_.count(*code)) return;
    // The new row starts with the default-constructed outputs, not with a copy of what the default
    // row holds.
    languageOutputs_[*code] = SubtitleOutputs{};
    defaults::setLanguageSubtitleOutputs(store_, languageOutputs_);
    reloadLanguageCodes();
    // The row is looked up only after the reload, since sorting can put the new language anywhere
    // in the list.
    showSubtitleLanguageCellView(static_cast<long>(std::find(languageCodes_.begin(), languageCodes_.end(), *code) - languageCodes_.begin()));
    const SubtitleOutputs o = languageOutputs_[*code];
    const std::string name = code->rawValue();
    auto& center = NotificationCenter::defaultCenter();
    // All four values are announced, because observers have heard nothing about this name so far.
    // The outputs are stored by then.
    center.post(SubtitleDisplayLocationDidChangeNotification, nullptr, {{"location", o.display.location}, {"name", name}});
    center.post(SubtitleStyleDidChangeNotification, nullptr, {{"style", o.display.style}, {"name", name}});
    center.post(SubtitleSpeechVoiceDidChangeNotification, nullptr, {{"voice", o.speech.voice}, {"name", name}});
    center.post(SubtitleSpeechSpeedDidChangeNotification, nullptr, {{"speed", o.speech.speed}, {"name", name}});
}

void SubtitlePageView::removeLanguage(long row) {
    auto code = language(row);
    // The default row has no code, so it cannot be removed. The code is a copy and stays valid
    // while the list it came from is cleared and filled again.
    if (!code) return;
    languageOutputs_.erase(*code);
    defaults::setLanguageSubtitleOutputs(store_, languageOutputs_);
    reloadLanguageCodes();
}

void SubtitlePageView::toggleDisplay(long row, bool on) {
    if (auto* o = outputs(row)) {
        o->display.isEnabled = on;
        // Null key: switching an output on or off is stored and shown, but not announced by this
        // page.
        save(row, nullptr, {});
    }
}

void SubtitlePageView::toggleSpeech(long row, bool on) {
    if (auto* o = outputs(row)) {
        o->speech.isEnabled = on;
        save(row, nullptr, {});
    }
}

void SubtitlePageView::selectLocation(long row, std::optional<int64_t> vertical, std::optional<int64_t> horizontal) {
    auto* o = outputs(row);
    if (!o) return;
    // Both axes are checked on a copy, so a raw value that is no case leaves the stored location
    // untouched, even when the other axis was valid. An axis passed without a value keeps its
    // present one.
    auto location = o->display.location;
    if (vertical) {
        auto v = makeEnum<SubtitleOSDLocation::Vertical>(*vertical);
        if (!v) return;
        location.vertical = *v;
    }
    if (horizontal) {
        auto h = makeEnum<SubtitleOSDLocation::Horizontal>(*horizontal);
        if (!h) return;
        location.horizontal = *h;
    }
    o->display.location = location;
    save(row, "location", location);
}

void SubtitlePageView::selectVoice(long row, const std::string& voice) {
    if (auto* o = outputs(row)) {
        o->speech.voice = voice;
        save(row, "voice", voice);
    }
}

void SubtitlePageView::changeSpeed(long row, float speed) {
    if (auto* o = outputs(row)) {
        o->speech.speed = speed;
        // Each value the slider sends is stored, shown and announced, so a drag can pass here many
        // times.
        save(row, "speed", speed);
    }
}

void SubtitlePageView::updateStyle(long row, const SubtitleStyle& style) {
    // Stored and shown only: the style editor announces the edit itself, with the same name.
    if (auto* o = outputs(row)) {
        o->display.style = style;
        save(row, nullptr, {});
    }
}

void SubtitlePageView::editSubtitleStyle(long row) {
    auto* o = outputs(row);
    if (!o) return;
    // One style editor is made on first use and then serves all rows.
    if (!subtitleStyleWindowController) subtitleStyleWindowController = SubtitleStyleWindowController::make();
    auto window = subtitleStyleWindowController->window();
    if (!window) return;
    std::weak_ptr<SubtitlePageView> weak = std::static_pointer_cast<SubtitlePageView>(weak_from_this().lock());
    // The editor gets the row's present style and hands each edited one back to updateStyle. The
    // page is held weakly, so the editor that the page owns does not in turn keep the page alive;
    // the row is the number it had when the editor opened.
    subtitleStyleWindowController->edit(rowName(row), o->display.style, [weak, row](const SubtitleStyle& style) {
        if (auto p = weak.lock()) p->updateStyle(row, style);
    });
    if (auto parent = this->window()) parent->beginSheet(window);
}

std::shared_ptr<PreferencePageView> makeSubtitlePage(UserDefaults& store) {
    auto page = SubtitlePageView::make(store);
    // The page owns its actions, so an action holding the page strongly would keep it alive for
    // ever. The actions below therefore capture this weak pointer.
    std::weak_ptr<SubtitlePageView> weak = page;
    // Wraps an action body with the checks that the cell controls share: the page must still exist
    // and the sender must be a control, or nothing happens.
    auto on = [weak](auto body) {
        return [weak, body](Object* sender) {
            auto p = weak.lock();
            auto* c = dynamic_cast<Control*>(sender);
            if (p && c) body(*p, *c);
        };
    };
    auto button = [](Control& c) { return dynamic_cast<Button*>(&c); };
    auto popUp = [](Control& c) { return dynamic_cast<PopUpButton*>(&c); };
    page->addAction("toggleDisplay:", on([button](SubtitlePageView& p, Control& c) {
                        // The control's tag is the row, and the button's state is the one it has
                        // after the click.
                        if (auto* b = button(c)) p.toggleDisplay(c.tag(), b->state() != 0);
                    }));
    page->addAction("toggleSpeech:", on([button](SubtitlePageView& p, Control& c) {
                        if (auto* b = button(c)) p.toggleSpeech(c.tag(), b->state() != 0);
                    }));
    page->addAction("editSubtitleStyle:", on([](SubtitlePageView& p, Control& c) { p.editSubtitleStyle(c.tag()); }));
    page->addAction("vLocationSelected:", on([popUp](SubtitlePageView& p, Control& c) {
                        // Two tags meet here: the control's own is the row, the chosen item's is
                        // the raw location. Choosing "videoBottom" in row 2 calls
                        // selectLocation(2, 1, nullopt), which leaves the horizontal place alone.
                        if (auto* b = popUp(c); b && b->selectedItem()) p.selectLocation(c.tag(), b->selectedTag(), std::nullopt);
                    }));
    page->addAction("hLocationSelected:", on([popUp](SubtitlePageView& p, Control& c) {
                        if (auto* b = popUp(c); b && b->selectedItem()) p.selectLocation(c.tag(), std::nullopt, b->selectedTag());
                    }));
    page->addAction("voiceSelected:", on([popUp](SubtitlePageView& p, Control& c) {
                        auto* b = popUp(c);
                        if (!b || !b->selectedItem()) return;
                        // The first item is the system default (the empty voice), the second the separator, then the
                        // row's own voices in order (two languages may hold voices of the same name).
                        const long index = b->indexOfSelectedItem();
                        // Asks for the voices in the order configure listed them, so item 3 of the
                        // menu is offered[1]. An index past the list is ignored, in case the
                        // voices have changed since the menu was filled.
                        const auto offered = p.voices(c.tag());
                        if (index == 0) p.selectVoice(c.tag(), std::string());
                        else if (index >= 2 && static_cast<size_t>(index - 2) < offered.size())
                            p.selectVoice(c.tag(), offered[static_cast<size_t>(index - 2)]);
                    }));
    page->addAction("speedChanged:", on([](SubtitlePageView& p, Control& c) {
                        // The slider works in double while the outputs keep the speed as float,
                        // hence the cast.
                        if (auto* s = dynamic_cast<Slider*>(&c)) p.changeSpeed(c.tag(), static_cast<float>(s->doubleValue()));
                    }));
    page->addAction("removeLanguage:", on([](SubtitlePageView& p, Control& c) { p.removeLanguage(c.tag()); }));
    // Sent by the items of the rows' pull-down (menu items), or by any view that carries a row as its tag.
    page->addAction("showSubtitleLanguageCellView:", [weak](Object* sender) {
        auto p = weak.lock();
        if (!p) return;
        if (auto* item = dynamic_cast<MenuItem*>(sender)) p->showSubtitleLanguageCellView(item->tag());
        else if (auto* c = dynamic_cast<Control*>(sender)) p->showSubtitleLanguageCellView(c->tag());
    });
    // The add button pops the language menu up; an item of that menu adds its language.
    page->addAction("addLanguage:", [weak](Object* sender) {
        auto p = weak.lock();
        if (!p) return;
        if (auto* item = dynamic_cast<MenuItem*>(sender)) {
            // A menu item carries no code, so the code is found by comparing display names; the
            // first match ends the search.
            for (const auto& code : languageMenuCodes())
                if (languageDisplayName(code) == item->title()) {
                    // A disabled item stands for a language that already has a row. Testing it
                    // here also covers an action sent without a click in the menu.
                    if (item->isEnabled()) p->addLanguage(code);
                    return;
                }
            return;
        }
        if (auto* b = dynamic_cast<Button*>(sender)) {
            // The menu is made anew at each click, so its disabled items match the languages in
            // the table at that moment.
            auto menu = p->makeAddLanguageMenu();
            auto view = std::static_pointer_cast<View>(b->shared_from_this());
            tavren::popUp(*menu, view, true, b->bounds().offsetBy(-5, 2));
        }
    });
    return page;
}

}  // namespace tavren
