#include "havrel/core/ui/key_state.h"

#include <QGuiApplication>

namespace {

std::function<bool()>& Source()
{
    static std::function<bool()> source;
    return source;
}

} // namespace

bool ShiftKeyHeld()
{
    if (Source())
        return Source()();
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void SetShiftKeySource(std::function<bool()> source) { Source() = std::move(source); }
