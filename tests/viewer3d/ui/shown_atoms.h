#pragma once
// The atoms the 3-D view draws: its sites' positions not hidden (flag 0).
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/ui/crystalviewer.h"

inline int ShownAtoms(CCrystalViewer& viewer)
{
    int n = 0;
    for (const auto& s : viewer.Model().m_sites)
        for (const auto& p : s.positions)
            n += p.flag == 0;
    return n;
}
