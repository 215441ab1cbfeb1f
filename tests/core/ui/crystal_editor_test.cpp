/*
 * Tests the modal crystal structure editor CDialogC working on a silicon model held in a
 * CHavrelApp. The fixture loads that model, points the editor at a space-group folder and a
 * temporary structure folder, writes the model's own text as Si.txt, and empties the recording
 * message sink. Tests that open the editor through RunCrystalEditor must queue their driver with
 * WhenModal first, because the dialog's own event loop blocks until the driver closes it; the
 * other tests build and show the dialog directly. In the listing, each record has a separator line
 * of 31 dashes, a name line, then one line per position.
 */
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "havrel/core/crystal_text.h"
#include "havrel/core/data_paths.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/crystalcommands.h"
#include "havrel/core/ui/dialogc.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/savecrystaltext.h"
#include "havrel/res/command_ids.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "data_copy.h"

namespace {

// Converts the degree values the dialog shows into the radians the model stores, for example 80 *
// kPi / 180 for an 80 degree alpha.
constexpr double kPi = 3.1415926535;

// The silicon model in a library of the source tree, its structure file
// in a temporary folder.
struct CrystalEditor : ::testing::Test {
    void SetUp() override
    {
        // The remaining setup fills in the model and its folders; Written() then serialises that
        // finished model, so Si.txt on disk starts out equal to the model.
        orvane_test::UseDataCopy();
        double ux = 0.0, uy = 0.0;
        app.InitAppDefaults(ux, uy);
        SetSiliconModel(app);
        app.spaceGroupFolder = orvane_test::DataCopyPath("Spg");
        // The trailing slash matters: the Save test expects the chooser's initial path to be
        // crystalFolder + "Si.txt" joined with no separator.
        app.crystalFolder = folder.path().string() + "/";
        app.currentFile = "Si.txt";
        orvane_test::WriteFileBytes(folder / "Si.txt", Written());
        // Setup itself may report messages, so the sink is emptied here; each test then sees only
        // its own messages.
        orvane_test::Messages().Clear();
    }
    void TearDown() override
    {
        orvane_test::UseDataCopy();
        SetShiftKeySource({});
        SetCrystalSaveChooser({});
    }
    // Serialises the model with FormatCrystalText. Tests compare this text before and after a step
    // to show that the model did not change.
    std::string Written() const { return FormatCrystalText(app, {}); }
    std::vector<std::string> Texts() const { return orvane_test::Messages().Texts(); }
    CHavrelApp app;
    orvane_test::TempDir folder;
};

// Drives the next modal dialog once its loop runs.
void WhenModal(std::function<void(CDialogC&)> drive)
{
    // A zero timeout fires only when an event loop next runs. That loop is the modal dialog's own,
    // started by RunCrystalEditor, so WhenModal must be called before it. If no modal CDialogC is
    // active, the assertion fails the test and the driver is not called.
    QTimer::singleShot(0, [drive] {
        auto* dlg = dynamic_cast<CDialogC*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr) << "no crystal editor";
        drive(*dlg);
    });
}

std::vector<std::string> Lines(const CDialogC& dlg)
{
    std::vector<std::string> out;
    for (int i = 0; i < dlg.SiteList()->count(); ++i)
        out.push_back(dlg.SiteList()->item(i)->text().toStdString());
    return out;
}

// The user picks a line of the listing.
void Pick(CDialogC& dlg, int line) { dlg.SiteList()->setCurrentRow(line); }

// Only sets the field's text. Nothing reaches the model until a button such as Update, Add or OK
// is clicked.
void Type(CDialogC& dlg, int id, const QString& text) { dlg.Field(id)->setText(text); }

// The user clicks a line of the listing with the mouse.
void Click(CDialogC& dlg, int line)
{
    QListWidget* list = dlg.SiteList();
    // The press and the release both go to the list's viewport at the centre of the item's
    // rectangle. That is where QListWidget takes mouse input, so the row becomes current just as
    // it would for a user's click.
    const QPoint at = list->visualItemRect(list->item(line)).center();
    const QPointF global = list->viewport()->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
}

