#pragma once
// The main view's service of diffraction and image formation: the CTF
// display of the main view and the structure-factor map window for the
// Fhkl command.

#include "havrel/core/ui/main_view_services.h"

class CImagingService : public ImagingService {
public:
    std::unique_ptr<CtfDisplay> NewCtfDisplay(CHavrelView& view) override;
    FhklWindow* NewFhklWindow(CHavrelView& view) override;
    unsigned long long FhklBytes(const CHavrelApp& app) const override;
    std::optional<bool> AskCrystalImageRoadMemory(const CHavrelApp& app) const override;
};
