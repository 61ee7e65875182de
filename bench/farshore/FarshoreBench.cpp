// Sequential throughput and random 64 KiB read latency through NetworkFileHandle on a 256 MiB file, over SMB (smbd)
// and SFTP (sshd) on 127.0.0.1, beside the reference tools on the same file: `smbclient -c 'get'` for SMB and `curl`
// (whole file, and `-r` ranges on one connection) for SFTP. It runs inside the test-support main (private HOME and
// XDG folders); the servers and a private keyring are started and stopped by the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>

#include "platform/testsupport/TestProcess.h"
#include "platform/testsupport/TestSupport.h"
#include "server-framework/NetworkFileHandle.h"
#include "server-framework/NetworkFileManager.h"
#include "server-framework/tests/servers/TestServers.h"

using namespace farshore;
using namespace farshore::testservers;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kFileSize = 256ull << 20;
constexpr int64_t kChunk = 1 << 20;     // sequential reads ask for 1 MiB at a time
constexpr int64_t kRandomSize = 65536;  // random reads of 64 KiB
constexpr int kRandomReads = 300;

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figures {
    double sequentialMBps = 0;
    double p50ms = 0;
    double p95ms = 0;
    bool contentOK = true;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

std::vector<int64_t> randomOffsets() {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> pick(0, static_cast<int64_t>(kFileSize) - kRandomSize);
    std::vector<int64_t> offsets;
    for (int i = 0; i < kRandomReads; ++i) offsets.push_back(pick(random));
    return offsets;
}

// Reads `size` bytes at `offset`, going on after short reads as the media input does.
// Reads `size` bytes at `offset` into `out` (reused from call to call), going on after short reads as the media
// input does. False when a read fails.
bool readFully(NetworkFileHandle& handle, int64_t offset, int64_t size, std::string& out) {
    out.resize(static_cast<size_t>(size));
    int64_t done = 0;
    while (done < size) {
        auto bytes = handle.read(offset + done, size - done);
        if (!bytes || bytes->empty()) return false;
        size_t n = std::min(bytes->size(), static_cast<size_t>(size - done));
        std::memcpy(out.data() + done, bytes->data(), n);
        done += static_cast<int64_t>(n);
    }
    return true;
}

Figures measureHandle(const platform::URL& url) {
    Figures figures;
    auto handle = NetworkFileHandle::make(url);
    if (!handle || !handle->open()) {
        ADD_FAILURE() << "could not open " << url.absoluteString();
        return figures;
    }
    std::string buffer;
    std::vector<int64_t> checked;
    auto start = Clock::now();
    for (int64_t offset = 0; offset < handle->size(); offset += kChunk) {
        if (!readFully(*handle, offset, std::min(kChunk, handle->size() - offset), buffer)) {
            ADD_FAILURE() << "read failed at " << offset;
            return figures;
        }
        // A few chunks are checked against the pattern (outside the timing would be fairer; it is cheap enough).
        if (offset % (64 * kChunk) == 0 && buffer != patternBytes(static_cast<uint64_t>(offset), buffer.size()))
            figures.contentOK = false;
    }
    figures.sequentialMBps = static_cast<double>(kFileSize) / (1 << 20) / seconds(start);
    std::vector<double> latencies;
    for (int64_t offset : randomOffsets()) {
        auto t = Clock::now();
        bool ok = readFully(*handle, offset, kRandomSize, buffer);
        latencies.push_back(seconds(t) * 1000);
        if (!ok || buffer != patternBytes(static_cast<uint64_t>(offset), kRandomSize)) figures.contentOK = false;
    }
    figures.p50ms = percentile(latencies, 0.5);
    figures.p95ms = percentile(latencies, 0.95);
    return figures;
}

std::string ratio(double ours, double theirs) {
    if (ours <= 0 || theirs <= 0) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", ours / theirs);
    return text;
}

void print(const char* what, double ours, double reference, const char* unit, const char* referenceName) {
    std::printf("  %-34s %10.2f %-5s  %-28s %10.2f %-5s  ratio %s\n", what, ours, unit, referenceName, reference, unit,
                ratio(ours, reference).c_str());
}

}  // namespace

