// Orvane: TEM/STEM image simulation by the multislice method.

#include <QApplication>
#include <clocale>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/appshell.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/qtmessagesink.h"
#include "havrel/res/pictures.h"
#ifdef ORVANE_HAVE_IMAGING_UI
#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/imagingservice.h"
#endif
#ifdef ORVANE_HAVE_PROBE_UI
#include "havrel/probe/ui/probeservice.h"
#endif
#ifdef ORVANE_HAVE_VIEWER3D_UI
#include "havrel/viewer3d/ui/viewer3dservice.h"
#endif
#ifdef ORVANE_HAVE_IMAGEPROC_UI
#include "havrel/imageproc/ui/imageprocservice.h"
#endif

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    // Numbers are never written or read in the desktop's locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setWindowIcon(ApplicationIcon());

    QtMessageSink sink;
    SetMessageSink(&sink);

    // The services of the engines' window layers that are built.
    MainViewServices services;
#ifdef ORVANE_HAVE_IMAGING_UI
    CImagingService imaging;
    services.imaging = &imaging;
    // Cluster Image Calc and the cluster image series.
    CClusterCalcService clusterCalc;
    services.multislice = &clusterCalc;
#endif
#ifdef ORVANE_HAVE_PROBE_UI
    CProbeService probe;
    services.probe = &probe;
#endif
#ifdef ORVANE_HAVE_VIEWER3D_UI
    CViewer3dService viewer3d;
    services.viewer3d = &viewer3d;
#endif
#ifdef ORVANE_HAVE_IMAGEPROC_UI
    // Import Image and the imported-image windows.
    CImageProcService imageproc;
    services.imageproc = &imageproc;
#endif
    SetMainViewServices(services);
#ifdef ORVANE_HAVE_IMAGING_UI
    // The cluster windows' Diff(MSS) and n-Diff(MSS) make diffraction windows.
    SetClusterDiffractionService(&CrystalDiffractionService());
#endif

    CHavrelApp app;
    SetHavrelApp(&app);
    AppShell shell(app);
    const int rc = shell.Run();
    SetMessageSink(nullptr);
    return rc;
}
