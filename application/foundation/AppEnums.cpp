#include "application/foundation/AppEnums.h"

namespace tavren {

const char* rawValue(ControlPanelTab tab) {
    switch (tab) {
    case ControlPanelTab::media: return "media";
    case ControlPanelTab::video: return "video";
    case ControlPanelTab::audio: return "audio";
    case ControlPanelTab::subtitle: return "subtitle";
    case ControlPanelTab::playlist: return "playlist";
    }
    return "";
}

std::optional<ControlPanelTab> makeControlPanelTab(std::string_view raw) {
    for (auto tab : {ControlPanelTab::media, ControlPanelTab::video, ControlPanelTab::audio, ControlPanelTab::subtitle,
                     ControlPanelTab::playlist})
        if (raw == rawValue(tab)) return tab;
    return std::nullopt;
}

}  // namespace tavren
