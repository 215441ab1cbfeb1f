#pragma once
// Whether the user holds Shift at this moment (a click with Shift held asks
// for the larger form of some commands). The source is injectable so that
// tests can hold the key; by default the keyboard state is queried.

#include <functional>

bool ShiftKeyHeld();
// Installs `source`; an empty function restores the keyboard query.
void SetShiftKeySource(std::function<bool()> source);
