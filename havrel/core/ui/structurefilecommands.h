#pragma once
// The File menu's structure commands of the main view: New (the crystal
// editor on a structure begun anew), Open (a crystal text, ".xyz" or ".car"
// file), Save and Save As (the model as a crystal text file). Opening is the
// only command that changes the current structure file; it also brings the
// main window, the 3-D viewer and an open STEM panel up to date.

#include <string>

class CHavrelView;

// New: the crystal editor on a new one-record structure, triclinic "p1";
// Cancel restores the model. The current structure file, the cluster flag,
// the title and the 3-D viewer are left alone.
void NewStructure(CHavrelView& view);

// Open: asks for the file (starting in the current structure file's folder)
// and reads it by the last three characters of its name ("xyz", "car", any
// other for the crystal text format). A file that cannot be read leaves
// the model, the current structure file and the title as they were. On
// success the file becomes the current structure file, the main view
// becomes the active view and the title is the file's name.
void OpenStructureFile(CHavrelView& view);

// The Open command's coordinate readers: the model is read (unchanged when
// the file cannot be read, result 0), then the supercell counts go back to
// 1, 1, 1, the main frame goes into cluster mode, the zone-axis orientation
// and array sizes are recomputed and an open 3-D viewer is refilled.
// ReadXyzFileForView sends a cluster unit in the file to unitX, unitY.
int ReadXyzFileForView(CHavrelView& view, const std::string& path, double& unitX, double& unitY);
int ReadCarFileForView(CHavrelView& view, const std::string& path);

// Save (initial name the current file) and Save As (no initial name).
void SaveStructure(CHavrelView& view);
void SaveStructureAs(CHavrelView& view);
