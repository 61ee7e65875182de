#pragma once
// A player over a fixture file, with the capture (or null) audio device and a video sink on a virtual clock.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "application/engine/playback/FFAudioOut.h"
#include "application/engine/playback/FFAudioOutUnit.h"
#include "application/engine/playback/FFMoviePlayer.h"
#include "application/engine/playback/tests/FFVideoSink.h"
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

    // Moves the virtual clock on by one audio buffer at a time (the video sink is asked at every step) until the
    // predicate holds: first `seconds` of virtual time, each step as soon as the sound output has what it needs
    // for it (the engine's threads run in real time and a loaded machine may keep them waiting: a clock that ran
    // ahead of them would record gaps); then, for up to `grace` seconds of real time, at up to twice real time. The
    // clock never stands still while the test waits: the output shows pictures and plays sound only as it moves.
    bool runUntil(const std::function<bool()>& predicate, double seconds, double grace = 0) {
        const auto step = static_cast<uint64_t>(1e9 * 512 / testaudio::kRate);
        const int steps = static_cast<int>(seconds * testaudio::kRate / 512);
        // Real time the steps may wait for the engine in all; a stalled engine fails the test instead of hanging it.
        const auto paceDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < steps; ++i) {
            if (predicate()) return true;
            while (soundStarved() && std::chrono::steady_clock::now() < paceDeadline)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            clock->advance(step);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::duration<double>(grace);
        const uint64_t from = clock->now();
        for (auto now = start; now < deadline; now = std::chrono::steady_clock::now()) {
            if (predicate()) return true;
            const auto due = from + 2 * static_cast<uint64_t>(std::chrono::nanoseconds(now - start).count());
            while (clock->now() + step <= due && !soundStarved()) clock->advance(step);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return predicate();
    }

    // Whether a playing sound output holds less than a few buffers while its stream has more to give (and the engine
    // is not waiting for the clock to take pictures off a full video output).
    bool soundStarved() const {
        if (!player || player->context->state() != tavren::FFMovieState::playing) return false;
        if (sink && sink->isBufferFull()) return false;
        for (auto& output : player->audio->audioOut->units()) {
            auto unit = std::dynamic_pointer_cast<tavren::FFAudioOutUnit>(output);
            if (!unit || unit->mode() != tavren::FFMovieState::playing) continue;
            auto* queue = unit->audioQueue();
            if (!queue || !queue->isInitialized()) continue;
            const double last = queue->lastTime();
            if (last >= streamEnd(unit->stream()) - 0.05) continue;  // all of it is queued
            if (last - queue->firstTime() < 0.1) return true;
        }
        return false;
    }
    double streamEnd(const AVStream* stream) const {
        if (stream && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            return static_cast<double>(stream->duration) * av_q2d(stream->time_base);
        return player->asset->duration();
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
