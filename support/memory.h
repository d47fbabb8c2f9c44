// How much memory this process may still use.
#pragma once

#include <string>
#include <vector>

// The smallest of: physical memory, the room the process's control groups
// leave it (cgroupMemoryRoom), and the address-space limit (RLIMIT_AS, less
// the address space already mapped). Bytes; a figure that cannot be read
// counts as no limit.
long availableMemory();

// Where the control groups of the process are read: "cgroup" and
// "mountinfo" in procSelf, and every mount point mountinfo names with root
// in front of it. The defaults read the running system; a test points both
// at a folder of its own.
struct CgroupPlaces {
    std::string procSelf = "/proc/self";
    std::string root;
};

// The folders of the process's own control group and of each group above
// it, up to the top of its hierarchy, for the unified hierarchy (cgroup v2)
// and the memory controller's (cgroup v1), as mounted: the group named in
// procSelf/cgroup, under the mount whose root holds it (mountinfo). Where
// mountinfo names no such mount, /sys/fs/cgroup (v2) and
// /sys/fs/cgroup/memory (v1) are taken. Own group first in each hierarchy.
struct CgroupLevel {
    std::string folder;
    bool unified;  // v2: memory.max, memory.current; v1: memory.limit_in_bytes, memory.usage_in_bytes
};
std::vector<CgroupLevel> cgroupLevels(const CgroupPlaces& places);

// What the process's control groups leave it: at each level of
// cgroupLevels that sets a memory limit, that limit less what the level uses
// (its usage less the page cache it could drop at once, "inactive_file" of
// memory.stat); the smallest of these, 0 at least. LONG_MAX when no level
// sets a limit ("max", or v1's huge number for none).
long cgroupMemoryRoom(const CgroupPlaces& places = {});

// "23.4 GB", "512.0 MB": a byte count for messages, in the C locale.
std::string memoryText(long bytes);
