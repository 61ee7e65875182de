#pragma once
// The AirPlay page: whether AirPlay is used, which codecs reach the receiver unchanged, and the codec, resolution and
// bitrates of transcoding. It reads the settings once, when it is made; every change writes its setting at once
// (codec lists in the offered order, offered codecs only). The sections are disabled while AirPlay is off.
#include <set>

#include "application/preferences/PreferencePage.h"
#include "application/preferences/PreferencePopUpButton.h"

namespace tavren {

class AirPlayPageView : public PreferencePageView {
public:
    static std::shared_ptr<AirPlayPageView> make(platform::UserDefaults& store);
    explicit AirPlayPageView(platform::UserDefaults& store) : PreferencePageView(PreferencesPage::airPlay), store_(store) {}
    std::string className() const override { return "AirPlayPageView"; }

    static const std::vector<std::string>& offeredVideoCodecs();
    static const std::vector<std::string>& offeredAudioCodecs();
    static const std::vector<int64_t>& videoBitrates();
    static const std::vector<int64_t>& audioBitrates();
    // The automatic rate in Mbit/s shown for a codec ("h264", "hevc") and resolution ("720", "1080", "2160").
    static int64_t automaticMbps(const std::string& codec, const std::string& resolution);

    void setUsesAirPlay(bool on);
    void setRemuxCodec(bool video, const std::string& codec, bool on);
    void setTranscodeVideoCodec(const std::string& codec);
    void setTranscodeResolution(const std::string& resolution);
    void setVideoBitrate(int64_t bitrate);
    void setAudioBitrate(int64_t bitrate);

    bool usesAirPlay() const { return usesAirPlay_; }
    const std::set<std::string>& remuxVideoCodecs() const { return remuxVideo_; }
    const std::set<std::string>& remuxAudioCodecs() const { return remuxAudio_; }
    std::shared_ptr<platform::PopUpButton> videoBitratePopUp, audioBitratePopUp, videoCodecPopUp, resolutionPopUp;

    // Rebuilds the pop-ups from the state (their lists and selections) and the enabled state, after any change.
    void redraw();

private:
    platform::UserDefaults& store_;
    bool usesAirPlay_ = false;
    std::set<std::string> remuxVideo_, remuxAudio_;
    std::string videoCodec_ = "h264", resolution_ = "1080";
    int64_t videoBitrate_ = 0, audioBitrate_ = 0;
    std::vector<std::shared_ptr<platform::Control>> sectionControls_;
    // The pop-ups' adapters for the current state (the automatic rate's title follows codec and resolution).
    PreferencePopUpButton<std::string> videoCodecAdapter();
    PreferencePopUpButton<std::string> resolutionAdapter();
    PreferencePopUpButton<int64_t> videoBitrateAdapter();
    PreferencePopUpButton<int64_t> audioBitrateAdapter();
    std::unique_ptr<PreferencePopUpHost<std::string>> videoCodecHost_, resolutionHost_;
    std::unique_ptr<PreferencePopUpHost<int64_t>> videoBitrateHost_, audioBitrateHost_;
};

}  // namespace tavren
