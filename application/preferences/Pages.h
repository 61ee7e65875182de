#pragma once
// The makers of the pages (each builds its page's controls from the stored settings).
#include <memory>

#include "application/preferences/PreferencePage.h"

namespace tavren {

std::shared_ptr<PreferencePageView> makeGeneralPage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makeMediaOpenPage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makeVideoPage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makeAudioPage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makeSubtitlePage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makePlaylistPage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makeFullScreenPage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makePlaybackPage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makeMousePage(platform::UserDefaults& store);
std::shared_ptr<PreferencePageView> makeDefaultAppPage(platform::UserDefaults& store);
// The AirPlay page, 760 × 500, resizing with the window.
std::shared_ptr<PreferencePageView> makeAirPlayPage(platform::UserDefaults& store);

}  // namespace tavren
