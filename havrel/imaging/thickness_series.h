#pragma once
// The thickness series that Shift selects with an image export: the image of
// every thickness the calculation stored (the diffraction window's per-slice
// waves), formed with all current Image Control values and written one file
// per thickness, each with its side text. The window supplies the image
// formation (its panel's apply) and the side text; the stepping, the names
// and the frame writers are here.
//
// Names: base = the chosen path with the four characters from its last '.'
// removed; frame k = base + "_" + "%.2lf" of k dz + the frame extension; its
// side text by SideTextPath (x_12.50.TIF gives x_12.50.txt). The chosen file
// itself is not written.

#include <functional>
#include <string>
#include <vector>

#include "havrel/core/run_control.h"
#include "havrel/imaging/diffraction_record.h"
#include "havrel/imaging/image_export.h"

enum class SeriesFormat { Bmp, Tif8, Tif16, Raw32 };

// ".BMP", ".TIF" or ".Raw".
const char* SeriesExtension(SeriesFormat format);
// base + "_" + "%.2lf" of thickness + the format's extension.
std::string ThicknessFrameName(const std::string& base, double thickness, SeriesFormat format);

// What the window does for the series.
struct ThicknessSeriesHooks {
    // The panel's apply with every current value: the beams chosen again
    // (both aperture copies are 0 when it runs), the image formed, the
    // display image drawn.
    std::function<void()> formImage;
    // Whether the user stopped the image that formImage was just asked for
    // (the image and the panel then are as before it). Null: never. Such a
    // frame is not written, and the series ends there.
    std::function<bool()> imageStopped;
    // Forms the image of the slice shown before the series again, once the
    // series has ended, also when the user stopped it: that image is not
    // stopped. Null: formImage.
    std::function<void()> restoreImage;
    // The side text of the frame just formed (its thickness is the
    // diffraction window's current slice index x dz), written together with
    // the frame (null: frames without side texts).
    std::function<std::string()> sideText;
    // Given the progress and asked before every frame (null: never stops).
    RunControl* control = nullptr;
};

struct ThicknessSeriesOutcome {
    int framesWritten = 0;   // frame files attempted and not refused at opening
    bool stopped = false;    // a BMP or raw frame could not be opened
    bool aborted = false;    // the user stopped the series; the frames written are whole
    int frames = 0;          // the frames of the whole series (the stored slices)
};

// What a series the user stopped wrote, as the note at the mouse says it:
// "Stopped: 2 of 7 frames written; ..." ("no frame was written" for none).
std::string ThicknessSeriesStoppedNote(int written, int frames);

// The number of stored per-slice waves of the record (0 when none).
int StoredSliceCount(const DiffractionRecord& d);

// Every file the series of the record writes for the chosen path: each
// frame followed by its side text, thinnest first.
std::vector<std::string> ThicknessSeriesFiles(SeriesFormat format, const DiffractionRecord& d,
                                              const std::string& chosenPath);

// The series. For k = 1 .. count: the record's slice index is k, its wave
// and intensity are those of slice k, both aperture copies are set to 0, the
// image is formed (hooks.formImage), the frame and its side text are written.
// The 16-bit frames carry the noise of the window's dose (as a whole number,
// fixed once at the start) when it is positive; raw frames never carry
// noise. A BMP or raw frame that cannot be opened ends the series
// ("Can't open the File...."), and so does a raw frame that is not written
// whole (a full disk), the record keeping that frame's slice index; the
// other failures are reported and the series goes on. A frame's side text
// is written only when the frame was. Stopped by the user (hooks.control
// before a frame, or the frame's image, hooks.imageStopped) the series
// writes no further frame; the frames written are whole. After a complete
// or stopped series the record's slice index is what it was before, and its
// wave and the window's image are those of that slice again
// (hooks.restoreImage).
ThicknessSeriesOutcome Export_Thickness_Series(SeriesFormat format, ImageWindowState& img, DiffractionRecord& d,
                                               const std::string& chosenPath, const ThicknessSeriesHooks& hooks);
