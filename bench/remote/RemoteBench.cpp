// Throughput of a fragmented web format read through YouTubeFragmentsHandle, in 64 KiB reads as the media input asks,
// over 256 MiB of 4 MiB fragments served by `rclone serve http` on 127.0.0.1, beside `curl` fetching the same
// fragment addresses in one run: a warm-up round of each, then five alternating rounds; prints every round, the medians
// and their ratio (the target is at least 0.8 of curl's MB/s).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "application/remote/YouTubeFragmentsHandle.h"
#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"

namespace {

constexpr int64_t kFragment = 4 << 20;
constexpr int kFragments = 64;  // 256 MiB
constexpr int64_t kRead = 64 << 10;
constexpr int kRounds = 5;

using BenchClock = std::chrono::steady_clock;
double secondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double>(BenchClock::now() - start).count();
}

TEST(RemoteBench, FragmentsThroughTheHandleBesideCurl) {
    ASSERT_TRUE(testsupport::haveProgram("rclone"));
    ASSERT_TRUE(testsupport::haveProgram("curl"));
    const auto folder = testsupport::makeTempDir("fragments");
    std::string block(kFragment, '\0');
    for (int i = 0; i < kFragments; ++i) {
        for (int64_t j = 0; j < kFragment; j += 8) block[size_t(j)] = char(i * 31 + j / 8);
        const std::string name = std::to_string(i * kFragment) + "-" + std::to_string((i + 1) * kFragment - 1);
        testsupport::writeFile(folder / name, block);
    }
    const int port = testsupport::freeLoopbackPort();
    testsupport::TestProcess rclone;
    ASSERT_TRUE(rclone.start({"rclone", "serve", "http", folder.string(), "--addr", "127.0.0.1:" + std::to_string(port)},
                             folder.parent_path() / "rclone.log", {{"RCLONE_CONFIG", (folder.parent_path() / "rclone.conf").string()}}));
    ASSERT_TRUE(testsupport::waitForPort(port));
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";

    tavren::RemoteWebMediaFormat format;
    format.resolvedURL = platform::URL::make("tavren-fragments://bench");
    std::vector<platform::URL> fragments;
    std::string curlArguments;
    for (int i = 0; i < kFragments; ++i) {
        const std::string name = std::to_string(i * kFragment) + "-" + std::to_string((i + 1) * kFragment - 1);
        fragments.push_back(*platform::URL::make(base + name));
        curlArguments += " -o /dev/null '" + base + name + "'";
    }
    format.fragments = fragments;
    tavren::RemoteFileDictionary::shared().set("bench", format);

    // curl, every address in one run (one connection).
    auto curlRound = [&] {
        const auto start = BenchClock::now();
        EXPECT_EQ(testsupport::runCommand("curl -s -f" + curlArguments), 0);
        return secondsSince(start);
    };
    // The handle, read from start to end in the media input's read size.
    uint64_t checksum = 0;
    auto handleRound = [&] {
        auto handle = tavren::YouTubeFragmentsHandle::make(*format.resolvedURL);
        EXPECT_TRUE(handle && handle->open());
        if (!handle) return 1e9;
        EXPECT_EQ(handle->size(), kFragment * kFragments);
        const auto start = BenchClock::now();
        int64_t offset = 0;
        while (offset < handle->size()) {
            auto bytes = handle->read(offset, kRead);
            if (!bytes || bytes->empty()) {
                ADD_FAILURE() << offset;
                return 1e9;
            }
            checksum += (*bytes)[0];
            offset += int64_t(bytes->size());
        }
        return secondsSince(start);
    };
    // One round of each first warms the server and the page cache for both; then the two take turns, and the median
    // of each counts (a shared machine's load comes and goes).
    curlRound();
    handleRound();
    std::vector<double> curlTimes, handleTimes;
    for (int round = 0; round < kRounds; ++round) {
        curlTimes.push_back(curlRound());
        handleTimes.push_back(handleRound());
    }
    rclone.stop();
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double curlSeconds = median(curlTimes), handleSeconds = median(handleTimes);
    for (int round = 0; round < kRounds; ++round)
        std::printf("round %d: handle %.3f s, curl %.3f s\n", round + 1, handleTimes[size_t(round)], curlTimes[size_t(round)]);

    const double megabytes = double(kFragment) * kFragments / 1e6;
    const double handleRate = megabytes / handleSeconds, curlRate = megabytes / curlSeconds;
    std::printf("fragments through the handle (median of %d): %.1f MB/s (%.2f s)\n", kRounds, handleRate, handleSeconds);
    std::printf("curl, same addresses, one run (median of %d): %.1f MB/s (%.2f s)\n", kRounds, curlRate, curlSeconds);
    std::printf("ratio handle / curl: %.2f (target at least 0.80)   [checksum %llu]\n", handleRate / curlRate,
                static_cast<unsigned long long>(checksum));
}

}  // namespace
