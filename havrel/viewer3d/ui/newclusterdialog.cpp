/*
 * Builds and runs the non-modal New Cluster window over a crystal view window, which holds the
 * unit sizes X Y Z, the amorphous and ice layers, TEM imaging and image series, and the STEM and
 * CBD buttons. DoDataExchange binds each control to unit_ or fields_ with the ranges from
 * new_cluster_limits. Each run follows the same order: UpdateData(true), a recut in the viewer,
 * copying the run settings into the application, the run itself, and then clearing the tilt and
 * layer settings again. A series steps or randomises the cut orientation for each member, with a
 * shared progress bar, stop checks between and within members, and an optional export per member.
 * Only End, reached by Quit, Save Cluster or Escape, closes the window: it restores the crystal
 * view, re-enables the STEM panel's own runs and defers the deletion.
 */
#include "havrel/viewer3d/ui/newclusterdialog.h"

#include "havrel/core/ui/working_parts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <memory>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/abortwatch.h"
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/core/ui/runguard.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/viewer3d/cluster_model_swap.h"
#include "havrel/viewer3d/crystal_view_model.h"
#include "havrel/viewer3d/new_cluster_fields.h"
#include "havrel/viewer3d/ui/crystalviewdlg.h"

namespace {

ClusterSeriesChooser& Chooser()
{
    // The function-local static is made on first use and is shared by every call, and
    // SetClusterSeriesChooser replaces it.
    static ClusterSeriesChooser chooser;
    return chooser;
}

// The series file; the dialog's one question covers the images and side
// texts of the series that exist (`images` of them).
std::string ChooseSeriesFile(QWidget* parent, int format, int images)
{
    // A chooser that has been set replaces the file question entirely, and the image count is not
    // passed to it.
    if (Chooser())
        return Chooser()(parent, format);
    // This callback reports which series files already exist under the chosen name: format 1 gives
    // ".Raw" files, and any other format gives ".BMP" files.
    const FilesWritten written = [format, images](const std::string& chosen) {
        return Series_Files_Present(chosen, images, format == 1 ? ".Raw" : ".BMP");
    };
    return format == 1 ? AskSaveFileName(parent, "Raw float Files (*.Raw)", "Raw", std::string(), std::string(), written)
                       : AskSaveFileName(parent, "BMP Files (*.BMP)", "BMP", std::string(), std::string(), written);
}

// A text member exchanged with its edit, at most `maxChars` characters.
void ExchangeText(CDataExchange& dx, QLineEdit* edit, std::string& value, int maxChars)
{
    // Nothing happens when the edit is missing or the exchange has already failed.
    if (!edit || dx.Failed())
        return;
    // Saving cuts the text to maxChars: with a limit of 2, "Fe3" is stored as "Fe".
    if (dx.m_bSaveAndValidate)
        value = edit->text().left(maxChars).toStdString();
    else
        edit->setText(QString::fromStdString(value));
}

// The index into this array is what Stem_Action receives: 0 to 2 are the CBD buttons, and 3 to 5
// are the STEM buttons.
const int kStemButtons[6] = {IDC_CLUSTER_CBD, IDC_CLUSTER_CBD_CC, IDC_CLUSTER_CBD_FP,
                             IDC_CLUSTER_STEM, IDC_CLUSTER_STEM_CC, IDC_CLUSTER_STEM_FP};

// The progress of an image series: the shared progress dialog over its
// members, each an equal share of the bar that its run moves (its slices,
// then its image). The dialog shows at the first move of the bar, so that a
// series refused at its first image shows none; the series' abort watch
// serves its check points.
class SeriesProgress final : public RunControl {
public:
    SeriesProgress(CAbortWatch& watch, std::atomic<int>& runFlag, QWidget* parent) : run_(&watch, &runFlag, parent) {}
    bool KeepRunning() override { return run_.KeepRunning(); }
    const std::atomic<int>* RunFlag() const override { return run_.RunFlag(); }
    void SetPos(int pos) override
    {
        // The first SetPos shows the dialog, and later calls only move the bar.
        if (!shown_) {
            shown_ = true;
            run_.Show(kCalcProgressText);
        }
        run_.SetPos(pos);
    }
    void Close() override { run_.Close(); }

private:
    CRunWatch run_;
    bool shown_ = false;
};

} // namespace

void SetClusterSeriesChooser(ClusterSeriesChooser chooser) { Chooser() = std::move(chooser); }

