#pragma once
// The copy of a STEM or CBD result that the simulator's run slot keeps for
// the STEM panel's pages (the result's diffraction window may close before
// the slot goes). A thick specimen's per-slice tables run to hundreds of
// megabytes: they are copied one table at a time, `afterTable` called after
// each (the windows keep answering while a large result is put away). No Qt.
#include <functional>

#include "havrel/imaging/diffraction_record.h"

// Everything of `d` but the per-slice waves (left empty) and the pooled
// intensities (as many tables as `d` has, each empty); `d` is unchanged.
DiffractionRecord Record_For_Run_Slot(DiffractionRecord& d, const std::function<void()>& afterTable);
