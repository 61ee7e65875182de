#pragma once
// The pages of the preferences window and what they share: the page names, the page view (rows laid out from the
// top), and a builder that makes labelled controls which show a setting and write it the moment the user changes it.
// A control that stands for a setting carries the setting's stored name ("Tavren_…") as its identifier; its action
// "writeSetting:" goes to its page, which stores the control's new value under that name.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "application/foundation/SettingsKey.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controls.h"
#include "platform/appkit/TextField.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

enum class PreferencesPage { general, mediaOpen, video, audio, subtitle, playlist, fullScreen, playback, airPlay, keyboard, mouse, defaultApp };
inline constexpr size_t kPreferencesPageCount = 12;

// The page of a raw value ("general" … "defaultApp"); nothing for any other text, the empty one included.
std::optional<PreferencesPage> makePreferencesPage(std::string_view raw);
const char* rawValue(PreferencesPage page);
const std::vector<PreferencesPage>& allPreferencesPages();
// A text of the window's own table ("PreferencesWindowController").
std::string preferencesText(const std::string& key);

// A page: its rows run from the top down.
class PreferencePageView : public platform::View {
public:
    explicit PreferencePageView(PreferencesPage page, platform::Rect frame = {0, 0, 760, 400});
    std::string className() const override { return "PreferencePageView"; }
    bool isFlipped() const override { return true; }
    PreferencesPage page() const { return page_; }

    // The control that shows a setting (its identifier is the setting's stored name, or the name given in the
    // settings map for a control of its own), searched in the page's tree.
    std::shared_ptr<platform::View> controlWithIdentifier(const std::string& identifier) {
        return viewWithIdentifier(identifier);
    }

private:
    PreferencesPage page_;
};

// The framed box of a group of rows: filled with the control background, bordered in the tertiary label colour.
// When it frames a data view (a table's scroll view) that does not reach its bottom edge, or its top edge less
// 2 points, a one-point rule in the border's colour marks that edge of the data view.
class BoundingBox : public platform::Box {
public:
    explicit BoundingBox(platform::Rect frame = {});
    std::string className() const override { return "BoundingBox"; }
    std::weak_ptr<platform::View> dataView;
    void draw(platform::GraphicsContext& context, platform::Rect dirtyRect) override;
};

// The value a control holds for its setting, written at once. Numbers typed into a field must read whole; a text
// that does not (or an integer past 32 bits, a non-finite real, a number outside the setting's accepted range) puts
// the stored value back in the field.
void writeControlSetting(platform::UserDefaults& store, platform::Control& control);
// The values a number field takes for its setting (both ends included; for a list, each of its numbers), for the
// settings whose readers use only a range; nothing for the others. A number outside it is refused like a text that
// does not read.
std::optional<std::pair<double, double>> acceptedRange(defaults::Key key);
// Shows the stored value of the control's setting in the control.
void showControlSetting(const platform::UserDefaults& store, platform::Control& control);
// Keeps the control showing its setting when the setting changes elsewhere, on the main queue.
void followSetting(platform::UserDefaults& store, platform::Control& control);

// A whole integer in the text (blanks around it allowed), within 32 bits; nothing otherwise.
std::optional<int64_t> wholeInteger(const std::string& text);
// A finite real in the text (the C locale's form, blanks around it allowed); nothing otherwise.
std::optional<double> finiteReal(const std::string& text);

// Lays out the rows of a page and makes its controls. The label column is 253 points wide, the controls follow
// 12 points after it.
class PageBuilder {
public:
    static constexpr double width = 760;
    static constexpr double labelWidth = 253;
    static constexpr double controlX = 20 + labelWidth + 12;
    // Space between a section's box and its first and last rows.
    static constexpr double kBoxPadding = 6;

    PageBuilder(const std::shared_ptr<PreferencePageView>& page, platform::UserDefaults& store);

    // A heading over the next rows.
    void section(const std::string& title);
    // A check box for a Boolean setting.
    std::shared_ptr<platform::Button> checkBox(defaults::Key key, const std::string& title, const std::string& label = "");
    // A pop-up of (title, stored value) items for an integer setting.
    std::shared_ptr<platform::PopUpButton> popUp(defaults::Key key, const std::string& label,
                                                 const std::vector<std::pair<std::string, long>>& items);
    // A field for a number (integer or real by the setting's kind), with a unit after it.
    std::shared_ptr<platform::TextField> number(defaults::Key key, const std::string& label, const std::string& unit = "");
    // A field for a list (a text-array or number-array setting), separated by commas.
    std::shared_ptr<platform::TextField> words(defaults::Key key, const std::string& label);
    // Any control in the control column.
    void row(const std::string& label, const std::shared_ptr<platform::View>& control, double height = 26);
    // A line of explanation in the control column.
    void note(const std::string& text);
    // A line of explanation under the section's box.
    void footer(const std::string& text);
    // Sizes the page to its rows (at least the given height).
    void finish(double minHeight = 300);

    const std::shared_ptr<PreferencePageView>& page() const { return page_; }
    platform::UserDefaults& store() const { return store_; }

private:
    void prepare(platform::Control& control, defaults::Key key);
    // Frames the rows since the last heading in a box (behind them).
    void closeBox();
    std::shared_ptr<PreferencePageView> page_;
    platform::UserDefaults& store_;
    double y_ = 20;
    double boxTop_ = -1;
    std::weak_ptr<platform::View> boxDataView_;
};

}  // namespace tavren