CNewClusterDialog::CNewClusterDialog(ClusterUnit& unit, NewClusterFields& fields, CCrystalViewDlg* viewer)
    : ThemedDialog(viewer, "CNewClusterDialog", "New Cluster X Y Z"), unit_(unit), fields_(fields), viewer_(viewer)
{
    // The title bar has only a minimise button and no close box, and closeEvent also refuses
    // closing.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint);
    setModal(false);
    setFont(DarkDialogTheme::DialogFont(9));

    // Every button placed in a group starts a run: what the user works
    // with, which windows placed later keep off.
    auto button = [this](QWidget* parent, int id, const char* text) {
        QPushButton* b = NewButton(id, text);
        b->setParent(parent);
        // Reunit sits in a group but is not marked as a run button.
        if (id != IDC_CLUSTER_REUNIT)
            MarkRunButton(b);
        return b;
    };
    auto edit = [this](QWidget* parent, int id, int width) {
        QLineEdit* e = NewEdit(parent, id, width);
        e->setAlignment(Qt::AlignCenter);
        return e;
    };

    // Unit, re-cut and the TEM imaging.
    auto* reunit = new QGroupBox("Reunit and TEM imaging", this);
    auto* g = new QGridLayout(reunit);
    const std::pair<int, const char*> sizes[] = {{IDC_CLUSTER_X, "X"}, {IDC_CLUSTER_Y, "Y"}, {IDC_CLUSTER_Z, "Z"}};
    int r = 0;
    for (const auto& [id, label] : sizes) {
        g->addWidget(new QLabel(label, reunit), r, 0);
        QLineEdit* e = edit(reunit, id, 80);
        // The filter lets focus choose which size the wheel changes, and it routes wheel turns
        // over the field to wheelEvent.
        e->installEventFilter(this);
        g->addWidget(e, r, 1);
        ++r;
    }
    g->addWidget(button(reunit, IDC_CLUSTER_REUNIT, "Reunit"), 0, 2);
    g->addWidget(button(reunit, IDC_CLUSTER_TEM_IMAGING, "TEM Imaging"), 1, 2);
    g->addWidget(button(reunit, IDC_CLUSTER_IMAGING_TEST, "Imaging Test"), 2, 2);
    g->addWidget(button(reunit, IDC_CLUSTER_IMAGING_SAVE, "Imaging and Save"), 3, 2);
    g->addWidget(NewControl<QCheckBox>(reunit, IDC_CLUSTER_SHOT_NOISE, "Add shot noise"), 3, 0, 1, 2);
    g->addWidget(edit(reunit, IDC_CLUSTER_DOSE, 80), 4, 0, 1, 2);
    g->addWidget(new QLabel("(e/A2)", reunit), 4, 2);

    // The orientations of a series and where its images go.
    auto* affine = new QGroupBox("TEM affine transform ", this);
    auto* ag = new QGridLayout(affine);
    ag->addWidget(NewControl<QCheckBox>(affine, IDC_CLUSTER_LONGITUDINAL, "Perform Longitudal search"), 0, 0, 1, 3);
    ag->addWidget(NewControl<QRadioButton>(affine, IDC_CLUSTER_STEP_1, "1 deg."), 1, 0);
    ag->addWidget(NewControl<QRadioButton>(affine, IDC_CLUSTER_STEP_5, " 5 deg."), 1, 1);
    ag->addWidget(NewControl<QRadioButton>(affine, IDC_CLUSTER_STEP_10, "10 deg."), 1, 2);
    ag->addWidget(NewControl<QCheckBox>(affine, IDC_CLUSTER_RANDOM, "Rnadom calculation"), 2, 0, 1, 2);
    ag->addWidget(edit(affine, IDC_CLUSTER_RANDOM_COUNT, 70), 2, 2);
    ag->addWidget(new QLabel("Save to :", affine), 3, 0);
    ag->addWidget(NewControl<QRadioButton>(affine, IDC_CLUSTER_FORMAT_BMP, "BMP 8bit"), 3, 1);
    ag->addWidget(NewControl<QRadioButton>(affine, IDC_CLUSTER_FORMAT_RAW, "Raw Float"), 3, 2);
    // Two exclusive groups inside one box.
    auto* steps = new QButtonGroup(affine);
    // Each QButtonGroup is exclusive by default, so one step and one format are chosen at a time.
    for (int id : {IDC_CLUSTER_STEP_1, IDC_CLUSTER_STEP_5, IDC_CLUSTER_STEP_10})
        steps->addButton(Control(id));
    auto* formats = new QButtonGroup(affine);
    for (int id : {IDC_CLUSTER_FORMAT_BMP, IDC_CLUSTER_FORMAT_RAW})
        formats->addButton(Control(id));

    // The amorphous layers and the ice the cluster runs add.
    auto* amorphous = new QGroupBox("Amorphous layer", this);
    auto* mg = new QGridLayout(amorphous);
    const std::pair<int, const char*> layerFields[] = {{IDC_CLUSTER_UPPER, "Upper thickness"},
                                                       {IDC_CLUSTER_LOWER, "Lower thickness"},
                                                       {IDC_CLUSTER_PITCH, "exclucive pitch"},
                                                       {IDC_CLUSTER_DENSITY, "density"},
                                                       {IDC_CLUSTER_ELEMENT, "element"},
                                                       {IDC_CLUSTER_BFACTOR, "B-factor"}};
    r = 0;
    for (const auto& [id, label] : layerFields) {
        mg->addWidget(new QLabel(label, amorphous), r, 0);
        mg->addWidget(edit(amorphous, id, 80), r, 1);
        // The ice box takes its own row after the second field, and the pre-increment pushes the
        // later rows down: upper is row 0, lower is row 1, ice is row 2 and pitch is row 3.
        if (r == 1)
            mg->addWidget(NewControl<QCheckBox>(amorphous, IDC_CLUSTER_ICE, " Embedded in the Ice "), ++r, 0, 1, 2);
        ++r;
    }

    auto* stem = new QGroupBox("STEM functions", this);
    auto* sg = new QGridLayout(stem);
    sg->addWidget(button(stem, IDC_CLUSTER_STEM, "STEM "), 0, 0);
    sg->addWidget(button(stem, IDC_CLUSTER_STEM_CC, "STEM Cc"), 0, 1);
    sg->addWidget(button(stem, IDC_CLUSTER_STEM_FP, "STEM F. Phonon"), 0, 2);
    sg->addWidget(button(stem, IDC_CLUSTER_CBD, "CBD "), 1, 0);
    sg->addWidget(button(stem, IDC_CLUSTER_CBD_CC, "CBD Cc"), 1, 1);
    sg->addWidget(button(stem, IDC_CLUSTER_CBD_FP, "CBD F.Phonon"), 1, 2);
    // These buttons stay disabled until showEvent or EnableStemCbdButtons finds a STEM panel.
    for (int id : kStemButtons)
        Button(id)->setEnabled(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(NewButton(IDC_CLUSTER_SAVE, "Save Cluster"));
    buttons->addWidget(NewButton(IDC_CLUSTER_QUIT, "Quit"));
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(reunit);
    left->addWidget(affine);
    auto* right = new QVBoxLayout;
    right->addWidget(amorphous);
    right->addWidget(stem);
    columns->addLayout(left);
    columns->addLayout(right);
    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);

    connect(Button(IDC_CLUSTER_REUNIT), &QPushButton::clicked, this, [this] { OnReunit(); });
    connect(Button(IDC_CLUSTER_SAVE), &QPushButton::clicked, this, [this] { OnSaveCluster(); });
    connect(Button(IDC_CLUSTER_QUIT), &QPushButton::clicked, this, [this] { OnQuit(); });
    connect(Button(IDC_CLUSTER_TEM_IMAGING), &QPushButton::clicked, this, [this] { OnTemImaging(); });
    connect(Button(IDC_CLUSTER_IMAGING_TEST), &QPushButton::clicked, this, [this] { OnImagingTest(); });
    connect(Button(IDC_CLUSTER_IMAGING_SAVE), &QPushButton::clicked, this, [this] { OnImagingAndSave(); });
    // k is captured by value, so each button passes its own index.
    for (int k = 0; k < 6; ++k)
        connect(Button(kStemButtons[k]), &QPushButton::clicked, this, [this, k] { Stem_Action(k); });
    connect(Control(IDC_CLUSTER_SHOT_NOISE), &QAbstractButton::clicked, this, [this] { OnAddShotNoise(); });
}

