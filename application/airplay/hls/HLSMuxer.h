#pragma once
// One segment of one kind as fragmented MP4: FFmpeg's "hls" muxer writing into the segment's temporary folder (one
// muxer per segment), then the publisher moves the initialisation and media segments into the presentation folder
// under their catalog names, after the patcher has set the fragment's sequence number (index + 1) and its first
// decode time, so that segments made apart and out of order chain on one time line.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "application/airplay/hls/HLSSegmentMap.h"
#include "application/engine/input/FFFrame.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFormatContext;
struct AVStream;

namespace tavren {

// Time of a packet in seconds from the media's start: its pts, else its dts; none without either.
std::optional<double> hlsFrameTime(const FFFrame& frame);
std::optional<double> hlsDecodeTime(const FFFrame& frame);
std::optional<double> hlsDecodeOrPresentationTime(const FFFrame& frame);

struct HLSMuxerOutputTrack {
    std::variant<const AVCodecParameters*, const AVCodecContext*> codecInfo;
    AVRational timeBase{1, 1};
    const AVStream* sourceStream = nullptr;
    // For encoded pictures: the source's orientation, fitted to the output size (a remuxed stream carries the
    // source's own matrix).
    std::optional<std::array<int32_t, 9>> displayMatrix;
    // The packets are the source's own (remuxed), so what the source says of its picture still holds.
    bool remuxed = false;
};

// The display matrix of an encoded picture of `width` × `height` that shows it as the source matrix shows the
// source: the same rotation (mirrored when the source mirrors), moved back into positive coordinates. Nothing when
// the source has no matrix. Throws AirPlayError (muxerSetupFailed, "HLSMuxerOutputTrack.init.copyDisplayMatrix")
// when the source matrix is unusable (not 36 bytes, degenerate, no finite rotation) or the size is not one a 16.16
// translation can hold.
std::optional<std::array<int32_t, 9>> copyDisplayMatrix(const uint8_t* source, size_t sourceSize, int width, int height);

class HLSMuxer {
public:
    HLSMuxer(std::filesystem::path directory, std::string mediaName);
    ~HLSMuxer();
    HLSMuxer(const HLSMuxer&) = delete;
    HLSMuxer& operator=(const HLSMuxer&) = delete;

    void start(const HLSMuxerOutputTrack& track);
    void append(const FFFrame& frame);
    void finish();
    std::optional<int64_t> firstDTS() const;

private:
    const std::filesystem::path directory_;
    const std::string mediaName_;
    const std::filesystem::path playlistPath_;
    mutable std::mutex stateLock_;
    AVFormatContext* formatContext_ = nullptr;
    AVStream* outputStream_ = nullptr;
    std::optional<int64_t> lastDTS_;
    std::optional<int64_t> firstDTS_;
    int loggedTimestampWarningCount_ = 0;
    // The Dolby Vision configuration box of a remuxed Dolby Vision picture, added to the initialisation segment
    // when the muxer finishes (FFmpeg's MP4 writer of this version keeps the record but does not write it).
    std::optional<std::string> dolbyVisionBox_;
};

// Adds `box` (a whole box) at the end of the first video sample entry of an initialisation segment and grows every
// box around it; false, and `data` unchanged, when the segment has no such entry, already describes Dolby Vision,
// or is not laid out as expected.
bool addBoxToVideoSampleEntry(std::string& data, const std::string& box);

class HLSFragmentPatcher {
public:
    // Writes `sequence` into the first "mfhd" box.
    void patchSequenceNumber(const std::filesystem::path& file, uint32_t sequence) const;
    // Writes the expected decode times into the first "tfdt" boxes, in order. A value a version-0 box cannot hold
    // fails the segment.
    void patchDecodeTimes(const std::filesystem::path& file, const std::vector<int64_t>& expected) const;
    // Both on one read of the file, writing back only the patched bytes (the file is still private to its segment).
    void patchFragment(const std::filesystem::path& file, uint32_t sequence, const std::vector<int64_t>& expected) const;
    // The same on bytes; the number of boxes patched. Throws AirPlayError for a value that does not fit. `changed`
    // receives the offset and length of every patched field.
    using Changes = std::vector<std::pair<size_t, size_t>>;
    static bool patchSequenceNumber(std::string& data, uint32_t sequence, Changes* changed = nullptr);
    static size_t patchDecodeTimes(std::string& data, const std::vector<int64_t>& expected, Changes* changed = nullptr);
};

class HLSMediaSegmentPublisher {
public:
    void publish(int64_t index, const std::string& mediaName, const std::filesystem::path& outputDir,
                 const std::filesystem::path& tempDir, const std::vector<int64_t>& expectedDecodeTimes) const;

private:
    HLSFragmentPatcher patcher_;
};

class HLSMediaSegmentWriter {
public:
    using OutputTrackProvider = std::function<HLSMuxerOutputTrack()>;
    HLSMediaSegmentWriter(std::filesystem::path tempDir, std::filesystem::path outputDir, std::string mediaName,
                          OutputTrackProvider provider);
    ~HLSMediaSegmentWriter();
    void prepare();
    void append(const FFFrame& frame);
    void finish(const HLSSegmentDescriptor& descriptor);

private:
    std::filesystem::path tempDir_, outputDir_;
    std::string mediaName_;
    OutputTrackProvider provider_;
    HLSMediaSegmentPublisher publisher_;
    std::unique_ptr<HLSMuxer> muxer_;
    bool didFinishMuxer_ = false;
};

}  // namespace tavren
