#pragma once
// Settings of the application object: TEM condition, derived optics,
// calculation, display and drawing values with their defaults, and the
// profile values. (Filled in with the settings work.)

struct AppSettings {
    // Viewpoint switch: 0 "Top Down", 1 "Bottom Up".
    int viewpoint = 0;
    // Abort mode: 0 "Not use", 1 "Shift key catch", 2 "Message Box".
    int abortMode = 0;
    // Slice thickness in angstrom.
    double sliceThickness = 5.0;
};
