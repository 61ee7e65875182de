#include "application/engine/input/StreamDescription.h"

#include <cctype>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
}

namespace tavren {

namespace {

// True when the text holds "[digits]" three times in a row.
bool hasThreeBracketGroups(const std::string& text) {
    for (size_t start = 0; start < text.size(); ++start) {
        size_t pos = start;
        int groups = 0;
        while (groups < 3 && pos < text.size() && text[pos] == '[') {
            size_t digits = pos + 1;
            while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
            if (digits == pos + 1 || digits >= text.size() || text[digits] != ']') break;
            pos = digits + 1;
            ++groups;
        }
        if (groups == 3) return true;
    }
    return false;
}

const uint8_t* sideData(const AVStream* stream, AVPacketSideDataType type, size_t* size) {
    if (!stream) return nullptr;
    size_t length = 0;
    const uint8_t* data = av_stream_get_side_data(stream, type, &length);
    if (size) *size = data ? length : 0;
    return data;
}

}  // namespace

bool isValidUTF8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n;
        if (c < 0x80) n = 0;
        else if ((c >> 5) == 6) n = 1;
        else if ((c >> 4) == 14) n = 2;
        else if ((c >> 3) == 30) n = 3;
        else return false;
        if (i + n >= text.size() && n > 0) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += n + 1;
    }
    return true;
}

std::optional<std::string> codecTagText(uint32_t tag) {
    if (tag == 0) return std::nullopt;
    char buffer[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(buffer, tag);
    std::string text(buffer);
    if (!isValidUTF8(text) || hasThreeBracketGroups(text)) return std::nullopt;
    return text;
}

std::pair<std::string, std::optional<std::string>> codecNames(const AVCodecParameters* parameters) {
    if (!parameters) return {"", std::nullopt};
    std::string name = avcodec_get_name(parameters->codec_id);
    if (!isValidUTF8(name)) name.clear();
    return {name, codecTagText(parameters->codec_tag)};
}

platform::Size naturalSize(const AVStream* stream) {
    if (!stream || !stream->codecpar) return {};
    AVRational ratio = stream->codecpar->sample_aspect_ratio;
    auto usable = [](AVRational r) { return r.num != 0 && r.den > 0 && r.num != r.den; };
    if (!usable(ratio) && stream->sample_aspect_ratio.num != 0 && stream->sample_aspect_ratio.den > 0)
        ratio = stream->sample_aspect_ratio;
    double width = stream->codecpar->width, height = stream->codecpar->height;
    if (usable(ratio)) {
        const double r = double(ratio.num) / double(ratio.den);
        if (r < 1)
            height = height / r;
        else
            width = width * r;
    }
    return {width, height};
}

int displayRotationDegrees(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* matrix = sideData(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t)) return 0;
    const double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (!std::isfinite(angle)) return 0;
    return int(std::round(angle));
}

platform::AffineTransform preferredTransform(const AVStream* stream) {
    const int degrees = displayRotationDegrees(stream);
    if (degrees == 0) return platform::AffineTransform::identity();
    return platform::AffineTransform::rotation(double(degrees) * M_PI / 180.0);
}

bool isHDRStream(AVColorTransferCharacteristic transfer, const std::optional<std::string>& tag) {
    switch (transfer) {
        case AVCOL_TRC_SMPTE2084:
        case AVCOL_TRC_BT2020_10:
        case AVCOL_TRC_BT2020_12:
        case AVCOL_TRC_ARIB_STD_B67: return true;
        case AVCOL_TRC_UNSPECIFIED: return tag && (*tag == "dvhe" || *tag == "dvh1");
        default: return false;
    }
}

const AVDOVIDecoderConfigurationRecord* doviConfig(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = sideData(stream, AV_PKT_DATA_DOVI_CONF, &size);
    // This FFmpeg's record ends before the metadata-compression byte, so its own size is the minimum.
    if (!data || size < sizeof(AVDOVIDecoderConfigurationRecord)) return nullptr;
    if (stream->codecpar && stream->codecpar->color_trc == AVCOL_TRC_BT709) return nullptr;
    return reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(data);
}

int doviMetadataCompression(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = sideData(stream, AV_PKT_DATA_DOVI_CONF, &size);
    if (!data || size <= sizeof(AVDOVIDecoderConfigurationRecord)) return 0;
    return data[sizeof(AVDOVIDecoderConfigurationRecord)] & 3;
}

std::array<uint8_t, 8> doviRecordBytes(const AVDOVIDecoderConfigurationRecord& r) {
    return {r.dv_version_major, r.dv_version_minor, r.dv_profile, r.dv_level, r.rpu_present_flag, r.el_present_flag,
            r.bl_present_flag, r.dv_bl_signal_compatibility_id};
}

std::array<uint8_t, 24> doviConfigurationBox(const std::array<uint8_t, 8>& record, int metadataCompression) {
    std::array<uint8_t, 24> box{};
    box[0] = record[0];
    box[1] = record[1];
    const unsigned packed = (unsigned(record[2] & 0x7F) << 9) | (unsigned(record[3] & 0x3F) << 3) |
                            (unsigned(record[4] & 1) << 2) | (unsigned(record[5] & 1) << 1) | unsigned(record[6] & 1);
    box[2] = uint8_t(packed >> 8);
    box[3] = uint8_t(packed);
    box[4] = uint8_t(((record[7] & 0x0F) << 4) | ((metadataCompression & 3) << 2));
    return box;
}

}  // namespace tavren
