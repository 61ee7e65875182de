/*
 * Checks three steps: mount table text becomes a map of removable volumes, two such maps become a
 * list of events, and a monitor reports those events for a table file it watches. The first two
 * run on text built in memory. The last swaps a real file while the monitor runs and collects its
 * callbacks under a mutex, since they arrive on another thread.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/system/VolumeMonitor.h"
#include "platform/testsupport/TestSupport.h"

using platform::VolumeEvent;

namespace {

const std::string kRoot = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
// The options argument fills only the per-mount options before the dash, and the tail after the
// source stays fixed. The 22 is the parent mount, the id of the root line.
std::string line(int id, const std::string& mountPoint, const std::string& source, const std::string& options = "rw") {
    return std::to_string(id) + " 22 8:17 / " + mountPoint + " " + options + ",nosuid shared:9 - vfat " + source +
           " rw,uid=1000\n";
}

TEST(VolumeMonitor, OnlyRemovableMediaMountPointsCountWithTheirEscapesUndone) {
    // Two of the rows count. /mnt/data lies outside the media folders, /media is the parent folder
    // itself, and the last two lines have too few fields. \040 is the table's octal escape for a
    // space.
    const std::string table = kRoot + line(30, "/media/user/Backup", "/dev/sdb1") +
                              line(31, "/run/media/ann/My\\040Disk", "/dev/sdc1") + line(32, "/mnt/data", "/dev/sdd1") +
                              line(33, "/media", "tmpfs") + "garbage line\n" + "1 2 3\n";
    const auto volumes = platform::volumesOfMountTable(table);
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_TRUE(volumes.count("/media/user/Backup"));
    EXPECT_TRUE(volumes.count("/run/media/ann/My Disk"));
}

TEST(VolumeMonitor, ChangesBetweenTwoTables) {
    const auto before = platform::volumesOfMountTable(kRoot + line(30, "/media/u/A", "/dev/sdb1") +
                                                      line(31, "/media/u/B", "/dev/sdc1"));
    const auto after = platform::volumesOfMountTable(kRoot + line(31, "/media/u/B", "/dev/sdc1", "ro") +
                                                     line(34, "/media/u/C", "/dev/sde1"));
    // A is only in the old table, C only in the new one, and B went from rw to ro. The comparison
    // also fixes the order: the unmount of A comes last although its path sorts first.
    EXPECT_EQ(platform::volumeChanges(before, after),
              (std::vector<VolumeEvent>{{VolumeEvent::Kind::description, "/media/u/B"},
                                        {VolumeEvent::Kind::mount, "/media/u/C"},
                                        {VolumeEvent::Kind::unmount, "/media/u/A"}}));
    EXPECT_TRUE(platform::volumeChanges(after, after).empty());
}

TEST(VolumeMonitor, AWatchedTableReportsWhatChangesAfterTheStart) {
    const auto folder = testsupport::makeTempDir("mounts");
    const auto table = folder / "mountinfo";
    // The rename swaps the finished file in as one step, so the monitor cannot read a half-written
    // table.
    auto replace = [&](const std::string& text) {
        testsupport::writeFile(folder / "next", text);
        std::filesystem::rename(folder / "next", table);
    };
    replace(kRoot + line(30, "/media/u/Old", "/dev/sdb1"));
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<VolumeEvent> events;
    {
        platform::VolumeMonitor monitor(
            [&](const VolumeEvent& e) {
                std::lock_guard lock(mutex);
                events.push_back(e);
                changed.notify_all();
            },
            table);
        // If the swap came before the first read, the new table would be the starting point and
        // New would never be reported.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the monitor has read its first table
        replace(kRoot + line(30, "/media/u/Old", "/dev/sdb1") + line(31, "/media/u/New", "/dev/sdc1"));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !events.empty(); }));
        lock.unlock();
        // Made only after the first event has arrived, so the two changes cannot merge into one
        // read and their order is certain. The mutex is free meanwhile, so the callback can store
        // its event.
        replace(kRoot + line(31, "/media/u/New", "/dev/sdc1"));
        lock.lock();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= 2; }));
    }
    // Read without the lock, which relies on the monitor's destructor having ended the callbacks.
    EXPECT_EQ(events, (std::vector<VolumeEvent>{{VolumeEvent::Kind::mount, "/media/u/New"},
                                                {VolumeEvent::Kind::unmount, "/media/u/Old"}}));
}

TEST(VolumeMonitor, TheRealMountTableReadsAndAMissingTableEndsQuietly) {
    // The process's own table holds no removable media in the test's namespace, or some: either way it parses.
    const auto volumes = platform::volumesOfMountTable(testsupport::readFile("/proc/self/mountinfo"));
    for (const auto& [path, description] : volumes) EXPECT_TRUE(path.starts_with("/media/") || path.starts_with("/run/media/"));
    // A plain bool is enough, as it is read only after the monitor is destroyed. The destructor
    // must also return when the table could not be opened.
    bool called = false;
    { platform::VolumeMonitor monitor([&](const VolumeEvent&) { called = true; }, "/no/such/table"); }
    EXPECT_FALSE(called);
}

}  // namespace
