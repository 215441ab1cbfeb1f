/*
 * Creates the imaging objects the main view asks for, namely its CTF display and a
 * structure-factor map window, and answers the memory questions of the Fhkl and crystal image
 * commands.
 */
#include "havrel/imaging/ui/imagingservice.h"

#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/fhklvew.h"

std::unique_ptr<CtfDisplay> CImagingService::NewCtfDisplay(CHavrelView& view)
{
    return std::make_unique<CCtfDisplay>(view);
}

// The view is passed as both the main view and the owner of the new map window.
FhklWindow* CImagingService::NewFhklWindow(CHavrelView& view) { return new CFhklVew(&view, &view); }

unsigned long long CImagingService::FhklBytes(const CHavrelApp& app) const { return FhklCommandBytes(app); }

std::optional<bool> CImagingService::AskCrystalImageRoadMemory(const CHavrelApp& app) const
{
    const unsigned long long road = CrystalImageRoadBytes(app);
    // A refusal of the memory the run needs gives nullopt, and the run does not start.
    if (!MemoryForCommand("Cystal  Image Calc on " + PictureSizeText(app.nx, app.ny, "grid"), road))
        return std::nullopt;
    // A second, quiet check adds the per-slice records; when that is refused the message is shown
    // and false is returned, so the run goes on without keeping them.
    const bool keepRecords = MemoryForCommandQuietly(
        "Cystal  Image Calc with its per-slice records on " + PictureSizeText(app.nx, app.ny, "grid"),
        MemorySum({road, CrystalImageRoadRecordBytes(app)}));
    if (!keepRecords)
        AfxMessageBox(kWaveCopyMessage);
    return keepRecords;
}
