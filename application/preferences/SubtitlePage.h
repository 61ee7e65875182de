#pragma once
// The subtitle page: the letter-box line count, the speech mode and the delay step, and the subtitle outputs: a table
// with one row per language with outputs of its own (ordered by the language's display name) and a last row for the
// default outputs, each with display on/off, its style (edited in the subtitle style window, with a live preview in
// the row), its location, speech on/off, voice and speed. Every edit is stored at once; changes of location, style,
// voice and speed are announced to the open documents (user info: the change and "name", the language code or the
// default row's name).
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/foundation/SubtitleOutputs.h"
#include "application/values/LanguageCode.h"
#include "application/preferences/PreferencePage.h"
#include "platform/appkit/ScrollView.h"
#include "platform/appkit/Slider.h"
#include "platform/appkit/TableView.h"

namespace tavren {

class PlayerLayer;
class SubtitleStyleWindowController;
class UserOSD;

// One row of the outputs table: a live preview of the row's subtitle style and the controls of its outputs.
class SubtitleLanguageCellView : public platform::TableCellView {
public:
    // The preview shows the style with this font size, scaled into the row as a subtitle is into its picture.
    static constexpr double kPreviewFontSize = 110;
    static constexpr double kHeight = 92;

    explicit SubtitleLanguageCellView(platform::Rect frame = {0, 0, 720, kHeight});
    // A cell with its controls, as the table makes it (the controls are laid out, then set up once).
    static std::shared_ptr<SubtitleLanguageCellView> make();
    std::string className() const override { return "SubtitleLanguageCellView"; }
    bool isFlipped() const override { return true; }

    // The one-time setup: the frame, the preview's layers, the control titles and the speed range.
    void awakeFromNib() override;
    // Colours and the remove button's image for the current appearance.
    void updateLayer();
    void viewDidMoveToWindow() override;
    void viewDidChangeEffectiveAppearance() override;
    // The preview is drawn at the window's backing scale.
    void viewDidChangeBackingProperties() override;

    const SubtitleStyle& subtitleStyle() const { return subtitleStyle_; }
    // The row's display style; the preview shows it at kPreviewFontSize, every other field as stored (its overlay
    // draws a thin outline or shadow thick enough to be seen).
    void setSubtitleStyle(const SubtitleStyle& style);
    const std::shared_ptr<PlayerLayer>& previewLayer() const { return previewLayer_; }
    const std::shared_ptr<UserOSD>& previewOSD() const { return previewOSD_; }

    std::shared_ptr<platform::View> previewView;
    std::shared_ptr<platform::Button> removeButton;
    std::shared_ptr<platform::Button> displayButton;
    std::shared_ptr<platform::Button> styleButton;
    std::shared_ptr<platform::PopUpButton> vLocationPopUpButton;
    std::shared_ptr<platform::PopUpButton> hLocationPopUpButton;
    std::shared_ptr<platform::Button> speechButton;
    std::shared_ptr<platform::PopUpButton> voicePopUpButton;
    std::shared_ptr<platform::Slider> speedSlider;
    std::shared_ptr<platform::TextField> speedTextField;

protected:
    void frameSizeDidChange(platform::Size oldSize) override;

private:
    void layOutPreview();
    std::shared_ptr<PlayerLayer> previewLayer_;
    std::shared_ptr<UserOSD> previewOSD_;
    SubtitleStyle subtitleStyle_;
};

// The row view of the outputs table: its cell's remove button shows only while the pointer is over the row.
class SubtitleLanguageRowView : public platform::TableRowView {
public:
    using TableRowView::TableRowView;
    std::string className() const override { return "SubtitleLanguageRowView"; }
    void updateTrackingAreas() override;
    void mouseEntered(const platform::Event& event) override;
    void mouseExited(const platform::Event& event) override;
    const platform::TrackingAreaPtr& trackingArea() const { return trackingArea_; }

private:
    platform::TrackingAreaPtr trackingArea_;
};

class SubtitlePageView : public PreferencePageView, public platform::TableViewDataSource, public platform::TableViewDelegate {
public:
    static std::shared_ptr<SubtitlePageView> make(platform::UserDefaults& store);
    explicit SubtitlePageView(platform::UserDefaults& store) : PreferencePageView(PreferencesPage::subtitle), store_(store) {}
    std::string className() const override { return "SubtitlePageView"; }
    void awakeFromNib() override;