void CNewClusterDialog::DoDataExchange(CDataExchange& dx)
{
    using namespace new_cluster_limits;
    NewClusterFields& f = fields_;
    // The X, Y and Z sizes are exchanged without a range, while the other numbers are checked
    // against the new_cluster_limits bounds.
    dx.Number(Field(IDC_CLUSTER_X), unit_.X);
    dx.Number(Field(IDC_CLUSTER_Y), unit_.Y);
    dx.Number(Field(IDC_CLUSTER_Z), unit_.Z);
    dx.Check(Control(IDC_CLUSTER_LONGITUDINAL), f.longitudinal);
    dx.Radio({Control(IDC_CLUSTER_STEP_1), Control(IDC_CLUSTER_STEP_5), Control(IDC_CLUSTER_STEP_10)},
             f.rotationStep);
    dx.Number(Field(IDC_CLUSTER_LOWER), f.lowerThickness, kThickness.min, kThickness.max);
    dx.Number(Field(IDC_CLUSTER_UPPER), f.upperThickness, kThickness.min, kThickness.max);
    dx.Check(Control(IDC_CLUSTER_ICE), f.ice);
    dx.Number(Field(IDC_CLUSTER_PITCH), f.pitch, kPitch.min, kPitch.max);
    dx.Number(Field(IDC_CLUSTER_DENSITY), f.density, kDensity.min, kDensity.max);
    ExchangeText(dx, Field(IDC_CLUSTER_ELEMENT), f.element, kElementChars);
    dx.Number(Field(IDC_CLUSTER_BFACTOR), f.bFactor, kBFactor.min, kBFactor.max);
    dx.Integer(Field(IDC_CLUSTER_RANDOM_COUNT), f.randomCount, static_cast<int32_t>(kRandomCount.min),
               static_cast<int32_t>(kRandomCount.max));
    dx.Check(Control(IDC_CLUSTER_RANDOM), f.random);
    dx.Check(Control(IDC_CLUSTER_SHOT_NOISE), f.shotNoise);
    dx.Number(Field(IDC_CLUSTER_DOSE), f.dose, kDose.min, kDose.max);
    dx.Radio({Control(IDC_CLUSTER_FORMAT_BMP), Control(IDC_CLUSTER_FORMAT_RAW)}, f.saveFormat);
}

