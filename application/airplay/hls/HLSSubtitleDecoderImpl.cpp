/*
 * Turns one subtitle track into a list of text subtitles ordered by start. The factory decides the
 * source: with a loader of its own the decoder reads packets, without one it copies overlapping
 * subtitles out of the track segment by segment. Text is stored at once, while pictures are marked
 * as pending and go to the serial queue to be padded, recognized and stored as text. Readiness is
 * answered from the pending keys, so a key must go in before its work is queued and leave only
 * after the result is stored.
 */
#include "application/airplay/hls/HLSSubtitleDecoderImpl.h"

#include <cmath>

extern "C" {
#include <libavformat/avformat.h>
}

#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/engine/input/FFFrame.h"
#include "application/engine/input/FFMovieAsset.h"
#include "application/foundation/MediaContainer.h"
#include "application/media/Track.h"
#include "application/values/LanguageCode.h"
#include "application/player/Media.h"
#include "application/subtitles/loaders/EmbeddedSubtitles.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/graphics/ImageContext.h"

namespace tavren {

namespace {

// Padded pictures above this many pixels are not made (the bitmap goes as it is).
constexpr double kHLSPaddedImageMaxPixels = 40e6;

// Both ranges are half open, so touching is not overlapping. For a segment from 6 to 12, a
// subtitle at 4 lasting 2 stays out, while one at 11.5 lasting 1 belongs to this segment and to
// the next. A zero or NaN duration never overlaps.
bool hlsDecoderOverlaps(double start, double duration, double segmentStart, double segmentEnd) {
    return duration > 0 && segmentEnd > segmentStart && start < segmentEnd && start + duration > segmentStart;
}

// Trims white space and line breaks (ASCII, the Unicode space separators, U+0085, U+2028, U+2029) at both ends.
std::string hlsDecoderTrimmed(const std::string& s) {
    // Gives the byte length of the white space starting at i, or 0. Reads past the end yield 0, so
    // a sequence cut off by the end of the string matches nothing.
    auto spaceAt = [&](size_t i) -> size_t {
        auto byte = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
        unsigned char c = byte(i);
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        if (c == 0xC2 && (byte(i + 1) == 0xA0 || byte(i + 1) == 0x85)) return 2;
        if (c == 0xE1 && byte(i + 1) == 0x9A && byte(i + 2) == 0x80) return 3;
        if (c == 0xE2 && byte(i + 1) == 0x80 &&
            ((byte(i + 2) >= 0x80 && byte(i + 2) <= 0x8A) || byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9 || byte(i + 2) == 0xAF))
            return 3;
        if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9F) return 3;
        if (c == 0xE3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;
        return 0;
    };
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t n = spaceAt(b);
        if (!n) break;
        b += n;
    }
    // Going backwards, the start of the last character is unknown, so lengths 1 to 3 are tried and
    // one counts only if a space of exactly that length starts there. The bytes E3 80 80 41 20
    // shrink to 41.
    while (e > b) {
        size_t n = 0;
        for (size_t k : {size_t(1), size_t(2), size_t(3)})
            if (e - b >= k && spaceAt(e - k) == k) {
                n = k;
                break;
            }
        if (!n) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

}  // namespace

std::shared_ptr<platform::ImageRecognizer> makeHLSImageRecognizer(platform::ImageRecognizerSettings settings) {
    return std::make_shared<platform::ImageRecognizer>(std::move(settings), [](const std::string& error) {
        // Written as the recognizer said it: the log is encrypted for the developers, and the folder it names is
        // what they need to see.
        airPlayLog("hls subtitle ocr failed", AirPlayLogFields{{"error", AirPlayLogValue(error)}}, std::nullopt, false);
    });
}

platform::ImageRecognizerSettings HLSSubtitleDecoderImpl::recognizerSettings(const std::optional<std::string>& trackLanguage,
                                                                             const std::vector<std::string>& supportedLanguages) {
    platform::ImageRecognizerSettings settings;
    settings.automaticallyDetectsLanguage = true;
    settings.recognitionLanguages = std::vector<std::string>{};
    if (!trackLanguage || *trackLanguage == "und") return settings;
    auto code = LanguageCode::init(*trackLanguage);
    auto twoLetter = code ? code->twoLetterCode() : std::nullopt;
    if (!twoLetter) return settings;
    // The comparison is exact: for the code "de", a supported entry "de" turns detection off, but
    // "de-DE" does not.
    for (const auto& supported : supportedLanguages)
        if (supported == *twoLetter) {
            settings.automaticallyDetectsLanguage = false;
            settings.recognitionLanguages = std::vector<std::string>{*twoLetter};
            break;
        }
    return settings;
}

std::shared_ptr<HLSSubtitleDecoderImpl> HLSSubtitleDecoderImpl::make(const std::shared_ptr<Track>& track,
                                                                     const std::shared_ptr<FFMovieAsset>& asset,
                                                                     RecognizerMaker makeRecognizer) {
    if (!track) return nullptr;
    auto subtitleTrack = std::dynamic_pointer_cast<SubtitleTrack>(track->impl());
    if (!subtitleTrack) return nullptr;
    // The constructor is private, so make_shared cannot reach it. A shared_ptr must own the object
    // all the same, because convertLater calls shared_from_this.
    std::shared_ptr<HLSSubtitleDecoderImpl> d(new HLSSubtitleDecoderImpl());
    d->subtitleTrack_ = subtitleTrack;
    d->ocrQueue_ = platform::DispatchQueue::makeSerial("Tavren.HLSSubtitleDecoder.ocr", platform::QoS::utility);
    // An embedded stream: the media's loader table names its index. The decoder reads the stream of its own asset
    // with a loader of its own (the media's loader belongs to the playback engine's demux thread and track).
    if (auto media = track->media(); media && asset && asset->avFormatContext()) {
        if (auto loaders = media->embeddedSubtitleLoaders()) {
            for (const auto& [index, loader] : *loaders) {
                if (!loader || loader->embeddedTrack != subtitleTrack) continue;
                AVFormatContext* context = asset->avFormatContext();
                // The index comes from the media's table but is applied to the asset's own
                // context, so it is checked against that context's stream count. Leaving the loop
                // here keeps loader_ null, and prepare then takes the subtitles from the track.
                if (index < 0 || unsigned(index) >= context->nb_streams) break;
                AVStream* stream = context->streams[index];
                auto own = makeSubtitleLoader(stream);
                if (!own) break;
                SubtitleLoader::Options options;
                options.stringEncoding = loader->stringEncoding;
                options.naturalSize = loader->naturalSize;
                options.encodedSize = loader->encodedSize;
                own->initWithStream(stream, &options, double(containerStartSeconds(context)));
                // Stream and loader are set together, so a non-null source stream means that
                // packets can be decoded. The pointer is borrowed from the asset's context and the
                // decoder stores no reference to the asset, so its owner must keep the asset
                // alive.
                d->sourceStream_ = stream;
                d->loader_ = std::move(own);
                break;
            }
        }
    }
    auto settings = recognizerSettings(subtitleTrack->languageCode(), platform::ImageRecognizer::supportedRecognitionLanguages());
    d->recognizer_ = makeRecognizer ? makeRecognizer(std::move(settings)) : makeHLSImageRecognizer(std::move(settings));
    // The recognizer must not be null, since recognizeText and recognitionSettings use it
    // unchecked. A maker that returns nothing is therefore replaced by the default one.
    if (!d->recognizer_) d->recognizer_ = makeHLSImageRecognizer({});
    return d;
}

// Non-finite times give no key, because a NaN would break the ordering that the key sets and the
// sorted list rely on. Both callers drop a subtitle without a key.
std::optional<HLSSubtitleDecoderImpl::SubtitleKey> HLSSubtitleDecoderImpl::keyOf(const Subtitle& subtitle) {
    double start = subtitle.start(), duration = subtitle.duration();
    if (!std::isfinite(start) || !std::isfinite(duration)) return std::nullopt;
    return SubtitleKey{start == 0 ? 0.0 : start, duration == 0 ? 0.0 : duration, subtitle.contents.size()};
}

void HLSSubtitleDecoderImpl::prepare(const HLSSegmentDescriptor& descriptor) {
    if (loader_ || !subtitleTrack_) return;
    const double s = descriptor.startTime, e = descriptor.endTime;
    auto list = subtitleTrack_->subtitles();
    for (const auto& subtitle : *list) {
        if (!hlsDecoderOverlaps(subtitle.start(), subtitle.duration(), s, e)) continue;
        auto key = keyOf(subtitle);
        if (!key) continue;
        bool hasImages = false;
        for (const auto& content : subtitle.contents)
            if (dynamic_cast<const SubtitleImage*>(content.get())) hasImages = true;
        {
            std::lock_guard lock(lock_);
            // A subtitle that reaches into several segments is met once for each, and only the
            // first meeting goes on. The text is not part of the key, so a second subtitle with
            // equal times and content count is passed over too.
            if (!subtitleKeys_.insert(*key).second) continue;
            if (hasImages) pendingSubtitles_.insert(*key);
        }
        // One batch per subtitle, so each key is released as soon as its own pictures are done. A
        // subtitle with both text and pictures also goes this way, and convert returns it
        // unchanged.
        if (hasImages) convertLater({subtitle}, {*key});
        else insertSorted(subtitle);
    }
}

void HLSSubtitleDecoderImpl::decode(const FFFrame& frame) {
    // Offsets are kept across seeks, so a packet read again afterwards is dropped here. A frame
    // with a missing or negative offset cannot be told apart from a repeat and passes.
    if (auto offset = frame.fileOffset(); offset && *offset >= 0) {
        std::lock_guard lock(lock_);
        if (!packetOffsets_.insert(*offset).second) return;  // handed in twice: decoded once
    }
    if (!loader_ || !frame.packet() || !frame.hasData()) return;
    std::vector<Subtitle> read;
    {
        // This lock is separate from lock_, so reading a packet excludes a loader reset without
        // holding up callers that only ask for state.
        std::lock_guard lock(loaderLock_);
        read = loader_->readPacket(*frame.packet());
    }
    std::vector<Subtitle> bitmaps;
    std::vector<SubtitleKey> keys;
    for (auto& subtitle : read) {
        auto key = keyOf(subtitle);
        if (!key) continue;
        bool hasText = false, hasImages = false;
        for (const auto& content : subtitle.contents) {
            if (dynamic_cast<const SubtitleString*>(content.get())) hasText = true;
            if (dynamic_cast<const SubtitleImage*>(content.get())) hasImages = true;
        }
        // Text wins over pictures: a subtitle with both is stored as it is, and one with neither
        // is dropped.
        if (hasText || !hasImages) {
            // Text needs no recognition: it is kept at once (and never waits behind a recognition).
            if (hasText) insertSorted(std::move(subtitle));
            continue;
        }
        keys.push_back(*key);
        bitmaps.push_back(std::move(subtitle));
    }
    if (bitmaps.empty()) return;
    {
        std::lock_guard lock(lock_);
        // Equal keys are counted separately. Two picture subtitles at 10 lasting 2 with one
        // content each leave two entries, and a segment over that range stays unready until both
        // are gone.
        for (const auto& key : keys) pendingSubtitles_.insert(key);
    }
    convertLater(std::move(bitmaps), std::move(keys));
}

void HLSSubtitleDecoderImpl::convertLater(std::vector<Subtitle> subtitles, std::vector<SubtitleKey> keys) {
    auto self = shared_from_this();
    ocrQueue_->async([self, subtitles = std::move(subtitles), keys = std::move(keys)] {
        // insertSorted takes lock_ itself and the mutex is not recursive, so the lock for the keys
        // is taken only after this loop.
        for (const auto& subtitle : subtitles)
            if (auto converted = self->convert(subtitle)) self->insertSorted(std::move(*converted));
        std::lock_guard lock(self->lock_);
        // The results are already stored; in the other order a segment could count as ready while
        // its text was still absent. Keys go even when a picture gave nothing, so no segment keeps
        // waiting for it. Erasing by iterator removes one entry, where erasing by value would
        // remove all equal ones.
        for (const auto& key : keys)
            if (auto it = self->pendingSubtitles_.find(key); it != self->pendingSubtitles_.end())
                self->pendingSubtitles_.erase(it);
    });
}

bool HLSSubtitleDecoderImpl::isSegmentReady(const HLSSegmentDescriptor& descriptor) const {
    std::lock_guard lock(lock_);
    for (const auto& key : pendingSubtitles_)
        if (hlsDecoderOverlaps(key.start, key.duration, descriptor.startTime, descriptor.endTime)) return false;
    return true;
}

bool HLSSubtitleDecoderImpl::hasPendingRecognition() const {
    std::lock_guard lock(lock_);
    return !pendingSubtitles_.empty();
}

std::vector<Subtitle> HLSSubtitleDecoderImpl::subtitles() const {
    std::lock_guard lock(lock_);
    return subtitles_;
}

// Only the loader starts afresh; finished subtitles, pending keys and seen offsets stay.
void HLSSubtitleDecoderImpl::resetAfterSeek() {
    if (!loader_) return;
    std::lock_guard lock(loaderLock_);
    loader_->reset();
}

void HLSSubtitleDecoderImpl::insertSorted(Subtitle subtitle) {
    std::lock_guard lock(lock_);
    // A new entry goes behind those with the same start: 3 put into 1, 3, 3, 5 lands just before
    // 5.
    auto at = std::upper_bound(subtitles_.begin(), subtitles_.end(), subtitle.start(),
                               [](double start, const Subtitle& s) { return s.start() > start; });
    subtitles_.insert(at, std::move(subtitle));
}

std::optional<platform::Image> HLSSubtitleDecoderImpl::paddedImage(const platform::Image& image) {
    if (!image.isValid()) return std::nullopt;
    double pointsHigh = image.size().height;
    // The margin is measured in points but applied in pixels. A picture of 600 by 50 pixels that
    // is 50 points high becomes 700 by 150. The cap keeps the conversion to int in range.
    int m = std::isfinite(pointsHigh) && pointsHigh > 0 ? int(std::min(pointsHigh, 1e6)) : 0;
    platform::Image bitmap = image;
    if (!image.isBitmap()) {
        // A drawn picture is rendered at its size in points.
        platform::Size size = image.size();
        // Written as a negated comparison so that NaN sizes are refused as well.
        if (!(size.width >= 1 && size.height >= 1) || size.width * size.height > kHLSPaddedImageMaxPixels) return std::nullopt;
        platform::ImageContext context(int(size.width), int(size.height));
        context.drawImage(image, {0, 0, double(int(size.width)), double(int(size.height))});
        bitmap = context.makeImage();
    }
    const int w = bitmap.pixelsWide(), h = bitmap.pixelsHigh();
    if (w <= 0 || h <= 0 || !bitmap.pixels()) return std::nullopt;
    const double paddedW = double(w) + 2.0 * m, paddedH = double(h) + 2.0 * m;
    // The area is computed in doubles and checked before the casts to int below, so these cannot
    // overflow. At 3840 by 2160 pixels and 2160 points the padded size would be 8160 by 6480,
    // about 52.9 million pixels, so the bitmap is returned without a margin.
    if (paddedW * paddedH > kHLSPaddedImageMaxPixels) return bitmap;
    platform::ImageContext context{int(paddedW), int(paddedH)};
    context.fillAll(platform::Color::black());
    platform::Image unscaled = platform::Image::fromPixels(w, h, bitmap.pixels(), size_t(w) * 4);
    context.drawImage(unscaled, {double(m), double(m), double(w), double(h)});
    return context.makeImage();
}

std::string HLSSubtitleDecoderImpl::recognizeText(const std::vector<platform::Image>& images) {
    // Runs on the decoder's recognition queue: one recognition at a time for this decoder.
    std::vector<std::string> lines;
    for (const auto& image : images)
        for (const auto& result : recognizer_->recognize(image, platform::ImageOrientation::up))
            lines.push_back(result.string);
    std::string text;
    // Lines that are blank after trimming leave no gap: " Hello ", " " and "there" become two
    // lines, "Hello" and "there".
    for (const auto& line : lines) {
        std::string t = hlsDecoderTrimmed(line);
        if (t.empty()) continue;
        if (!text.empty()) text += '\n';
        text += t;
    }
    return text;
}

std::optional<Subtitle> HLSSubtitleDecoderImpl::convert(const Subtitle& subtitle) {
    std::vector<platform::Image> images;
    for (const auto& content : subtitle.contents) {
        if (dynamic_cast<const SubtitleString*>(content.get())) return subtitle;
        if (auto* image = dynamic_cast<const SubtitleImage*>(content.get()))
            if (auto padded = paddedImage(image->image)) images.push_back(std::move(*padded));
    }
    if (images.empty()) return std::nullopt;
    std::string text = recognizeText(images);
    // The time range is carried over unchanged, so the pending key still describes the result. If
    // nothing was recognized the text is empty, and the WebVTT writer later leaves that cue out.
    return Subtitle(subtitle.timeRange,
                    {std::make_shared<SubtitleString>(AttributedString(platform::toUtf16(text)))});
}

}  // namespace tavren