// Every byte of every record but its positions pointer, and the positions.
std::string RecordBytes(const CrystalModel& m)
{
    std::string out;
    // For each record, the code takes the raw bytes that lie ahead of the sites member
    // (offsetof(Element, sites)), then siteCount Atmcoordi entries read through that pointer. The
    // pointer's own value is left out, so only the contents are compared.
    for (int i = 0; i < m.elementCount; ++i) {
        out.append(reinterpret_cast<const char*>(&m.elements[i]), offsetof(Element, sites));
        out.append(reinterpret_cast<const char*>(m.elements[i].sites), sizeof(Atmcoordi) * m.elements[i].siteCount);
    }
    return out;
}

} // namespace

TEST_F(CrystalEditor, ListingShowsEveryRecordAndStartsWithNothingEditable)
{
    std::vector<std::string> lines;
    bool xHidden = false, elementHidden = false;
    QString shownX;
    WhenModal([&](CDialogC& dlg) {
        lines = Lines(dlg);
        // "Hidden" here means read-only. On opening, both the position fields and the element
        // field refuse input.
        xHidden = dlg.Field(CDialogC::IDC_X)->isReadOnly();
        elementHidden = dlg.Field(CDialogC::IDC_ELEMENT)->isReadOnly();
        // Despite its name, shownX reads the lattice field IDC_A, which shows the silicon lattice
        // constant.
        shownX = dlg.Field(CDialogC::IDC_A)->text();
        dlg.reject();
    });
    RunCrystalEditor(app, nullptr);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], std::string(31, '-'));
    EXPECT_EQ(lines[1], "Si    x          y          z");
    EXPECT_EQ(lines[2], " 0.00000 0.00000 0.00000");
    EXPECT_EQ(lines[3], " 0.50000 0.50000 0.00000");
    EXPECT_EQ(lines[6], std::string(31, '-'));
    EXPECT_EQ(lines[8], " 0.25000 0.25000 0.25000");
    EXPECT_TRUE(xHidden);
    EXPECT_TRUE(elementHidden);
    EXPECT_EQ(shownX, "5.43");
}

TEST_F(CrystalEditor, ChoosingCubicForcesTheLatticeInFieldsAndModel)
{
    // System 6 leaves every length and angle free (see the constraints table below), so the 80
    // degree alpha can stand before Cubic is chosen.
    app.crystalSystem = 6;
    app.alpha = 80.0 * kPi / 180.0;
    CDialogC dlg(app);
    dlg.a = 5.0f;
    dlg.alp = 80.0f;
    dlg.bet = dlg.gam = 90.0f;
    dlg.show();
    Type(dlg, CDialogC::IDC_A, "4");
    Type(dlg, CDialogC::IDC_C, "6");
    dlg.SystemBox()->setCurrentIndex(0);
    // QComboBox::setCurrentIndex does not emit activated, which is a signal for user choices; the
    // test emits it by hand so the dialog reacts as it would to the user.
    emit dlg.SystemBox()->activated(0);
    EXPECT_EQ(dlg.SystemBox()->currentText(), "Cubic");
    EXPECT_EQ(app.crystalSystem, 0);
    // Cubic copies the typed a (4) into b and c and sets all angles to 90. The typed c of 6 is
    // overwritten, and the model takes the new cell at once, without Update.
    for (int id : {CDialogC::IDC_A, CDialogC::IDC_B, CDialogC::IDC_C})
        EXPECT_EQ(dlg.Field(id)->text(), "4") << id;
    for (int id : {CDialogC::IDC_ALP, CDialogC::IDC_BET, CDialogC::IDC_GAM})
        EXPECT_EQ(dlg.Field(id)->text(), "90") << id;
    EXPECT_EQ(app.a, 4.0);
    EXPECT_EQ(app.b, 4.0);
    EXPECT_EQ(app.c, 4.0);
    EXPECT_DOUBLE_EQ(app.alpha, 90.0 * kPi / 180.0);
    EXPECT_DOUBLE_EQ(app.gamma, 90.0 * kPi / 180.0);
}

