#pragma once
// "Export BMP (256 gray)" of the picture windows: asks for the file, starting
// in the application's export folder, remembers the chosen folder and writes
// the window's 8-bit image as a BMP file. The file is replaced as a whole: an
// earlier, longer file of the same name leaves nothing behind.

#include <functional>
#include <string>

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
// "Falied to save DIB" (an existing file then stays as it was). True when
// the file was written.
bool ExportDibAsBmp(CHavrelApp& app, const CDIB& dib, QWidget* parent);
