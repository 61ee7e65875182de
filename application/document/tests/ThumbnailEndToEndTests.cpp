// A document opened with thumbnails asked for: the FFmpeg back end makes the pictures of the 60 s 1080p fixture in
// the background, and the player window's seek slider gets them for its tool tip, one a second at 113x64; with the
// tool-tip setting off it gets none.
#include <chrono>
#include <thread>

#include "application/document/tests/DocumentTestSupport.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "platform/appkit/Slider.h"
#include "platform/graphics/Image.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace tavren::testing;
using platform::DispatchQueue;
using platform::URL;

namespace {

using tavren::Document;
using defaults::Key;

// A seek slider that keeps what the document hands its tool tip.
class ThumbE2ESlider : public platform::Slider, public SeekSliderMarks {
public:
    void setThumbnails(std::vector<Thumbnail> t) override {
        thumbnails = std::move(t);
        ++thumbnailUpdates;
    }
    std::vector<Thumbnail> thumbnails;
    int thumbnailUpdates = 0;
};

// The touch bar's filmstrip slider, keeping what the document hands it.
class ThumbE2EStrip : public platform::Slider, public TouchBarThumbnailStrip {
public:
    void setThumbnails(std::vector<Thumbnail> t) override {
        thumbnails = std::move(t);
        ++thumbnailUpdates;
    }
    std::vector<Thumbnail> thumbnails;
    int thumbnailUpdates = 0;
};

class DocumentThumbnails : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*platform::UserDefaults::standard());
        setPlayerWindowControllerFactory([] { return FakeWindowController::make(); });
        DocumentController::setShared(std::make_shared<DocumentController>());
    }
    void TearDown() override {
        if (document) document->close();
        document.reset();
        DispatchQueue::drainMain();
        for (Key key : {Key::showsThumbnailInTimeToolTip, Key::showsThumbnailsInTouchBar, Key::supportsTouchBar})
            platform::UserDefaults::standard()->removeObject(defaults::storedName(key));
        setPlayerWindowControllerFactory(nullptr);
        DocumentController::setShared(nullptr);
        testaudio::CaptureFixture::TearDown();
    }
    bool runUntil(const std::function<bool()>& predicate, double seconds = 120) {
        return testsupport::runUntil(predicate, seconds, {}, std::chrono::milliseconds(2));
    }
    // Opens the fixture in a new document whose window shows its video track; the slider is the window's.
    std::shared_ptr<Media> open(const std::string& name, const std::shared_ptr<platform::Slider>& slider) {
        return open(name, std::vector<std::shared_ptr<platform::Slider>>{slider});
    }
    // The same with several sliders registered as seek sliders of the window (the player view's, the touch bar's).
    std::shared_ptr<Media> open(const std::string& name, const std::vector<std::shared_ptr<platform::Slider>>& sliders) {
        const auto path = testsupport::fixture("thumbnails/" + name);
        if (!std::filesystem::exists(path)) return nullptr;
        document = Document::make();
        document->makeWindowControllers();
        auto window = document->currentWindow();
        if (!window) return nullptr;
        ui = std::make_shared<RecordingUI>(window);  // the document holds its UIs weakly
        std::vector<UIObject> objects;
        for (const auto& slider : sliders) objects.emplace_back(UIObjectKind::seekSlider, slider);
        document->addAutoUIs(ui, objects);
        const URL url = URL::fileURL(path);
        auto item = MediaItem::make(url);
        document->playlist()->append({item}, item);
        auto media = Media::make(url, Media::OpenOptions{});
        auto shown = fakeWindow();
        if (!shown) return nullptr;
        for (const auto& track : media->resources()->front().tracks)
            if (track->impl()->mediaType() == MediaType::video) shown->shownVideoTrack = track;
        Player::Options options;
        options.rendererMode = RendererMode::displayLink;
        options.thumbnails = true;
        document->player()->open(media, options);
        document->setMediaState(Document::MediaState::loaded);
        document->setMediaState(Document::MediaState::readyToPlay);
        return media;
    }
    std::shared_ptr<FakePlayerWindow> fakeWindow() {
        return std::dynamic_pointer_cast<FakePlayerWindow>(document->currentWindow());
    }

    std::shared_ptr<Document> document;
    std::shared_ptr<RecordingUI> ui;
};

