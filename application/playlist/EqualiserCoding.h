#pragma once
// Stored forms of the equaliser values kept in a track's saved state: a video equaliser as {"id", "name", "filters"}
// (each filter as {"name", "values", "isEnabled"}), an audio equaliser as {"id", "name", "values"}.
#include "application/media/AudioEQ.h"
#include "application/media/VideoEQ.h"
#include "platform/foundation/KeyedCoding.h"

namespace tavren::stored {

struct CodedVideoEQ {
    VideoEQ value;
    void encode(platform::KeyedEncodingContainer& c) const;
    // A filter description that names no known filter, or holds too few values, fails the whole value.
    static CodedVideoEQ decode(const platform::KeyedDecodingContainer& c);
};

struct CodedAudioEQ {
    AudioEQ value;
    void encode(platform::KeyedEncodingContainer& c) const;
    static CodedAudioEQ decode(const platform::KeyedDecodingContainer& c);
};

}  // namespace tavren::stored
