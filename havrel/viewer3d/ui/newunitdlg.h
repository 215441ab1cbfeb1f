#pragma once
// "New Unit cell X  x Y x Z": a supercell of the structure in the 3-D crystal
// view, nx units X wide along the screen's x axis, ny units Y high along its
// y axis and Z deep, written by Save as a crystal text file. X and Y are
// normally the projected distance of the two picked atoms.

#include "havrel/core/ui/themeddialog.h"

struct NewUnitCellFields;
class CCrystalViewDlg;

enum : int {
    IDC_UNIT_X = 1318,
    IDC_UNIT_Y = 1319,
    IDC_UNIT_Z = 1394,
    IDC_UNIT_NX = 1396,
    IDC_UNIT_NY = 1397,
    IDC_UNIT_L = 1527,
    IDC_UNIT_M = 1102,
    IDC_UNIT_S = 1528,
    IDC_UNIT_SS = 1531,
    IDC_UNIT_X_TOTAL = 1529,
    IDC_UNIT_Y_TOTAL = 1530,
    IDC_UNIT_SAVE = 1,
    IDC_UNIT_REFINE = 1526,
    IDC_UNIT_QUIT = 2,
};

class CNewUnitDlg : public ThemedDialog {
public:
    // `fields` are kept by the viewer between openings.
    CNewUnitDlg(NewUnitCellFields& fields, CCrystalViewDlg* viewer);

    void DoDataExchange(CDataExchange& dx) override;
    NewUnitCellFields& Fields() const { return fields_; }

    // Controls to members, the repetitions of the size choice and the
    // totals, members to controls.
    void ShowUnitCellSizes();
    void OnTryToRefine();
    // Save: the supercell file through the viewer, then the window goes.
    void OnOK();
    void OnCancel();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    NewUnitCellFields& fields_;
    CCrystalViewDlg* viewer_;
    // True while a count is checked: the message box that a bad count shows
    // takes the focus, which must not check it a second time.
    bool checking_ = false;
};
