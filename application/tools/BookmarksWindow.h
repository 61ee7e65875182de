#pragma once
// The bookmarks sheet: the bookmarks of one media (a time with a name each), listed so that names can be changed and
// entries removed, or, when a bookmark is being added, with the new entry selected so that it can be named before
// Save. The controller knows nothing of the document: its owner hands it the store (read and write one media's list)
// and the seek of a double-clicked row. Main-thread only.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "application/values/MediaValues.h"
#include "platform/appkit/Button.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/TableView.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/URL.h"

namespace tavren {

class BookmarksWindowController : public platform::WindowController,
                                  public platform::TableViewDataSource,
                                  public platform::TableViewDelegate {
public:
    // The bookmark being added: its row in the sorted list and its value.
    struct NewBookmark {
        long index = 0;
        Chapter bookmark;
    };
    // The store of one list per media URL; an empty list removes the media's entry.
    struct Store {
        std::function<std::optional<std::vector<Chapter>>(const platform::URL&)> load;
        std::function<void(const std::vector<Chapter>&, const platform::URL&)> save;
    };

    static std::shared_ptr<BookmarksWindowController> make(Store store);
    std::string className() const override { return "BookmarksWindowController"; }

    std::optional<platform::URL> mediaURL;
    std::vector<Chapter> bookmarks;
    std::optional<NewBookmark> newBookmark;  // set in add mode only
    std::weak_ptr<platform::TextField> label;
    std::weak_ptr<platform::TableView> tableView;
    std::weak_ptr<platform::Button> removeButton;
    std::weak_ptr<platform::Button> cancelButton;
    std::weak_ptr<platform::Button> saveButton;
    // A double-clicked row: seek the sheet's document to this bookmark.
    std::function<void(const Chapter&)> seekToBookmark;

    void loadWindow() override;
    void windowDidLoad() override;
    // Fills the window before it is shown: the media's list, plus in add mode a new unnamed bookmark at the time.
    void configure(const platform::URL& url, double time, bool listOnly);
    // What the owner does: configure and begin the sheet on the parent. The completion gets 1 after Save, 0 after
    // Cancel.
    void beginSheet(const std::shared_ptr<platform::Window>& parent, const platform::URL& url, double time,
                    bool listOnly, std::function<void(long)> completion);

    long numberOfRows(platform::TableView&) override;
    std::shared_ptr<platform::View> viewFor(platform::TableView&, platform::TableColumn* column, long row) override;
    bool shouldSelectRow(platform::TableView&, long row) override;
    void tableViewSelectionDidChange(platform::TableView&) override;

    void nameDidChange(platform::Object* sender);
    void removeSelected(platform::Object* sender = nullptr);
    void doubleClicked(platform::Object* sender = nullptr);
    void save(platform::Object* sender = nullptr);
    void cancel(platform::Object* sender = nullptr);
    void keyDown(const platform::Event& event) override;

    static void registerInterfaceBuilder();

private:
    explicit BookmarksWindowController(Store store) : store_(std::move(store)) {}
    bool isListMode() const { return !newBookmark.has_value(); }
    void storeList();
    void end(long code);
    Store store_;
};

}  // namespace tavren
