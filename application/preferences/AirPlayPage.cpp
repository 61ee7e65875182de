#include "application/preferences/AirPlayPage.h"

#include <algorithm>
#include <cctype>

#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/preferences/Pages.h"
#include "application/values/MediaValues.h"

using namespace platform;
using tavren::defaults::Key;

namespace tavren {

namespace {

// The codec's name as shown to the user (looked up lower-cased), else its own name.
std::string codecTitle(const std::string& id) {
    std::string key = id;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const auto& names = Codec::displayNames();
    auto it = names.find(key);
    return it == names.end() ? id : it->second;
}

}  // namespace

const std::vector<std::string>& AirPlayPageView::offeredVideoCodecs() {
    static const std::vector<std::string> codecs{"h264", "hevc"};
    return codecs;
}
const std::vector<std::string>& AirPlayPageView::offeredAudioCodecs() {
    static const std::vector<std::string> codecs{"aac", "ac3", "eac3"};
    return codecs;
}
const std::vector<int64_t>& AirPlayPageView::videoBitrates() {
    static const std::vector<int64_t> rates = [] {
        std::vector<int64_t> r{0, 3000000, 4000000, 5000000, 6000000, 8000000};
        for (int64_t v = 10000000; v <= 30000000; v += 2000000) r.push_back(v);
        return r;
    }();
    return rates;
}
const std::vector<int64_t>& AirPlayPageView::audioBitrates() {
    static const std::vector<int64_t> rates{128000, 192000, 256000, 320000};
    return rates;
}

int64_t AirPlayPageView::automaticMbps(const std::string& codec, const std::string& resolution) {
    const int column = resolution == "720" ? 0 : resolution == "2160" ? 2 : 1;
    static const int64_t h264[] = {4, 8, 24}, hevc[] = {3, 5, 16};
    return codec == "hevc" ? hevc[column] : h264[column];
}

std::shared_ptr<AirPlayPageView> AirPlayPageView::make(UserDefaults& store) {
    auto page = std::make_shared<AirPlayPageView>(store);
    auto name = [](Key key) { return defaults::storedName(key); };
    // The state, read by the rules the session's settings use.
    page->usesAirPlay_ = store.boolValue(name(Key::usesAirPlay));
    for (const auto& c : store.stringArray(name(Key::airPlayRemuxVideoCodecs)).value_or(std::vector<std::string>{})) page->remuxVideo_.insert(c);
    for (const auto& c : store.stringArray(name(Key::airPlayRemuxAudioCodecs)).value_or(std::vector<std::string>{})) page->remuxAudio_.insert(c);
    page->videoCodec_ = store.string(name(Key::airPlayTranscodeVideoCodec)).value_or("") == "hevc" ? "hevc" : "h264";
    const auto resolution = store.string(name(Key::airPlayTranscodeResolution)).value_or("");
    page->resolution_ = resolution == "720" || resolution == "2160" ? resolution : "1080";
    page->videoBitrate_ = store.integer(name(Key::airPlayTranscodeVideoBitrate));
    page->audioBitrate_ = store.integer(name(Key::airPlayTranscodeAudioBitrate));

    std::weak_ptr<AirPlayPageView> weak = page;
    auto act = [&](const Selector& selector, std::function<void(AirPlayPageView&, Control&)> body) {
        page->addAction(selector, [weak, body](Object* sender) {
            auto p = weak.lock();
            auto* c = dynamic_cast<Control*>(sender);
            if (p && c) body(*p, *c);
        });
    };
    act("toggleUsesAirPlay:", [](AirPlayPageView& p, Control& c) { p.setUsesAirPlay(dynamic_cast<Button&>(c).state() != 0); });
    act("toggleVideoCodec:", [](AirPlayPageView& p, Control& c) {
        p.setRemuxCodec(true, c.identifier().substr(c.identifier().find('.') + 1), dynamic_cast<Button&>(c).state() != 0);
    });
    act("toggleAudioCodec:", [](AirPlayPageView& p, Control& c) {
        p.setRemuxCodec(false, c.identifier().substr(c.identifier().find('.') + 1), dynamic_cast<Button&>(c).state() != 0);
    });
    PageBuilder b(page, store);
    auto t = [](const char* key) { return preferencesText(key); };
    auto uses = Button::make(t("Preferences.AirPlay.UseAirplay"), "toggleUsesAirPlay:", {0, 0, 400, 20});
    uses->setButtonType(ButtonType::switchButton);
    uses->setBordered(false);
    uses->setTarget(page);
    uses->setIdentifier(name(Key::usesAirPlay));
    uses->setState(page->usesAirPlay_);
    b.row("", uses, 32);
    b.section(t("Preferences.AirPlay.Remux"));
    auto codecRow = [&](const char* label, const std::vector<std::string>& codecs, bool video) {
        auto row = std::make_shared<View>(Rect{0, 0, 455, 24});
        row->setIdentifier(name(video ? Key::airPlayRemuxVideoCodecs : Key::airPlayRemuxAudioCodecs));
        double x = 0;
        for (const auto& codec : codecs) {
            auto box = Button::make(codecTitle(codec), video ? "toggleVideoCodec:" : "toggleAudioCodec:", {x, 2, 90, 20});
            box->setButtonType(ButtonType::switchButton);
            box->setBordered(false);
            box->setTarget(page);
            box->setIdentifier(std::string(video ? "video." : "audio.") + codec);
            box->setState((video ? page->remuxVideo_ : page->remuxAudio_).count(codec) ? 1 : 0);
            row->addSubview(box);
            page->sectionControls_.push_back(box);
            x += 105;
        }
        b.row(t(label), row, 32);
    };
    codecRow("Preferences.AirPlay.Remux.VideoCodecs", offeredVideoCodecs(), true);
    codecRow("Preferences.AirPlay.Remux.AudioCodecs", offeredAudioCodecs(), false);
    b.footer(t("Preferences.AirPlay.Remux.Footer"));
    b.section(t("Preferences.AirPlay.Transcode"));
    auto row = [&](const char* label, Key key, const std::shared_ptr<PopUpButton>& button) {
        button->setFrame({0, 0, 253, 24});
        button->setIdentifier(name(key));
        page->sectionControls_.push_back(button);
        b.row(t(label), button, 32);
        return button;
    };
    page->videoCodecHost_ = std::make_unique<PreferencePopUpHost<std::string>>(page->videoCodecAdapter());
    page->resolutionHost_ = std::make_unique<PreferencePopUpHost<std::string>>(page->resolutionAdapter());
    page->videoBitrateHost_ = std::make_unique<PreferencePopUpHost<int64_t>>(page->videoBitrateAdapter());
    page->audioBitrateHost_ = std::make_unique<PreferencePopUpHost<int64_t>>(page->audioBitrateAdapter());
    page->videoCodecPopUp = row("Preferences.AirPlay.Transcode.VideoCodec", Key::airPlayTranscodeVideoCodec, page->videoCodecHost_->button());
    page->resolutionPopUp = row("Preferences.AirPlay.Transcode.VideoResolution", Key::airPlayTranscodeResolution, page->resolutionHost_->button());
    page->videoBitratePopUp = row("Preferences.AirPlay.Transcode.VideoBitrate", Key::airPlayTranscodeVideoBitrate, page->videoBitrateHost_->button());
    page->audioBitratePopUp = row("Preferences.AirPlay.Transcode.AudioBitrate", Key::airPlayTranscodeAudioBitrate, page->audioBitrateHost_->button());
    b.footer(t("Preferences.AirPlay.Transcode.Footer"));
    b.finish(500);
    page->redraw();
    return page;
}

PreferencePopUpButton<std::string> AirPlayPageView::videoCodecAdapter() {
    std::weak_ptr<AirPlayPageView> weak = std::static_pointer_cast<AirPlayPageView>(weak_from_this().lock());
    return {{[weak] { auto p = weak.lock(); return p ? p->videoCodec_ : std::string(); },
             [weak](const std::string& v) { if (auto p = weak.lock()) p->setTranscodeVideoCodec(v); }},
            {{codecTitle("h264"), "h264"}, {codecTitle("hevc"), "hevc"}}};
}

PreferencePopUpButton<std::string> AirPlayPageView::resolutionAdapter() {
    std::weak_ptr<AirPlayPageView> weak = std::static_pointer_cast<AirPlayPageView>(weak_from_this().lock());
    return {{[weak] { auto p = weak.lock(); return p ? p->resolution_ : std::string(); },
             [weak](const std::string& v) { if (auto p = weak.lock()) p->setTranscodeResolution(v); }},
            {{"720p", "720"}, {"1080p", "1080"}, {"2160p", "2160"}}};
}

PreferencePopUpButton<int64_t> AirPlayPageView::videoBitrateAdapter() {
    std::weak_ptr<AirPlayPageView> weak = std::static_pointer_cast<AirPlayPageView>(weak_from_this().lock());
    PreferencePopUpButton<int64_t> adapter{{[weak] { auto p = weak.lock(); return p ? p->videoBitrate_ : int64_t(0); },
                                            [weak](const int64_t& v) { if (auto p = weak.lock()) p->setVideoBitrate(v); }},
                                           {}};
    for (int64_t rate : videoBitrates())
        adapter.items.push_back({rate == 0 ? formatText(preferencesText("Preferences.AirPlay.AutoMbps"), {automaticMbps(videoCodec_, resolution_)})
                                           : formatText(preferencesText("Preferences.AirPlay.Mbps"), {rate / 1000000}),
                                 rate});
    return adapter;
}

PreferencePopUpButton<int64_t> AirPlayPageView::audioBitrateAdapter() {
    std::weak_ptr<AirPlayPageView> weak = std::static_pointer_cast<AirPlayPageView>(weak_from_this().lock());
    PreferencePopUpButton<int64_t> adapter{{[weak] { auto p = weak.lock(); return p ? p->audioBitrate_ : int64_t(0); },
                                            [weak](const int64_t& v) { if (auto p = weak.lock()) p->setAudioBitrate(v); }},
                                           {}};
    for (int64_t rate : audioBitrates())
        adapter.items.push_back({formatText(preferencesText("Preferences.AirPlay.Kbps"), {rate / 1000}), rate});
    return adapter;
}

void AirPlayPageView::redraw() {
    if (videoCodecHost_) videoCodecHost_->update(videoCodecAdapter());
    if (resolutionHost_) resolutionHost_->update(resolutionAdapter());
    if (videoBitrateHost_) videoBitrateHost_->update(videoBitrateAdapter());
    if (audioBitrateHost_) audioBitrateHost_->update(audioBitrateAdapter());
    for (const auto& c : sectionControls_) c->setEnabled(usesAirPlay_);
}

void AirPlayPageView::setUsesAirPlay(bool on) {
    usesAirPlay_ = on;
    store_.set(defaults::storedName(Key::usesAirPlay), PlistValue(on));
    redraw();
}

void AirPlayPageView::setRemuxCodec(bool video, const std::string& codec, bool on) {
    auto& state = video ? remuxVideo_ : remuxAudio_;
    if (on) state.insert(codec);
    else state.erase(codec);
    PlistArray stored;
    for (const auto& offered : video ? offeredVideoCodecs() : offeredAudioCodecs())
        if (state.count(offered)) stored.push_back(PlistValue(offered));
    store_.set(defaults::storedName(video ? Key::airPlayRemuxVideoCodecs : Key::airPlayRemuxAudioCodecs), PlistValue(std::move(stored)));
    redraw();
}

void AirPlayPageView::setTranscodeVideoCodec(const std::string& codec) {
    videoCodec_ = codec;
    store_.set(defaults::storedName(Key::airPlayTranscodeVideoCodec), PlistValue(codec));
    redraw();
}

void AirPlayPageView::setTranscodeResolution(const std::string& resolution) {
    resolution_ = resolution;
    store_.set(defaults::storedName(Key::airPlayTranscodeResolution), PlistValue(resolution));
    redraw();
}

void AirPlayPageView::setVideoBitrate(int64_t bitrate) {
    videoBitrate_ = bitrate;
    store_.set(defaults::storedName(Key::airPlayTranscodeVideoBitrate), PlistValue(bitrate));
    redraw();
}

void AirPlayPageView::setAudioBitrate(int64_t bitrate) {
    audioBitrate_ = bitrate;
    store_.set(defaults::storedName(Key::airPlayTranscodeAudioBitrate), PlistValue(bitrate));
    redraw();
}

std::shared_ptr<PreferencePageView> makeAirPlayPage(UserDefaults& store) { return AirPlayPageView::make(store); }

}  // namespace tavren
