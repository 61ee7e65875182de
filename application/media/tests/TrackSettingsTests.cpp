#include <gtest/gtest.h>

#include "application/media/TrackSettings.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;

namespace {

// A subtitle track that reports a language code.
class SubtitleTrackImpl : public TrackImpl {
public:
    explicit SubtitleTrackImpl(std::optional<std::string> code) : code_(std::move(code)) {}
    MediaType mediaType() const override { return MediaType::subtitle; }
    Codec codec() const override { return Codec("subrip"); }
    std::optional<std::string> title() const override { return std::nullopt; }
    std::optional<std::string> languageCode() const override { return code_; }
    bool isEmbedded() const override { return false; }
    bool isEnabled() const override { return true; }
    void setEnabled(bool) override {}
    int audioChannels() const override { return 0; }
    float audioSampleRate() const override { return 0; }
    float preferredVolume() const override { return 0; }
    bool isAttachedPicture() const override { return false; }
    std::shared_ptr<const platform::Image> attachedPicture() const override { return nullptr; }
    platform::Size encodedSize() const override { return {}; }
    platform::Size naturalSize() const override { return {}; }
    platform::AffineTransform preferredTransform() const override { return {}; }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 0; }

private:
    std::optional<std::string> code_;
};

}  // namespace

TEST(TrackSettings, SubtitleOutputsByTrackLanguage) {
    auto store = platform::UserDefaults::open(testsupport::makeTempDir("track") / "settings.plist");
    defaults::registerAppDefaults(*store);
    SubtitleOutputs korean;
    korean.speech.isEnabled = true;
    defaults::setLanguageSubtitleOutputs(*store, {{LanguageCode("kor"), korean}});
    auto track = [](std::optional<std::string> code) {
        return Track::make(std::make_shared<SubtitleTrackImpl>(std::move(code)));
    };
    EXPECT_EQ(defaults::subtitleOutputs(*store, *track("kor")), korean);
    EXPECT_EQ(defaults::subtitleOutputs(*store, *track("KOR")), SubtitleOutputs{});  // codes compare exactly
    EXPECT_EQ(defaults::subtitleOutputs(*store, *track(std::nullopt)), SubtitleOutputs{});
}
