#pragma once
// The pointer buttons the user holds, as the display server has them.
//
// The toolkit knows a button as held from its press until its release
// arrives. A release that never arrives (taken by a grab of another client
// between the press and the release) leaves the button held for the
// toolkit: the next moves of the pointer carry it, and a result window
// pressed on its caption follows the pointer as though dragged, across the
// main view to wherever the user goes next (the menu bar). The server
// knows better.
#include <Qt>
#include <functional>
#include <optional>

// The buttons held now, as the display server has them; none known
// (another platform, no display server to ask): nullopt.
std::optional<Qt::MouseButtons> HeldPointerButtons();

// Where HeldPointerButtons comes from (tests); empty: the display server.
void SetHeldPointerButtonsSource(std::function<std::optional<Qt::MouseButtons>()> source);