void CNewClusterDialog::showEvent(QShowEvent* event)
{
    ThemedDialog::showEvent(event);
    // The STEM and CBD buttons follow the STEM panel's presence.
    BeamSimulatorWindow* beam = viewer_ ? viewer_->MainView().beamView.data() : nullptr;
    if (beam)
        EnableStemCbdButtons(beam->StemPanel() ? 1 : 0);
}

void CNewClusterDialog::EnableStemCbdButtons(int on)
{
    for (int id : kStemButtons)
        Button(id)->setEnabled(on != 0);
}

void CNewClusterDialog::OnReunit()
{
    // A value that fails validation stops the handler before the recut.
    if (!UpdateData(true))
        return;
    if (viewer_)
        viewer_->Recut();
    UpdateData(false);
}

void CNewClusterDialog::OnSaveCluster()
{
    if (viewer_)
        viewer_->SaveClusterCrt();
    // After writing the cluster, the window ends just as it does on Quit.
    End();
}

void CNewClusterDialog::OnQuit() { End(); }

void CNewClusterDialog::End()
{
    // The flag makes a second End do nothing, for example when the viewer quits a window that has
    // already ended.
    if (ended_)
        return;
    ended_ = true;
    if (viewer_)
        viewer_->RestoreCrystalView();
    // Clearing typedSizes here undoes the flag set when a size field gains focus.
    unit_.typedSizes = 0;
    OnDestroy();
    // deleteLater defers the deletion to the event loop, so a handler of this window that is still
    // running does not outlive its object.
    deleteLater();
}

void CNewClusterDialog::OnDestroy()
{
    // The guard lets the hiding and the STEM re-enabling run at most once.
    if (destroyed_)
        return;
    destroyed_ = true;
    // Gone, not minimised: hidden without the minimised state.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    hide();
    // The STEM panel starts its own runs again.
    if (BeamSimulatorWindow* beam = viewer_ ? viewer_->MainView().beamView.data() : nullptr)
        beam->EnableStemRunButtons(1);
}

