#pragma once
// The electron-beam simulator's 20 cluster-window slots, one per STEM or
// CBED run. A slot holds the run's record (the specimen's grid, phase
// grating and propagator arrays and its result record); in this program a
// simulator slot is a record, not a window. The table is a template over
// the record so that the specimen record of the multislice engine can be
// held here once it is wired in; the simulator uses BeamClusterRecord
// (beam_cluster_record.h) until then.
#include <array>
#include <functional>
#include <memory>

#include "havrel/core/message_sink.h"

inline constexpr int kBeamClusterSlots = 20;
// Create's result when every slot holds a record.
inline constexpr int kNoFreeBeamSlot = kBeamClusterSlots;
inline constexpr const char* kOutOfMemoryMessage = "32 bit OS cannot allocate enough Momory.";

// What the STEM panel shows for its page after a step through the slots.
enum class ShownPicture { Pattern, StemImage, RealPotential, ImaginaryPotential, Unchanged };
// 0 "CBD": the pattern; 1 "Elastic", 4 "TDS", 5 "STEM(E+T)": the STEM
// image; 2 "rPt (v)", 3 "i pt (v)": the potentials; others: unchanged.
inline ShownPicture PictureOfPage(int page)
{
    switch (page) {
    case 0: return ShownPicture::Pattern;
    case 1:
    case 4:
    case 5: return ShownPicture::StemImage;
    case 2: return ShownPicture::RealPotential;
    case 3: return ShownPicture::ImaginaryPotential;
    default: return ShownPicture::Unchanged;
    }
}

template <class Record>
class BeamClusterSlots {
public:
    using Maker = std::function<std::unique_ptr<Record>(int slot)>;
    using Allocator = std::function<bool(Record&)>;

    // Empties the slots whose record is still there but marked closed, then
    // makes a record in the first free slot: `make` builds it (null: the
    // memory message and -1), `allocate` gives it its arrays (false: the
    // memory message, the record is dropped and -(i + 2)). The slot i, or
    // kNoFreeBeamSlot (20) when every slot is taken.
    int Create(const Maker& make, const Allocator& allocate)
    {
        for (int i = 0; i < kBeamClusterSlots; ++i)
            if (records_[Index(i)] && !open_[Index(i)])
                records_[Index(i)].reset();
        int slot = -1;
        for (int i = 0; i < kBeamClusterSlots && slot < 0; ++i)
            if (!records_[Index(i)])
                slot = i;
        if (slot < 0)
            return kNoFreeBeamSlot;
        std::unique_ptr<Record> record = make ? make(slot) : nullptr;
        if (!record) {
            AfxMessageBox(kOutOfMemoryMessage);
            return -1;
        }
        if (allocate && !allocate(*record)) {
            AfxMessageBox(kOutOfMemoryMessage);
            return -(slot + 2);
        }
        records_[Index(slot)] = std::move(record);
        open_[Index(slot)] = 1;
        return slot;
    }

    // True when Create would find a slot (one without a record, or whose
    // record is marked closed).
    bool HasFreeSlot() const
    {
        for (int i = 0; i < kBeamClusterSlots; ++i)
            if (!records_[Index(i)] || !open_[Index(i)])
                return true;
        return false;
    }

    // Drops the record of `slot`; negative and empty slots do nothing. The
    // current slot stays as it is (stepping moves on from it).
    void Delete(int slot)
    {
        if (slot < 0 || slot >= kBeamClusterSlots || !records_[Index(slot)])
            return;
        records_[Index(slot)].reset();
        open_[Index(slot)] = 0;
    }
    // A run that could not complete marks its record closed; the next
    // Create empties the slot.
    void MarkClosed(int slot)
    {
        if (slot >= 0 && slot < kBeamClusterSlots)
            open_[Index(slot)] = 0;
    }
    void Clear()
    {
        for (int i = 0; i < kBeamClusterSlots; ++i)
            Delete(i);
        current_ = -1;
    }

    // From the current slot backwards (forwards), wrapping, at most 20
    // slots: the first that holds a record becomes current and is returned;
    // with none, `fallback` comes back and nothing changes. With a single
    // record the step lands on it again.
    int SelectPrev(int fallback) { return Step(fallback, -1); }
    int SelectNext(int fallback) { return Step(fallback, +1); }

    Record* At(int slot) const
    {
        return slot >= 0 && slot < kBeamClusterSlots ? records_[Index(slot)].get() : nullptr;
    }
    int IsOpen(int slot) const { return slot >= 0 && slot < kBeamClusterSlots ? open_[Index(slot)] : 0; }
    int Current() const { return current_; }
    void SetCurrent(int slot) { current_ = slot >= 0 && slot < kBeamClusterSlots ? slot : -1; }
    Record* CurrentRecord() const { return At(current_); }
    int OpenCount() const
    {
        int n = 0;
        for (int i = 0; i < kBeamClusterSlots; ++i)
            n += records_[Index(i)] ? 1 : 0;
        return n;
    }

private:
    static std::size_t Index(int i) { return static_cast<std::size_t>(i); }
    int Step(int fallback, int direction)
    {
        int slot = current_ + direction;
        for (int k = 0; k < kBeamClusterSlots; ++k, slot += direction) {
            if (slot < 0)
                slot = kBeamClusterSlots - 1;
            if (slot >= kBeamClusterSlots)
                slot = 0;
            if (records_[Index(slot)]) {
                current_ = slot;
                return slot;
            }
        }
        return fallback;
    }

    std::array<std::unique_ptr<Record>, kBeamClusterSlots> records_{};
    std::array<int, kBeamClusterSlots> open_{};
    int current_ = -1;
};
