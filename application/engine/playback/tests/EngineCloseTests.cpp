// Closing an engine while commands are still coming: nothing that a closing engine runs starts it again.
#include <gtest/gtest.h>

#include "application/engine/playback/tests/EngineTestSupport.h"

using namespace tavren;
using namespace testaudio;
using namespace testengine;

namespace {

class EngineClose : public EngineFixture {};

// The seek's completion runs while close waits: the play command it would queue must not restart the sound.
TEST_F(EngineClose, APlayQueuedByASeekDuringCloseDoesNotRestartTheEngine) {
    ASSERT_TRUE(open("gop2s_12s.mp4"));
    player->setRate(1);
    settlePlaying();
    runUntil([] { return false; }, 0.5);
    std::atomic<bool> completed{false};
    auto context = player->context;
    player->seek(3.0, FFSeekInfo::Precision::keyframe, std::nullopt, [context, &completed](bool) {
        // Hold the completion until close has begun.
        waitFor([&] { return context->quitRequested.load(); }, 10);
        completed.store(true);
    });
    player->close();
    EXPECT_TRUE(completed.load());
    EXPECT_NE(player->context->state(), FFMovieState::playing);
    EXPECT_EQ(player->context->commandCount.load(), 0);
    for (auto& output : player->audio->audioOut->units()) {
        auto unit = std::dynamic_pointer_cast<FFAudioOutUnit>(output);
        ASSERT_TRUE(unit);
        EXPECT_NE(unit->mode(), FFMovieState::playing);
    }
}

}  // namespace

namespace {

// A sink that holds the step's switch to stepping until the test lets it go.
class HoldingSink : public FFVideoSink {
public:
    void setMode(FFMovieState mode) override {
        if (mode == FFMovieState::stepping && hold.load()) {
            entered.store(true);
            while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FFVideoSink::setMode(mode);
        std::lock_guard<std::mutex> lock(recordMutex);
        calls.emplace_back(mode, std::this_thread::get_id());
    }
    std::mutex recordMutex;
    std::vector<std::pair<FFMovieState, std::thread::id>> calls;  // in the order they reached the output
    std::atomic<bool> hold{true};
    std::atomic<bool> entered{false};
};

// A pause that comes while a step hands its mode to the output reaches the output after it, never in between.
TEST_F(EngineClose, AStepAndARacingPauseReachTheOutputInOrder) {
    const auto path = testsupport::fixture("playback/gop2s_12s.mp4");
    ASSERT_TRUE(std::filesystem::exists(path));
    auto asset = FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
    ASSERT_TRUE(asset);
    auto holding = std::make_shared<HoldingSink>();
    holding->hold.store(false);
    sink = holding;
    player = FFMoviePlayer::make(asset, sink);
    ASSERT_TRUE(player->prepare());
    sink->startDisplay(60);
    player->setRate(1);
    settlePlaying();
    runUntil([] { return false; }, 0.5);

    holding->hold.store(true);
    player->requestStepForward();
    ASSERT_TRUE(waitFor([&] { return holding->entered.load(); }, 10));
    std::thread pausing([&] { player->setRate(0); });
    const auto pausingThread = pausing.get_id();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pause runs now, unless it waits for the step
    holding->hold.store(false);
    pausing.join();
    settle();
    EXPECT_EQ(player->context->state(), FFMovieState::paused);
    EXPECT_EQ(sink->mode(), FFMovieState::paused);
    std::lock_guard<std::mutex> lock(holding->recordMutex);
    std::optional<size_t> stepping, paused;
    for (size_t i = 0; i < holding->calls.size(); ++i) {
        if (holding->calls[i].first == FFMovieState::stepping && !stepping) stepping = i;
        if (holding->calls[i].second == pausingThread && holding->calls[i].first == FFMovieState::paused) paused = i;
    }
    ASSERT_TRUE(stepping);
    ASSERT_TRUE(paused);
    EXPECT_GT(*paused, *stepping);
}

}  // namespace
