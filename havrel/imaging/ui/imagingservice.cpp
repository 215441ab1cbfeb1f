#include "havrel/imaging/ui/imagingservice.h"

#include "havrel/core/ui/havrelview.h"
#include "havrel/imaging/crystal_diffraction_run.h"
#include "havrel/imaging/ui/ctfdisplay.h"
#include "havrel/imaging/ui/fhklvew.h"

std::unique_ptr<CtfDisplay> CImagingService::NewCtfDisplay(CHavrelView& view)
{
    return std::make_unique<CCtfDisplay>(view);
}

FhklWindow* CImagingService::NewFhklWindow(CHavrelView& view) { return new CFhklVew(&view, &view); }

unsigned long long CImagingService::FhklBytes(const CHavrelApp& app) const { return FhklCommandBytes(app); }

unsigned long long CImagingService::CrystalImageRoadBytes(const CHavrelApp& app) const
{
    return ::CrystalImageRoadBytes(app);
}
