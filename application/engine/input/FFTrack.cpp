/*
 * Turns one FFmpeg stream into a description and answers queries about it. make reads the codec
 * parameters, metadata and side data before the track is handed out, so the plain fields are later
 * read without a lock. Language and channel count can change afterwards and go through
 * attributeMutex_, while the enabled flag is atomic and its observer has observerMutex_. Attached
 * pictures are not stored: their bytes are decoded once in make for the size, and again for each
 * request.
 */
#include "application/engine/input/FFTrack.h"

#include "application/engine/input/FFCodec.h"
#include "application/engine/input/StreamDescription.h"
#include "platform/graphics/Image.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dovi_meta.h>
}

namespace tavren {

namespace {
std::string metadata(const AVDictionary* dictionary, const char* key) {
    // Flags of 0 match the whole key without regard to case. A missing entry and one without a
    // value both become an empty string, so callers cannot tell them apart.
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key, nullptr, 0);
    return entry && entry->value ? entry->value : "";
}

// The disposition flag alone is not enough: decoding builds a string from the packet's pointer and
// size, so both must be usable.
bool hasAttachedPictureData(const AVStream* stream) {
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && stream->attached_pic.data &&
           stream->attached_pic.size > 0;
}

std::optional<platform::Image> decodeAttachedPicture(const AVStream* stream) {
    if (!hasAttachedPictureData(stream)) return std::nullopt;
    return platform::Image::decode(
        std::string(reinterpret_cast<const char*>(stream->attached_pic.data), size_t(stream->attached_pic.size)));
}
}  // namespace

void FFTrack::setEnabled(bool enabled) {
    // The exchange sets the flag and reads the old value in one step, so when two threads enable
    // the track at once, just one gets past here and notifies.
    if (isEnabled_.exchange(enabled) == enabled) return;
    // The observer is copied under the lock and called after its release, so it may itself call
    // setEnabledObserver without a deadlock.
    EnabledObserver observer;
    {
        std::lock_guard<std::mutex> lock(observerMutex_);
        observer = enabledObserver_;
    }
    if (observer) observer();
}

void FFTrack::setEnabledObserver(EnabledObserver observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    enabledObserver_ = std::move(observer);
}

std::shared_ptr<FFTrack> FFTrack::make(AVStream* stream, AVFormatContext* formatContext, std::shared_ptr<const void> owner) {
    if (!stream || !stream->codecpar) return nullptr;
    const AVMediaType type = stream->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_VIDEO) return nullptr;
    std::shared_ptr<FFTrack> track(new FFTrack());
    track->stream_ = stream;
    track->owner_ = std::move(owner);
    auto names = codecNames(stream->codecpar);
    track->codec_ = Codec(names.first, names.second);
    track->title_ = metadata(stream->metadata, "title");
    track->language_ = LanguageCode::firstValid(metadata(stream->metadata, "language"));
    const AVCodecParameters* par = stream->codecpar;
    if (type == AVMEDIA_TYPE_AUDIO) {
        track->mediaType_ = MediaType::audio;
        track->audioChannels_ = par->ch_layout.nb_channels;
        track->audioSampleRate_ = float(par->sample_rate);
        track->preferredVolume_ = 1.0f;
    } else {
        track->mediaType_ = MediaType::video;
        platform::Size encoded{double(par->width), double(par->height)};
        platform::Size natural = tavren::naturalSize(stream);
        // The decoded image's size replaces both stream sizes. A picture that cannot be decoded,
        // or has no width, leaves them as they were.
        if (auto image = decodeAttachedPicture(stream); image && image->pixelsWide() > 0) {
            encoded = natural = {double(image->pixelsWide()), double(image->pixelsHigh())};
        }
        // Only an exact zero is raised: 0x0 becomes 1x1 and 1920x0 becomes 1920x1, so a ratio of
        // the sides does not divide by zero.
        auto atLeastOne = [](platform::Size s) {
            if (s.width == 0) s.width = 1;
            if (s.height == 0) s.height = 1;
            return s;
        };
        track->encodedSize_ = atLeastOne(encoded);
        track->naturalSize_ = atLeastOne(natural);
        track->preferredTransform_ = tavren::preferredTransform(stream);
        const AVRational rate = av_guess_frame_rate(formatContext, stream, nullptr);
        // A rate of 30000/1001 gives about 29.97; a zero denominator gives 0 instead of a division
        // by zero.
        track->fps_ = rate.den != 0 ? float(double(rate.num) / double(rate.den)) : 0.0f;

        track->isHDR_ = isHDRStream(par->color_trc, track->codec_.tag);
        // A Dolby Vision record marks the track as HDR whatever its transfer function says, even
        // when the configuration itself is not supported.
        if (const AVDOVIDecoderConfigurationRecord* dovi = doviConfig(stream)) {
            track->isHDR_ = true;
            track->isDolbyVision_ = isDolbyVisionConfigSupported(*dovi);
            track->isHDRCompatableDolbyVision_ = dovi->dv_profile == 8;
        }
    }
    if (formatContext && formatContext->iformat && formatContext->iformat->extensions)
        track->formatExts_ = formatContext->iformat->extensions;
    return track;
}

std::optional<std::string> FFTrack::languageCode() const {
    std::lock_guard<std::mutex> guard(attributeMutex_);
    if (!language_) return std::nullopt;
    return language_->rawValue();
}

std::optional<LanguageCode> FFTrack::language() const {
    std::lock_guard<std::mutex> guard(attributeMutex_);
    return language_;
}

void FFTrack::setLanguage(std::optional<LanguageCode> language) {
    std::lock_guard<std::mutex> guard(attributeMutex_);
    language_ = std::move(language);
}

bool FFTrack::isAttachedPicture() const { return (stream_->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0; }

std::shared_ptr<const platform::Image> FFTrack::attachedPicture() const {
    auto image = decodeAttachedPicture(stream_);
    if (!image || !image->isValid()) return nullptr;
    return std::make_shared<const platform::Image>(std::move(*image));
}

std::optional<int> FFTrack::audioChannelsAttribute() const {
    std::lock_guard<std::mutex> guard(attributeMutex_);
    return audioChannels_;
}

void FFTrack::setAudioChannelsAttribute(int channels) {
    std::lock_guard<std::mutex> guard(attributeMutex_);
    audioChannels_ = channels;
}

}  // namespace tavren