TEST_F(CrystalEditor, SystemConstraintsFollowEachCrystalSystem)
{
    CDialogC dlg(app);
    const struct {
        int system;
        float b, c, alp, bet, gam;
    } cases[] = {
        {0, 3, 3, 90, 90, 90},   {1, 3, 7, 90, 90, 120}, {2, 5, 7, 90, 100, 90}, {3, 5, 7, 90, 90, 90},
        {4, 3, 3, 80, 80, 80},   {5, 3, 7, 90, 90, 90},  {6, 5, 7, 80, 100, 110}, {7, 3, 7, 90, 90, 120},
    };
    for (const auto& k : cases) {
        dlg.a = 3;
        dlg.b = 5;
        dlg.c = 7;
        dlg.alp = 80;
        dlg.bet = 100;
        dlg.gam = 110;
        // Each case starts from a=3, b=5, c=7 and angles 80/100/110. Worked examples: system 1
        // sets b = a = 3, keeps c = 7 and gives 90/90/120. System 2 keeps b and c, sets alpha and
        // gamma to 90 and keeps beta = 100. System 4 sets b = c = 3, and all three angles take
        // alpha's 80. System 6 changes nothing.
        dlg.ApplySystemConstraints(k.system);
        EXPECT_EQ(dlg.b, k.b) << k.system;
        EXPECT_EQ(dlg.c, k.c) << k.system;
        EXPECT_EQ(dlg.alp, k.alp) << k.system;
        EXPECT_EQ(dlg.bet, k.bet) << k.system;
        EXPECT_EQ(dlg.gam, k.gam) << k.system;
    }
}

// A cell without volume never reaches the model: Update says so and shows
// the cell in force again, and OK keeps the editor open.
TEST_F(CrystalEditor, ACellWithoutVolumeIsRefusedAndTheCellInForceStays)
{
    app.crystalSystem = 6;
    CDialogC dlg(app);
    dlg.show();
    dlg.SystemBox()->setCurrentIndex(6);
    // The free system is chosen first, so the typed angles are taken as they stand. The messages
    // that choosing may produce are then discarded.
    emit dlg.SystemBox()->activated(6);
    orvane_test::Messages().Clear();
    const struct {
        const char *a, *alp, *bet, *gam;
    } flat[] = {{"5.43", "10", "10", "170"}, {"5.43", "120", "120", "120"}, {"0", "90", "90", "90"}};
    for (const auto& f : flat) {
        Type(dlg, CDialogC::IDC_A, f.a);
        Type(dlg, CDialogC::IDC_ALP, f.alp);
        Type(dlg, CDialogC::IDC_BET, f.bet);
        Type(dlg, CDialogC::IDC_GAM, f.gam);
        dlg.Button(CDialogC::IDC_UPDATE)->click();
        // Each refusal reports kNoCellVolume exactly once. The model keeps 5.43 and 90 degrees,
        // and the gamma field is rewritten to the cell still in force.
        EXPECT_EQ(Texts(), std::vector<std::string>{kNoCellVolume}) << f.alp << " " << f.gam;
        EXPECT_NEAR(app.a, 5.43, 1e-6);
        EXPECT_NEAR(app.alpha, 90.0 * kPi / 180.0, 1e-6);
        EXPECT_NEAR(app.gamma, 90.0 * kPi / 180.0, 1e-6);
        EXPECT_EQ(dlg.Field(CDialogC::IDC_GAM)->text(), "90");
        orvane_test::Messages().Clear();
    }
    // Rhombohedral takes alpha for all three angles: 125 degrees is flat.
    dlg.SystemBox()->setCurrentIndex(4);
    emit dlg.SystemBox()->activated(4);
    orvane_test::Messages().Clear();
    Type(dlg, CDialogC::IDC_ALP, "125");
    Type(dlg, CDialogC::IDC_GAM, "125");
    // A refused OK leaves the dialog open and the model's alpha at 90 degrees. For 125 degrees,
    // cos is about -0.574 and the volume factor is about 0.013 - 0.377, which is below zero.
    dlg.Button(CDialogC::IDOK_BUTTON)->click();
    EXPECT_EQ(Texts(), std::vector<std::string>{kNoCellVolume});
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NEAR(app.alpha, 90.0 * kPi / 180.0, 1e-6);
    // A real cell is taken.
    orvane_test::Messages().Clear();
    // Only alpha is retyped. The gamma field still holds 125, yet the model's gamma becomes 80
    // degrees, because rhombohedral takes every angle from alpha.
    Type(dlg, CDialogC::IDC_ALP, "80");
    dlg.Button(CDialogC::IDC_UPDATE)->click();
    EXPECT_TRUE(Texts().empty());
    EXPECT_NEAR(app.gamma, 80.0 * kPi / 180.0, 1e-6);
}

