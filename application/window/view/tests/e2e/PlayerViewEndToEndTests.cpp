// End to end through the Qt host on the offscreen platform: a window whose player view shows a real document that
// opened a 10 s 640×360 H.264/AAC file, paused at 4.0 s; the rendered window holds that frame in the rectangle the
// player layer reports; a native click on the play button plays; a status message goes after its interval of virtual
// time; a file dropped as MIME data replaces the playlist and opens.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "application/document/Document.h"
#include "application/document/DocumentController.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "application/foundation/Settings.h"
#include "application/window/view/PlayerView.h"
#include "application/wiring/ProductWiring.h"
#include "application/wiring/SubtitleOverlay.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Window.h"
#include "platform/appkit/qt/QtHost.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/testsupport/RunUntil.h"
#include "platform/testsupport/TestSupport.h"

namespace tavren {
namespace {

using namespace platform;
using defaults::Key;

// The window of the test: the platform window names its player window, which hands its document to the view.
class E2EPlatformWindow : public Window, public PlayerViewWindowState {
public:
    using Window::Window;
    std::shared_ptr<PlayerWindow> playerWindow() const override { return owner.lock(); }
    std::weak_ptr<PlayerWindow> owner;
};

class E2EPlayerWindow : public PlayerWindow {
public:
    std::shared_ptr<Window> window() const override { return platformWindow; }
    std::shared_ptr<MessageOSD> messageOSD() const override { return view->messageOSD(); }
    std::shared_ptr<PlayerOutlet> playerOutlet() const override { return view->playerLayer(); }
    void startObservingPlayer() override { view->setDocument(document()); }
    void stopObservingPlayer() override {
        if (document()) view->setDocument(nullptr);
    }
    void setDrawsBackground(bool on) override { view->playerLayer()->setDrawsBackground(on); }
    std::shared_ptr<E2EPlatformWindow> platformWindow;
    std::shared_ptr<PlayerView> view;
};

class E2EController : public PlayerWindowController {
public:
    static std::shared_ptr<E2EController> make() {
        auto c = std::make_shared<E2EController>();
        auto pw = std::make_shared<E2EPlayerWindow>();
        pw->platformWindow = Window::create<E2EPlatformWindow>(Rect{100, 100, 640, 360}, WindowStyleMask::titled |
                                                                                           WindowStyleMask::resizable);
        pw->platformWindow->owner = pw;
        pw->view = PlayerView::load({0, 0, 640, 360});
        equipPlayerLayer(*pw->view->playerLayer());
        pw->platformWindow->setContentView(pw->view);
        pw->platformWindow->setTitle("Tavren view");
        c->window_ = pw;
        c->setWindow(pw->platformWindow);
        return c;
    }
    std::shared_ptr<PlayerWindow> playerWindow() const override { return window_; }
    std::shared_ptr<E2EPlayerWindow> window_;
};

// Peak signal-to-noise ratio of two RGB24 pictures of the same size.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The frame of the file at a time, scaled to a size, as RGB24 (ffmpeg's own decoder and scaler).
std::vector<uint8_t> referenceFrame(const std::filesystem::path& file, double seconds, int w, int h) {
    char command[2048];
    std::snprintf(command, sizeof command,
                  "ffmpeg -nostdin -hide_banner -loglevel error -ss %.3f -i '%s' -frames:v 1 -s %dx%d -f rawvideo "
                  "-pix_fmt rgb24 -",
                  seconds, file.c_str(), w, h);
    std::vector<uint8_t> data;
    FILE* pipe = popen(command, "r");
    if (!pipe) return data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) data.insert(data.end(), buffer, buffer + n);
    pclose(pipe);
    return data;
}

class PlayerViewEndToEnd : public testaudio::CaptureFixture {
protected:
    void SetUp() override {
        testaudio::CaptureFixture::SetUp();
        static int argc = 1;
        static char name[] = "window_view_e2e_tests";
        static char* argv[] = {name, nullptr};
        QtHost::start(argc, argv, QtHostOptions{false});
        DispatchQueue::setMainThread();
        defaults::registerAppDefaults(*UserDefaults::standard());
        installProductWiring();
        setPlayerWindowControllerFactory([] { return E2EController::make(); });
        set(Key::animationType, int64_t(0));
        set(Key::showsStatusMessage, true);
        set(Key::autohideMessageInterval, 2.5);
        Application::shared()->activate();
    }
    void TearDown() override {
        if (document) document->close();
        document.reset();
        DispatchQueue::drainMain();
        setPlayerWindowControllerFactory(nullptr);
        testaudio::CaptureFixture::TearDown();
    }
    void set(Key key, const PlistValue& value) {
        UserDefaults::standard()->set(defaults::storedName(key), value);
        DispatchQueue::drainMain();
    }
    // Moves the virtual clock one audio buffer at a time (the capture device plays on it) until the predicate holds.
    bool runUntil(const std::function<bool()>& predicate, double seconds = 60) {
        return testsupport::runEventsUntil(predicate, seconds, testaudio::oneBufferStep(*clock), std::chrono::microseconds(300));
    }
    // Settles the real-time side (decoding, conversion) without moving the virtual clock.
    void settle(double seconds) {
        testsupport::runEventsUntil([] { return false; }, seconds, {}, std::chrono::milliseconds(5));
    }
    std::filesystem::path fixture(const std::string& name) {
        auto path = testsupport::fixture(name);
        EXPECT_TRUE(std::filesystem::exists(path)) << "missing fixture " << path;
        return path;
    }
    E2EPlayerWindow& window() {
        return *std::static_pointer_cast<E2EPlayerWindow>(document->currentWindow());
    }
    // The video rectangle of the rendered window as RGB24.
    std::vector<uint8_t> crop(const Image& image, Rect r, double windowHeight) {
        double scale = image.scale();
        int x0 = int(std::lround(r.minX() * scale)), y0 = int(std::lround((windowHeight - r.maxY()) * scale));
        int w = int(std::lround(r.width() * scale)), h = int(std::lround(r.height() * scale));
        std::vector<uint8_t> out;
        out.reserve(size_t(w) * size_t(h) * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                Color c = image.pixel(x0 + x, y0 + y);
                out.push_back(uint8_t(std::lround(c.red * 255)));
                out.push_back(uint8_t(std::lround(c.green * 255)));
                out.push_back(uint8_t(std::lround(c.blue * 255)));
            }
        return out;
    }

