// The compression session's byte-stream conversion: Annex B start codes (three or four bytes, leading garbage,
// trailing zeros) to NAL units with 4-byte lengths.
#include <gtest/gtest.h>

#include "platform/videotoolbox/VTCompressionSession.h"

namespace platform {
namespace {

TEST(AnnexBConversion, StartCodesBecomeFourByteLengths) {
    struct Case {
        const char* name;
        CFData in;
        CFData out;
    };
    const Case cases[] = {
        {"four-byte start codes", {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0xCC},
         {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 3, 0x68, 0xBB, 0xCC}},
        {"three-byte start codes", {0, 0, 1, 0x65, 0x01, 0, 0, 1, 0x41},
         {0, 0, 0, 2, 0x65, 0x01, 0, 0, 0, 1, 0x41}},
        {"bytes before the first start code are dropped", {0x12, 0x34, 0, 0, 1, 0x09, 0xF0},
         {0, 0, 0, 2, 0x09, 0xF0}},
        {"trailing zeros belong to no unit", {0, 0, 1, 0x06, 0x05, 0, 0}, {0, 0, 0, 2, 0x06, 0x05}},
        {"emulation prevention stays", {0, 0, 1, 0x65, 0, 0, 3, 1}, {0, 0, 0, 5, 0x65, 0, 0, 3, 1}},
        {"no start code", {0x65, 0x88, 0x84}, {}},
        {"empty", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(annexBToLengthPrefixed(c.in.data(), c.in.size()), c.out);
    }
    EXPECT_TRUE(annexBToLengthPrefixed(nullptr, 10).empty());
}

// A long run of start codes costs one pass: every unit is found once.
TEST(AnnexBConversion, ManyUnitsAreSplitInOnePass) {
    CFData in;
    for (int i = 0; i < 100000; ++i) in.insert(in.end(), {0, 0, 1, uint8_t(0x41 + (i % 8))});
    auto units = annexBNALUnits(in.data(), in.size());
    ASSERT_EQ(units.size(), 100000u);
    EXPECT_EQ(units[7], CFData{0x48});
}

}  // namespace
}  // namespace platform
