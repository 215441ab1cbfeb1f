#pragma once
// The main view's service of the 3-D crystal view.

#include "havrel/core/ui/main_view_services.h"

class CViewer3dService : public Viewer3dService {
public:
    std::unique_ptr<CrystalViewer> NewCrystalViewer(CHavrelView& view) override;
};
