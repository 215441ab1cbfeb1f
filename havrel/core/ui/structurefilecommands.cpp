#include "havrel/core/ui/structurefilecommands.h"

#include <filesystem>

#include "havrel/core/coordinate_files.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/crystalcommands.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/core/ui/savecrystaltext.h"

namespace {

// The reader an opened file goes to, by the last three characters of its
// name, case ignored.
enum class StructureKind { CrystalText, Xyz, Car };

StructureKind KindOf(const std::string& fileName)
{
    if (!HasCoordinateFileExtension(fileName))
        return StructureKind::CrystalText;
    return CoordinateFormatOf(fileName) == CoordinateFormat::Xyz ? StructureKind::Xyz : StructureKind::Car;
}

void SetClusterMode(CHavrelView& view, bool on)
{
    if (CMainFrame* frame = view.GetParentFrame()) {
        if (on)
            frame->SetClusterModeOn();
        else
            frame->SetClusterModeOff();
    }
}

// The 3-D viewer shows the new model, when it has a window.
void RefreshCrystalViewer(CHavrelView& view)
{
    CrystalViewer* viewer = view.GetCrystalView();
    if (viewer && viewer->ViewerWindow())
        viewer->OnStructureOpened();
}

// An open electron-beam simulator takes the cluster unit as its scan area.
void UpdateStemPanel(CHavrelView& view)
{
    if (view.beamView)
        view.beamView->OnStructureOpened(view.unitX, view.unitY);
}

// What both coordinate readers do after the model has been read.
void CoordinateFileRead(CHavrelView& view)
{
    CHavrelApp& app = view.App();
    view.supercellCounts[0] = view.supercellCounts[1] = view.supercellCounts[2] = 1;
    SetClusterMode(view, true);
    app.SetUpZoneAxisOrientation();
    app.ChooseFftSize();
    RefreshCrystalViewer(view);
}

// Reads the chosen file; true when the model now holds it.
bool ReadChosenFile(CHavrelView& view, const std::string& path, StructureKind kind)
{
    CHavrelApp& app = view.App();
    switch (kind) {
    case StructureKind::Xyz:
        if (!view.ReadXyzFile(path, view.unitX, view.unitY))
            return false;
        app.SetCurrentStructureFile(path);
        UpdateStemPanel(view);
        return true;
    case StructureKind::Car:
        // The STEM panel keeps its scan area; the unit stays as it was. The
        // simulator's stored slice potentials are of the previous model.
        if (!view.ReadCarFile(path))
            return false;
        app.SetCurrentStructureFile(path);
        if (view.beamView)
            view.beamView->OnCrystalEdited();
        return true;
    case StructureKind::CrystalText:
        // Reads into a model of its own: a file that is refused changes
        // nothing, neither the model nor the current structure file.
        if (app.OpenCrystalTextFile(path, view.unitX, view.unitY) != CrystalOpenResult::Opened)
            return false;
        view.supercellCounts[0] = view.supercellCounts[1] = view.supercellCounts[2] = 1;
        SetClusterMode(view, app.clusterFlag == 1);
        RefreshCrystalViewer(view);
        UpdateStemPanel(view);
        return true;
    }
    return false;
}

} // namespace

void NewStructure(CHavrelView& view)
{
    CrystalEditorStart start;
    start.newStructure = true;
    RunCrystalEditor(view.App(), &view, start);
}

void OpenStructureFile(CHavrelView& view)
{
    CHavrelApp& app = view.App();
    const std::string path = ChooseCrystalFileToOpen(&view, app.crystalFolder);
    if (path.empty())
        return;
    const std::string fileName = std::filesystem::path(path).filename().string();
    if (!ReadChosenFile(view, path, KindOf(fileName)))
        return;
    app.ActivateView(&view);
    view.SetDocumentTitle(fileName);
}

int ReadXyzFileForView(CHavrelView& view, const std::string& path, double& unitX, double& unitY)
{
    if (!view.App().ReadXyzFile(path, unitX, unitY))
        return 0;
    CoordinateFileRead(view);
    return 1;
}

int ReadCarFileForView(CHavrelView& view, const std::string& path)
{
    if (!view.App().ReadCarFile(path))
        return 0;
    CoordinateFileRead(view);
    return 1;
}

void SaveStructure(CHavrelView& view)
{
    SaveCrystalText(view.App(), view.supercellCounts, view.App().currentFile, 0, &view);
}

void SaveStructureAs(CHavrelView& view) { SaveCrystalText(view.App(), view.supercellCounts, "", 0, &view); }
