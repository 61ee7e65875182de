/*
 * Fills the four makers that the transcoders call when they first need a decoder or encoder, each
 * returning a new object behind its interface. All four must be set: complete() is false
 * otherwise, and the packetizer factory then gives no transcoder.
 */
#include "application/airplay/hls/HLSAudioCoding.h"
#include "application/airplay/hls/HLSTranscoders.h"
#include "application/airplay/hls/HLSVideoDecoder.h"
#include "application/airplay/hls/HLSVideoEncoder.h"

namespace tavren {

HLSTranscoderComponents makeHLSTranscoderComponents() {
    HLSTranscoderComponents components;
    // The back end is only the first to try; the decoder can move on from it when it fails.
    components.makeVideoDecoder = [](const std::shared_ptr<FFTrack>& track, HLSVideoDecoderBackend backend) {
        return std::unique_ptr<HLSVideoDecoder>(std::make_unique<HLSFFVideoDecoder>(track, backend));
    };
    components.makeVideoEncoder = [](const std::shared_ptr<FFTrack>& track, const AirPlaySettings& settings) {
        return std::unique_ptr<HLSVideoEncoder>(std::make_unique<HLSVideoVTEncoder>(track, settings));
    };
    components.makeAudioDecoder = [](const std::shared_ptr<FFTrack>& track) {
        return std::unique_ptr<HLSAudioDecoder>(std::make_unique<HLSFFAudioDecoder>(track));
    };
    components.makeAudioEncoder = [](const std::shared_ptr<FFTrack>& track, const AirPlaySettings& settings) {
        return std::unique_ptr<HLSAudioEncoder>(std::make_unique<HLSAACEncoder>(track, settings));
    };
    return components;
}

}  // namespace tavren