    std::shared_ptr<Document> document;
};

TEST_F(PlayerViewEndToEnd, ARealDocumentPausedAtFourSecondsShowsThatFrameAndTheControlsWork) {
    auto file = fixture("av-640x360-10s.mp4");
    ASSERT_TRUE(std::filesystem::exists(file));
    document = Document::make();
    document->makeWindowControllers();
    auto& w = window();
    ASSERT_EQ(w.view->document(), document);
    w.platformWindow->makeKeyAndOrderFront();
    document->playlist()->append({MediaItem::make(URL::fileURL(file))}, nullptr);
    document->perform("openMedia:", nullptr);
    ASSERT_TRUE(runUntil([&] { return document->mediaState() == Document::MediaState::readyToPlay; }));
    auto player = document->player();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying() && player->currentTime() > 0.2; }));
    player->pause();
    document->seekToAbsoluteTime(4.0, SeekPrecision::frame);
    ASSERT_TRUE(runUntil([&] { return std::abs(player->currentTime() - 4.0) < 0.02; }));
    settle(1.0);
    // The picture without the controls over it: the pointer rests in the middle, the controls hide.
    w.platformWindow->setMouseLocationOutsideOfEventStream({320, 180});
    w.view->messageOSD()->clear();
    w.view->hideUI();
    runUntil([&] { return w.view->animationStates() == 0; }, 5);
    ASSERT_TRUE(w.view->lowerView.lock()->isHidden());
    Rect video = w.view->videoRect();
    ASSERT_GT(video.width(), 100);
    ASSERT_GT(video.height(), 50);
    EXPECT_NEAR(video.width() / video.height(), 640.0 / 360, 0.02);
    Image shot = QtHost::renderWindow(*w.platformWindow);
    ASSERT_TRUE(shot.isValid());
    Rect inWindow = w.view->convertRectToView(video, nullptr);
    auto shown = crop(shot, inWindow, w.platformWindow->frame().height());
    int pw = int(std::lround(inWindow.width() * shot.scale())), ph = int(std::lround(inWindow.height() * shot.scale()));
    auto atFour = referenceFrame(file, 4.0, pw, ph);
    auto atFive = referenceFrame(file, 5.0, pw, ph);
    ASSERT_EQ(atFour.size(), shown.size());
    double matching = psnr(shown, atFour), other = psnr(shown, atFive);
    RecordProperty("psnr_at_4s", std::to_string(matching));
    RecordProperty("psnr_against_5s", std::to_string(other));
    std::printf("PSNR of the shown picture: %.1f dB against the 4.0 s frame, %.1f dB against 5.0 s\n", matching, other);
    EXPECT_GE(matching, 30) << "against 5.0 s: " << other;
    EXPECT_LT(other, matching - 3);

    // With the transparent title bar and a media open the controls are drawn over the video.
    set(Key::transparentTitleBar, true);
    w.view->updateControlButtonThemes();
    EXPECT_TRUE(w.view->isOverVideo());
    EXPECT_TRUE(w.view->playButton.lock()->transparentBackground);
    EXPECT_FALSE(w.view->titleBar.lock()->titleLabel.lock()->theme.has_value());
    // A panel on screen takes the over-video look from the playlist bar's buttons only.
    w.view->showPanel(ControlPanelTab::media);
    EXPECT_FALSE(w.view->previousButton.lock()->transparentBackground);
    EXPECT_TRUE(w.view->playButton.lock()->transparentBackground);
    w.view->closePanel();
    EXPECT_TRUE(w.view->previousButton.lock()->transparentBackground);
    set(Key::transparentTitleBar, false);

    // In full screen the time overlay shows the play time and the clock.
    set(Key::showsPlayerTimeOSD, true);
    set(Key::showsSystemTimeOSD, true);
    set(Key::showsRemainedTime, false);
    w.platformWindow->setStyleMask(w.platformWindow->styleMask() | WindowStyleMask::fullScreen);
    w.view->updateFullScreenTimeOSD();
    ASSERT_TRUE(w.view->fullScreenTimeOSD());
    ASSERT_TRUE(w.view->fullScreenTimeOSD()->attributedString());
    EXPECT_EQ(w.view->fullScreenTimeOSD()->attributedString()->utf8(), "00:04  " + FullScreenTimeOSD::clockText());
    // The remaining time is negative.
    set(Key::showsRemainedTime, true);
    w.view->fullScreenTimeOSD()->updateContents();
    EXPECT_EQ(w.view->fullScreenTimeOSD()->attributedString()->utf8(), "-00:06  " + FullScreenTimeOSD::clockText());
    w.view->removeFullScreenTimeOSD();
    w.platformWindow->setStyleMask(w.platformWindow->styleMask() & ~WindowStyleMask::fullScreen);
    set(Key::showsPlayerTimeOSD, false);

    // The play-speed button shows while the pointer is over the play group with a media open; at speed 1 it hides
    // again when the pointer leaves, at another speed it stays.
    auto group = w.view->playButtonView.lock();
    auto speed = w.view->playSpeedButton.lock();
    ASSERT_TRUE(speed->isHidden());
    group->mouseEntered(Event::mouse(EventType::mouseEntered, {}, 0, 0, w.platformWindow));
    EXPECT_FALSE(speed->isHidden());
    group->mouseExited(Event::mouse(EventType::mouseExited, {}, 0, 0, w.platformWindow));
    EXPECT_TRUE(speed->isHidden());
    EXPECT_TRUE(w.view->frameRateLabel.lock()->isHidden());

    // A native click on the play button plays.
    w.view->showUI();
    runUntil([&] { return w.view->animationStates() == 0; }, 5);
    auto play = w.view->playButton.lock();
    ASSERT_FALSE(player->isPlaying());
    Rect button = play->convertRectToView(play->bounds(), nullptr);
    QtHost::sendNativeClick(*w.platformWindow, {button.midX(), button.midY()});
    ASSERT_TRUE(runUntil([&] { return player->isPlaying(); }, 10));
    EXPECT_TRUE(document->isPlaying());

    // Leaving the view with a hide pending hides the controls at once while a media plays.
    set(Key::hidesUIWhenMouseExited, true);
    w.view->showUI();
    runUntil([&] { return w.view->animationStates() == 0; }, 5);
    ASSERT_FALSE(w.view->lowerView.lock()->isHidden());
    w.view->scheduleHideUI(30);
    w.platformWindow->setMouseLocationOutsideOfEventStream({-40, -40});
    w.view->mouseExited(Event::mouse(EventType::mouseExited, {-40, -40}, 0, 0, w.platformWindow));
    runUntil([&] { return w.view->animationStates() == 0; }, 5);
    EXPECT_TRUE(w.view->isUIHidden());
    // While the controls are hidden the seek slider gets no updates from the document.
    EXPECT_TRUE(document->registeredObjects(UISource::playTime, w.view.get()).empty());

    // Switching away from a full-screen player pauses it and switching back resumes it; a windowed one plays on.
    set(Key::autoplaysWhenAppSwitched, true);
    auto app = Application::shared();
    app->deactivate();
    DispatchQueue::drainMain();
    EXPECT_TRUE(player->isPlaying());
    app->activate();
    w.platformWindow->setStyleMask(w.platformWindow->styleMask() | WindowStyleMask::fullScreen);
    app->deactivate();
    ASSERT_TRUE(runUntil([&] { return !player->isPlaying(); }, 10));
    app->activate();
    ASSERT_TRUE(runUntil([&] { return player->isPlaying(); }, 10));
    w.platformWindow->setStyleMask(w.platformWindow->styleMask() & ~WindowStyleMask::fullScreen);
    set(Key::autoplaysWhenAppSwitched, false);

    // A status message goes 2.5 s of virtual time after it was shown.
    document->showStatusMessage("Volume", "50%");
    EXPECT_EQ(w.view->messageOSD()->shownText(), "Volume 50%");
    clock->advanceSeconds(2.4);
    DispatchQueue::drainMain();
    EXPECT_EQ(w.view->messageOSD()->shownText(), "Volume 50%");
    clock->advanceSeconds(0.2);
    DispatchQueue::drainMain();
    EXPECT_EQ(w.view->messageOSD()->shownText(), "");
}