TEST_F(CrystalEditor, CancelAfterAddDeleteAndExpandRestoresTheModelExactly)
{
    app.crystalSystem = 0;
    const std::string before = Written();
    // Both the text form and the raw record bytes are recorded, so the test checks an exact
    // restore, not just an equal-looking file.
    const std::string bytesBefore = RecordBytes(app);
    int linesAfterEdits = 0;
    WhenModal([&](CDialogC& dlg) {
        Pick(dlg, 2); // first position of the first record
        dlg.Button(CDialogC::IDC_EXPAND)->click();
        Pick(dlg, 3);
        dlg.Button(CDialogC::IDC_DELETE)->click();
        Pick(dlg, 0);
        dlg.Button(CDialogC::IDC_ADD)->click();
        Pick(dlg, 1);
        Type(dlg, CDialogC::IDC_ELEMENT, "O");
        Type(dlg, CDialogC::IDC_OCP, "0.5");
        dlg.Button(CDialogC::IDC_UPDATE)->click();
        // Shift is stubbed only around this click, so this Expand works on every record while the
        // other clicks stay single-position.
        SetShiftKeySource([] { return true; });
        dlg.Button(CDialogC::IDC_EXPAND)->click();
        SetShiftKeySource({});
        Type(dlg, CDialogC::IDC_A, "7");
        dlg.SystemBox()->setCurrentIndex(5);
        emit dlg.SystemBox()->activated(5);
        linesAfterEdits = dlg.SiteList()->count();
        dlg.Button(CDialogC::IDCANCEL_BUTTON)->click();
    });
    RunCrystalEditor(app, nullptr);
    // More than 12 lines shows that the edits did reach the listing before Cancel undid them.
    EXPECT_GT(linesAfterEdits, 12);
    EXPECT_EQ(Written(), before);
    EXPECT_EQ(RecordBytes(app), bytesBefore);
    EXPECT_EQ(app.crystalSystem, 0);
    // fd3m is the silicon model's group. Choosing system 5 during the edits must not survive
    // Cancel either.
    EXPECT_EQ(app.spaceGroup, "fd3m");
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CrystalEditor, ExpandReplacesThePositionByItsImages)
{
    CDialogC dlg(app);
    dlg.show();
    // One position at the origin: the eight diamond sites in its place.
    Pick(dlg, 8);
    dlg.Button(CDialogC::IDC_DELETE)->click(); // record 2 keeps 3 positions
    Pick(dlg, 2);
    dlg.Button(CDialogC::IDC_EXPAND)->click();
    EXPECT_EQ(app.elements[0].siteCount, 4 + 8 - 1);
    EXPECT_EQ(dlg.newStructureMark, 1);
    EXPECT_EQ(dlg.SiteList()->currentRow(), 2);
    // There are 2 lines per record (separator and name) plus one per position: (2 + 11) + (2 + 3)
    // = 18.
    EXPECT_EQ(Lines(dlg).size(), static_cast<std::size_t>(11 + 2 + 3 + 2));
    // With Shift every record: each position it held once.
    SetShiftKeySource([] { return true; });
    dlg.Button(CDialogC::IDC_EXPAND)->click();
    // With Shift, each position present turns into 8: 11 * 8 = 88 and 3 * 8 = 24.
    EXPECT_EQ(app.elements[0].siteCount, 11 * 8);
    EXPECT_EQ(app.elements[1].siteCount, 3 * 8);
}

TEST_F(CrystalEditor, UnusableSpaceGroupLeavesModelAndListingAlone)
{
    // The names are a path leading out of the folder, a file that does not exist, and a name with
    // a subfolder. None of them gives a usable space-group file, and each yields the same two
    // messages.
    for (const char* name : {"../Crystal/Si.txt", "missing", "cubic/fd3m"}) {
        app.spaceGroup = name;
        const std::string before = Written();
        CDialogC dlg(app);
        dlg.show();
        Pick(dlg, 2);
        const auto lines = Lines(dlg);
        orvane_test::Messages().Clear();
        dlg.Button(CDialogC::IDC_EXPAND)->click();
        EXPECT_EQ(Texts(), (std::vector<std::string>{"Can't open the File.", "Can't open spg file."})) << name;
        EXPECT_EQ(Written(), before) << name;
        EXPECT_EQ(Lines(dlg), lines) << name;
        EXPECT_EQ(dlg.newStructureMark, 0) << name;
    }
}