    // The rows: the languages ordered by display name, then the default row (nothing).
    const std::vector<std::optional<LanguageCode>>& rows() const { return rows_; }
    const std::vector<LanguageCode>& languageCodes() const { return languageCodes_; }
    const std::map<LanguageCode, SubtitleOutputs>& languageSubtitleOutputs() const { return languageOutputs_; }
    const SubtitleOutputs& defaultSubtitleOutputs() const { return defaultOutputs_; }
    // The configured cell of a row (made when the row is not shown).
    std::shared_ptr<SubtitleLanguageCellView> cell(long row);

    std::shared_ptr<platform::TableView> tableView;
    std::shared_ptr<platform::ScrollView> tableScrollView;
    std::shared_ptr<platform::Button> addLanguageButton;
    // A pull-down beside the add button: its title item (tag -1), then one item per row, titled as the row's preview
    // and tagged with the row, each scrolling the table to its row.
    std::shared_ptr<platform::PopUpButton> showLanguagePopUpButton;
    // Shows the delay step ("%.1f sec." or "%.2f sec."), following the setting.
    std::shared_ptr<platform::TextField> delayUnitTextField;
    void showDelayUnit();

    // The menu the add button pops up: one item per language that can be added, disabled for those with a row.
    std::shared_ptr<platform::Menu> makeAddLanguageMenu();
    // A language gets a row with the built-in default outputs; a language that has one already keeps it as it is.
    void addLanguage(const std::string& code);
    void removeLanguage(long row);
    // Scrolls the table to a row; a negative row (the pull-down's title) or one past the last does nothing.
    void showSubtitleLanguageCellView(long row);
    void toggleDisplay(long row, bool on);
    void toggleSpeech(long row, bool on);
    void selectLocation(long row, std::optional<int64_t> vertical, std::optional<int64_t> horizontal);
    void selectVoice(long row, const std::string& voice);
    // The voices a row offers after the system default (identifiers): a language row those of its language, the
    // default row every voice.
    std::vector<std::string> voices(long row) const;
    // The identifier of the first available voice shown with this name (empty: the system voice).
    static std::string voiceNamed(const std::string& displayName);
    void changeSpeed(long row, float speed);
    void editSubtitleStyle(long row);
    // The style editor's change handler for a row.
    void updateStyle(long row, const SubtitleStyle& style);

    std::shared_ptr<SubtitleStyleWindowController> subtitleStyleWindowController;

    // Table
    long numberOfRows(platform::TableView&) override;
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn* column, long row) override;
    std::shared_ptr<platform::TableRowView> rowViewForRow(platform::TableView&, long row) override;
    std::optional<double> heightOfRow(platform::TableView&, long) override { return SubtitleLanguageCellView::kHeight; }
    bool shouldSelectRow(platform::TableView&, long) override { return false; }

private:
    SubtitleOutputs* outputs(long row);
    std::optional<LanguageCode> language(long row) const;
    std::string rowName(long row) const;
    // What a row's preview shows: the language's native name (else its English name), or the default row's name.
    std::string rowTitle(long row) const;
    void configure(SubtitleLanguageCellView& cell, long row);
    void save(long row, const char* key, std::any value);
    void reloadLanguageCodes();
    void fillShowLanguagePopUp();
    platform::UserDefaults& store_;
    std::map<LanguageCode, SubtitleOutputs> languageOutputs_;
    SubtitleOutputs defaultOutputs_;
    std::vector<LanguageCode> languageCodes_;
    std::vector<std::optional<LanguageCode>> rows_{std::nullopt};
};

}  // namespace tavren
