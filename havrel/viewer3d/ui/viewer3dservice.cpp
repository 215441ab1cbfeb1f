#include "havrel/viewer3d/ui/viewer3dservice.h"

#include "havrel/viewer3d/ui/crystalviewer.h"

// Returns a new CCrystalViewer tied to the given main view; the caller owns it.
std::unique_ptr<CrystalViewer> CViewer3dService::NewCrystalViewer(CHavrelView& view)
{
    return std::make_unique<CCrystalViewer>(view);
}
