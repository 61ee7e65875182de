#pragma once
// Sanity checks of video packets for hardware decoding: missing timestamps on reordering streams, and presentation
// timestamps that arrive in decode order. Each check samples the first 64 packets after a reset; a problem found
// stays found for the inspector's life.
#include <cstdint>
#include <memory>
#include <vector>

#include "application/engine/input/FFFrame.h"

struct AVStream;

namespace tavren {

class FFPacketInspector {
public:
    virtual ~FFPacketInspector() = default;
    virtual bool hasProblem() const = 0;
    // False once a problem is found.
    virtual bool inspect(const FFFrame& frame) = 0;
    virtual void reset() = 0;
};

// Whether a stream reorders frames (B-frames or a video delay).
bool streamReordersFrames(const AVStream* stream);

class FFPacketFragmentInspector : public FFPacketInspector {
public:
    static constexpr int CHECK_SAMPLE_SIZE = 64;
    explicit FFPacketFragmentInspector(AVStream* stream) : stream_(stream) {}
    bool hasProblem() const override { return hasProblem_; }
    bool inspect(const FFFrame& frame) override;
    void reset() override { checkCount_ = 0; }

private:
    bool hasProblem_ = false;
    AVStream* stream_;
    int checkCount_ = 0;
};

class FFMissOrderInspector : public FFPacketInspector {
public:
    static constexpr int CHECK_SAMPLE_SIZE = 64;
    explicit FFMissOrderInspector(AVStream* stream) : stream_(stream) {}
    bool hasProblem() const override { return hasProblem_; }
    bool inspect(const FFFrame& frame) override;
    void reset() override;

private:
    bool hasProblem_ = false;
    AVStream* stream_;
    bool foundBFrame_ = false;
    int checkCount_ = 0;
    int64_t pts_ = INT64_MIN;  // the largest pts seen; starts at AV_NOPTS_VALUE
};

class FFDiscordInspectorDelegate {
public:
    virtual ~FFDiscordInspectorDelegate() = default;
    virtual void inspectorDidFindDiscord(class FFDiscordInspector& inspector) = 0;
};

class FFDiscordInspector {
public:
    explicit FFDiscordInspector(AVStream* stream);
    std::weak_ptr<FFDiscordInspectorDelegate> delegate;
    const std::vector<std::unique_ptr<FFPacketInspector>>& units() const { return units_; }
    // Passes the frame to every unit; tells the delegate while any unit has a problem.
    void inspect(const FFFrame& frame);
    void reset();

private:
    std::vector<std::unique_ptr<FFPacketInspector>> units_;
};

}  // namespace tavren
