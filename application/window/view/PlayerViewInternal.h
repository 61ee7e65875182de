#pragma once
// What the player view's source files share: settings access, the view's private state, the artwork.
#include <memory>
#include <vector>

#include "application/foundation/Settings.h"
#include "application/window/view/PlayerView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace tavren {

class Document;

namespace viewdetail {
std::shared_ptr<platform::UserDefaults> store();
bool flag(defaults::Key key);
double real(defaults::Key key);
int64_t integer(defaults::Key key);
bool hasMedia(const std::shared_ptr<Document>& document);
}  // namespace viewdetail

// Registers the player view's artwork (templates, traffic lights, placards) with the image registry, once; the
// pictures also exist as PNG files in resources/images, which the registry reads when this has not run.
void registerPlayerViewArtwork();

struct PlayerView::Impl {
    bool awake = false;
    bool inLiveResize = false;
    bool needsResumePlayWhenActivated = false;
    std::shared_ptr<TimingView> timingView;
    std::vector<platform::NotificationToken> notifications;
    std::vector<platform::NotificationToken> windowNotifications;
    const void* observerIdentity() const { return this; }
};

}  // namespace tavren