TEST_F(CrystalEditor, DeleteAndAddCutAndPasteAPosition)
{
    CDialogC dlg(app);
    dlg.show();
    Pick(dlg, 3); // (0.5, 0.5, 0) of the first record
    // Delete keeps the removed position, and the next Add pastes it, so Delete and Add act as cut
    // and paste.
    dlg.Button(CDialogC::IDC_DELETE)->click();
    EXPECT_EQ(app.elements[0].siteCount, 3);
    // Add on the second record's separator: a new record before it.
    Pick(dlg, dlg.SeparatorLine(1));
    dlg.Button(CDialogC::IDC_ADD)->click();
    // The new record takes the name of the record the cut came from (Si) and holds the cut
    // position (0.5, 0.5, 0). The old second record moves to index 2 with its 4 positions.
    ASSERT_EQ(app.elementCount, 3);
    EXPECT_STREQ(app.elements[1].name, "Si");
    ASSERT_EQ(app.elements[1].siteCount, 1);
    EXPECT_EQ(app.elements[1].sites[0].x, 0.5f);
    EXPECT_EQ(app.elements[1].sites[0].y, 0.5f);
    EXPECT_EQ(app.elements[1].sites[0].z, 0.0f);
    EXPECT_EQ(app.elements[2].siteCount, 4);
    // Add on a position line inserts the (now cleared) copy before it.
    Pick(dlg, 2);
    dlg.Button(CDialogC::IDC_ADD)->click();
    EXPECT_EQ(app.elements[0].siteCount, 4);
    EXPECT_EQ(app.elements[0].sites[0].x, 0.0f);
    // Next on the last record comes back to line 1.
    Pick(dlg, dlg.SeparatorLine(2) + 3);
    dlg.Button(CDialogC::IDC_NEXT)->click();
    EXPECT_EQ(dlg.SiteList()->currentRow(), 1);
    EXPECT_FALSE(dlg.Field(CDialogC::IDC_ELEMENT)->isReadOnly());
}

TEST_F(CrystalEditor, DeletingTheOnlyPositionLeavesNoRecordAndAddStartsAnew)
{
    // Builds a one-record, one-position model by hand, with no space-group expansion involved.
    app.FreeAtomSites();
    app.FreeElements();
    app.NewElm(1);
    app.elementCount = 1;
    SetElementName(app.elements[0], "Au");
    app.elements[0].siteCount = 1;
    app.NewAtmCd(1, 1);
    app.elements[0].sites[0] = Atmcoordi{0.1f, 0.2f, 0.3f};
    CDialogC dlg(app);
    dlg.show();
    Pick(dlg, 2);
    dlg.Button(CDialogC::IDC_DELETE)->click();
    // Removing a record's only position removes the record too, and the listing becomes empty.
    EXPECT_EQ(app.elementCount, 0);
    EXPECT_EQ(dlg.SiteList()->count(), 0);
    Type(dlg, CDialogC::IDC_ELEMENT, "Cu");
    dlg.Button(CDialogC::IDC_ADD)->click();
    ASSERT_EQ(app.elementCount, 1);
    EXPECT_STREQ(app.elements[0].name, "Cu");
    // The new record takes the typed name Cu and the cut position, whose z is 0.3.
    EXPECT_EQ(app.elements[0].sites[0].z, 0.3f);
    EXPECT_EQ(Lines(dlg).size(), 3u);
    // A name line on the only record: the listing goes, the model stays.
    Pick(dlg, 1);
    dlg.Button(CDialogC::IDC_DELETE)->click();
    EXPECT_EQ(dlg.SiteList()->count(), 0);
    EXPECT_EQ(app.elementCount, 1);
}

