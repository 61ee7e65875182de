#pragma once
// Readers of H.264 and HEVC sequence parameter sets: the fields a format description needs (picture size after
// cropping, profile and level, chroma format, bit depths, VUI colour and aspect ratio). Whole NAL units in, header
// byte(s) included; emulation-prevention bytes are removed first. Malformed sets give none.
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

struct VideoUsability {
    int sarWidth = 0, sarHeight = 0;  // 0 when absent
    bool fullRange = false;
    bool hasColour = false;
    int colourPrimaries = 2, transferCharacteristics = 2, matrixCoefficients = 2;  // 2 = unspecified
};

struct H264SPSInfo {
    int profileIdc = 0, constraintFlags = 0, levelIdc = 0;
    int chromaFormatIdc = 1, bitDepthLuma = 8, bitDepthChroma = 8;
    int width = 0, height = 0;
    bool frameMbsOnly = true;
    VideoUsability vui;
};

struct HEVCSPSInfo {
    int maxSubLayersMinus1 = 0;
    bool temporalIdNesting = false;
    int generalProfileSpace = 0, generalTierFlag = 0, generalProfileIdc = 0;
    uint32_t generalProfileCompatibilityFlags = 0;
    uint64_t generalConstraintIndicatorFlags = 0;  // 48 bits
    int generalLevelIdc = 0;
    int chromaFormatIdc = 1, bitDepthLuma = 8, bitDepthChroma = 8;
    int width = 0, height = 0;
};

// RBSP of a NAL unit: the bytes after `headerBytes` with every 00 00 03 emulation-prevention byte removed.
std::vector<uint8_t> nalUnitPayload(const uint8_t* nal, size_t size, size_t headerBytes);

std::optional<H264SPSInfo> parseH264SPS(const uint8_t* nal, size_t size);
std::optional<HEVCSPSInfo> parseHEVCSPS(const uint8_t* nal, size_t size);

}  // namespace platform
