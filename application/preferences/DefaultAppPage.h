#pragma once
// The default-application page: one row per document type the application declares, with a box that is on when the
// player opens all of the type's extensions by default, mixed for some, off for none. Turning a box on makes the
// player the default of every extension's MIME types; turning it off hands each type to the first other application
// whose desktop file lists it, and, when there is none, takes the player out of the user's list for that type (an
// empty or unknown id is never written). Only the user's $XDG_CONFIG_HOME/mimeapps.list is written.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/preferences/PreferencePage.h"
#include "platform/appkit/TableView.h"
#include "platform/foundation/AttributedString.h"

namespace tavren {

class DefaultAppPageView : public PreferencePageView, public platform::TableViewDataSource, public platform::TableViewDelegate {
public:
    struct Format {
        int state = 0;  // 1 on, 0 off, -1 mixed
        std::string name;
        std::vector<std::pair<std::string, bool>> extensions;  // extension, opened by the player
    };

    static std::shared_ptr<DefaultAppPageView> make(platform::UserDefaults& store);
    DefaultAppPageView() : PreferencePageView(PreferencesPage::defaultApp) {}
    std::string className() const override { return "DefaultAppPageView"; }
    void awakeFromNib() override;

    std::shared_ptr<platform::TableView> tableView;
    const std::vector<Format>& formats() const { return formats_; }

    // The rows of the declared document types (entries without a name or an extension list are left out).
    static std::vector<Format> declaredFormats();
    // Whether the player is the default opener of the extension (all of its MIME types).
    static bool isAssigned(const std::string& extension);
    // The badge of an extension the player opens, and of any other (the system font at its size).
    static platform::Attributes assignedAttributes();
    static platform::Attributes resignedAttributes();
    // The row's badges, one per extension in order, nothing between them.
    static platform::AttributedString badges(const Format& format);
    // Where each badge (by its place in the string) is drawn in the area: lines from the top that wrap at the area's
    // right edge (less an inset of 2), the block of lines centred in the height; `up` when y grows upward.
    static std::vector<std::pair<size_t, platform::Rect>> badgeFrames(const platform::AttributedString& badges,
                                                                      platform::Rect area, bool up);
    void updateStates();
    // The box of a row now shows the state (the state after the click).
    void toggle(long row, int state);

    long numberOfRows(platform::TableView&) override;
    // A row is as tall as its lines of badges need (one line: the table's 24 points).
    std::optional<double> heightOfRow(platform::TableView&, long row) override;
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn* column, long row) override;

private:
    std::vector<Format> formats_;
};

}  // namespace tavren