TEST(FarshoreBench, SequentialAndRandomReadsBesideTheReferenceTools) {
    testsupport::SecretServiceSession secrets;
    ASSERT_TRUE(secrets.start(testsupport::makeTempDir("secrets"))) << secrets.error();
    ServedFolder folder;
    std::printf("Writing a %llu MiB file...\n", static_cast<unsigned long long>(kFileSize >> 20));
    writePatternFile(folder.path() / "big.bin", kFileSize);
    fs::permissions(folder.path() / "big.bin", fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    fs::path work = testsupport::makeTempDir("bench");

    // SMB
    SambaServer smb;
    ASSERT_TRUE(smb.start(folder.path())) << smb.error();
    FarshoreInfo smbInfo(FarshoreType::smb);
    smbInfo.host = "127.0.0.1";
    smbInfo.port = smb.port();
    smbInfo.baseDir = "media";
    smbInfo.username = smb.user();
    smbInfo.setPassword(smb.password());

    // SFTP
    SSHServer ssh;
    ASSERT_TRUE(ssh.start()) << ssh.error();
    FarshoreInfo sftpInfo(FarshoreType::sftp);
    sftpInfo.host = "127.0.0.1";
    sftpInfo.port = ssh.port();
    sftpInfo.baseDir = folder.path().string();
    sftpInfo.username = testUser().name;
    sftpInfo.setPassword(testUser().password);

    NetworkFileManager::shared().setServerInfos({smbInfo, sftpInfo});
    auto smbURL = *platform::URL::make("tavren-internal://" + smbInfo.identifier + "/big.bin");
    auto sftpURL = *platform::URL::make("tavren-internal://" + sftpInfo.identifier + folder.path().string() + "/big.bin");

    Figures smbFigures = measureHandle(smbURL);
    Figures sftpFigures = measureHandle(sftpURL);
    EXPECT_TRUE(smbFigures.contentOK);
    EXPECT_TRUE(sftpFigures.contentOK);

    // smbclient: the whole file, credentials from a file (not on the command line).
    testsupport::writeFile(work / "smb-auth", "username = " + smb.user() + "\npassword = " + smb.password() + "\n");
    auto start = Clock::now();
    std::string out;
    int rc = testsupport::runCommand("smbclient //127.0.0.1/media -p " + std::to_string(smb.port()) + " -A " +
                                         (work / "smb-auth").string() + " -m SMB3 -c 'get big.bin /dev/null' 2>&1",
                                     &out);
    double smbclientMBps = rc == 0 ? static_cast<double>(kFileSize) / (1 << 20) / seconds(start) : 0;
    if (rc != 0) ADD_FAILURE() << "smbclient failed: " << out;

    // curl over SFTP: the whole file, then the same random ranges on one connection (one transfer per range).
    testsupport::writeFile(work / "netrc", "machine 127.0.0.1 login " + testUser().name + " password " +
                                               testUser().password + "\n");
    std::string curlBase = "curl -s -k --netrc-file " + (work / "netrc").string() + " ";
    std::string fileURL = "sftp://127.0.0.1:" + std::to_string(ssh.port()) + folder.path().string() + "/big.bin";
    start = Clock::now();
    rc = testsupport::runCommand(curlBase + "-o /dev/null '" + fileURL + "' 2>&1", &out);
    double curlMBps = rc == 0 ? static_cast<double>(kFileSize) / (1 << 20) / seconds(start) : 0;
    if (rc != 0) ADD_FAILURE() << "curl failed: " << out;
    std::string command = curlBase;
    bool first = true;
    for (int64_t offset : randomOffsets()) {
        if (!first) command += " --next -s -k --netrc-file " + (work / "netrc").string();
        first = false;
        command += " -r " + std::to_string(offset) + "-" + std::to_string(offset + kRandomSize - 1) +
                   " -o /dev/null -w '%{time_total}\\n' '" + fileURL + "'";
    }
    std::string times;
    rc = testsupport::runCommand(command + " 2>/dev/null", &times);
    std::vector<double> curlLatencies;
    std::istringstream lines(times);
    for (double t; lines >> t;) curlLatencies.push_back(t * 1000);
    if (!curlLatencies.empty()) curlLatencies.erase(curlLatencies.begin());  // the first one includes the login

    std::printf("\nFarshore read benchmark: %llu MiB file on 127.0.0.1, %d random %lld KiB reads\n",
                static_cast<unsigned long long>(kFileSize >> 20), kRandomReads,
                static_cast<long long>(kRandomSize / 1024));
    std::printf("SMB (smbd %s)\n", "over loopback");
    print("NetworkFileHandle sequential", smbFigures.sequentialMBps, smbclientMBps, "MB/s", "smbclient -c 'get'");
    std::printf("  %-34s %10.2f ms   p95 %8.2f ms  (no SMB range reader to compare with)\n",
                "NetworkFileHandle random 64 KiB p50", smbFigures.p50ms, smbFigures.p95ms);
    std::printf("SFTP (OpenSSH sshd)\n");
    print("NetworkFileHandle sequential", sftpFigures.sequentialMBps, curlMBps, "MB/s", "curl (whole file)");
    print("NetworkFileHandle random 64 KiB p50", sftpFigures.p50ms, percentile(curlLatencies, 0.5), "ms",
          "curl -r (one connection)");
    print("NetworkFileHandle random 64 KiB p95", sftpFigures.p95ms, percentile(curlLatencies, 0.95), "ms",
          "curl -r (one connection)");
    std::printf("(throughput ratios above 1 and latency ratios below 1 favour NetworkFileHandle)\n");
    NetworkFileManager::shared().close(smbInfo);
    NetworkFileManager::shared().close(sftpInfo);
}
