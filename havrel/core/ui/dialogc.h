#pragma once
// The "Crystal" editor: the lattice (forced to the chosen crystal system),
// the crystal system, the space group, the site records with their element
// name, occupancy and Debye-Waller factor, and the positions of each record.
// It edits the application's crystal model directly while it is open (the
// flow that opens it keeps a snapshot to put back on Cancel), expands
// positions by the space group and writes the structure as a crystal text
// file.
//
// The list shows, for each record: a separator line, a name line and one
// line per position. Selecting a separator or name line edits the record
// (site mode), selecting a position line edits the position (position mode).

#include <cstdint>
#include <string>

#include "havrel/core/ui/themeddialog.h"

class CHavrelApp;
class CHavrelView;
struct CrystalModel;
class DropDownComboBox;
class QComboBox;
class QListWidget;

class CDialogC : public ThemedDialog {
public:
    enum : int {
        IDC_X = 1000,
        IDC_Y = 1001,
        IDC_Z = 1002,
        IDC_OCP = 1003,
        IDC_SITE_LIST = 1009,
        IDC_ELEMENT = 1010,
        IDC_NO = 1011,
        IDC_DEBYE = 1052,
        IDC_A = 1055,
        IDC_B = 1056,
        IDC_C = 1057,
        IDC_ALP = 1058,
        IDC_BET = 1059,
        IDC_GAM = 1060,
        IDC_REPEAT_A = 1299,
        IDC_REPEAT_B = 1219,
        IDC_REPEAT_C = 1220,
        IDC_SYSTEM = 1062,
        IDC_SPACE_GROUP = 1063,
        IDC_UPDATE = 1007,
        IDC_NEXT = 1379,
        IDC_NEW = 1051,
        IDC_ADD = 1026,
        IDC_DELETE = 1024,
        IDC_EXPAND = 1028,
        IDC_SAVE = 1064,
        IDC_SAVE_AS = 1487,
        IDC_COPY = 1666,
        IDC_OPEN_HIDDEN = 1065,
        IDOK_BUTTON = 1,
        IDCANCEL_BUTTON = 2,
    };

    explicit CDialogC(CHavrelApp& app, QWidget* parent = nullptr);

    // ---- Dialog fields ----
    float x = 0.0f, y = 0.0f, z = 0.0f; // position (fractions of a, b, c), -2 to 2
    std::string elementName = "?";     // at most 6 characters
    int32_t siteCountShown = 1;        // "NO.": shown only, never read back
    float occupancy = 1.0f;            // 0 to 1000
    float debyeB = 0.0f;               // square angstrom
    float a = 0.0f, b = 0.0f, c = 0.0f; // angstrom, 0 to 10000
    float alp = 0.0f, bet = 0.0f, gam = 0.0f; // degrees, 0 to 180
    int32_t repetitions[3] = {1, 1, 1}; // supercell repetitions along a, b, c, 1 to 100

    // The main view whose supercell repetitions Save sets; may be null.
    CHavrelView* mainView = nullptr;
    // 1 for a structure begun anew (New, or a listing emptied by Add,
    // Delete or Expand): Save then writes no cluster section.
    int newStructureMark = 0;
    int selectedLine = 0;
    int selectedRecord = 0;
    int selectedPosition = 0;
    // What Add inserts; Delete fills it (cut and paste).
    struct CopiedSite {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        std::string name = "?";
    } copiedSite;

    void DoDataExchange(CDataExchange& dx) override;

    // The lattice fields from the model (angles in degrees).
    void SetLatticeFields(const CrystalModel& model);
    // The angle fields into the model (radian, pi = 3.1415926535).
    void StoreAngles(CrystalModel& model) const;
    // Opens the editor on position p of record i (the 3-D viewer's Edit).
    void SetListLine(int i, int p);

    // ---- Handlers ----
    void OnSelChangeSiteList();
    void OnUpdate();
    void OnNext();
    void OnNew();
    void OnAdd();
    void OnDelete();
    void OnExpand();
    void OnSave();
    void OnSaveAs();
    void OnSelChangeSystem();
    void ListSpaceGroupFiles();
    void OnSelChangeSpaceGroup();
    void OnOK();
    // Forces the lattice fields to the crystal system `index` (the System
    // list's order: 0 Cubic ... 7 Trigonal).
    void ApplySystemConstraints(int index);

    // ---- Controls ----
    QListWidget* SiteList() const { return list_; }
    QComboBox* SystemBox() const;
    QComboBox* SpaceGroupBox() const;
    // The listing line of record i's separator.
    int SeparatorLine(int i) const;

protected:
    // The window comes up: the fields the opener has set reach the
    // controls, then the listing and the modes are set up.
    void OnInitDialog() override;

private:
    // Empties the listing; a structure is begun anew.
    void EmptyListing();
    void BuildListing();
    // Selects `line` without the selection-change handling (none for a line
    // outside the listing).
    void SelectLine(int line);
    int CurrentLine() const;
    // The record holding `line` and the line's offset in its block (0
    // separator, 1 name line, 2.. positions); false outside the model.
    bool FindLine(int line, int& record, int& offset) const;
    void RebuildAndReselect(int line, bool selectionChange = true);
    void ShowSiteFields(bool shown);
    void ShowPositionFields(bool shown);
    void SelectSystem();
    void SetSingleSpaceGroupEntry();
    void Save(const std::string& initialName);
    static std::string PositionLine(float x, float y, float z);
    static std::string NameLine(const char* name);

    CHavrelApp& app_;
    QListWidget* list_ = nullptr;
    DropDownComboBox* spaceGroupBox_ = nullptr;
    // The last update found a cell without volume and kept the one in force.
    bool cellRefused_ = false;
};
