#pragma once
// A slot table of result windows: a fixed number of slots, each free or
// holding a window. A window that is destroyed frees its slot by itself.

#include <QPointer>
#include <vector>

#include "havrel/core/message_sink.h"

template <class W>
class WindowSlots {
public:
    explicit WindowSlots(int capacity) : slots_(static_cast<std::size_t>(capacity)) {}

    int Capacity() const { return static_cast<int>(slots_.size()); }

    // The first free slot. When every slot holds a window: "Too many
    // Windows ! " and -1.
    int FindFree() const
    {
        for (int i = 0; i < Capacity(); ++i)
            if (!slots_[static_cast<std::size_t>(i)])
                return i;
        AfxMessageBox("Too many Windows ! ");
        return -1;
    }

    // Puts `window` into slot `i` (which FindFree returned).
    void Put(int i, W* window)
    {
        if (i >= 0 && i < Capacity())
            slots_[static_cast<std::size_t>(i)] = window;
    }

    // FindFree and Put in one; the slot, or -1 (and the message) when full.
    int Add(W* window)
    {
        const int i = FindFree();
        Put(i, window);
        return i;
    }

    // The window in slot `i`; null when the slot is free or out of range.
    W* At(int i) const { return (i >= 0 && i < Capacity()) ? slots_[static_cast<std::size_t>(i)].data() : nullptr; }
    // 1 while slot `i` holds a window.
    int IsOpen(int i) const { return At(i) ? 1 : 0; }
    int OpenCount() const
    {
        int n = 0;
        for (const auto& p : slots_)
            n += p ? 1 : 0;
        return n;
    }

private:
    std::vector<QPointer<W>> slots_;
};
