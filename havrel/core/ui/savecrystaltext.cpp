#include "havrel/core/ui/savecrystaltext.h"

#include <QFileDialog>
#include <QStringList>

#include "havrel/core/crystal_text.h"
#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/replaceable.h"
#include "havrel/core/ui/save_file_dialog.h"

namespace {

// A file dialog that starts in `folder`.
void StartIn(QFileDialog& dialog, const std::string& folder)
{
    if (!folder.empty())
        dialog.setDirectory(QString::fromStdString(folder));
}

// Runs the dialog; the chosen file, or empty on Cancel.
std::string ChosenFile(QFileDialog& dialog)
{
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.first().toStdString();
}

std::string AskWithFileDialog(QWidget* parent, const std::string& folder, const std::string& initialName)
{
    // A structure file is written as crystal text: under a name the Open
    // dialog lists and reads as such (".txt"), asked about when it exists.
    return AskSaveFileName(parent, "txt Files (*.txt)", "txt", folder, initialName);
}

std::string AskForFileToOpen(QWidget* parent, const std::string& folder)
{
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilter("txt Files, xyz Files, car Files (*.txt *.xyz *.car)");
    StartIn(dialog, folder);
    return ChosenFile(dialog);
}

using SaveChooser = Replaceable<&AskWithFileDialog>;
using OpenChooser = Replaceable<&AskForFileToOpen>;

} // namespace

void SetCrystalOpenChooser(CrystalOpenChooser chooser) { OpenChooser::Install(std::move(chooser)); }

std::string ChooseCrystalFileToOpen(QWidget* parent, const std::string& folder)
{
    return OpenChooser::Call(parent, folder);
}

void SetCrystalSaveChooser(CrystalSaveChooser chooser) { SaveChooser::Install(std::move(chooser)); }

std::string ChooseCrystalFileToSave(QWidget* parent, const std::string& folder, const std::string& initialName)
{
    // The cluster and supercell files are crystal text files: under a name
    // the Open dialog lists and reads as such (".txt").
    return FittedSaveName(SaveChooser::Call(parent, folder, initialName), {"txt"}, "txt");
}

void SaveCrystalText(CHavrelApp& app, const int supercellCounts[3], const std::string& initialName, int isNew,
                     QWidget* parent)
{
    // The cluster section of the structure file the model came from.
    int hasCluster = 0;
    double unitX = 0.0, unitY = 0.0;
    ReadClusterUnits(app.CurrentStructurePath(), hasCluster, unitX, unitY);
    if (HasCoordinateFileExtension(app.currentFile)) {
        hasCluster = 1;
        isNew = 0;
    }
    const std::string path = SaveChooser::Call(parent, app.crystalFolder, initialName);
    if (path.empty())
        return;
    CrystalWriteOptions options;
    options.writer = CrystalWriter::Save;
    for (int k = 0; k < 3; ++k)
        options.supercell[k] = supercellCounts[k];
    options.writeCluster = hasCluster != 0 && isNew == 0;
    options.unitX = unitX;
    options.unitY = unitY;
    WriteCrystalTextFile(path, app, options);
}
