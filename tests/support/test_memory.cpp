// The memory the process's control groups leave it, read from a fake
// /proc/self and cgroup tree in a scratch folder: the process's own group
// and every group above it, cgroup v2 and v1, as mountinfo mounts them.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/memory.h"

namespace {

namespace fs = std::filesystem;

// A scratch root under /tmp holding a fake proc folder and cgroup tree; places() points the code
// under test at it, and the destructor deletes the whole tree.
class FakeSystem {
public:
    FakeSystem() {
        char pattern[] = "/tmp/lumacomb-cgroup-XXXXXX";
        // mkdtemp fills in the XXXXXX inside pattern, which is then copied to root_.
        if (::mkdtemp(pattern)) root_ = pattern;
        fs::create_directories(root_ + "/proc");
    }
    ~FakeSystem() { fs::remove_all(root_); }
    // A copy would make two destructors remove the same tree.
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // Writes text to path (absolute on the fake system), making its folders.
    void write(const std::string& path, const std::string& text) const {
        // The root is joined as a string because fs::path's / operator would drop root_ when the
        // right side is absolute.
        const fs::path file = root_ + path;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // The proc folder stands in for /proc/self, so /proc/cgroup and /proc/mountinfo written here
    // are what the code reads as the process's cgroup and mountinfo.
    CgroupPlaces places() const { return CgroupPlaces{root_ + "/proc", root_}; }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// mountinfo lines of a system with the unified hierarchy at /sys/fs/cgroup
// and the memory controller at /sys/fs/cgroup/memory (both roots "/").
const std::string kUnifiedMount =
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime - cgroup2 cgroup2 rw,nsdelegate\n";
// Carries the optional shared:15 field before the "-" separator, so the filesystem type and
// options have to be found after the separator rather than at a fixed position.
const std::string kMemoryMount =
    "35 31 0:32 / /sys/fs/cgroup/memory rw,nosuid,nodev,noexec,relatime shared:15 - cgroup cgroup rw,memory\n";
// Unrelated mounts, an ext4 root and the cpu controller, which must be passed over.
const std::string kOtherMounts =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";

struct Case {
    const char* what;
    std::string cgroup;     // /proc/self/cgroup
    std::string mountinfo;  // /proc/self/mountinfo ("" : none)
    std::map<std::string, std::string> files;
    // Expected room in bytes; LONG_MAX means no limit was found.
    long room;
};

TEST(CgroupMemory, SmallestRoomUpThePathOfTheProcesssOwnGroups) {
    const long gb = 1L << 30;
    const std::string v2 = "/sys/fs/cgroup";
    const std::string v1 = "/sys/fs/cgroup/memory";
    // Each level's room is its limit minus its usage, where usage is memory.current or
    // usage_in_bytes less inactive_file or total_inactive_file, and the smallest room over all
    // levels wins. In the page cache case, 1 GiB - ((1 GiB - 1000) - 0.5 GiB) = 0.5 GiB + 1000. In
    // the container case the mount's root equals the group, so the files lie at the mount point
    // itself. \040 is mountinfo's octal escape for a blank, and a group over its limit gives 0,
    // not a negative room.
    const std::vector<Case> cases{
        {"v2: the parent's limit, less what the parent uses",
         "0::/user.slice/run-1.scope\n",
         kOtherMounts + kUnifiedMount,
         {{v2 + "/user.slice/run-1.scope/memory.max", "max\n"},
          {v2 + "/user.slice/run-1.scope/memory.current", "1000\n"},
          {v2 + "/user.slice/memory.max", std::to_string(2 * gb) + "\n"},
          {v2 + "/user.slice/memory.current", std::to_string(gb / 2) + "\n"}},
         2 * gb - gb / 2},
        {"v2: the own group's limit when it is the smallest",
         "0::/user.slice/run-1.scope\n",
         kUnifiedMount,
         {{v2 + "/user.slice/run-1.scope/memory.max", std::to_string(gb) + "\n"},
          {v2 + "/user.slice/run-1.scope/memory.current", "0\n"},
          {v2 + "/user.slice/memory.max", std::to_string(2 * gb) + "\n"},
          {v2 + "/memory.max", std::to_string(8 * gb) + "\n"}},
         gb},
        {"v2: page cache it could drop does not count as used",
         "0::/job\n",
         kUnifiedMount,
         {{v2 + "/job/memory.max", std::to_string(gb) + "\n"},
          {v2 + "/job/memory.current", std::to_string(gb - 1000) + "\n"},
          {v2 + "/job/memory.stat", "anon 1000\nfile 12345\ninactive_file " + std::to_string(gb / 2) + "\n"}},
         gb / 2 + 1000},
        {"v1: the memory controller's groups, no limit given as a huge number",
         "12:pids:/a\n4:memory:/box/inner\n1:name=systemd:/a\n",
         kOtherMounts + kMemoryMount,
         {{v1 + "/box/inner/memory.limit_in_bytes", "9223372036854771712\n"},
          {v1 + "/box/inner/memory.usage_in_bytes", "5000\n"},
          {v1 + "/box/memory.limit_in_bytes", std::to_string(3 * gb) + "\n"},
          {v1 + "/box/memory.usage_in_bytes", std::to_string(gb) + "\n"},
          {v1 + "/box/memory.stat", "cache 7\ntotal_inactive_file " + std::to_string(gb / 4) + "\n"},
          {v1 + "/memory.limit_in_bytes", "9223372036854771712\n"}},
         3 * gb - (gb - gb / 4)},
        {"v1 in a container: the mount shows the group itself",
         "4:memory:/docker/0123abcd\n",
         "40 31 0:32 /docker/0123abcd /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup rw,memory\n",
         {{v1 + "/memory.limit_in_bytes", std::to_string(gb) + "\n"},
          {v1 + "/memory.usage_in_bytes", std::to_string(gb / 8) + "\n"}},
         gb - gb / 8},
        {"both hierarchies: the smaller room wins",
         "0::/u\n4:memory:/m\n",
         kUnifiedMount + kMemoryMount,
         {{v2 + "/u/memory.max", std::to_string(4 * gb) + "\n"},
          {v2 + "/u/memory.current", "0\n"},
          {v1 + "/m/memory.limit_in_bytes", std::to_string(gb) + "\n"},
          {v1 + "/m/memory.usage_in_bytes", "0\n"}},
         gb},
        {"a group using more than its limit leaves nothing",
         "0::/full\n",
         kUnifiedMount,
         {{v2 + "/full/memory.max", "4096\n"}, {v2 + "/full/memory.current", "8192\n"}},
         0},
        {"no mountinfo: the usual places",
         "0::/g\n",
         "",
         {{v2 + "/g/memory.max", std::to_string(gb) + "\n"}, {v2 + "/g/memory.current", "0\n"}},
         gb},
        {"a mount point with a blank in it",
         "0::/g\n",
         "30 22 0:26 / /run/my\\040cgroups rw - cgroup2 cgroup2 rw\n",
         {{"/run/my cgroups/g/memory.max", std::to_string(gb) + "\n"}, {"/run/my cgroups/g/memory.current", "0\n"}},
         gb},
        {"no limit anywhere",
         "0::/a/b\n4:memory:/a\n",
         kUnifiedMount + kMemoryMount,
         {{v2 + "/a/b/memory.max", "max\n"},
          {v2 + "/a/memory.max", "max\n"},
          {v1 + "/a/memory.limit_in_bytes", "9223372036854771712\n"}},
         LONG_MAX},
        {"nothing to read", "", "", {}, LONG_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSystem system;
        system.write("/proc/cgroup", c.cgroup);
        // An empty mountinfo is not written at all, so the code has to fall back to the usual
        // places.
        if (!c.mountinfo.empty()) system.write("/proc/mountinfo", c.mountinfo);
        for (const auto& [path, text] : c.files) system.write(path, text);
        // Passes places() explicitly; the running-system test calls cgroupMemoryRoom with no
        // arguments.
        EXPECT_EQ(cgroupMemoryRoom(system.places()), c.room);
    }
}

// The levels are the group's own folder first, then each one above it up to
// the mount point, under the root given.
TEST(CgroupMemory, LevelsFromTheOwnGroupToTheTop) {
    FakeSystem system;
    // The v1 memory line comes first in the file, and its levels also come first in the result.
    system.write("/proc/cgroup", "4:memory:/a/b\n0::/x/y/z\n");
    system.write("/proc/mountinfo", kUnifiedMount + kMemoryMount);
    const std::vector<CgroupLevel> levels = cgroupLevels(system.places());
    std::vector<std::string> folders;
    for (const CgroupLevel& level : levels)
        folders.push_back((level.unified ? "v2 " : "v1 ") + level.folder.substr(system.root().size()));
    EXPECT_EQ(folders, (std::vector<std::string>{"v1 /sys/fs/cgroup/memory/a/b", "v1 /sys/fs/cgroup/memory/a",
                                                 "v1 /sys/fs/cgroup/memory", "v2 /sys/fs/cgroup/x/y/z",
                                                 "v2 /sys/fs/cgroup/x/y", "v2 /sys/fs/cgroup/x", "v2 /sys/fs/cgroup"}));
}

// On the running system the figure is the smallest of the three limits and
// never more than the cgroup room read directly.
TEST(CgroupMemory, AvailableMemoryHonoursTheRunningSystemsGroups) {
    // Both values come from the live system and depend on the machine, so only bounds are checked.
    const long group = cgroupMemoryRoom();
    const long available = availableMemory();
    EXPECT_GT(available, 0);
    if (group != LONG_MAX) {
        // Allows 64 MiB of slack for usage changing between the two reads.
        EXPECT_LE(available, group + (64L << 20)) << "usage moves a little between reads";
    }
}

}  // namespace
