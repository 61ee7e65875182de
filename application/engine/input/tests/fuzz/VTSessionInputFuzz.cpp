// A decompression session's input from outside: the first byte picks the codec type, the next two the length of the
// configuration atom that follows, the rest is one sample. The session checks the atom and the sample as hardware
// would; what it accepts goes through the decoder on the stand-in device. Nothing may read outside the bytes, and
// every accepted sample gets its callback once delayed frames are finished.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/videotoolbox/VTDecompressionSession.h"
#include "platform/videotoolbox/standin/StandInDecoderDevice.h"

using namespace platform;

namespace {
void requireVT(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
    if (inputSize < 3) return 0;
    static const CMVideoCodecType kTypes[] = {kCMVideoCodecType_H264, kCMVideoCodecType_HEVC, kCMVideoCodecType_VP9,
                                              kCMVideoCodecType_AV1};
    static const char* kAtoms[] = {"avcC", "hvcC", "vpcC", "av1C"};
    const size_t which = input[0] % 4;
    const size_t atomLength = std::min<size_t>((size_t(input[1]) << 8) | input[2], inputSize - 3);
    const CFData atom(input + 3, input + 3 + atomLength);
    const CFData sampleBytes(input + 3 + atomLength, input + inputSize);

    CFDictionary atoms;
    atoms.set(kAtoms[which], atom);
    CFDictionary extensions;
    extensions.set(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, atoms);
    CMFormatDescriptionRef description;
    if (CMVideoFormatDescriptionCreate(kTypes[which], 64, 64, &extensions, &description) != 0) return 0;
    const OSStatus checked = VTCheckFormatDescription(*description);

    static std::atomic<int> callbacks{0};
    VTDecompressionOutputCallbackRecord record;
    record.decompressionOutputCallback = [](void*, void*, OSStatus, uint32_t, CVImageBufferRef, CMTime, CMTime) {
        ++callbacks;
    };
    auto device = std::make_shared<StandInDecoderDevice>();
    VTDecompressionSessionRef session;
    const OSStatus created = VTDecompressionSessionCreateWithDevice(description, nullptr, nullptr, &record, device,
                                                                    &session);
    requireVT(checked != 0 ? created != 0 : true);
    if (created != 0) {
        requireVT(!session);
        return 0;
    }
    callbacks = 0;
    CMSampleBufferRef sample;
    if (CMSampleBuffer::create(CMBlockBuffer::makeCopy(sampleBytes), description, 1, {}, {}, &sample) == 0) {
        const OSStatus decoded = VTDecompressionSessionDecodeFrame(session, sample, 0, nullptr, nullptr);
        VTDecompressionSessionFinishDelayedFrames(session);
        VTDecompressionSessionWaitForAsynchronousFrames(session);
        requireVT(decoded != 0 || callbacks.load() == 1);
    }
    VTDecompressionSessionInvalidate(session);
    return 0;
}
