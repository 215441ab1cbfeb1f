#pragma once
// Save and Save As of the crystal model as a crystal text file: looks up the
// cluster section of the current structure file, asks for the file name and
// writes the model with the main view's supercell repetitions. Also the
// choice of the structure file that Open reads. Both file choosers can be
// replaced (tests).

#include <functional>
#include <string>

class CHavrelApp;
class QWidget;

// Asks for the name of the file to write: `folder` is where the dialog
// starts, `initialName` the name shown in it. An empty result is Cancel.
using CrystalSaveChooser =
    std::function<std::string(QWidget* parent, const std::string& folder, const std::string& initialName)>;

// Installs the chooser (tests); an empty function restores the file dialog
// (filter "txt Files": a name of another extension gets ".txt", and the
// question about replacing a file is about that final name).
void SetCrystalSaveChooser(CrystalSaveChooser chooser);

// Asks for the structure file to open: `folder` is where the dialog starts.
// The full path of the chosen file; an empty result is Cancel.
using CrystalOpenChooser = std::function<std::string(QWidget* parent, const std::string& folder)>;

// Installs the chooser (tests); an empty function restores the file dialog
// (filter "txt Files, xyz Files, car Files").
void SetCrystalOpenChooser(CrystalOpenChooser chooser);

// The name of a structure file to write, through the installed save chooser;
// a name whose extension is not ".txt" (any case) gets ".txt" appended.
std::string ChooseCrystalFileToSave(QWidget* parent, const std::string& folder, const std::string& initialName);

// The structure file the user chooses to open, through the installed chooser.
std::string ChooseCrystalFileToOpen(QWidget* parent, const std::string& folder);

// Writes the model. `supercellCounts` are the repetitions along a, b, c;
// `isNew` (a structure begun anew) suppresses the cluster section, which is
// otherwise written when the current structure file has one or is a ".xyz"
// or ".car" file. Cancel writes nothing; a file that cannot be written shows
// "Can't open the File.". The current file and folder do not change.
void SaveCrystalText(CHavrelApp& app, const int supercellCounts[3], const std::string& initialName, int isNew,
                     QWidget* parent = nullptr);
