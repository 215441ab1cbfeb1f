#pragma once
// A behaviour of the window layer that tests replace: a file chooser, the
// print dialog, the keyboard query. Replaceable<&Standard>::Call runs the
// installed function when there is one, else the program's own `Standard`.
//
//   namespace { bool QueryShiftKey() { ... } }
//   using ShiftKey = Replaceable<&QueryShiftKey>;
//   bool ShiftKeyHeld() { return ShiftKey::Call(); }

#include <functional>
#include <utility>

template <auto Standard>
class Replaceable;

template <class R, class... Args, R (*Standard)(Args...)>
class Replaceable<Standard> {
public:
    using Function = std::function<R(Args...)>;

    // An empty function restores the program's own behaviour.
    static void Install(Function function) { Installed() = std::move(function); }

    // Whether a function is installed in place of the program's own.
    static bool Replaced() { return static_cast<bool>(Installed()); }

    static R Call(Args... args)
    {
        const Function& installed = Installed();
        return installed ? installed(std::forward<Args>(args)...) : Standard(std::forward<Args>(args)...);
    }

private:
    static Function& Installed()
    {
        static Function installed;
        return installed;
    }
};
