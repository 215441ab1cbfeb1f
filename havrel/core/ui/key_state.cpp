/*
 * Routes the Shift-key check through a Replaceable wrapper whose default source asks Qt for the
 * live keyboard modifiers.
 */
#include "havrel/core/ui/key_state.h"

#include <QGuiApplication>

#include "havrel/core/ui/replaceable.h"

namespace {

// Queries the current modifier state rather than the last event's.
bool QueryShiftKey() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier); }

using ShiftKey = Replaceable<&QueryShiftKey>;

} // namespace

bool ShiftKeyHeld() { return ShiftKey::Call(); }

void SetShiftKeySource(std::function<bool()> source) { ShiftKey::Install(std::move(source)); }
