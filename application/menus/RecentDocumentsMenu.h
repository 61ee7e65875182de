#pragma once
// File ▸ Open Recent: one item per recent document, the most recent first ("openRecentDocument:", tagged with its
// place in the list), then "Clear Menu" ("clearRecentDocuments:"). A web address kept as its file in "InetURLs" is
// titled with the address.
#include <vector>

#include "platform/appkit/Menu.h"
#include "platform/foundation/URL.h"

namespace tavren {

void fillRecentDocumentsMenu(platform::Menu& menu, const std::vector<platform::URL>& recents);

}  // namespace tavren
