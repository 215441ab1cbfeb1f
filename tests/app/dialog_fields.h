#pragma once
// The table of the dialogs' decimal fields (dialog_decimal_fields_test.cpp):
// a field of a dialog, how its member takes a value and whether it holds it
// after OK; a dialog, how it is opened and OK pressed; and the program they
// are opened in. The cases of each part of the program are gathered in files
// of their own, since the Image Control panel and the beam panel name their
// fields alike.

#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "havrel/imageproc/ui/imageprocservice.h"
#include "havrel/imaging/ui/clustercalcservice.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/probe/ui/probeservice.h"
#include "havrel/viewer3d/ui/viewer3dservice.h"
#include "tests/core/ui/program_fixture.h"

class CBeamDiaView;
class CCrystalViewer;
class CImgView;
class CImpView;
class FtView;

namespace dialog_fields {

// One field: its label, its control, how its member takes the value and
// whether it holds it after OK (with what it holds, for the failure).
struct FieldCase {
    std::string label;
    int id = 0;
    std::function<void()> give;
    std::function<bool(std::string& held)> kept;
};

// A double member: the same double back.
FieldCase Real(const char* label, int id, double& member, double value);
// A single-precision member: the float of `value` back.
FieldCase Single(const char* label, int id, float& member, double value);
// A field kept as its text: the same text back.
FieldCase Text(const char* label, int id, std::function<void(const std::string&)> set,
               std::function<std::string()> get, const std::string& value);
FieldCase Text(const char* label, int id, std::string& member, const std::string& value);

// One dialog: opened (or made) as the user's command does, its fields, and
// the OK that takes them.
struct DialogCase {
    const char* name;
    std::function<QDialog*()> open;
    std::function<std::vector<FieldCase>(QDialog&)> fields;
    std::function<void(QDialog&)> ok;
};

template <class D>
D& As(QDialog& d)
{
    return dynamic_cast<D&>(d);
}

// Return pressed in the field `id` of the themed dialog `d`.
void ReturnIn(QDialog& d, int id);
// A click on the button `id` of the themed dialog `d`.
void Click(QDialog& d, int id);

// The program with every window layer, the crystal road on a 64 x 64 grid;
// a structure file saved goes into its folder.
struct Program {
    Program();
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // A dialog made by a case rather than by a window, kept until the end.
    QDialog* Keep(QDialog* d)
    {
        made.emplace_back(d);
        return d;
    }
    // The last window of type W in the main view.
    template <class W>
    W* LastWindow()
    {
        W* last = nullptr;
        for (QMdiSubWindow* sub : run.View().subWindowList(QMdiArea::CreationOrder))
            if (auto* w = dynamic_cast<W*>(sub->widget()))
                last = w;
        return last;
    }

    CImagingService imaging;
    CClusterCalcService clusterCalc;
    CProbeService probe;
    CViewer3dService viewer3d;
    CImageProcService imageproc;
    StartedProgram run;
    CHavrelApp& app;
    std::vector<std::unique_ptr<QDialog>> made;
    // The windows the cases open, each once.
    CImgView* image = nullptr;
    CImpView* picture = nullptr;
    FtView* ft = nullptr;
    CBeamDiaView* simulator = nullptr;
    CCrystalViewer* viewer = nullptr;
};

// The cases, by part of the program.
void AddConditionDialogCases(Program& p, std::vector<DialogCase>& cases);  // TEM, Calc., Display, editor, multislice
void AddImagingDialogCases(Program& p, std::vector<DialogCase>& cases);
void AddProbeDialogCases(Program& p, std::vector<DialogCase>& cases);
void AddViewerDialogCases(Program& p, std::vector<DialogCase>& cases);
void AddImageProcDialogCases(Program& p, std::vector<DialogCase>& cases);

} // namespace dialog_fields
