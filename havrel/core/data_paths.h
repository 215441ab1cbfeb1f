#pragma once
// The data folder (Crystal/, Spg/, the amorphous picture ...) is found from
// the executable's location, never from the working directory:
// <exe dir>/../data in the build tree, <exe dir>/../share/orvane/data when
// installed.

#include <filesystem>

std::filesystem::path ExecutableDirectory();
std::filesystem::path DataDirectory();
// Tests point the program at another data folder; an empty path restores the
// search above.
void SetDataDirectoryOverride(const std::filesystem::path& dir);
