#pragma once
// A private PulseAudio daemon with one null sink ("null"), listening only on a Unix socket in its own folder. Tests
// and benchmarks start one where no sound server runs (CI machines, as root, with no sound card) and stop it when done.
// The daemon and its recorders are killed when the thread that started them ends, so a program killed at its
// timeout leaves none behind: start them from the test's own thread, not from one that ends before the test.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

class PulseAudioServer {
public:
    // Starts the daemon with its runtime and state files in `folder` (created) and waits until it answers.
    // nullptr, with the reason in *error, when it cannot start.
    // `nullSinks` are the arguments of each module-null-sink to load ("sink_name=null" by default).
    static std::unique_ptr<PulseAudioServer> start(const std::string& folder, std::string* error = nullptr,
                                                   const std::vector<std::string>& nullSinks = {"sink_name=null"});
    ~PulseAudioServer();  // stops the daemon and waits for it
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Records what the null sink plays (its monitor, mixed to mono 32-bit float at 48 kHz) with parec until stopped.
    // The recorder asks for a short latency, which also makes the null sink render in short blocks: streams opened
    // while it runs start at once instead of after the sink's long idle block.
    class MonitorRecording {
    public:
        ~MonitorRecording();
        // Waits until samples arrive; false after the timeout.
        bool waitUntilFlowing(double timeoutSeconds);
        // Stops the recorder and returns what it recorded.
        std::vector<float> stop();
        // Stops the recorder and returns its raw bytes.
        std::vector<uint8_t> stopRaw();

    private:
        friend class PulseAudioServer;
        std::string path_;
        pid_t pid_ = -1;
    };
    std::unique_ptr<MonitorRecording> recordMonitor(std::string* error = nullptr);
    // Records a source as raw bytes in a sample format ("s16le"), rate and channel count.
    std::unique_ptr<MonitorRecording> recordRaw(const std::string& source, const std::string& format, int rate,
                                                int channels, std::string* error = nullptr);
    // Runs pactl against this server with the arguments (quoted by the caller); returns its output, or nullopt when it
    // fails.
    std::optional<std::string> pactl(const std::string& arguments) const;

    // The server address for libpulse and the command-line tools ("unix:<folder>/native").
    std::string address() const { return "unix:" + socketPath_; }
    const std::string& folder() const { return folder_; }
    static constexpr const char* sinkName = "null";

private:
    PulseAudioServer() = default;
    std::string folder_;
    std::string socketPath_;
    pid_t pid_ = -1;
};

}  // namespace platform