void CNewClusterDialog::OnAddShotNoise()
{
    // The checkbox goes straight to the field and to the application without a full exchange.
    fields_.shotNoise = Control(IDC_CLUSTER_SHOT_NOISE)->isChecked() ? 1 : 0;
    if (viewer_)
        viewer_->MainView().App().shotNoise = fields_.shotNoise;
}

void CNewClusterDialog::Limit_Dose()
{
    // The edits are pulled first and pushed back afterwards, so the dose field shows whatever
    // value ::Limit_Dose leaves.
    UpdateData(true);
    if (viewer_) {
        const CHavrelApp& app = viewer_->MainView().App();
        ::Limit_Dose(fields_.dose, app.imageWindowSize, app.imageMag);
    }
    UpdateData(false);
}

void CNewClusterDialog::Copy_Run_Settings_To_App(bool tilt)
{
    CHavrelApp& app = viewer_->MainView().App();
    const CrystalViewModel& m = viewer_->Model();
    // Only the tilt follows the flag, and the layer values are copied on every call.
    if (tilt) {
        app.clusterTilt[0] = static_cast<float>(m.m_cutTilt);
        app.clusterTilt[1] = static_cast<float>(m.m_cutAzimuth);
        app.clusterTilt[2] = static_cast<float>(m.m_cutRot);
    }
    app.amorphousLower = fields_.lowerThickness;
    app.amorphousUpper = fields_.upperThickness;
    app.amorphousIce = fields_.ice;
    app.iceDensity = fields_.density;
    app.iceElement = fields_.element;
    app.iceBFactor = fields_.bFactor;
}

void CNewClusterDialog::OnTemImaging()
{
    if (!viewer_ || !UpdateData(true))
        return;
    // The cluster is recut from the fields just pulled before the settings are copied.
    viewer_->Recut();
    CHavrelApp& app = viewer_->MainView().App();
    Copy_Run_Settings_To_App(true);
    app.shotNoise = fields_.shotNoise;
    app.shotNoiseDose = fields_.dose;
    UpdateData(false);
    // Clear_Run_Settings_In_App comes after the image, so the run still sees the tilt and layers.
    viewer_->Image_Cluster(-2);
    Clear_Run_Settings_In_App();
    // The amorphous layer values are recorded on the image just made when a multislice engine is
    // present.
    if (MultisliceService* engine = GetMainViewServices().multislice)
        engine->SetCurrentImageAmorphous(viewer_->MainView(), fields_.lowerThickness, fields_.upperThickness,
                                         fields_.density, fields_.bFactor, fields_.element, fields_.ice);
}

void CNewClusterDialog::OnImagingTest()
{
    if (!UpdateData(true))
        return;
    // The random box chooses between the random and the stepped variant.
    if (fields_.random)
        Imaging_Test_Random();
    else
        Imaging_Test_Steps();
}

void CNewClusterDialog::OnImagingAndSave()
{
    if (!UpdateData(true))
        return;
    if (fields_.random)
        Image_Series_Random();
    else
        Image_Series_Steps();
}

namespace {

// What the windows show after a series member the user stopped while it
// was made (the members before it whole).
std::string MemberStopShown(SeriesMemberStop stop)
{
    switch (stop) {
    case SeriesMemberStop::FirstNoWindow: return "no window was opened";
    case SeriesMemberStop::FirstWithoutImage: return "the cluster and result windows of the first member are kept";
    case SeriesMemberStop::LaterNothing: return "the windows show the last of them";
    case SeriesMemberStop::LaterWithoutImage: return "the image window shows the last of them";
    case SeriesMemberStop::None: break;
    }
    return {};
}

} // namespace

