#pragma once
// The subtitle decoder of one subtitle track of an AirPlay presentation. It gathers the track's subtitles as the
// segments being made need them: for a stream inside the container, from the packets the segmenter hands in (read
// by a loader of its own for that stream, so the player's loader and track stay untouched); for a subtitle file,
// from the subtitles loaded into the track, taken segment by segment. Bitmap subtitles become text through a text
// recognizer set up for the track's language; recognitions of one decoder run one at a time on its own serial
// queue, while text subtitles never wait for them. Each packet (by file offset) and each loaded subtitle (by time
// range and content count) is handled once; the finished text subtitles are kept ordered by start.
//
// Threads: prepare, decode and isSegmentReady come from the generator's queue; recognitions finish on the
// decoder's queue; every collection is guarded by the decoder's lock. A recognition keeps the decoder alive until
// it ends.
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/airplay/hls/HLSSubtitles.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/vision/ImageRecognizer.h"

namespace tavren {

class SubtitleLoader;
class SubtitleTrack;

// A recognizer whose failures are the diagnostics event "hls subtitle ocr failed" with the field "error".
std::shared_ptr<platform::ImageRecognizer> makeHLSImageRecognizer(platform::ImageRecognizerSettings settings);

class HLSSubtitleDecoderImpl : public HLSSubtitleDecoder, public std::enable_shared_from_this<HLSSubtitleDecoderImpl> {
public:
    using RecognizerMaker =
        std::function<std::shared_ptr<platform::ImageRecognizer>(platform::ImageRecognizerSettings settings)>;

    // None when the track's back end is not a SubtitleTrack. `makeRecognizer` defaults to makeHLSImageRecognizer.
    static std::shared_ptr<HLSSubtitleDecoderImpl> make(const std::shared_ptr<Track>& track,
                                                        const std::shared_ptr<FFMovieAsset>& asset,
                                                        RecognizerMaker makeRecognizer = {});

    // The recognition settings for a track language among the recognizable ones: that language alone when its
    // two-letter code is one of them, else automatic detection over an empty list.
    static platform::ImageRecognizerSettings recognizerSettings(const std::optional<std::string>& trackLanguage,
                                                                const std::vector<std::string>& supportedLanguages);
    // The bitmap with a black margin of its own height (in points) on every side; none for an image without pixels.
    // Too large a padded picture keeps the bitmap as it is.
    static std::optional<platform::Image> paddedImage(const platform::Image& image);

    AVStream* sourceStream() const override { return sourceStream_; }
    void prepare(const HLSSegmentDescriptor& descriptor) override;
    void decode(const FFFrame& frame) override;
    bool isSegmentReady(const HLSSegmentDescriptor& descriptor) const override;
    bool hasPendingRecognition() const override;
    std::vector<Subtitle> subtitles() const override;
    void resetAfterSeek() override;

    const platform::ImageRecognizerSettings& recognitionSettings() const { return recognizer_->settings(); }

private:
    struct SubtitleKey {
        double start = 0;
        double duration = 0;
        size_t contentCount = 0;
        friend bool operator<(const SubtitleKey& a, const SubtitleKey& b) {
            if (a.start != b.start) return a.start < b.start;
            if (a.duration != b.duration) return a.duration < b.duration;
            return a.contentCount < b.contentCount;
        }
    };
    static std::optional<SubtitleKey> keyOf(const Subtitle& subtitle);

    HLSSubtitleDecoderImpl() = default;
    std::optional<Subtitle> convert(const Subtitle& subtitle);
    std::string recognizeText(const std::vector<platform::Image>& images);
    void insertSorted(Subtitle subtitle);
    // Converts on the recognition queue, keeps what comes out, then lets the keys go.
    void convertLater(std::vector<Subtitle> subtitles, std::vector<SubtitleKey> keys);

    AVStream* sourceStream_ = nullptr;
    std::shared_ptr<SubtitleTrack> subtitleTrack_;
    std::shared_ptr<SubtitleLoader> loader_;
    std::shared_ptr<platform::ImageRecognizer> recognizer_;
    std::shared_ptr<platform::DispatchQueue> ocrQueue_;

    mutable std::mutex lock_;
    std::mutex loaderLock_;
    std::vector<Subtitle> subtitles_;
    std::set<int64_t> packetOffsets_;
    std::set<SubtitleKey> subtitleKeys_;
    std::multiset<SubtitleKey> pendingSubtitles_;
};

}  // namespace tavren
