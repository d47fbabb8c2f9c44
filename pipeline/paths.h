// File names as the run's checks compare them (not a public header).
#pragma once

#include <string>

// The folder part of a path ("." for a bare name, "/" for a name in the root).
std::string folderOf(const std::string& path);
// The name after the last '/'.
std::string baseOf(const std::string& path);
// True when both names are the same file: the same device and inode when
// both exist, the same resolved name otherwise.
bool sameFile(const std::string& a, const std::string& b);
