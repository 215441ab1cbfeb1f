/*
 * Writes the note for a stopped run. Scan_Lines_Text folds the whole rows into 1-based ranges,
 * Stop_Note joins the parts that apply with ", ", and Caption_With_Stop_Note appends the note in
 * brackets.
 */
#include "havrel/probe/run_stop_note.h"

#include "havrel/core/text_format.h"

std::string Scan_Lines_Text(const std::vector<uint8_t>& wholeRows)
{
    const int n = static_cast<int>(wholeRows.size());
    std::string ranges;
    int count = 0, single = -1;
    for (int i = 0; i < n;) {
        if (!wholeRows[static_cast<std::size_t>(i)]) {
            ++i;
            continue;
        }
        int j = i;
        while (j + 1 < n && wholeRows[static_cast<std::size_t>(j + 1)])
            ++j;
        if (!ranges.empty())
            ranges += ", ";
        ranges += i == j ? StrPrintf("%d", i + 1) : StrPrintf("%d-%d", i + 1, j + 1);
        count += j - i + 1;
        // Holds the start of the latest run; it is read only when the count is 1, where it is that
        // lone line.
        single = i;
        i = j + 1;
    }
    if (count == 0)
        return StrPrintf("no line of %d scanned", n);
    if (count == 1)
        return StrPrintf("line %d of %d scanned", single + 1, n);
    return "lines " + ranges + StrPrintf(" of %d scanned", n);
}

std::string Stop_Note(int made, int total, const char* unit, const std::vector<uint8_t>& wholeRows, double reached)
{
    std::string note = "Stopped:";
    // The first part follows "Stopped:" after a space and later parts after ", "; if no part
    // applies, the note is just "Stopped:".
    std::string sep = " ";
    if (total > 1) {
        note += sep + StrPrintf("%d of %d %s", made, total, unit);
        sep = ", ";
    }
    if (!wholeRows.empty()) {
        note += sep + Scan_Lines_Text(wholeRows);
        sep = ", ";
    }
    if (reached > 0.0)
        note += sep + StrPrintf("thickness reached %.1lf A", reached);
    return note;
}

std::string Caption_With_Stop_Note(const std::string& caption, const std::string& note)
{
    return note.empty() ? caption : caption + "  [" + note + "]";
}