void CNewClusterDialog::Imaging_Action(bool save, bool random)
{
    if (!viewer_)
        return;
    CHavrelView& mainView = viewer_->MainView();
    CHavrelApp& app = mainView.App();
    MultisliceService* engine = GetMainViewServices().multislice;
    std::string base;
    if (save) {
        // The file question covers the whole planned series: randomCount images in random mode, or
        // the plan's total otherwise.
        const int images = random ? fields_.randomCount : Step_Plan(fields_.rotationStep, fields_.longitudinal).Total();
        const std::string chosen = ChooseSeriesFile(this, fields_.saveFormat, images);
        // An empty choice means the question was cancelled, and nothing runs.
        if (chosen.empty())
            return;
        base = Series_Base_Name(chosen);
    }
    RunScope run("New Cluster image series");
    // A refused run scope ends the action before anything is changed.
    if (!run)
        return;
    Limit_Dose();
    // Shift or the "Calculating image(s)" box stops the series at the next
    // slice of the image in hand; the box shows once computing starts, so a
    // series refused at its first image shows none.
    CAbortWatch watch(mainView.runFlag);
    watch.Start(app.abortMode, true);
    SeriesProgress bar(watch, mainView.runFlag, this);
    app.shotNoise = fields_.shotNoise;
    app.shotNoiseDose = fields_.dose;
    // Members may change the defocus, so it is put back after the series.
    const double keptDefocus = app.tem.defocus;
    std::unique_ptr<WaitCursor> wait;
    // The wait cursor is used only for test series, and it is released before the final
    // UpdateData(false).
    if (!save)
        wait = std::make_unique<WaitCursor>();
    // The earlier cluster windows go once the first image has been made: a
    // series refused at its first image leaves them.
    if (engine)
        engine->CloseMainClusterWindowsWithFirstMember(mainView);
    unit_.typedSizes = 0;
    viewer_->Recut();
    if (!save)
        Copy_Run_Settings_To_App(true);

    // slot starts at -1, and each Image_Cluster call returns the slot the next member uses; a
    // return of -1 marks a stop within a member.
    int slot = -1;
    int n = 0;
    bool stoppedEarly = false;
    const StepPlan plan = Step_Plan(fields_.rotationStep, fields_.longitudinal);
    const int directions = random ? 1 : plan.directions;
    const int perDirection = random ? fields_.randomCount : plan.imagesPerTurn;
    // The count is at least 1: 3 directions of 36 images give 108 members, and n runs from 0 to
    // 107.
    const long long members = std::max(1LL, static_cast<long long>(directions) * perDirection);
    // The stop flag breaks the outer loop after the inner break.
    for (int m = 0; m < directions && !stoppedEarly; ++m) {
        for (int k = 0; k < perDirection; ++k, ++n) {
            if (random) {
                double amp = 0.0, dir = 0.0;
                // The random source passed to Random_Angles yields values from 0 to 32767.
                Random_Angles([] { return static_cast<int>(CHavrelApp::Xor128Random() % 32768u); }, amp, dir);
                viewer_->Set_View_Tilt(dir, amp);
            } else {
                // The second argument grows by one step for each direction: with a step of 5,
                // direction 2 gets 10.
                viewer_->Step_View_Tilt(plan.step, m * plan.step);
            }
            viewer_->Repaint();
            // For saved random series, the fields are pulled before the recut and pushed after it,
            // so the new angles and the edits agree.
            if (save && random)
                UpdateData(true);
            viewer_->Recut();
            if (save && random)
                UpdateData(false);
            if (save)
                Copy_Run_Settings_To_App(true);
            // The member moves its share of the series' bar.
            RunPart member(&bar, n, 1, members);
            if (engine)
                engine->SetSeriesMemberPart(mainView, &member);
            slot = viewer_->Image_Cluster(slot);
            if (engine)
                engine->SetSeriesMemberPart(mainView, nullptr);
            if (slot == -1) {
                // Stopped while this member was made: the members before it
                // are whole, and the note says how many, and what shows.
                const SeriesMemberStop stop = engine ? engine->TakeMemberStop(mainView) : SeriesMemberStop::None;
                if (stop != SeriesMemberStop::None) {
                    // n counts the members finished before this one.
                    const std::string note = Series_Stopped_Note(n, members, save, MemberStopShown(stop));
                    LogLine("New Cluster image series: " + note);
                    CRunGuard::Instance().EndNote(note);
                }
                stoppedEarly = true;
                break;
            }
            if (save && engine) {
                const CrystalViewModel& vm = viewer_->Model();
                const std::string name = base + Series_Suffix(n, vm.m_cutTilt, vm.m_cutAzimuth, vm.m_cutRot);
                // The picture and its side text are replaced together.
                engine->ExportCurrentImage(mainView, slot, name + (fields_.saveFormat == 1 ? ".Raw" : ".BMP"),
                                           fields_.saveFormat, name + ".txt");
            }
            // Test random series re-cut after each member.
            if (!save && random)
                OnReunit();
            // The box takes its clicks here; other input is refused.
            CRunGuard::Instance().PumpNow();
            // The abort check may clear runFlag, and a zero means the series stops here.
            watch.KeepRunning();
            if (mainView.runFlag.load() == 0) {
                // Stopped between two members: the members made are whole,
                // and the note says how many there are.
                const std::string note = Series_Stopped_Note(n + 1, members, save);
                LogLine("New Cluster image series: " + note);
                CRunGuard::Instance().EndNote(note);
                stoppedEarly = true;
                break;
            }
        }
    }
    // After an image that could not be made the watcher still goes, and the
    // settings below are put back as after a whole series.
    if (engine)
        engine->KeepMainClusterWindows(mainView);
    app.tem.defocus = keptDefocus;
    // The image control is shown only if at least one member was made.
    if (engine && slot >= 0)
        engine->ShowCurrentImageControl(mainView, slot);
    Clear_Run_Settings_In_App();
    bar.Close();
    watch.End();
    if (save) {
        // A saved series ends with the fields pulled, the cluster recut and the amorphous material
        // kept in the application.
        UpdateData(true);
        viewer_->Recut();
        app.iceDensity = fields_.density;
        app.iceElement = fields_.element;
        app.iceBFactor = fields_.bFactor;
    } else {
        wait.reset();
        UpdateData(false);
    }
}

