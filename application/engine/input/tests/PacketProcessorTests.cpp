#include <gtest/gtest.h>

#include <cstring>

#include "application/engine/input/FFCodecPacketProcessor.h"
#include "application/engine/input/NALUnits.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace tavren;

namespace {

Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes startCode4() { return {0, 0, 0, 1}; }
Bytes startCode3() { return {0, 0, 1}; }
Bytes prefixed(const Bytes& unit, int n) {
    Bytes out;
    EXPECT_TRUE(appendLengthPrefixed(unit.data(), unit.size(), n, out));
    return out;
}

const Bytes kSPS = hex("6764000dacd94141fb011000000300100000030320f1429960");
const Bytes kPPS = hex("68ef8fcb");
const Bytes kIDR = hex("658884002fff");
const Bytes kSlice = hex("419a246c41");
const Bytes kVPS = hex("40010c01ffff02200000030090000003000003003c959409");
const Bytes kSPSH = hex("42010102200000030090000003000003003ca00a080f136595952930bc05a84880482000000300200000030321");
const Bytes kPPSH = hex("4401c073c189");
const Bytes kAUD = hex("460150");
const Bytes kIDRH = hex("2601af1c3e");     // type 19, IDR_W_RADL
const Bytes kTrailH = hex("0201d00a04");   // type 1, trailing picture

struct Parameters {
    AVCodecParameters* p = avcodec_parameters_alloc();
    explicit Parameters(const Bytes& extradata = {}) {
        if (!extradata.empty()) {
            p->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(p->extradata, extradata.data(), extradata.size());
            p->extradata_size = int(extradata.size());
        }
    }
    ~Parameters() { avcodec_parameters_free(&p); }
};

FFFramePtr frameOf(const Bytes& data) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, int(data.size()));
    std::memcpy(packet->data, data.data(), data.size());
    auto frame = FFFrame::make(packet, nullptr);
    av_packet_free(&packet);
    return frame;
}

Bytes blockBytes(const platform::CMBlockBufferRef& block) { return block ? block->copyDataBytes() : Bytes{}; }

// A hvcC template with no arrays.
Bytes hvcCTemplate(int lengthSizeMinusOne = 3) {
    Bytes t(23, 0);
    t[0] = 1;
    t[1] = 0x02;
    t[21] = uint8_t(0x0C | lengthSizeMinusOne);
    t[22] = 0;
    return t;
}

}  // namespace

TEST(NALUnits, AnnexBConvertsToLengthPrefixes) {
    const Bytes packet = concat({startCode4(), kSPS, startCode4(), kPPS, startCode3(), kIDR});
    auto units = splitAnnexB(packet.data(), packet.size());
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0], kSPS);  // the four-byte code is found at its first zero: no trailing zero
    EXPECT_EQ(units[1], kPPS);
    Bytes converted;
    ASSERT_EQ(annexBToLengthPrefixed(packet.data(), packet.size(), 4, converted), Conversion::converted);
    EXPECT_EQ(converted, concat({prefixed(kSPS, 4), prefixed(kPPS, 4), prefixed(kIDR, 4)}));
    EXPECT_TRUE(isLengthPrefixed(converted, 4));
    EXPECT_EQ(annexBToLengthPrefixed(converted.data(), converted.size(), 4, converted), Conversion::unchanged);
    EXPECT_FALSE(findStartCode(kPPS.data(), kPPS.size(), 0));
}

TEST(NALUnits, DataThatIsAlsoValidLengthPrefixedStaysAsItIs) {
    Bytes unit(259, 0x41);
    Bytes data = {0, 0, 1, 3};  // 4-byte length 259, which also reads as a start code
    data.insert(data.end(), unit.begin(), unit.end());
    EXPECT_TRUE(startsWithStartCode(data));
    EXPECT_TRUE(isLengthPrefixed(data, 4));
    auto units = splitNALUnits(data, 4);
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].size(), 259u);
    Bytes out;
    EXPECT_EQ(annexBToLengthPrefixed(data.data(), data.size(), 4, out), Conversion::unchanged);
}

