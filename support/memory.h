// How much memory this process may still use.
#pragma once

#include <string>

// The smallest of: physical memory, the cgroup's memory limit where one is
// set (less what the cgroup already uses), and the address-space limit
// (RLIMIT_AS, less the address space already mapped). Bytes; a figure that
// cannot be read counts as no limit.
long availableMemory();

// "23.4 GB", "512.0 MB": a byte count for messages, in the C locale.
std::string memoryText(long bytes);