TEST_F(PlayerViewEndToEnd, AFileDroppedOnTheWindowReplacesThePlaylistAndOpens) {
    auto first = fixture("av-640x360-10s.mp4");
    auto dropped = fixture("media/h264_aac.mp4");
    document = Document::make();
    document->makeWindowControllers();
    auto& w = window();
    w.platformWindow->makeKeyAndOrderFront();
    document->playlist()->append({MediaItem::make(URL::fileURL(first))}, nullptr);
    QtHost::processEvents();
    // The native window's drop target.
    QWidget* target = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        // The document titles its window once made: the native window is the one with the player window's title.
        if (!top->isVisible() || top->windowTitle() != QString::fromStdString(w.platformWindow->title())) continue;
        if (top->acceptDrops()) target = top;
        for (QWidget* child : top->findChildren<QWidget*>())
            if (child->acceptDrops()) target = child;
    }
    ASSERT_TRUE(target);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    QPointF at(320, 180);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(w.view->draggingAction(), PlayerView::DraggingAction::initPlaylist);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(w.view->draggingAction(), PlayerView::DraggingAction::none);
    ASSERT_TRUE(runUntil([&] {
        return document->mediaState() == Document::MediaState::readyToPlay && document->playlist()->currentItem() &&
               document->playlist()->currentItem()->url().filePath() == dropped;
    }));
    for (const auto& item : document->playlist()->items()) EXPECT_NE(item->url().filePath(), first);
}

}  // namespace
}  // namespace tavren
