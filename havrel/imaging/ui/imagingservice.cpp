#include "havrel/imaging/ui/imagingservice.h"

#include "havrel/core/ui/havrelview.h"
#include "havrel/imaging/ui/fhklvew.h"

std::unique_ptr<CtfDisplay> CImagingService::NewCtfDisplay(CHavrelView&) { return nullptr; }

FhklWindow* CImagingService::NewFhklWindow(CHavrelView& view) { return new CFhklVew(&view, &view); }
