#pragma once
// Disk volumes coming and going, from the kernel's mount table (/proc/self/mountinfo, watched for POLLPRI and read
// again at least every second). Only removable-media mount points count: those under /media/ and /run/media/, where
// desktops mount disks (they stand in for the platform's "/Volumes/").
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

struct VolumeEvent {
    enum class Kind { mount, unmount, description };
    Kind kind;
    std::string path;  // the mount point
    friend bool operator==(const VolumeEvent&, const VolumeEvent&) = default;
};

// The volumes of a mount table's text: mount point → its source and options (octal escapes such as \040 decoded).
// Malformed lines are skipped.
std::map<std::string, std::string> volumesOfMountTable(const std::string& text);
// What changed from one table to the next, in mount-point order: new mount points, gone ones, and ones whose source
// or options changed.
std::vector<VolumeEvent> volumeChanges(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after);

class VolumeMonitor {
public:
    using Handler = std::function<void(const VolumeEvent&)>;
    // Starts watching the table (the handler runs on the monitor's thread); nothing is reported for what is mounted
    // when it starts.
    explicit VolumeMonitor(Handler handler, std::filesystem::path table = "/proc/self/mountinfo");
    ~VolumeMonitor();
    VolumeMonitor(const VolumeMonitor&) = delete;
    VolumeMonitor& operator=(const VolumeMonitor&) = delete;

private:
    void run();
    Handler handler_;
    std::filesystem::path table_;
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace platform
