#pragma once
// The image-matching commands of the imported-image window: the library
// choice (an open-file dialog, or the folder picker), the wait cursor and
// progress dialog around the Qt-free runs (image_matching.h), the result
// windows through the main view's opener, the 3-D view's direction and the
// folder report. The dialogs, the report's viewer and the folder that takes
// the report of a read-only library can be replaced (tests).

#include <functional>
#include <string>

class CImpView;
class QWidget;

// The open-file dialog ("Image File|*.BMP"), started in `folder`: the chosen
// full path, or empty on cancel.
using MatchFileChooser = std::function<std::string(QWidget* parent, const std::string& folder)>;
// The folder picker: the picked folder, or empty on cancel.
using MatchFolderPicker = std::function<std::string(QWidget* parent)>;
// Shows the written report (default: the desktop's viewer for the file);
// false when it could not be shown: the user is then told where it is.
using MatchReportViewer = std::function<bool(const std::string& path)>;
// The folder that takes the report when the picked one cannot be written (a
// shared, read-only library); default: the user's documents folder, or the
// home folder when there is none.
using MatchReportFolder = std::function<std::string()>;

// Null restores the system dialogs.
void SetMatchFileChooser(MatchFileChooser chooser);
void SetMatchFolderPicker(MatchFolderPicker picker);
void SetMatchReportViewer(MatchReportViewer viewer);
void SetMatchReportFolder(MatchReportFolder folder);

// "Img Match 1D", "Img Match 1D folders", "Img Match 2D" and the command
// without rotation, for `window`.
void RunImgMatch1d(CImpView& window);
void RunImgMatch1dFolders(CImpView& window);
void RunImgMatch2d(CImpView& window, bool rotate);
// The double-click: the next candidate direction into the 3-D view.
void ShowNextMatchDirection(CImpView& window);
