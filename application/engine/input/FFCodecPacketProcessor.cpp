#include "application/engine/input/FFCodecPacketProcessor.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

namespace tavren {

using platform::CMBlockBuffer;
using platform::CMBlockBufferRef;
using platform::CMFormatDescriptionRef;

namespace {

// A block buffer over the frame's own packet bytes, keeping the frame alive.
CMBlockBufferRef referencePacket(const FFFramePtr& frame) {
    const AVPacket* packet = frame->packet();
    return CMBlockBuffer::makeReferencing(packet->data, size_t(packet->size), frame);
}

bool packetData(const FFFrame& frame, const uint8_t** data, size_t* size) {
    const AVPacket* packet = frame.packet();
    if (!packet || !packet->data || packet->size <= 0) return false;
    *data = packet->data;
    *size = size_t(packet->size);
    return true;
}

bool isH264Unwanted(const Bytes& unit) {
    const int type = h264Type(unit);
    return type == 0 || type >= 24;
}

bool isHEVCParameterSetOrDelimiter(const Bytes& unit) {
    // The stripped types, built once: VPS, SPS, PPS and access-unit delimiters.
    static const int kStripped[] = {32, 33, 34, 35};
    const int type = hevcType(unit);
    return std::find(std::begin(kStripped), std::end(kStripped), type) != std::end(kStripped);
}

}  // namespace

std::shared_ptr<FFCodecPacketProcessor> FFCodecPacketProcessor::make(platform::OSType codecType,
                                                                     const AVCodecParameters* parameters) {
    if (codecType == platform::fourCC("hvc1") || codecType == platform::fourCC("dvh1"))
        return std::make_shared<HEVCPacketProcessor>(parameters);
    if (codecType == platform::fourCC("avc1")) return std::make_shared<H264PacketProcessor>(parameters);
    return nullptr;
}

// MARK: - H.264

H264PacketProcessor::H264PacketProcessor(const AVCodecParameters* parameters) : extradata_(extradataData(parameters)) {
    if (extradata_ && !extradata_->empty() && (*extradata_)[0] == 1) nalLengthSize_ = avcCNALLengthSize(*extradata_);
}

std::optional<Bytes> H264PacketProcessor::configurationRecord(const FFFrame& frame) {
    const uint8_t* data;
    size_t size;
    if (!packetData(frame, &data, &size)) return std::nullopt;
    const bool avcC = extradata_ && !extradata_->empty() && (*extradata_)[0] == 1;
    const int n = avcC ? avcCNALLengthSize(*extradata_) : 4;
    auto sets = pickParameterSets(h264ExtradataParameterSets(extradata_), h264InBandParameterSets(data, size, n),
                                  {7, 8, 13}, h264Type);
    auto record = buildAvcC(sets, n);
    if (record) nalLengthSize_ = n;
    return record;
}

CMFormatDescriptionRef H264PacketProcessor::formatDescription(const FFFrame& frame, const platform::CFDictionary&) {
    const uint8_t* data;
    size_t size;
    if (!packetData(frame, &data, &size)) return nullptr;
    int first = nalLengthSize_;
    if (extradata_ && !extradata_->empty() && (*extradata_)[0] == 1) first = avcCNALLengthSize(*extradata_);
    std::vector<int> candidates;
    for (int n : {first, 4, 2, 1})
        if (std::find(candidates.begin(), candidates.end(), n) == candidates.end()) candidates.push_back(n);
    const auto extradataSets = h264ExtradataParameterSets(extradata_);
    for (int n : candidates) {
        auto sets = pickParameterSets(extradataSets, h264InBandParameterSets(data, size, n), {7, 8, 13}, h264Type);
        const bool hasSPS = std::any_of(sets.begin(), sets.end(), [](const Bytes& s) { return h264Type(s) == 7; });
        const bool hasPPS = std::any_of(sets.begin(), sets.end(), [](const Bytes& s) { return h264Type(s) == 8; });
        if (!hasSPS || !hasPPS) continue;
        CMFormatDescriptionRef description;
        if (platform::CMVideoFormatDescriptionCreateFromH264ParameterSets(sets, n, &description) != 0) return nullptr;
        nalLengthSize_ = n;
        return description;
    }
    return nullptr;
}

CMBlockBufferRef H264PacketProcessor::blockBuffer(const FFFramePtr& frame) {
    const uint8_t* data;
    size_t size;
    if (!frame || !packetData(*frame, &data, &size)) return nullptr;
    const int n = nalLengthSize_;
    if (startsWithStartCode(data, size) && !isLengthPrefixed(data, size, n)) {
        Bytes converted;
        switch (annexBToLengthPrefixed(data, size, n, converted)) {
            case Conversion::converted: {
                auto strip = stripUnits(converted.data(), converted.size(), n, isH264Unwanted);
                if (!strip.stripped) return makeBlockBuffer(converted);
                if (strip.stripped->empty()) return nullptr;
                return makeBlockBuffer(*strip.stripped);
            }
            case Conversion::refused: return nullptr;  // a unit does not fit the prefix: no sample
            case Conversion::unchanged: break;
        }
    }
    auto strip = stripUnits(data, size, n, isH264Unwanted);
    if (!strip.stripped) return referencePacket(frame);
    if (strip.stripped->empty()) return nullptr;
    return makeBlockBuffer(*strip.stripped);
}

std::optional<bool> H264PacketProcessor::isSyncFrame(const FFFrame& frame) {
    const uint8_t* data;
    size_t size;
    if (!packetData(frame, &data, &size)) return std::nullopt;
    for (const auto& unit : splitNALUnits(data, size, nalLengthSize_))
        if (h264Type(unit) == 5) return true;
    return std::nullopt;
}

// MARK: - HEVC

std::optional<bool> hvcCTierFlag(const Bytes& record) {
    if (record.size() < 2 || record[0] != 1) return std::nullopt;
    return (record[1] & 0x20) != 0;
}

int hvcCNALLengthSize(const Bytes& record) {
    if (record.size() > 21 && record[0] == 1) return (record[21] & 3) + 1;
    return 4;
}

int hvcCArrayCount(const Bytes& record) {
    if (record.size() >= 23 && record[0] == 1) return record[22];
    return 0;
}

std::vector<Bytes> hevcInBandParameterSets(const uint8_t* data, size_t size, int n) {
    std::vector<Bytes> groups[3];
    for (auto& unit : splitNALUnits(data, size, n)) {
        const int type = hevcType(unit);
        if (type < 32 || type > 34) continue;
        auto& group = groups[type - 32];
        if (std::find(group.begin(), group.end(), unit) == group.end()) group.push_back(std::move(unit));
    }
    std::vector<Bytes> sets;
    for (auto& group : groups)
        for (auto& unit : group) sets.push_back(std::move(unit));
    return sets;
}

std::optional<Bytes> buildHvcC(const Bytes& templateRecord, const std::vector<Bytes>& sets) {
    if (templateRecord.size() < 23 || templateRecord[0] != 1 || hvcCArrayCount(templateRecord) != 0)
        return std::nullopt;
    std::vector<const Bytes*> groups[3];
    for (const auto& set : sets) {
        const int type = hevcType(set);
        if (type >= 32 && type <= 34) groups[type - 32].push_back(&set);
    }
    if (groups[0].empty() || groups[1].empty() || groups[2].empty()) return std::nullopt;
    Bytes record(templateRecord.begin(), templateRecord.begin() + 23);
    int arrays = 0;
    for (int i = 0; i < 3; ++i) {
        const auto& group = groups[i];
        if (group.empty()) continue;
        if (group.size() > 0xFFFF) return std::nullopt;  // 16-bit unit count
        ++arrays;
        record.push_back(uint8_t(0x80 | (32 + i)));
        record.push_back(uint8_t(group.size() >> 8));
        record.push_back(uint8_t(group.size()));
        for (const Bytes* unit : group) {
            if (unit->size() > 0xFFFF) return std::nullopt;  // 16-bit unit length
            record.push_back(uint8_t(unit->size() >> 8));
            record.push_back(uint8_t(unit->size()));
            record.insert(record.end(), unit->begin(), unit->end());
        }
    }
    record[22] = uint8_t(arrays);
    return record;
}

bool hevcContainsRandomAccessPoint(const uint8_t* data, size_t size, int n) {
    for (const auto& unit : splitNALUnits(data, size, n)) {
        const int type = hevcType(unit);
        if (type >= 16 && type <= 21) return true;
    }
    return false;
}

HEVCPacketProcessor::HEVCPacketProcessor(const AVCodecParameters* parameters) : extradata_(extradataData(parameters)) {
    if (extradata_ && !extradata_->empty() && (*extradata_)[0] == 1) nalLengthSize_ = hvcCNALLengthSize(*extradata_);
}

std::optional<Bytes> HEVCPacketProcessor::configurationRecord(const FFFrame& frame) {
    const uint8_t* data;
    size_t size;
    if (!extradata_ || extradata_->empty() || (*extradata_)[0] != 1) return std::nullopt;
    if (!packetData(frame, &data, &size)) return std::nullopt;
    const int n = hvcCNALLengthSize(*extradata_);
    auto record = buildHvcC(*extradata_, hevcInBandParameterSets(data, size, n));
    if (!record) return std::nullopt;
    nalLengthSize_ = n;
    strips_ = true;
    converts_ = startsWithStartCode(data, size);
    return record;
}

CMFormatDescriptionRef HEVCPacketProcessor::formatDescription(const FFFrame& frame,
                                                              const platform::CFDictionary& extensions) {
    const uint8_t* data;
    size_t size;
    if (!packetData(frame, &data, &size)) return nullptr;
    if (extradata_ && !extradata_->empty() && (*extradata_)[0] == 1) return nullptr;
    const auto extradataSets =
        extradata_ ? hevcInBandParameterSets(extradata_->data(), extradata_->size(), 4) : std::vector<Bytes>{};
    for (int n : {4, 2, 1}) {
        auto sets = pickParameterSets(extradataSets, hevcInBandParameterSets(data, size, n), {32, 33, 34}, hevcType);
        if (sets.size() < 3) continue;
        CMFormatDescriptionRef description;
        if (platform::CMVideoFormatDescriptionCreateFromHEVCParameterSets(sets, n,
                                                                          extensions.empty() ? nullptr : &extensions,
                                                                          &description) != 0)
            return nullptr;
        const bool annexB = startsWithStartCode(data, size);
        nalLengthSize_ = annexB ? 4 : n;
        strips_ = !annexB;
        converts_ = annexB;
        return description;
    }
    return nullptr;
}

CMBlockBufferRef HEVCPacketProcessor::blockBuffer(const FFFramePtr& frame) {
    const uint8_t* data;
    size_t size;
    if (!frame || !packetData(*frame, &data, &size)) return nullptr;
    if (!strips_ && !converts_) return referencePacket(frame);
    const int n = nalLengthSize_;
    Bytes converted;
    bool changed = false;
    if (converts_) {
        switch (annexBToLengthPrefixed(data, size, n, converted)) {
            case Conversion::converted: changed = true; break;
            case Conversion::refused: return nullptr;  // a unit does not fit the prefix: no sample
            case Conversion::unchanged: break;
        }
    }
    const uint8_t* current = changed ? converted.data() : data;
    const size_t currentSize = changed ? converted.size() : size;
    if (!strips_) return changed ? makeBlockBuffer(converted) : makeBlockBuffer(Bytes(data, data + size));
    auto strip = stripUnits(current, currentSize, n, isHEVCParameterSetOrDelimiter);
    if (!strip.stripped) return changed ? makeBlockBuffer(converted) : referencePacket(frame);
    if (strip.stripped->empty()) return nullptr;
    return makeBlockBuffer(*strip.stripped);
}

std::optional<bool> HEVCPacketProcessor::isSyncFrame(const FFFrame& frame) {
    const uint8_t* data;
    size_t size;
    if (!packetData(frame, &data, &size)) return std::nullopt;
    return hevcContainsRandomAccessPoint(data, size, nalLengthSize_);
}

}  // namespace tavren
