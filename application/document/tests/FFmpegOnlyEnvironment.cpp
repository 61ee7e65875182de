// The document tests open their media on the FFmpeg back end only. A file FFmpeg refuses (several tests use files
// that hold no media) then ends its open there, instead of starting the second back end's plugin scan on a worker
// that the test process may outlive.
#include <gtest/gtest.h>

#include "application/player/MediaBackEnds.h"

namespace {

class FFmpegOnly : public ::testing::Environment {
public:
    void SetUp() override { tavren::MediaBackEnds::setOpener(tavren::ImplType::qt, nullptr); }
};

[[maybe_unused]] ::testing::Environment* const ffmpegOnly = ::testing::AddGlobalTestEnvironment(new FFmpegOnly);

}  // namespace
