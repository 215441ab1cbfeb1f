#pragma once
// The program's data folder during tests: a copy of the shipped data/, made
// once per test process and removed when the process ends, so that nothing a
// test runs (a window that writes its settings back into the structure file
// it has open, a file saved into the crystal library) can change the source
// tree. The test mains point the program at the copy before every test, and
// a copy that a test changed is laid anew before the next one.

#include <filesystem>
#include <string>

namespace orvane_test {

// The copy (made on first use).
const std::filesystem::path& DataCopy();
// DataCopy() / rel, as a string.
std::string DataCopyPath(const std::string& rel);
// Points the program at the copy (again, after a test pointed it elsewhere).
void UseDataCopy();
// Lays the copy anew when anything in it changed; after every test.
void RestoreDataCopy();
// Makes the copy, points the program at it before every test and lays it
// anew after a test that changed it; the test mains call this once.
void InstallDataCopyForAllTests();

} // namespace orvane_test
