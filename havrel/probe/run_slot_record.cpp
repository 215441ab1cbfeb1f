/*
 * Builds the copy a run slot keeps of a DiffractionRecord. The six per-slice tables are moved into
 * a guard, the remaining fields are copied in one assignment, and the guard then moves the tables
 * back into `d`. Only the three tables the slot keeps are copied, one by one. The guard restores
 * the tables even if the assignment throws, so `d` comes back whole either way.
 */
#include "havrel/probe/run_slot_record.h"

#include <utility>
#include <vector>

namespace {

using Tables = std::vector<std::vector<float>>;

// The per-slice tables of a record, set aside while the rest of the record
// is copied and put back however the copy ends.
struct TablesAside {
    explicit TablesAside(DiffractionRecord& d)
        : d_(d),
          waveRe(std::move(d.sliceWaveRe)),
          waveIm(std::move(d.sliceWaveIm)),
          accumA(std::move(d.accumA)),
          accumB(std::move(d.accumB)),
          images1(std::move(d.sliceImages1)),
          images2(std::move(d.sliceImages2))
    {
    }
    ~TablesAside()
    {
        d_.sliceWaveRe = std::move(waveRe);
        d_.sliceWaveIm = std::move(waveIm);
        d_.accumA = std::move(accumA);
        d_.accumB = std::move(accumB);
        d_.sliceImages1 = std::move(images1);
        d_.sliceImages2 = std::move(images2);
    }
    TablesAside(const TablesAside&) = delete;
    TablesAside& operator=(const TablesAside&) = delete;

    DiffractionRecord& d_;
    Tables waveRe, waveIm, accumA, accumB, images1, images2;
};

void CopyTables(const Tables& from, Tables& to, const std::function<void()>& afterTable)
{
    // `out` holds moved-from vectors from the assignment above; clearing them makes the copy start
    // from nothing.
    to.clear();
    to.reserve(from.size());
    for (const std::vector<float>& t : from) {
        to.push_back(t);
        // Empty tables are copied without a call, so three tables of which one is empty give two
        // calls.
        if (afterTable && !t.empty())
            afterTable();
    }
}

} // namespace

DiffractionRecord Record_For_Run_Slot(DiffractionRecord& d, const std::function<void()>& afterTable)
{
    DiffractionRecord out;
    {
        // The assignment below copies a record whose tables are empty; `aside` leaves scope before
        // the lines that read `d`'s tables again.
        TablesAside aside(d);
        out = d;
    }
    // Only the count of pooled tables is kept, and none of their data.
    out.accumA.assign(d.accumA.size(), {});
    CopyTables(d.accumB, out.accumB, afterTable);
    CopyTables(d.sliceImages1, out.sliceImages1, afterTable);
    CopyTables(d.sliceImages2, out.sliceImages2, afterTable);
    return out;
}
