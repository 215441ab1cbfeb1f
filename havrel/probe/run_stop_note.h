#pragma once
// What the result of a stopped probe run holds, in words: the note the
// result window's caption, the STEM panel and the report carry. No Qt.
#include <cstdint>
#include <string>
#include <vector>

// The whole lines of a stopped scan (1 = whole), 1-based ranges:
// "lines 1-7, 17-23 of 32 scanned"; a single line "line 5 of 32 scanned";
// none "no line of 32 scanned".
std::string Scan_Lines_Text(const std::vector<uint8_t>& wholeRows);

// "Stopped: " followed by what is held:
// - `made` of `total` passes named by `unit` ("configurations", "defocus
//   passes"; nothing when total < 2);
// - the whole lines of a scan cut short (wholeRows not empty);
// - the thickness reached by a propagation cut short (reached > 0, A).
std::string Stop_Note(int made, int total, const char* unit, const std::vector<uint8_t>& wholeRows, double reached);

// The caption of a stopped result: the caption and "  [" note "]".
std::string Caption_With_Stop_Note(const std::string& caption, const std::string& note);