TEST(NALUnits, LengthsThatDoNotFitAreRefusedNotTruncated) {
    Bytes unit(300, 0x41);
    Bytes out;
    EXPECT_FALSE(appendLengthPrefixed(unit.data(), unit.size(), 1, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(appendLengthPrefixed(unit.data(), 255, 1, out));
    const Bytes packet = concat({startCode4(), unit});
    EXPECT_EQ(annexBToLengthPrefixed(packet.data(), packet.size(), 1, out), Conversion::refused);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(buildAvcC({Bytes(70000, 0x67), kPPS}, 4));  // 16-bit SPS length field
    EXPECT_FALSE(isLengthPrefixed(Bytes{1, 0x41}, 5));
    EXPECT_EQ(readBigEndian(kSPS.data(), kSPS.size(), kSPS.size() - 1, 4), 0u);  // does not fit
}

TEST(H264PacketProcessor, AvcCParsingRefusesMalformedRecords) {
    auto record = buildAvcC({kSPS, kPPS}, 4);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)[4], 0xFF);
    EXPECT_EQ(parseAvcC(*record), (std::vector<Bytes>{kSPS, kPPS}));
    EXPECT_EQ(avcCNALLengthSize(*record), 4);

    Bytes zeroLength = *record;
    zeroLength[6] = 0;
    zeroLength[7] = 0;  // a zero-length SPS entry
    EXPECT_FALSE(parseAvcC(zeroLength));
    EXPECT_TRUE(h264ExtradataParameterSets(zeroLength).empty());
    Bytes truncated(record->begin(), record->end() - 2);  // the PPS list is cut short
    EXPECT_FALSE(parseAvcC(truncated));
    Bytes noPPS(record->begin(), record->begin() + 8 + long(kSPS.size()));
    EXPECT_EQ(parseAvcC(noPPS), (std::vector<Bytes>{kSPS}));
}

TEST(H264PacketProcessor, RecordsDescriptionsAndBlockBuffers) {
    // Annex B extradata: the record comes from its units.
    Parameters annexB(concat({startCode4(), kSPS, startCode4(), kPPS}));
    auto processor = FFCodecPacketProcessor::make(platform::fourCC("avc1"), annexB.p);
    ASSERT_TRUE(std::dynamic_pointer_cast<H264PacketProcessor>(processor));
    auto frame = frameOf(prefixed(kIDR, 4));
    EXPECT_EQ(processor->configurationRecord(*frame), buildAvcC({kSPS, kPPS}, 4));
    EXPECT_EQ(processor->isSyncFrame(*frame), true);
    EXPECT_FALSE(processor->isSyncFrame(*frameOf(prefixed(kSlice, 4))));  // no IDR: the key flag decides
    auto description = processor->formatDescription(*frame, {});
    ASSERT_TRUE(description);
    EXPECT_EQ(description->dimensions(), (platform::CMVideoDimensions{320, 240}));

    // A packet that needs no change is passed without copying.
    auto block = processor->blockBuffer(frame);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->dataPointer(), frame->packet()->data);
    // Stray units (type 0 and 24-31) are removed; a packet of only such units gives nothing.
    const Bytes stray0 = {0x00, 0x11}, stray24 = {0x18, 0x22};
    auto mixed = frameOf(concat({prefixed(stray0, 4), prefixed(kIDR, 4), prefixed(stray24, 4)}));
    EXPECT_EQ(blockBytes(processor->blockBuffer(mixed)), prefixed(kIDR, 4));
    EXPECT_FALSE(processor->blockBuffer(frameOf(concat({prefixed(stray0, 4), prefixed(stray24, 4)}))));
    // Annex B packets are converted.
    auto annexBFrame = frameOf(concat({startCode3(), kIDR}));
    EXPECT_EQ(blockBytes(processor->blockBuffer(annexBFrame)), prefixed(kIDR, 4));
    EXPECT_FALSE(processor->blockBuffer(FFFrame::flushFrame()));
}

TEST(H264PacketProcessor, DescribesAStreamWithTwoByteLengths) {
    Parameters none;
    H264PacketProcessor processor(none.p);
    EXPECT_EQ(processor.nalLengthSize(), 4);
    auto frame = frameOf(concat({prefixed(kSPS, 2), prefixed(kPPS, 2), prefixed(kIDR, 2)}));
    auto description = processor.formatDescription(*frame, {});
    ASSERT_TRUE(description);
    EXPECT_EQ(description->nalUnitHeaderLength(), 2);
    EXPECT_EQ(processor.nalLengthSize(), 2);
    EXPECT_FALSE(processor.formatDescription(*frameOf(prefixed(kIDR, 4)), {}));  // no parameter sets anywhere
}

TEST(H264PacketProcessor, OneByteLengthsRefuseLongUnits) {
    auto record = buildAvcC({kSPS, kPPS}, 1);
    Parameters avcC(*record);
    H264PacketProcessor processor(avcC.p);
    EXPECT_EQ(processor.nalLengthSize(), 1);
    Bytes longSlice(300, 0x41);
    longSlice[0] = 0x41;
    auto frame = frameOf(concat({startCode4(), longSlice}));
    EXPECT_FALSE(processor.blockBuffer(frame));  // no sample rather than a truncated length
}

