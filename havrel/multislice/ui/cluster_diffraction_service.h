#pragma once
// What a cluster window asks of the diffraction layer: its Diff(MSS) and
// n-Diff(MSS) commands make diffraction windows, which live one layer up
// (havrel/imaging/ui). That layer implements this interface and the program
// installs it at start-up; without it the commands do nothing visible (a
// line in the log).

#include <QPoint>

class CPrptView;
class DiffractionWindow;

class ClusterDiffractionService {
public:
    virtual ~ClusterDiffractionService() = default;
    // Diff(MSS): one pattern at the specimen thickness into a new diffraction
    // window of the cluster window.
    virtual void RunDiffMss(CPrptView& window) = 0;
    // The same as a step of a run that asked the memory rule for it before
    // its first step: nothing is asked again, the per-slice records are kept
    // only when `keepSliceRecords`.
    virtual void RunAskedDiffMss(CPrptView& window, bool keepSliceRecords)
    {
        (void)keepSliceRecords;
        RunDiffMss(window);
    }
    // n-Diff(MSS): a thickness series from the "n-Diff" dialog.
    virtual void OnNDiffMss(CPrptView& window) = 0;
    // Align: the diffraction window `window` has been moved to `topLeft`
    // (its frame, in the main view); its image windows follow it. Nothing
    // by default.
    virtual void MoveImageWindowsAlong(DiffractionWindow& window, QPoint topLeft)
    {
        (void)window;
        (void)topLeft;
    }
};

// Installs the service (not owned); null removes it.
void SetClusterDiffractionService(ClusterDiffractionService* service);
ClusterDiffractionService* GetClusterDiffractionService();
