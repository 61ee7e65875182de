#pragma once
// Packet processors repair a stream for a hardware decoder: a complete configuration record, a format description
// made from the parameter sets, and samples as length-prefixed NAL units without stray units.
#include <memory>
#include <optional>

#include "application/engine/input/FFFrame.h"
#include "application/engine/input/NALUnits.h"
#include "platform/coremedia/CMFormatDescription.h"

namespace tavren {

class FFCodecPacketProcessor {
public:
    virtual ~FFCodecPacketProcessor() = default;
    // The configuration record (sample-description atom body) for the stream, using the frame's packet.
    virtual std::optional<Bytes> configurationRecord(const FFFrame& frame) = 0;
    virtual platform::CMFormatDescriptionRef formatDescription(const FFFrame& frame,
                                                               const platform::CFDictionary& extensions) = 0;
    // The frame's sample data as the decoder must receive it; a buffer that points into the packet keeps the frame
    // alive. None when nothing decodable is left.
    virtual platform::CMBlockBufferRef blockBuffer(const FFFramePtr& frame) = 0;
    // Whether the packet is a random-access point by its NAL units; none leaves it to the key flag.
    virtual std::optional<bool> isSyncFrame(const FFFrame& frame) = 0;

    // 'hvc1' and 'dvh1' get the HEVC processor, 'avc1' the H.264 one, anything else none.
    static std::shared_ptr<FFCodecPacketProcessor> make(platform::OSType codecType,
                                                        const AVCodecParameters* parameters);
};

class H264PacketProcessor : public FFCodecPacketProcessor {
public:
    explicit H264PacketProcessor(const AVCodecParameters* parameters);
    int nalLengthSize() const { return nalLengthSize_; }

    std::optional<Bytes> configurationRecord(const FFFrame& frame) override;
    platform::CMFormatDescriptionRef formatDescription(const FFFrame& frame,
                                                       const platform::CFDictionary& extensions) override;
    platform::CMBlockBufferRef blockBuffer(const FFFramePtr& frame) override;
    std::optional<bool> isSyncFrame(const FFFrame& frame) override;

private:
    std::optional<Bytes> extradata_;  // the stream's extradata, copied at creation
    int nalLengthSize_ = 4;
};

// hvcC accessors.
std::optional<bool> hvcCTierFlag(const Bytes& record);
int hvcCNALLengthSize(const Bytes& record);
int hvcCArrayCount(const Bytes& record);
inline int hevcType(const Bytes& unit) { return unit.empty() ? -1 : (unit[0] >> 1) & 0x3F; }
// Every distinct VPS, SPS and PPS of the data, grouped in that order.
std::vector<Bytes> hevcInBandParameterSets(const uint8_t* data, size_t size, int n);
// A record from an hvcC template without arrays (≥ 23 bytes, version 1, array count 0) and the sets; none without
// a VPS, SPS and PPS or when a unit or a count does not fit its 16-bit field.
std::optional<Bytes> buildHvcC(const Bytes& templateRecord, const std::vector<Bytes>& sets);
bool hevcContainsRandomAccessPoint(const uint8_t* data, size_t size, int n);

class HEVCPacketProcessor : public FFCodecPacketProcessor {
public:
    explicit HEVCPacketProcessor(const AVCodecParameters* parameters);
    int nalLengthSize() const { return nalLengthSize_; }
    bool stripsInBandHEVCParameterSets() const { return strips_; }
    bool convertsAnnexBToLengthPrefixed() const { return converts_; }

    std::optional<Bytes> configurationRecord(const FFFrame& frame) override;
    platform::CMFormatDescriptionRef formatDescription(const FFFrame& frame,
                                                       const platform::CFDictionary& extensions) override;
    platform::CMBlockBufferRef blockBuffer(const FFFramePtr& frame) override;
    std::optional<bool> isSyncFrame(const FFFrame& frame) override;

private:
    std::optional<Bytes> extradata_;
    int nalLengthSize_ = 4;
    bool strips_ = false;
    bool converts_ = false;
};

}  // namespace tavren