TEST(HEVCPacketProcessor, HvcCAccessors) {
    EXPECT_EQ(hvcCTierFlag({0x01, 0x20}), true);
    EXPECT_EQ(hvcCTierFlag({0x01, 0x00}), false);
    EXPECT_FALSE(hvcCTierFlag({0x01}));
    EXPECT_FALSE(hvcCTierFlag({0x00, 0x20}));
    EXPECT_EQ(hvcCNALLengthSize(hvcCTemplate(1)), 2);
    EXPECT_EQ(hvcCNALLengthSize({0x01}), 4);
    EXPECT_EQ(hvcCArrayCount(hvcCTemplate()), 0);
}

TEST(HEVCPacketProcessor, CompletesAnEmptyRecordAndStripsInBandSets) {
    Parameters parameters(hvcCTemplate());
    auto processor = FFCodecPacketProcessor::make(platform::fourCC("hvc1"), parameters.p);
    auto hevc = std::dynamic_pointer_cast<HEVCPacketProcessor>(processor);
    ASSERT_TRUE(hevc);
    Bytes otherSPS = kSPSH;
    otherSPS.back() ^= 0x01;
    auto frame = frameOf(concat({prefixed(kAUD, 4), prefixed(kVPS, 4), prefixed(kSPSH, 4), prefixed(otherSPS, 4),
                                 prefixed(kSPSH, 4), prefixed(kPPSH, 4), prefixed(kIDRH, 4)}));
    auto record = processor->configurationRecord(*frame);
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)[22], 3);
    EXPECT_EQ((*record)[23], 0xA0);
    EXPECT_EQ(((*record)[24] << 8) | (*record)[25], 1);
    const size_t spsArray = 23 + 3 + 2 + kVPS.size();
    EXPECT_EQ((*record)[spsArray], 0xA1);
    EXPECT_EQ(((*record)[spsArray + 1] << 8) | (*record)[spsArray + 2], 2);  // two distinct SPS, the repeat once
    EXPECT_TRUE(hevc->stripsInBandHEVCParameterSets());
    EXPECT_FALSE(hevc->convertsAnnexBToLengthPrefixed());
    EXPECT_EQ(blockBytes(processor->blockBuffer(frame)), prefixed(kIDRH, 4));
    EXPECT_EQ(processor->isSyncFrame(*frame), true);
    EXPECT_EQ(processor->isSyncFrame(*frameOf(prefixed(kTrailH, 4))), false);
    // A packet without parameter sets passes without a copy.
    auto plain = frameOf(prefixed(kTrailH, 4));
    EXPECT_EQ(processor->blockBuffer(plain)->dataPointer(), plain->packet()->data);
    // A packet of parameter sets only leaves nothing to decode.
    EXPECT_FALSE(processor->blockBuffer(frameOf(concat({prefixed(kVPS, 4), prefixed(kAUD, 4)}))));

    // A complete record gets none here (the codec remuxes instead).
    auto complete = buildHvcC(hvcCTemplate(), {kVPS, kSPSH, kPPSH});
    Parameters full(*complete);
    EXPECT_FALSE(HEVCPacketProcessor(full.p).configurationRecord(*frame));
    EXPECT_FALSE(HEVCPacketProcessor(full.p).formatDescription(*frame, {}));
    // Without all three sets there is no record.
    EXPECT_FALSE(buildHvcC(hvcCTemplate(), {kVPS, kSPSH}));
    EXPECT_FALSE(buildHvcC(hvcCTemplate(), {kVPS, kSPSH, Bytes(70000, 0x44)}));  // 16-bit unit length
}

TEST(HEVCPacketProcessor, AnnexBWithoutExtradataIsDescribedAndConverted) {
    Parameters none;
    HEVCPacketProcessor processor(none.p);
    auto frame = frameOf(concat({startCode4(), kVPS, startCode4(), kSPSH, startCode4(), kPPSH, startCode3(), kIDRH}));
    platform::CFDictionary extensions{{"CVImageBufferTransferFunction", "SMPTE_ST_2084_PQ"}};
    auto description = processor.formatDescription(*frame, extensions);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->nalUnitHeaderLength(), 4);
    EXPECT_EQ(description->dimensions(), (platform::CMVideoDimensions{320, 240}));
    EXPECT_EQ(description->extensions().string("CVImageBufferTransferFunction"), "SMPTE_ST_2084_PQ");
    EXPECT_TRUE(processor.convertsAnnexBToLengthPrefixed());
    EXPECT_FALSE(processor.stripsInBandHEVCParameterSets());
    EXPECT_EQ(blockBytes(processor.blockBuffer(frame)),
              concat({prefixed(kVPS, 4), prefixed(kSPSH, 4), prefixed(kPPSH, 4), prefixed(kIDRH, 4)}));
    EXPECT_FALSE(FFCodecPacketProcessor::make(platform::fourCC("vp09"), none.p));
}
