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
