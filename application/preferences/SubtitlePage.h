#pragma once
// The subtitle page: the letter-box line count, the speech mode and the delay step, and the subtitle outputs: one row
// per language with outputs of its own and a last row for the default outputs, each with display on/off, its style
// (edited in the subtitle style window, with a live preview in the row), its location, speech on/off, voice and
// speed. Every edit is stored at once; changes of location, style, voice and speed are announced to the open
// documents (user info: the change and "name", the language code or the default row's name).
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/foundation/SubtitleOutputs.h"
#include "application/media/model/LanguageCode.h"
#include "application/preferences/PreferencePage.h"

namespace tavren {

class SubtitleStyleWindowController;

// Draws a sample line in a subtitle style (the row's live preview).
class SubtitleStylePreview : public platform::View {
public:
    using View::View;
    std::string className() const override { return "SubtitleStylePreview"; }
    SubtitleStyle style;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

class SubtitlePageView : public PreferencePageView {
public:
    static std::shared_ptr<SubtitlePageView> make(platform::UserDefaults& store);
    explicit SubtitlePageView(platform::UserDefaults& store) : PreferencePageView(PreferencesPage::subtitle), store_(store) {}
    std::string className() const override { return "SubtitlePageView"; }
    void awakeFromNib() override;

    // The rows: the languages in code order, then the default row (nothing).
    const std::vector<std::optional<LanguageCode>>& rows() const { return rows_; }
    const std::map<LanguageCode, SubtitleOutputs>& languageSubtitleOutputs() const { return languageOutputs_; }
    const SubtitleOutputs& defaultSubtitleOutputs() const { return defaultOutputs_; }
    // The row's preview (tests compare it with the stored style).
    std::shared_ptr<SubtitleStylePreview> preview(long row) const;

    void addLanguage(const std::string& code);
    void removeLanguage(long row);
    void toggleDisplay(long row, bool on);
    void toggleSpeech(long row, bool on);
    void selectLocation(long row, std::optional<int64_t> vertical, std::optional<int64_t> horizontal);
    void selectVoice(long row, const std::string& voice);
    // The voices a row offers after the system default (identifiers): a language row those of its language, the
    // default row every voice.
    const std::vector<std::string>& voices(long row) const;
    void changeSpeed(long row, float speed);
    void editSubtitleStyle(long row);
    // The style editor's change handler for a row.
    void updateStyle(long row, const SubtitleStyle& style);

    std::shared_ptr<SubtitleStyleWindowController> subtitleStyleWindowController;

private:
    SubtitleOutputs* outputs(long row);
    std::string rowName(long row) const;
    void save(long row, const char* key, std::any value);
    void reloadRows();
    platform::UserDefaults& store_;
    std::map<LanguageCode, SubtitleOutputs> languageOutputs_;
    SubtitleOutputs defaultOutputs_;
    std::vector<std::optional<LanguageCode>> rows_;
    std::shared_ptr<platform::View> rowsView_;
    std::vector<std::shared_ptr<SubtitleStylePreview>> previews_;
    std::vector<std::vector<std::string>> rowVoices_;
    double rowsTop_ = 0;
};

}  // namespace tavren
