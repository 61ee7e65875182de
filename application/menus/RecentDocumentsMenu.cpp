/*
 * Rebuilds the whole Open Recent menu on each call, so titles, tags and order always come from the
 * list handed in.
 */
#include "application/menus/RecentDocumentsMenu.h"

#include "application/foundation/FileNameSimilarity.h"
#include "application/foundation/Localization.h"
#include "application/foundation/SupportFolders.h"

namespace tavren {

void fillRecentDocumentsMenu(platform::Menu& menu, const std::vector<platform::URL>& recents) {
    menu.removeAllItems();
    for (size_t i = 0; i < recents.size(); ++i) {
        const auto& url = recents[i];
        std::string title = url.lastPathComponent();
        if (url.isFileURL() && isInetURLFile(url.filePath()))
            if (auto address = inetURLFileAddress(url.filePath())) title = displayPath(*address);
        auto item = menu.addItem(title, "openRecentDocument:", "");
        // The tag is an index into this very list, so the handler must look it up in the same
        // order, and a changed list needs the menu filled again.
        item->setTag(long(i));
        item->setKeyEquivalentModifierMask(0);
    }
    if (!recents.empty()) menu.addItem(platform::MenuItem::separator());
    auto clear = menu.addItem(localized("Clear Menu", "MainMenu"), "clearRecentDocuments:", "");
    clear->setKeyEquivalentModifierMask(0);
}

}  // namespace tavren
