#include "application/subtitles/loaders/SubtitleLoader.h"

#include "application/foundation/CompactEncDet.h"
#include "platform/foundation/RegularExpression.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace tavren {

void SubtitleLoader::apply(const Options& options) {
    stringEncoding = options.stringEncoding;
    naturalSize = options.naturalSize.value_or(Size{});
    encodedSize = options.encodedSize.value_or(Size{});
}

std::shared_ptr<SubtitleTrack> SubtitleLoader::makeTrack() const {
    auto track = SubtitleTrack::make();
    track->setCodec(formatName());
    track->setLanguageCode(languageCode);
    track->setStringEncoding(stringEncoding);
    track->setNaturalSize(naturalSize);
    track->setEncodedSize(encodedSize);
    return track;
}

namespace {
std::optional<std::string> utf8Metadata(const AVStream* stream, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, key, nullptr, 0);
    if (!entry || !entry->value || !platform::isValidUtf8(entry->value)) return std::nullopt;
    return std::string(entry->value);
}
}  // namespace

void SubtitleLoader::initWithStream(const AVStream* stream, const Options* options, double start) {
    if (options) apply(*options);
    embeddedTrack = makeTrack();
    if (!stream) return;
    if (auto title = utf8Metadata(stream, "title"))
        embeddedTrack->setTitle(*title);
    else if (auto name = utf8Metadata(stream, "name"))
        embeddedTrack->setTitle(*name);
    if (auto language = utf8Metadata(stream, "language")) embeddedTrack->setLanguageCode(LanguageCode::firstValid(*language));
    std::string id = formatName().id;
    if (id != "vobsub" && id != "pgs") embeddedTrack->setStringEncoding(StringEncoding::utf8);
    embeddedTrack->setEmbedded(true);
    embeddedTrack->setEnabled(false);
    timeBase = stream->time_base;
    startTime = start;
    const AVCodecParameters* par = stream->codecpar;
    if (par && par->extradata && par->extradata_size > 0)
        decodeHeader(std::string_view(reinterpret_cast<const char*>(par->extradata), size_t(par->extradata_size)));
}

std::optional<std::u16string> SubtitleLoader::decodeText(std::string_view data) {
    if (platform::isValidUtf8(data)) return platform::toUtf16(data);
    if (auto detected = CompactEncDet::detectStringEncoding(data)) return std::move(detected->first);
    return std::nullopt;
}

void SubtitleLoader::decodeHeader(std::string_view data) {
    if (auto text = decodeText(data)) parseHeader(*text);
}

std::optional<std::pair<double, double>> SubtitleLoader::packetTimes(const AVPacket& packet) const {
    if (!timeBase || !startTime || timeBase->num <= 0 || timeBase->den <= 0) return std::nullopt;
    if (packet.pts == AV_NOPTS_VALUE) return std::nullopt;
    const AVRational hundredths{1, 100};
    int64_t start = av_rescale_q(packet.pts, *timeBase, hundredths);
    int64_t duration = packet.duration > 0 ? av_rescale_q(packet.duration, *timeBase, hundredths) : 0;
    return std::pair{double(start) / 100 - *startTime, double(duration) / 100};
}

std::vector<Subtitle> SubtitleLoader::readPacket(const AVPacket& packet) {
    if (!packet.data || packet.size <= 0) return {};
    auto times = packetTimes(packet);
    if (!times) return {};
    return decodePacket(std::string_view(reinterpret_cast<const char*>(packet.data), size_t(packet.size)), times->first,
                        times->second);
}

std::vector<Subtitle> SubtitleLoader::addEmbedded(ParsedText parsed, double start, double duration) {
    if (!embeddedTrack) return {};
    Subtitle subtitle = Subtitle::text(TimeRange(Time(start), Time(duration)), std::move(parsed.text), parsed.position);
    embeddedTrack->addSubtitle(subtitle);  // a packet seen again after a seek is not added twice
    return {subtitle};
}

std::vector<Subtitle> SubtitleLoader::decodePacket(std::string_view data, double start, double duration) {
    auto text = decodeText(data);
    if (!text) return {};
    auto parsed = parseText(*text);
    if (!parsed) return {};
    return addEmbedded(std::move(*parsed), start, duration);
}

void SubtitleLoader::finishTrack(const std::shared_ptr<SubtitleTrack>& track, std::vector<Subtitle> subtitles) {
    track->setSubtitles(std::move(subtitles));
    track->attachSubtitles();
    track->finalizeSubtitles();
}

bool matchesNearStart(std::u16string_view text, std::u16string_view pattern, size_t limit) {
    auto expression = platform::RegularExpression::make(pattern);
    if (!expression) return false;
    return expression->firstMatch(text, platform::TextRange{0, std::min(limit, text.size())}).has_value();
}

}  // namespace tavren