TEST_F(CrystalEditor, OpensOnAModelWithoutRecordsOrPositions)
{
    // No records at all.
    app.FreeAtomSites();
    app.FreeElements();
    app.elementCount = 0;
    // NewElm(0) with a count of 0 gives the editor an empty model. Next, Update and OK must then
    // do nothing and leave the count at 0.
    app.NewElm(0);
    QString x;
    int lines = -1;
    WhenModal([&](CDialogC& dlg) {
        x = dlg.Field(CDialogC::IDC_X)->text();
        lines = dlg.SiteList()->count();
        dlg.Button(CDialogC::IDC_NEXT)->click();
        dlg.Button(CDialogC::IDC_UPDATE)->click();
        dlg.Button(CDialogC::IDOK_BUTTON)->click();
    });
    RunCrystalEditor(app, nullptr);
    EXPECT_EQ(x, "0");
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(app.elementCount, 0);

    // A first record without positions.
    app.FreeElements();
    app.NewElm(1);
    app.elementCount = 1;
    SetElementName(app.elements[0], "Fe");
    WhenModal([&](CDialogC& dlg) {
        x = dlg.Field(CDialogC::IDC_X)->text();
        lines = dlg.SiteList()->count();
        dlg.reject();
    });
    // Starting on Site(0, 0) of a record that has no positions still opens the editor, with only
    // the separator and name lines and a zero in the position fields.
    RunCrystalEditor(app, nullptr, CrystalEditorStart::Site(0, 0));
    EXPECT_EQ(x, "0");
    EXPECT_EQ(lines, 2);
}

TEST_F(CrystalEditor, ViewerEditOpensOnThePickedPosition)
{
    QString x, z;
    bool positionMode = false;
    int line = -1;
    WhenModal([&](CDialogC& dlg) {
        x = dlg.Field(CDialogC::IDC_X)->text();
        z = dlg.Field(CDialogC::IDC_Z)->text();
        positionMode = !dlg.Field(CDialogC::IDC_X)->isReadOnly();
        line = dlg.SiteList()->currentRow();
        dlg.reject();
    });
    RunCrystalEditor(app, nullptr, CrystalEditorStart::Site(1, 2));
    EXPECT_EQ(line, 6 + 2 + 2);
    EXPECT_TRUE(positionMode);
    EXPECT_EQ(x, "0.75");
    EXPECT_EQ(z, "0.25");
}

TEST_F(CrystalEditor, LinesClickedWithTheMouseSwitchTheFieldsAndUpdateEditsThem)
{
    CDialogC dlg(app);
    dlg.show();
    // A position line of the first record: position mode with its values.
    Click(dlg, 4);
    EXPECT_EQ(dlg.SiteList()->currentRow(), 4);
    EXPECT_FALSE(dlg.Field(CDialogC::IDC_X)->isReadOnly());
    EXPECT_TRUE(dlg.Field(CDialogC::IDC_ELEMENT)->isReadOnly());
    EXPECT_EQ(dlg.Field(CDialogC::IDC_X)->text().toStdString(), "0.5");
    EXPECT_EQ(dlg.Field(CDialogC::IDC_Y)->text().toStdString(), "0");
    EXPECT_EQ(dlg.Field(CDialogC::IDC_Z)->text().toStdString(), "0.5");
    // The second record's name line: site mode with its values.
    Click(dlg, dlg.SeparatorLine(1) + 1);
    EXPECT_TRUE(dlg.Field(CDialogC::IDC_X)->isReadOnly());
    EXPECT_FALSE(dlg.Field(CDialogC::IDC_ELEMENT)->isReadOnly());
    EXPECT_EQ(dlg.Field(CDialogC::IDC_ELEMENT)->text().toStdString(), "Si");
    // Update writes the clicked position, nothing else.
    Click(dlg, dlg.SeparatorLine(1) + 3);
    EXPECT_EQ(dlg.Field(CDialogC::IDC_X)->text().toStdString(), "0.25");
    Type(dlg, CDialogC::IDC_X, "0.3");
    dlg.Button(CDialogC::IDC_UPDATE)->click();
    // Update writes only the clicked position: x becomes 0.3 and y stays 0.75. A position of the
    // other record is left unchanged.
    EXPECT_EQ(app.elements[1].sites[1].x, 0.3f);
    EXPECT_EQ(app.elements[1].sites[1].y, 0.75f);
    EXPECT_EQ(app.elements[0].sites[2].x, 0.5f);
    // The listing line is reformatted from the model with five decimals.
    EXPECT_EQ(dlg.SiteList()->item(dlg.SeparatorLine(1) + 3)->text().toStdString(), " 0.30000 0.75000 0.75000");
}

