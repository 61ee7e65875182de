#pragma once
// A player over a fixture file, with the capture (or null) audio device and a video sink on a virtual clock.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/playback/FFVideoSink.h"
#include "application/engine/playback/tests/AudioTestSupport.h"
#include "platform/testsupport/TestSupport.h"

namespace testengine {

class EngineFixture : public testaudio::CaptureFixture {
protected:
    void TearDown() override {
        if (player) player->close();
        if (sink) sink->stopDisplay();
        player.reset();
        testaudio::CaptureFixture::TearDown();
    }

    // Opens a fixture of scripts/fixtures/playback.sh; false (and the test is skipped) when it is missing.
    bool open(const std::string& name) {
        auto path = testsupport::fixture("playback/" + name);
        if (!std::filesystem::exists(path)) return false;
        auto asset = tavren::FFMovieAsset::make(platform::URL::fileURL(path), nullptr, false);
        if (!asset) return false;
        sink = std::make_shared<tavren::FFVideoSink>();
        player = tavren::FFMoviePlayer::make(asset, sink);
        player->playback->setPlayToEndHandler([this] { ends.fetch_add(1); });
        if (!player->prepare()) return false;
        sink->startDisplay(60);
        return true;
    }

    // Moves the virtual clock on by one audio buffer at a time (the video sink is asked at every step), giving the
    // engine's threads a moment of real time after each, until the predicate holds. After `seconds` of virtual time
    // the clock stands still and the engine gets up to `grace` seconds of real time (its own waits poll in real time).
    bool runUntil(const std::function<bool()>& predicate, double seconds, double grace = 0) {
        const int steps = static_cast<int>(seconds * testaudio::kRate / 512);
        for (int i = 0; i < steps; ++i) {
            if (predicate()) return true;
            clock->advance(static_cast<uint64_t>(1e9 * 512 / testaudio::kRate));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        // The display goes on asking for pictures (those of a seek are due whatever the clock says).
        return waitFor([&] {
            if (sink) sink->present(clock->now());
            return predicate();
        }, grace);
    }

    // Real time passes, the virtual clock does not.
    static bool waitFor(const std::function<bool()>& predicate, double seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (predicate()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return predicate();
    }

    // Waits (real time) until the command queue has nothing left to do.
    void settle() {
        waitFor([&] { return player->context->commandCount.load() == 0; }, 10);
    }
    // Waits (real time) until the play command runs with nothing queued behind it.
    void settlePlaying() {
        waitFor([&] {
            return player->context->commandCount.load() == 1 && player->context->state() == tavren::FFMovieState::playing;
        }, 10);
    }

    std::shared_ptr<tavren::FFVideoSink> sink;
    std::shared_ptr<tavren::FFMoviePlayer> player;
    std::atomic<int> ends{0};
};

}  // namespace testengine
