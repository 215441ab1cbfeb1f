#pragma once
// "Export BMP (256 gray)" of the picture windows: asks for the file, starting
// in the application's export folder, remembers the chosen folder and writes
// the window's 8-bit image as a BMP file. The file is replaced as a whole: an
// earlier, longer file of the same name leaves nothing behind.

#include <functional>
#include <string>
#include <vector>

#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imaging/image_export.h"

class CDIB;
class CHavrelApp;
class QWidget;

// Asks for the BMP file to write; `folder` is where the dialog starts. The
// full path, or empty on Cancel.
using BmpExportChooser = std::function<std::string(QWidget* parent, const std::string& folder)>;

// Installs the chooser (tests); an empty function restores the file dialog
// (default extension "BMP", filter "BMP Files", overwrite prompt).
void SetBmpExportChooser(BmpExportChooser chooser);

// The export. Cancel writes nothing and keeps the folder. After OK the
// chosen file's folder becomes app.exportFolder; a file that cannot be
// opened for writing shows "Can't open the File...." and a failed write
// "Falied to save DIB" with the file's name (an existing file then stays as
// it was). True when the file was written. `openedPath`, when given, receives the chosen path
// once the file could be opened (also when the write then failed); the
// caller writes a side file beside it only when the export returned true.
// `written` names every file the export writes for the chosen name (the
// picture and its side text): the save dialog's one question covers those
// that exist.
bool ExportDibAsBmp(CHavrelApp& app, const CDIB& dib, QWidget* parent, std::string* openedPath = nullptr,
                    const FilesWritten& written = {});

// The same export with files that belong to the picture (its side text),
// made by `alsoWritten` for the chosen name and written together with it
// (Write_Export_Files): none is replaced unless all are written. True when
// all were written.
bool ExportDibAsBmpWith(CHavrelApp& app, const CDIB& dib, QWidget* parent, const FilesWritten& written,
                        const std::function<std::vector<ExportFile>(const std::string& chosen)>& alsoWritten);

// Writes the picture as a BMP file without a dialog: "Can't open the
// File...." when the file cannot be opened for writing, "Falied to save
// DIB" and the file's name when the write fails. True when written.
bool WriteDibFile(const CDIB& dib, const std::string& path);

// The save dialog of the other image exports and of the series: its default
// extension and filter (the filter as "Name (*.EXT)"), and the files the
// save writes for the chosen name (empty: that name alone), all of them
// asked about in the dialog's one question.
struct SaveFileSpec {
    const char* defaultExtension = "";
    const char* filter = "";
    FilesWritten written;
};
// Asks for a file to write, starting in `folder`; the full path, or empty on
// Cancel. Tests install their own chooser; an empty function restores the
// file dialog (overwrite prompt).
using SaveFileChooser = std::function<std::string(QWidget* parent, const std::string& folder, const SaveFileSpec& spec)>;
void SetSaveFileChooser(SaveFileChooser chooser);
std::string AskSaveFile(QWidget* parent, const std::string& folder, const SaveFileSpec& spec);
