#pragma once
// The manage windows of the user's video-filter presets and audio-equaliser presets: two manage-names windows over
// the preset stores. Rows are the presets in store order (object: the preset's id). A new name is stored with the
// preset's filters or bands unchanged; removing presets also resets the default-preset setting that named one of
// them and unbinds the shortcuts of their ids; a double click applies a preset through the owner's callback. Every
// change of a store (from the menus too) re-reads the open window. Main-thread only.
#include <functional>
#include <memory>

#include "application/media/AudioEQ.h"
#include "application/media/VideoEQ.h"
#include "application/tools/NameWindows.h"

namespace tavren {

class EQPresetsManageWindows {
public:
    // How a preset is applied when the user double-clicks it (to the main player window or its document); either
    // may be empty (nothing happens).
    std::function<void(const VideoEQ&)> applyVideoEQ;
    std::function<void(const AudioEQ&)> applyAudioEQ;

    // The windows, made on first use and kept (closing a window keeps its controller and its observation).
    std::shared_ptr<ManageNamesWindowController> videoEQPresetsManageWindowController();
    std::shared_ptr<ManageNamesWindowController> audioEQPresetsManageWindowController();
    // Shows the window, no row selected.
    void showVideoEQPresetsManageWindow();
    void showAudioEQPresetsManageWindow();

    // The product's instance (installed by the application's wiring).
    static std::shared_ptr<EQPresetsManageWindows> shared();
    static void setShared(std::shared_ptr<EQPresetsManageWindows> windows);

private:
    std::shared_ptr<ManageNamesWindowController> video_;
    std::shared_ptr<ManageNamesWindowController> audio_;
};

}  // namespace tavren