void CNewClusterDialog::Stem_Action(int which)
{
    if (!viewer_)
        return;
    CHavrelView& mainView = viewer_->MainView();
    BeamSimulatorWindow* beam = mainView.beamView.data();
    // A STEM run needs a beam window with its STEM panel.
    if (!beam || !beam->StemPanel())
        return;
    CHavrelApp& app = mainView.App();
    if (!UpdateData(true))
        return;
    viewer_->Recut();
    Copy_Run_Settings_To_App(true);
    UpdateData(false);
    {
        // The cluster model stands in for the application's model only inside this block, and the
        // swap ends before the settings are cleared.
        ScopedClusterModel swap(app, viewer_->Model(), [&app] { app.SetUpZoneAxisOrientation(); });
        beam->RunStemPanelButton(which);
    }
    Clear_Run_Settings_In_App();
}

void CNewClusterDialog::Clear_Run_Settings_In_App()
{
    // The run is over: a later STEM run of the STEM panel (which adds no
    // layer once this dialog has gone) must not report this one's tilt or
    // layers. Density, element and B-factor stay.
    CHavrelApp& app = viewer_->MainView().App();
    for (float& t : app.clusterTilt)
        t = 0.0f;
    app.amorphousLower = app.amorphousUpper = 0.0f;
    app.amorphousIce = 0;
}

void CNewClusterDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        // Escape ends the window just as Quit does.
        OnQuit();
        return;
    case Qt::Key_Return:
    // Return and Enter are swallowed, so they never reach the dialog's default-button handling.
    case Qt::Key_Enter:
        return;
    default:
        ThemedDialog::keyPressEvent(event);
    }
}

void CNewClusterDialog::closeEvent(QCloseEvent* event)
{
    // Only Quit and Save Cluster end the window.
    event->ignore();
}

void CNewClusterDialog::wheelEvent(QWheelEvent* event)
{
    event->accept();
    // wheelTarget_ is 0 until a size field has gained focus, and the values 1 to 3 pick X, Y or Z.
    if (!wheelTarget_)
        return;
    UpdateData(true);
    // The division is an integer one: a notch of 120 adds 1, and two notches (240) add 2.
    double* sizes[3] = {&unit_.X, &unit_.Y, &unit_.Z};
    *sizes[wheelTarget_ - 1] += event->angleDelta().y() / 120;
    UpdateData(false);
    // After the change, the cluster is recut with the new size.
    OnReunit();
}

bool CNewClusterDialog::eventFilter(QObject* watched, QEvent* event)
{
    const int ids[3] = {IDC_CLUSTER_X, IDC_CLUSTER_Y, IDC_CLUSTER_Z};
    for (int k = 0; k < 3; ++k) {
        if (watched != Field(ids[k]))
            continue;
        // Focus on a size field marks the sizes as typed and makes that field the wheel's target.
        if (event->type() == QEvent::FocusIn) {
            unit_.typedSizes = 1;
            wheelTarget_ = k + 1;
        } else if (event->type() == QEvent::Wheel) {
            wheelEvent(static_cast<QWheelEvent*>(event));
            // The wheel event is consumed, so the edit does not handle it as well.
            return true;
        }
    }
    return ThemedDialog::eventFilter(watched, event);
}
