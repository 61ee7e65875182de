#include "platform/coremedia/ParameterSets.h"

#include <stdexcept>

namespace platform {

namespace {

struct Overrun {};

class BitReader {
public:
    explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    uint32_t bit() {
        if (pos_ >= bytes_.size() * 8) throw Overrun{};
        const uint32_t b = (bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return b;
    }
    uint64_t bits(int n) {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
    void skip(int n) {
        for (int i = 0; i < n; ++i) bit();
    }
    // Exp-Golomb unsigned; values beyond 32 bits are refused as malformed.
    uint32_t ue() {
        int zeros = 0;
        while (bit() == 0) {
            if (++zeros > 31) throw Overrun{};
        }
        const uint64_t value = (uint64_t(1) << zeros) - 1 + bits(zeros);
        if (value > 0xFFFFFFFFull) throw Overrun{};
        return uint32_t(value);
    }
    int32_t se() {
        const uint32_t k = ue();
        return (k & 1) ? int32_t((k + 1) / 2) : -int32_t(k / 2);
    }

private:
    const std::vector<uint8_t>& bytes_;
    size_t pos_ = 0;
};

void parseVUIStart(BitReader& r, VideoUsability& vui) {
    if (r.bit()) {  // aspect_ratio_info_present_flag
        const int idc = int(r.bits(8));
        static const int table[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                         {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                         {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};
        if (idc == 255) {
            vui.sarWidth = int(r.bits(16));
            vui.sarHeight = int(r.bits(16));
        } else if (idc > 0 && idc < 17) {
            vui.sarWidth = table[idc][0];
            vui.sarHeight = table[idc][1];
        }
    }
    if (r.bit()) r.skip(1);  // overscan_info_present_flag, overscan_appropriate_flag
    if (r.bit()) {           // video_signal_type_present_flag
        r.skip(3);           // video_format
        vui.fullRange = r.bit() != 0;
        if (r.bit()) {
            vui.hasColour = true;
            vui.colourPrimaries = int(r.bits(8));
            vui.transferCharacteristics = int(r.bits(8));
            vui.matrixCoefficients = int(r.bits(8));
        }
    }
}

void skipScalingList(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const int delta = r.se();
            if (delta < -128 || delta > 127) throw Overrun{};  // a step outside its range: a damaged set
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

}  // namespace

std::vector<uint8_t> nalUnitPayload(const uint8_t* nal, size_t size, size_t headerBytes) {
    std::vector<uint8_t> out;
    if (!nal || size <= headerBytes) return out;
    out.reserve(size - headerBytes);
    int zeros = 0;
    for (size_t i = headerBytes; i < size; ++i) {
        const uint8_t b = nal[i];
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out.push_back(b);
    }
    return out;
}

std::optional<H264SPSInfo> parseH264SPS(const uint8_t* nal, size_t size) {
    if (!nal || size < 4 || (nal[0] & 0x1F) != 7) return std::nullopt;
    const auto rbsp = nalUnitPayload(nal, size, 1);
    BitReader r(rbsp);
    H264SPSInfo info;
    try {
        info.profileIdc = int(r.bits(8));
        info.constraintFlags = int(r.bits(8));
        info.levelIdc = int(r.bits(8));
        if (r.ue() > 31) return std::nullopt;  // seq_parameter_set_id
        bool separateColourPlane = false;
        switch (info.profileIdc) {
            case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138:
            case 139: case 134: case 135: {
                info.chromaFormatIdc = int(r.ue());
                if (info.chromaFormatIdc > 3) return std::nullopt;
                if (info.chromaFormatIdc == 3) separateColourPlane = r.bit() != 0;
                const uint32_t luma = r.ue(), chroma = r.ue();
                if (luma > 6 || chroma > 6) return std::nullopt;
                info.bitDepthLuma = int(luma) + 8;
                info.bitDepthChroma = int(chroma) + 8;
                r.skip(1);     // qpprime_y_zero_transform_bypass_flag
                if (r.bit()) {  // seq_scaling_matrix_present_flag
                    const int lists = info.chromaFormatIdc != 3 ? 8 : 12;
                    for (int i = 0; i < lists; ++i)
                        if (r.bit()) skipScalingList(r, i < 6 ? 16 : 64);
                }
                break;
            }
            default: break;
        }
        if (r.ue() > 12) return std::nullopt;  // log2_max_frame_num_minus4
        const uint32_t pocType = r.ue();
        if (pocType == 0) {
            if (r.ue() > 12) return std::nullopt;
        } else if (pocType == 1) {
            r.skip(1);
            r.se();
            r.se();
            const uint32_t cycle = r.ue();
            if (cycle > 255) return std::nullopt;
            for (uint32_t i = 0; i < cycle; ++i) r.se();
        } else if (pocType != 2) {
            return std::nullopt;
        }
        r.ue();     // max_num_ref_frames
        r.skip(1);  // gaps_in_frame_num_value_allowed_flag
        const uint32_t widthMbs = r.ue() + 1, heightMapUnits = r.ue() + 1;
        info.frameMbsOnly = r.bit() != 0;
        if (!info.frameMbsOnly) r.skip(1);
        r.skip(1);  // direct_8x8_inference_flag
        uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
        if (r.bit()) {
            cropLeft = r.ue();
            cropRight = r.ue();
            cropTop = r.ue();
            cropBottom = r.ue();
        }
        if (widthMbs > 1024 || heightMapUnits > 1024) return std::nullopt;
        const int chroma = separateColourPlane ? 0 : info.chromaFormatIdc;
        const int subWidth = (chroma == 1 || chroma == 2) ? 2 : 1;
        const int subHeight = chroma == 1 ? 2 : 1;
        const int cropUnitX = chroma == 0 ? 1 : subWidth;
        const int cropUnitY = (chroma == 0 ? 1 : subHeight) * (info.frameMbsOnly ? 1 : 2);
        const int64_t w = int64_t(widthMbs) * 16 - int64_t(cropUnitX) * (int64_t(cropLeft) + cropRight);
        const int64_t h = int64_t(heightMapUnits) * 16 * (info.frameMbsOnly ? 1 : 2) -
                          int64_t(cropUnitY) * (int64_t(cropTop) + cropBottom);
        if (w <= 0 || h <= 0) return std::nullopt;
        info.width = int(w);
        info.height = int(h);
        try {
            if (r.bit()) parseVUIStart(r, info.vui);  // vui_parameters_present_flag
        } catch (const Overrun&) {
            // A VUI cut short leaves what was read; the picture size is already known.
        }
    } catch (const Overrun&) {
        return std::nullopt;
    }
    return info;
}

std::optional<HEVCSPSInfo> parseHEVCSPS(const uint8_t* nal, size_t size) {
    if (!nal || size < 4 || ((nal[0] >> 1) & 0x3F) != 33) return std::nullopt;
    const auto rbsp = nalUnitPayload(nal, size, 2);
    BitReader r(rbsp);
    HEVCSPSInfo info;
    try {
        r.skip(4);  // sps_video_parameter_set_id
        info.maxSubLayersMinus1 = int(r.bits(3));
        if (info.maxSubLayersMinus1 > 6) return std::nullopt;
        info.temporalIdNesting = r.bit() != 0;
        info.generalProfileSpace = int(r.bits(2));
        info.generalTierFlag = int(r.bit());
        info.generalProfileIdc = int(r.bits(5));
        info.generalProfileCompatibilityFlags = uint32_t(r.bits(32));
        info.generalConstraintIndicatorFlags = r.bits(48);
        info.generalLevelIdc = int(r.bits(8));
        bool profilePresent[8] = {}, levelPresent[8] = {};
        for (int i = 0; i < info.maxSubLayersMinus1; ++i) {
            profilePresent[i] = r.bit() != 0;
            levelPresent[i] = r.bit() != 0;
        }
        if (info.maxSubLayersMinus1 > 0)
            for (int i = info.maxSubLayersMinus1; i < 8; ++i) r.skip(2);
        for (int i = 0; i < info.maxSubLayersMinus1; ++i) {
            if (profilePresent[i]) r.skip(88);
            if (levelPresent[i]) r.skip(8);
        }
        if (r.ue() > 15) return std::nullopt;  // sps_seq_parameter_set_id
        info.chromaFormatIdc = int(r.ue());
        if (info.chromaFormatIdc > 3) return std::nullopt;
        bool separateColourPlane = false;
        if (info.chromaFormatIdc == 3) separateColourPlane = r.bit() != 0;
        const uint32_t width = r.ue(), height = r.ue();
        if (width == 0 || height == 0 || width > 16888 || height > 16888) return std::nullopt;
        uint32_t left = 0, right = 0, top = 0, bottom = 0;
        if (r.bit()) {
            left = r.ue();
            right = r.ue();
            top = r.ue();
            bottom = r.ue();
        }
        const uint32_t luma = r.ue(), chroma = r.ue();
        if (luma > 8 || chroma > 8) return std::nullopt;
        info.bitDepthLuma = int(luma) + 8;
        info.bitDepthChroma = int(chroma) + 8;
        const int cf = separateColourPlane ? 0 : info.chromaFormatIdc;
        const int subWidth = (cf == 1 || cf == 2) ? 2 : 1;
        const int subHeight = cf == 1 ? 2 : 1;
        const int64_t w = int64_t(width) - int64_t(subWidth) * (int64_t(left) + right);
        const int64_t h = int64_t(height) - int64_t(subHeight) * (int64_t(top) + bottom);
        if (w <= 0 || h <= 0) return std::nullopt;
        info.width = int(w);
        info.height = int(h);
    } catch (const Overrun&) {
        return std::nullopt;
    }
    return info;
}

}  // namespace platform
