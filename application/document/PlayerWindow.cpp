/*
 * Finds the player window behind a platform window, trying the window itself first and then the
 * owner it names.
 */
#include "application/document/PlayerWindow.h"

namespace tavren {

std::shared_ptr<PlayerWindow> playerWindowOf(const std::shared_ptr<platform::Window>& window) {
    if (!window) return nullptr;
    if (auto pw = std::dynamic_pointer_cast<PlayerWindow>(window)) return pw;
    if (auto owned = std::dynamic_pointer_cast<OwnedByPlayerWindow>(window)) return owned->playerWindow();
    return nullptr;
}

}  // namespace tavren
