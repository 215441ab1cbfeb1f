#pragma once
// A slot table of result holders: a fixed number of slots, each holding a
// pointer and an open flag. The owners use it with their own limits and
// messages: the main view's 10 cluster windows ("Too many Cluster
// windows...,please close some of them."), a cluster window's 30
// diffraction windows ("Too many Windows ! ") and the electron-beam
// simulator's 20 cluster records (no message; it reports a full table by its
// own return value). The table owns nothing.

#include <string>
#include <utility>
#include <vector>

#include "havrel/core/message_sink.h"

inline constexpr const char* kTooManyWindowsMessage = "Too many Windows ! ";
inline constexpr const char* kTooManyClusterWindowsMessage =
    "Too many Cluster windows...,please close some of them.";
inline constexpr int kMainViewClusterSlots = 10;
inline constexpr int kBeamSimulatorClusterSlots = 20;
inline constexpr int kDiffractionWindowSlots = 30;

template <class T>
class SlotRegistry {
public:
    // `fullMessage`: shown when no slot is free; empty shows nothing.
    SlotRegistry(int capacity, std::string fullMessage)
        : pointers_(static_cast<std::size_t>(capacity), nullptr),
          open_(static_cast<std::size_t>(capacity), 0),
          fullMessage_(std::move(fullMessage))
    {
    }

    int Capacity() const { return static_cast<int>(pointers_.size()); }

    // Empties every slot whose open flag is 0 but whose pointer is still set
    // (its holder has gone); returns those pointers for owners that must
    // delete what they held.
    std::vector<T*> ClearClosed()
    {
        std::vector<T*> cleared;
        for (std::size_t i = 0; i < pointers_.size(); ++i)
            if (pointers_[i] && !open_[i]) {
                cleared.push_back(pointers_[i]);
                pointers_[i] = nullptr;
            }
        return cleared;
    }

    // The first slot without a pointer (after ClearClosed); -1 and the
    // message when every slot is taken.
    int FindFree()
    {
        ClearClosed();
        for (int i = 0; i < Capacity(); ++i)
            if (!pointers_[static_cast<std::size_t>(i)])
                return i;
        if (!fullMessage_.empty())
            AfxMessageBox(fullMessage_);
        return -1;
    }

    // Stores `p` in slot i with open flag 1.
    void Put(int i, T* p)
    {
        if (!InRange(i))
            return;
        pointers_[static_cast<std::size_t>(i)] = p;
        open_[static_cast<std::size_t>(i)] = p ? 1 : 0;
    }

    // FindFree and Put; the slot or -1.
    int Add(T* p)
    {
        const int i = FindFree();
        if (i >= 0)
            Put(i, p);
        return i;
    }

    // Empties slot i (pointer and flag): the holder has gone.
    void Release(int i)
    {
        if (!InRange(i))
            return;
        pointers_[static_cast<std::size_t>(i)] = nullptr;
        open_[static_cast<std::size_t>(i)] = 0;
    }
    // Clears only the open flag (the holder has gone, its pointer is emptied
    // at the next search).
    void MarkClosed(int i)
    {
        if (InRange(i))
            open_[static_cast<std::size_t>(i)] = 0;
    }

    T* At(int i) const { return InRange(i) ? pointers_[static_cast<std::size_t>(i)] : nullptr; }
    int IsOpen(int i) const { return InRange(i) ? open_[static_cast<std::size_t>(i)] : 0; }
    int OpenCount() const
    {
        int n = 0;
        for (int f : open_)
            n += f ? 1 : 0;
        return n;
    }
    // Slots FindFree can still give (those without an open holder).
    int FreeCount() const { return Capacity() - OpenCount(); }
    const std::string& FullMessage() const { return fullMessage_; }

private:
    bool InRange(int i) const { return i >= 0 && i < Capacity(); }
    std::vector<T*> pointers_;
    std::vector<int> open_;
    std::string fullMessage_;
};