TEST_F(DocumentThumbnails, TheSeekSliderToolTipGetsThePicturesOfTheOpenedFile) {
    auto slider = std::make_shared<ThumbE2ESlider>();
    ASSERT_TRUE(open("hd_60s.mp4", slider)) << "missing fixture thumbnails/hd_60s.mp4";
    ASSERT_TRUE(runUntil([&] { return !slider->thumbnails.empty(); }));
    ASSERT_EQ(slider->thumbnails.size(), 60u);
    for (size_t i = 0; i < slider->thumbnails.size(); ++i) {
        const auto& t = slider->thumbnails[i];
        EXPECT_NEAR(t.time.seconds, double(i), 1e-3);
        ASSERT_TRUE(t.image);
        EXPECT_EQ(t.image->pixelsWide(), 113);
        EXPECT_EQ(t.image->pixelsHigh(), 64);
    }
}

TEST_F(DocumentThumbnails, WithTheToolTipSettingOffTheSliderGetsNone) {
    platform::UserDefaults::standard()->set(defaults::storedName(Key::showsThumbnailInTimeToolTip), false);
    auto slider = std::make_shared<ThumbE2ESlider>();
    ASSERT_TRUE(open("hd_60s.mp4", slider)) << "missing fixture thumbnails/hd_60s.mp4";
    const int before = slider->thumbnailUpdates;
    ASSERT_TRUE(runUntil([&] { return slider->thumbnailUpdates > before; }));
    EXPECT_TRUE(slider->thumbnails.empty());
}

// The touch bar's slider, registered as a seek slider like the window controller's, gets the same pictures on the
// same notification, under the touch-bar settings (the tool-tip setting does not touch it).
TEST_F(DocumentThumbnails, TheTouchBarSliderGetsThePicturesUnderItsOwnSettings) {
    struct Case {
        bool supportsTouchBar, showsThumbnails, toolTip;
        size_t strip, toolTipCount;
    } cases[] = {{true, true, false, 60, 0}, {true, false, true, 0, 60}, {false, true, true, 0, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.supportsTouchBar << c.showsThumbnails << c.toolTip);
        auto defaultsStore = platform::UserDefaults::standard();
        defaultsStore->set(defaults::storedName(Key::supportsTouchBar), c.supportsTouchBar);
        defaultsStore->set(defaults::storedName(Key::showsThumbnailsInTouchBar), c.showsThumbnails);
        defaultsStore->set(defaults::storedName(Key::showsThumbnailInTimeToolTip), c.toolTip);
        auto strip = std::make_shared<ThumbE2EStrip>();
        auto toolTip = std::make_shared<ThumbE2ESlider>();
        ASSERT_TRUE(open("hd_60s.mp4", std::vector<std::shared_ptr<platform::Slider>>{toolTip, strip}))
            << "missing fixture thumbnails/hd_60s.mp4";
        // The pictures reach both sliders on the same notification: once the one that shows them has them, the
        // other has heard of them too.
        const int stripBefore = strip->thumbnailUpdates;
        ASSERT_TRUE(runUntil([&] {
            return strip->thumbnails.size() == c.strip && toolTip->thumbnails.size() == c.toolTipCount &&
                   strip->thumbnailUpdates > stripBefore;
        }));
        EXPECT_EQ(strip->thumbnails.size(), c.strip);
        EXPECT_EQ(toolTip->thumbnails.size(), c.toolTipCount);
        for (const auto& t : strip->thumbnails) {
            ASSERT_TRUE(t.image);
            EXPECT_EQ(t.image->pixelsWide(), 113);
        }
        document->close();
        document.reset();
        DispatchQueue::drainMain();
    }
}

}  // namespace