TEST_F(CrystalEditor, NewStructureStartsWithOneUnnamedRecord)
{
    std::vector<std::string> lines;
    std::string system, group;
    WhenModal([&](CDialogC& dlg) {
        lines = Lines(dlg);
        system = dlg.SystemBox()->currentText().toStdString();
        group = dlg.SpaceGroupBox()->currentText().toStdString();
        Type(dlg, CDialogC::IDC_ELEMENT, "Ga");
        dlg.Button(CDialogC::IDOK_BUTTON)->click();
    });
    CrystalEditorStart start;
    start.newStructure = true;
    RunCrystalEditor(app, nullptr, start);
    // A new structure starts with one record named "?" holding one position at the origin, in
    // Triclinic with group p1.
    EXPECT_EQ(lines, (std::vector<std::string>{std::string(31, '-'), "?    x          y          z",
                                               " 0.00000 0.00000 0.00000"}));
    EXPECT_EQ(system, "Triclinic");
    EXPECT_EQ(group, "p1");
    ASSERT_EQ(app.elementCount, 1);
    EXPECT_STREQ(app.elements[0].name, "Ga");
    // OK stores the new structure's default cell: a = 1 and gamma = 90 degrees.
    EXPECT_EQ(app.a, 1.0);
    EXPECT_DOUBLE_EQ(app.gamma, 90.0 * kPi / 180.0);
    EXPECT_EQ(app.spaceGroup, "p1");
}

TEST_F(CrystalEditor, SaveWritesTheEditedModel)
{
    // The structure file on disk is a cluster: Save keeps its section until
    // the structure is begun anew.
    orvane_test::WriteFileBytes(folder / "Si.txt", Written() + "Cluster\r\nunit X (in A) = 12.5\r\nunit Y (in A) = 7\r\n");
    std::vector<std::string> asked;
    // The chooser records each request as "dir|initial" and answers out1.txt, then out2.txt.
    // TearDown resets it because it captures asked by reference.
    SetCrystalSaveChooser([&](QWidget*, const std::string& dir, const std::string& initial) {
        asked.push_back(dir + "|" + initial);
        return (folder / ("out" + std::to_string(asked.size()) + ".txt")).string();
    });
    CDialogC dlg(app);
    dlg.SetLatticeFields(app);
    dlg.show();
    Pick(dlg, 1);
    Type(dlg, CDialogC::IDC_ELEMENT, "Ge");
    Type(dlg, CDialogC::IDC_DEBYE, "0.45");
    Type(dlg, CDialogC::IDC_REPEAT_C, "2");
    dlg.Button(CDialogC::IDC_UPDATE)->click();
    dlg.Button(CDialogC::IDC_SAVE)->click();
    Pick(dlg, 2);
    dlg.Button(CDialogC::IDC_ADD)->click();
    dlg.Button(CDialogC::IDC_SAVE_AS)->click();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], app.crystalFolder + "|" + app.crystalFolder + "Si.txt");
    // Save offers the current file as its initial path, while Save As offers none.
    EXPECT_EQ(asked[1], app.crystalFolder + "|");

    CrystalText first, second;
    ASSERT_TRUE(ParseCrystalText(orvane_test::ReadFileBytes(folder / "out1.txt"), CrystalReadMode::Open, first));
    ASSERT_TRUE(ParseCrystalText(orvane_test::ReadFileBytes(folder / "out2.txt"), CrystalReadMode::Open, second));
    EXPECT_EQ(first.records[0].name, "Ge");
    EXPECT_FLOAT_EQ(first.records[0].debyeB, 0.45f);
    // Repeat c = 2 doubles the record's 4 positions to 8 and the c length to 2 * 5.43.
    EXPECT_EQ(first.records[0].sites.size(), 8u); // doubled along c
    EXPECT_NEAR(first.c, 2 * 5.43, 1e-9);
    EXPECT_TRUE(first.isCluster);
    ASSERT_TRUE(first.unitX.has_value());
    EXPECT_DOUBLE_EQ(*first.unitX, 12.5);
    EXPECT_EQ(second.records[0].sites.size(), 10u);
    EXPECT_FALSE(second.isCluster);
    EXPECT_TRUE(Texts().empty());
}

TEST_F(CrystalEditor, SpaceGroupListShowsTheSystemFolder)
{
    CDialogC dlg(app);
    dlg.show();
    dlg.ListSpaceGroupFiles();
    QComboBox* box = dlg.SpaceGroupBox();
    // The cubic system folder of the data copy holds 42 group files, with the model's fd3m
    // current.
    EXPECT_EQ(box->count(), 42);
    EXPECT_EQ(box->currentText(), "fd3m");
    EXPECT_EQ(app.spaceGroup, "fd3m"); // filling the list chooses nothing
    box->setCurrentIndex(box->findText("fm3m"));
    emit box->activated(box->currentIndex());
    EXPECT_EQ(app.spaceGroup, "fm3m");
    app.crystalSystem = 4;
    dlg.ListSpaceGroupFiles();
    EXPECT_EQ(box->count(), 7);
    // The rhombohedral folder has 7 files and no fd3m among them, so nothing is current.
    EXPECT_EQ(box->currentIndex(), -1);
    app.crystalSystem = 9;
    dlg.ListSpaceGroupFiles();
    // System 9 lies outside the eight systems 0..7 used above and lists nothing.
    EXPECT_EQ(box->count(), 0);
}

namespace {

// A 3-D viewer that counts how often the editor tells it of a changed model.
struct CountingViewer final : CrystalViewer {
    // Counts only OnCrystalEdited. The other overrides do nothing or return null, which is enough
    // for the editor paths tested here.
    explicit CountingViewer(int& edits) : edits(edits) {}
    void SeedNewClusterDialog() override {}
    void OnCrystal3DView() override {}
    QWidget* ViewerWindow() const override { return nullptr; }
    QWidget* NewClusterWindow() const override { return nullptr; }
    void OnCrystalEdited() override { ++edits; }
    int& edits;
};

struct CountingViewerService final : Viewer3dService {
    std::unique_ptr<CrystalViewer> NewCrystalViewer(CHavrelView&) override
    {
        // Each viewer created gets a reference to the service's counter. The service is declared
        // before the view, so the count is still readable after the view and its viewers are gone.
        return std::make_unique<CountingViewer>(edits);
    }
    int edits = 0;
};

} // namespace

TEST_F(CrystalEditor, CrystalCommandOfTheMainViewRunsTheEditor)
{
    CountingViewerService viewer;
    MainViewServices services;
    services.viewer3d = &viewer;
    // The view is created in an inner scope, so it is destroyed before the services are cleared
    // and before the local service goes out of scope.
    SetMainViewServices(services);
    {
        CHavrelView view(app, nullptr, nullptr);
        const int records = app.elementCount;
        // OK keeps the edit and lets the 3-D viewer catch up.
        WhenModal([&](CDialogC& dlg) {
            Pick(dlg, 1);
            Type(dlg, CDialogC::IDC_ELEMENT, "C");
            Type(dlg, CDialogC::IDC_REPEAT_A, "3");
            dlg.Button(CDialogC::IDOK_BUTTON)->click();
        });
        // OnCmdMsg returns true when it handled the command. OK applies the edit and notifies the
        // viewer exactly once.
        EXPECT_TRUE(view.OnCmdMsg(ID_CONDITION_CRYSTAL, true));
        EXPECT_STREQ(app.elements[0].name, "C");
        EXPECT_EQ(viewer.edits, 1);
        // The repetitions reach the main view only through Save.
        EXPECT_EQ(view.supercellCounts[0], 1);
        // The viewer's Edit opens on the picked atom; Cancel changes nothing.
        int line = -1;
        WhenModal([&](CDialogC& dlg) {
            line = dlg.SiteList()->currentRow();
            dlg.Button(CDialogC::IDC_DELETE)->click();
            dlg.reject();
        });
        view.EditCrystalFromViewer(1, 3);
        EXPECT_EQ(line, 6 + 2 + 3);
        EXPECT_EQ(app.elementCount, records);
        EXPECT_EQ(app.elements[1].siteCount, 4);
        EXPECT_EQ(viewer.edits, 1);
    }
    SetMainViewServices({});
}
