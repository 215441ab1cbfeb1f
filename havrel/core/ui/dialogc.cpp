/*
 * Builds the Crystal editor and ties its controls to handlers that change the application's model
 * in place. The list mirrors the model in blocks of siteCount + 2 lines per record (separator,
 * name line, positions), and SetListLine, SeparatorLine and FindLine all count that same layout,
 * so BuildListing and they must change together. Selections made by the code happen under a
 * QSignalBlocker, and the selection handler is called by hand where fields must be reloaded.
 * Handlers that add, delete or expand first empty the listing, change the model, then rebuild the
 * listing and select the same line number again.
 */
#include "havrel/core/ui/dialogc.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cfloat>

#include "havrel/core/crystal_text.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/space_group_file.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/dropdowncombobox.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/key_state.h"
#include "havrel/core/ui/savecrystaltext.h"

namespace {

constexpr double kPi = 3.1415926535;
constexpr const char* kSeparatorLine = "-------------------------------";

// A hidden field shows its characters as blanks and cannot be edited; its
// value stays and is still exchanged.
void ShowField(QLineEdit* edit, bool shown)
{
    edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::NoEcho);
    edit->setReadOnly(!shown);
}

} // namespace

CDialogC::CDialogC(CHavrelApp& app, QWidget* parent) : ThemedDialog(parent, "crystal130", "Crystal"), app_(app)
{
    list_ = new QListWidget(this);
    list_->setObjectName(ControlName("list", IDC_SITE_LIST));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setMinimumSize(260, 260);
    // The selection, not the current row: a click moves the current row
    // before it selects the line.
    connect(list_, &QListWidget::itemSelectionChanged, this, &CDialogC::OnSelChangeSiteList);

    // System and space group.
    auto* systemBox = new QComboBox(this);
    systemBox->setObjectName(ControlName("combo", IDC_SYSTEM));
    // The control sorts its entries; sorted, entry k is crystal system k.
    QStringList systems;
    for (const CrystalSystemInfo& s : kCrystalSystems)
        systems << s.name;
    systems.sort(Qt::CaseInsensitive);
    systemBox->addItems(systems);
    // activated fires for the user's choice only, so setting the index from code does not rerun
    // OnSelChangeSystem.
    connect(systemBox, &QComboBox::activated, this, [this](int) { OnSelChangeSystem(); });
    spaceGroupBox_ = new DropDownComboBox(this);
    spaceGroupBox_->setObjectName(ControlName("combo", IDC_SPACE_GROUP));
    spaceGroupBox_->setMinimumWidth(100);
    // The box holds only the current name until it opens; each drop-down refills it from the
    // space-group folder.
    spaceGroupBox_->onDropDown = [this] { ListSpaceGroupFiles(); };
    connect(spaceGroupBox_, &QComboBox::activated, this, [this](int) { OnSelChangeSpaceGroup(); });

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("System", this));
    top->addWidget(systemBox);
    top->addSpacing(12);
    top->addWidget(new QLabel("Sp.Grp", this));
    top->addWidget(spaceGroupBox_);
    top->addStretch(1);

    // Lattice: repetitions, edges and angles.
    auto* lattice = new QGridLayout;
    // Each row is one lattice axis: the ids of its repetition, edge and angle fields and the
    // labels in grid columns 1 and 3.
    const struct {
        int repeat, edge, angle;
        const char *edgeLabel, *angleLabel;
    } rows[] = {{IDC_REPEAT_A, IDC_A, IDC_ALP, "a", "alp"},
                {IDC_REPEAT_B, IDC_B, IDC_BET, "b", "bet"},
                {IDC_REPEAT_C, IDC_C, IDC_GAM, "c", "gam"}};
    int row = 0;
    for (const auto& r : rows) {
        QLineEdit* repeat = NewEdit(this, r.repeat, 36);
        repeat->setAlignment(Qt::AlignCenter);
        lattice->addWidget(repeat, row, 0);
        lattice->addWidget(new QLabel(r.edgeLabel, this), row, 1);
        lattice->addWidget(NewEdit(this, r.edge, 80), row, 2);
        lattice->addWidget(new QLabel(r.angleLabel, this), row, 3);
        lattice->addWidget(NewEdit(this, r.angle, 70), row, 4);
        ++row;
    }

    // Site and position fields.
    auto* fields = new QGridLayout;
    const std::pair<int, const char*> siteFields[] = {
        {IDC_ELEMENT, "Element"}, {IDC_NO, "NO."}, {IDC_OCP, "Ocp."}, {IDC_DEBYE, "Deby.F."}};
    row = 0;
    for (const auto& [id, label] : siteFields) {
        fields->addWidget(new QLabel(label, this), row, 0);
        fields->addWidget(NewEdit(this, id, 80), row, 1);
        ++row;
    }
    Field(IDC_ELEMENT)->setMaxLength(6);
    // DoDataExchange writes "NO." but never reads it, so the user cannot type into it.
    Field(IDC_NO)->setReadOnly(true);
    const std::pair<int, const char*> positionFields[] = {{IDC_X, "X"}, {IDC_Y, "Y"}, {IDC_Z, "Z"}};
    row = 0;
    for (const auto& [id, label] : positionFields) {
        fields->addWidget(new QLabel(label, this), row, 2);
        fields->addWidget(NewEdit(this, id, 80), row, 3);
        ++row;
    }

    // Buttons; the dialog draws them itself.
    const std::pair<int, const char*> buttonTexts[] = {
        {IDC_UPDATE, "Update"}, {IDC_NEXT, "Next"},     {IDC_NEW, "New"},         {IDC_ADD, "Add"},
        {IDC_DELETE, "Delete"}, {IDC_EXPAND, "Expand"}, {IDC_SAVE, "Save"},       {IDC_SAVE_AS, "Save As"},
        {IDOK_BUTTON, "OK"},    {IDCANCEL_BUTTON, "Cancel"}, {IDC_COPY, "Copy "},
    };
    auto* buttons = new QGridLayout;
    int index = 0;
    // Eleven buttons in rows of five: index 8 (OK) lands at row 1, column 3, and index 10 (Copy)
    // at row 2, column 0.
    for (const auto& [id, text] : buttonTexts) {
        QPushButton* b = NewButton(id, text);
        b->setMinimumSize(70, 24);
        buttons->addWidget(b, index / 5, index % 5);
        ++index;
    }
    // Two buttons the user never reaches.
    Button(IDC_COPY)->setVisible(false);
    // Created with its id so it can be found by name, yet never shown or enabled.
    auto* hiddenOpen = NewControl<QPushButton>(this, IDC_OPEN_HIDDEN, "");
    hiddenOpen->setVisible(false);
    hiddenOpen->setEnabled(false);
    // Enter in a field presses OK.
    Button(IDOK_BUTTON)->setDefault(true);

    connect(Button(IDC_UPDATE), &QPushButton::clicked, this, &CDialogC::OnUpdate);
    connect(Button(IDC_NEXT), &QPushButton::clicked, this, &CDialogC::OnNext);
    connect(Button(IDC_NEW), &QPushButton::clicked, this, &CDialogC::OnNew);
    connect(Button(IDC_ADD), &QPushButton::clicked, this, &CDialogC::OnAdd);
    connect(Button(IDC_DELETE), &QPushButton::clicked, this, &CDialogC::OnDelete);
    connect(Button(IDC_EXPAND), &QPushButton::clicked, this, &CDialogC::OnExpand);
    connect(Button(IDC_SAVE), &QPushButton::clicked, this, &CDialogC::OnSave);
    connect(Button(IDC_SAVE_AS), &QPushButton::clicked, this, &CDialogC::OnSaveAs);
    connect(Button(IDOK_BUTTON), &QPushButton::clicked, this, &CDialogC::OnOK);
    connect(Button(IDCANCEL_BUTTON), &QPushButton::clicked, this, &QDialog::reject);

    auto* right = new QVBoxLayout;
    right->addLayout(top);
    right->addLayout(lattice);
    right->addLayout(fields);
    right->addStretch(1);
    right->addLayout(buttons);
    auto* whole = new QHBoxLayout(this);
    whole->addWidget(list_, 1);
    whole->addLayout(right);
}

// Only the space-group box is kept as a member; this one is found by the object name the
// constructor gave it, so the two names must match.
QComboBox* CDialogC::SystemBox() const { return findChild<QComboBox*>(ControlName("combo", IDC_SYSTEM)); }
QComboBox* CDialogC::SpaceGroupBox() const { return spaceGroupBox_; }

// The order matters: the exchange stops at the first refused field and every later member keeps
// its value, so a bad X leaves the element, occupancy, lattice and repetitions as they were. The
// element name is exchanged by hand under the same rule, and "NO." only written.
void CDialogC::DoDataExchange(CDataExchange& dx)
{
    dx.Number(Field(IDC_X), x, -2.0, 2.0);
    dx.Number(Field(IDC_Y), y, -2.0, 2.0);
    dx.Number(Field(IDC_Z), z, -2.0, 2.0);
    if (!dx.Failed()) {
        // The field holds at most 6 characters; the file is 8-bit text.
        QLineEdit* element = Field(IDC_ELEMENT);
        // Latin-1 both ways, so the name reaches the model as the same 8-bit characters it is
        // shown from.
        if (dx.m_bSaveAndValidate)
            elementName = element->text().toLatin1().toStdString();
        else
            element->setText(QString::fromLatin1(elementName.c_str()));
    }
    if (!dx.m_bSaveAndValidate && !dx.Failed())
        Field(IDC_NO)->setText(QString::fromStdString(StrPrintf("%d", siteCountShown)));
    dx.Number(Field(IDC_OCP), occupancy, 0.0, 1000.0);
    // Any float value is taken; the check itself is made in double.
    dx.Number(Field(IDC_DEBYE), debyeB, -FLT_MAX, FLT_MAX);
    dx.Number(Field(IDC_A), a, 0.0, 10000.0);
    dx.Number(Field(IDC_B), b, 0.0, 10000.0);
    dx.Number(Field(IDC_C), c, 0.0, 10000.0);
    dx.Number(Field(IDC_ALP), alp, 0.0, 180.0);
    dx.Number(Field(IDC_BET), bet, 0.0, 180.0);
    dx.Number(Field(IDC_GAM), gam, 0.0, 180.0);
    dx.Integer(Field(IDC_REPEAT_A), repetitions[0], 1, 100);
    dx.Integer(Field(IDC_REPEAT_B), repetitions[1], 1, 100);
    dx.Integer(Field(IDC_REPEAT_C), repetitions[2], 1, 100);
}

void CDialogC::SetLatticeFields(const CrystalModel& model)
{
    a = static_cast<float>(model.a);
    b = static_cast<float>(model.b);
    c = static_cast<float>(model.c);
    // Uses the same kPi as StoreAngles, so a model angle of kPi / 2 shows as 90 and goes back as
    // kPi / 2.
    alp = static_cast<float>(model.alpha * 180.0 / kPi);
    bet = static_cast<float>(model.beta * 180.0 / kPi);
    gam = static_cast<float>(model.gamma * 180.0 / kPi);
}

void CDialogC::StoreAngles(CrystalModel& model) const
{
    model.alpha = alp * kPi / 180.0;
    model.beta = bet * kPi / 180.0;
    model.gamma = gam * kPi / 180.0;
}

void CDialogC::SetListLine(int i, int p)
{
    selectedRecord = i;
    selectedPosition = p;
    int line = p + 2;
    for (int r = 0; r < i && r < app_.elementCount; ++r)
        line += app_.elements[r].siteCount + 2;
    selectedLine = line;
}

// ---- The listing ----

std::string CDialogC::PositionLine(float px, float py, float pz)
{
    // Five decimals for display only; the model keeps the full float.
    return StrPrintf(" %.5lf %.5lf %.5lf", static_cast<double>(px), static_cast<double>(py), static_cast<double>(pz));
}

std::string CDialogC::NameLine(const char* name) { return std::string(name) + "    x          y          z"; }

void CDialogC::EmptyListing()
{
    {
        // Blocked so clearing the lines fires no selection handler on a listing that no longer
        // matches the model.
        const QSignalBlocker block(list_);
        list_->clear();
    }
    // OnInitDialog and Save read this mark.
    newStructureMark = 1;
}

void CDialogC::BuildListing()
{
    // The selection signal stays blocked and repaints are off while every line is added; the
    // layout here is the one FindLine and SeparatorLine count.
    const QSignalBlocker block(list_);
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (int i = 0; i < app_.elementCount; ++i) {
        const Element& e = app_.elements[i];
        list_->addItem(kSeparatorLine);
        list_->addItem(QString::fromLatin1(NameLine(e.name).c_str()));
        for (int p = 0; p < e.siteCount; ++p)
            list_->addItem(QString::fromStdString(PositionLine(e.sites[p].x, e.sites[p].y, e.sites[p].z)));
    }
    list_->setUpdatesEnabled(true);
}

int CDialogC::SeparatorLine(int i) const
{
    int line = 0;
    for (int r = 0; r < i && r < app_.elementCount; ++r)
        line += app_.elements[r].siteCount + 2;
    return line;
}

void CDialogC::SelectLine(int line)
{
    const QSignalBlocker block(list_);
    // A line outside the listing leaves no current row.
    if (line >= 0 && line < list_->count())
        list_->setCurrentRow(line);
    else
        list_->setCurrentRow(-1);
}

int CDialogC::CurrentLine() const
{
    // Read from the selection, as the constructor's handler is, so a click is seen the same way;
    // -1 when nothing is selected.
    const QList<QListWidgetItem*> selected = list_->selectedItems();
    return selected.isEmpty() ? -1 : list_->row(selected.first());
}

bool CDialogC::FindLine(int line, int& record, int& offset) const
{
    if (line < 0)
        return false;
    int first = 0;
    for (int i = 0; i < app_.elementCount; ++i) {
        const int lines = app_.elements[i].siteCount + 2;
        if (line < first + lines) {
            record = i;
            offset = line - first;
            return true;
        }
        first += lines;
    }
    return false;
}

void CDialogC::RebuildAndReselect(int line, bool selectionChange)
{
    BuildListing();
    SelectLine(line);
    // SelectLine blocks the signal, so the handler is run here to reload the fields from whatever
    // now sits at that line number, for example the line that followed a deleted one.
    if (selectionChange)
        OnSelChangeSiteList();
}

void CDialogC::ShowSiteFields(bool shown)
{
    for (int id : {IDC_ELEMENT, IDC_OCP, IDC_DEBYE})
        ShowField(Field(id), shown);
    // "NO." is shown only, never taken back.
    Field(IDC_NO)->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::NoEcho);
}

void CDialogC::ShowPositionFields(bool shown)
{
    for (int id : {IDC_X, IDC_Y, IDC_Z})
        ShowField(Field(id), shown);
}

void CDialogC::SelectSystem()
{
    QComboBox* box = SystemBox();
    const QSignalBlocker block(box);
    // An index outside the box's entries leaves no choice shown.
    box->setCurrentIndex(app_.crystalSystem >= 0 && app_.crystalSystem < box->count() ? app_.crystalSystem : -1);
}

void CDialogC::SetSingleSpaceGroupEntry()
{
    const QSignalBlocker block(spaceGroupBox_);
    spaceGroupBox_->clear();
    // Only the current name; the full list comes from ListSpaceGroupFiles on drop-down.
    spaceGroupBox_->addItem(QString::fromLatin1(app_.spaceGroup.c_str()));
    spaceGroupBox_->setCurrentIndex(0);
}

// ---- Showing the dialog ----

void CDialogC::OnInitDialog()
{
    // Puts the fields the opener set into the controls before either branch reads or changes them.
    UpdateData(false);
    if (newStructureMark == 1) {
        SetSingleSpaceGroupEntry();
        SelectSystem();
        OnAdd(); // on the empty listing: a new one-record structure
        SelectLine(1);
        Field(IDC_ELEMENT)->setFocus();
        Field(IDC_ELEMENT)->selectAll();
        return;
    }
    // A model without records, or whose first record has no position, shows
    // the fields as they are.
    if (app_.elementCount > 0) {
        const Element& first = app_.elements[0];
        elementName = first.name;
        siteCountShown = first.siteCount;
        occupancy = first.occupancy;
        debyeB = first.debyeB;
    }
    BuildListing();
    SelectSystem();
    SetSingleSpaceGroupEntry();
    SelectLine(selectedLine);
    ShowSiteFields(false);
    ShowPositionFields(selectedLine != 0);
    // The position is copied only while the stored record and position lie inside the model;
    // otherwise x, y, z keep what the opener set.
    if (selectedRecord >= 0 && selectedRecord < app_.elementCount && selectedPosition >= 0 &&
        selectedPosition < app_.elements[selectedRecord].siteCount) {
        const Atmcoordi& s = app_.elements[selectedRecord].sites[selectedPosition];
        x = s.x;
        y = s.y;
        z = s.z;
    }
    // Shows the record and position values copied above.
    UpdateData(false);
}

// ---- Handlers ----

void CDialogC::OnSelChangeSiteList()
{
    int record = 0, offset = 0;
    const int line = CurrentLine();
    if (!FindLine(line, record, offset))
        return;
    selectedLine = line;
    selectedRecord = record;
    const Element& e = app_.elements[record];
    // Offsets 0 and 1 both edit the record; selectedPosition keeps its old value in site mode.
    if (offset < 2) {
        elementName = e.name;
        siteCountShown = e.siteCount;
        occupancy = e.occupancy;
        debyeB = e.debyeB;
        ShowSiteFields(true);
        ShowPositionFields(false);
    } else {
        selectedPosition = offset - 2;
        const Atmcoordi& s = e.sites[selectedPosition];
        x = s.x;
        y = s.y;
        z = s.z;
        ShowSiteFields(false);
        ShowPositionFields(true);
    }
    UpdateData(false);
}

// The index is the System box's position; Rhombohedral copies alp to the other two angles, keeping
// the user's angle. For Hexagonal with a = 3.2 and c = 5.1: b becomes 3.2, the angles 90, 90 and
// 120, c stays.
void CDialogC::ApplySystemConstraints(int index)
{
    switch (index) {
    case 0: // Cubic
        b = c = a;
        alp = bet = gam = 90.0f;
        break;
    case 1: // Hexagonal
    case 7: // Trigonal
        b = a;
        alp = bet = 90.0f;
        gam = 120.0f;
        break;
    case 2: // Monoclinic
        alp = gam = 90.0f;
        break;
    case 3: // Orthorhombic
        alp = bet = gam = 90.0f;
        break;
    case 4: // Rhombohedral
        b = c = a;
        bet = gam = alp;
        break;
    case 5: // Tetragonal
        b = a;
        alp = bet = gam = 90.0f;
        break;
    default: // Triclinic: nothing is forced
        break;
    }
}

void CDialogC::OnUpdate()
{
    // The line is taken before the fields are read, and the record or position it names is written
    // last.
    const int line = CurrentLine();
    UpdateData(true); // a refused field keeps its value; the rest goes on
    // The constraints come before the volume check, so the cell tested is the one stored.
    ApplySystemConstraints(SystemBox()->currentIndex());
    // A cell without volume has no reciprocal lattice: the cell in force stays.
    cellRefused_ = !CellHasVolume(a, b, c, alp * kPi / 180.0, bet * kPi / 180.0, gam * kPi / 180.0);
    if (cellRefused_) {
        AfxMessageBox(kNoCellVolume);
        // The fields go back to the model's cell, so the stores below write that unchanged cell
        // again.
        SetLatticeFields(app_);
    }
    UpdateData(false);
    // The lattice is stored even when no line is selected or a field was refused.
    app_.a = a;
    app_.b = b;
    app_.c = c;
    StoreAngles(app_);

    int record = 0, offset = 0;
    if (!FindLine(line, record, offset))
        return;
    Element& e = app_.elements[record];
    if (offset >= 2) {
        Atmcoordi& s = e.sites[offset - 2];
        s = Atmcoordi{x, y, z};
        // Only this line's text is rewritten, so the selection and the other lines stay in place.
        list_->item(line)->setText(QString::fromStdString(PositionLine(x, y, z)));
    } else {
        SetElementName(e, elementName);
        e.occupancy = occupancy;
        e.debyeB = debyeB;
        // A separator line edits the record too, but only the name line shows the name.
        if (offset == 1)
            list_->item(line)->setText(QString::fromLatin1(NameLine(e.name).c_str()));
    }
    // Reselected without the handler, which would reload the fields from the model.
    SelectLine(line);
}

void CDialogC::OnNext()
{
    const int line = CurrentLine();
    OnUpdate();
    int record = 0, offset = 0;
    int next = 1;
    if (FindLine(line, record, offset) && record + 1 < app_.elementCount)
        next = SeparatorLine(record + 1) + 1;
    SelectLine(next);
    OnSelChangeSiteList();
}

// The model is left as it is; Add on the empty listing replaces it.
void CDialogC::OnNew() { EmptyListing(); }

void CDialogC::OnAdd()
{
    // On an empty listing the model is freed and rebuilt as one record named from the Element
    // field, occupancy 1, Debye factor 0, with one position at the copied site.
    if (list_->count() == 0) {
        // A new structure of one record at the copied position.
        ShowSiteFields(true);
        Field(IDC_ELEMENT)->setFocus();
        app_.FreeAtomSites();
        app_.FreeElements();
        UpdateData(true);
        app_.elementCount = 1;
        app_.NewElm(1);
        Element& e = app_.elements[0];
        SetElementName(e, elementName);
        e.siteCount = 1;
        e.occupancy = 1.0f;
        e.debyeB = 0.0f;
        app_.NewAtmCd(1, 1);
        e.sites[0] = Atmcoordi{copiedSite.x, copiedSite.y, copiedSite.z};
        RebuildAndReselect(0);
        return;
    }
    const int line = CurrentLine();
    int record = 0, offset = 0;
    // A name line adds nothing; a separator adds a record after this one, a position line adds a
    // position at this offset in its record.
    if (!FindLine(line, record, offset) || offset == 1)
        return;
    EmptyListing();
    if (offset == 0) {
        app_.InsertElement(record + 1, copiedSite.x, copiedSite.y, copiedSite.z, copiedSite.name);
        // The whole copy is cleared after a new record; after a new position only its coordinates
        // are, and the name stays for the next record.
        copiedSite = CopiedSite{};
        // The count is raised here, after the insert.
        app_.elementCount += 1;
    } else {
        app_.InsertAtomSite(record, offset - 2, copiedSite.x, copiedSite.y, copiedSite.z);
        copiedSite.x = copiedSite.y = copiedSite.z = 0.0f;
    }
    RebuildAndReselect(line);
}

void CDialogC::OnDelete()
{
    const int line = CurrentLine();
    int record = 0, offset = 0;
    // A separator line deletes nothing.
    if (list_->count() == 0 || !FindLine(line, record, offset) || offset == 0)
        return;
    if (offset == 1) {
        // The last record is never deleted.
        if (app_.elementCount == 1) {
            // The listing goes, the model keeps its record (as after New).
            EmptyListing();
            return;
        }
        EmptyListing();
        app_.DeleteElement(record);
        app_.elementCount -= 1;
    } else {
        EmptyListing();
        // The position last shown goes to the copy, ready for Add.
        copiedSite.x = x;
        copiedSite.y = y;
        copiedSite.z = z;
        // A record's only position takes its record with it; copiedSite.name then keeps its
        // earlier value.
        if (app_.elements[record].siteCount == 1) {
            app_.DeleteElement(record);
            app_.elementCount -= 1;
        } else {
            app_.DeleteAtomSite(record, offset - 2);
            // The name is read after the delete, from the record that remains.
            copiedSite.name = app_.elements[record].name;
        }
    }
    RebuildAndReselect(line);
}

void CDialogC::OnExpand()
{
    const int line = CurrentLine();
    int record = 0, offset = 0;
    if (list_->count() == 0 || !FindLine(line, record, offset))
        return;
    // Handed to the expansion calls, which may empty the listing before they change the model.
    const auto emptyListing = [this] { EmptyListing(); };
    // Shift expands every position; otherwise only a selected position line is expanded.
    if (ShiftKeyHeld())
        ExpandAllAtomSites(app_, app_.spaceGroupFolder, emptyListing);
    else if (offset >= 2)
        ExpandAtomSite(app_, app_.spaceGroupFolder, record, offset - 2, emptyListing);
    else {
        SelectLine(line);
        return;
    }
    RebuildAndReselect(line);
}

void CDialogC::Save(const std::string& initialName)
{
    // The repetitions as last taken from the controls.
    int counts[3] = {repetitions[0], repetitions[1], repetitions[2]};
    if (mainView)
        std::copy(counts, counts + 3, mainView->supercellCounts);
    OnUpdate();
    SaveCrystalText(app_, counts, initialName, newStructureMark, this);
}

// Save starts from the structure's current path, Save As from an empty name.
void CDialogC::OnSave() { Save(app_.CurrentStructurePath()); }

void CDialogC::OnSaveAs() { Save(std::string()); }

void CDialogC::OnSelChangeSystem()
{
    // The choice is stored first so that OnUpdate forces the lattice to it at once.
    app_.crystalSystem = SystemBox()->currentIndex();
    OnUpdate();
}

void CDialogC::ListSpaceGroupFiles()
{
    const QSignalBlocker block(spaceGroupBox_);
    spaceGroupBox_->clear();
    const int system = app_.crystalSystem;
    if (system < 0 || system >= kCrystalSystemCount)
        return;
    const QDir folder(QString::fromStdString(app_.spaceGroupFolder) + "/" + kCrystalSystems[system].folder);
    QStringList entries;
    // Files and subfolders of the system's folder; subfolders are shown in brackets.
    for (const QFileInfo& info : folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
        entries << (info.isDir() ? "[" + info.fileName() + "]" : info.fileName());
    // The control sorts its entries without regard to case.
    std::sort(entries.begin(), entries.end(),
              [](const QString& l, const QString& r) { return QString::compare(l, r, Qt::CaseInsensitive) < 0; });
    spaceGroupBox_->addItems(entries);
    const QString current = QString::fromLatin1(app_.spaceGroup.c_str());
    spaceGroupBox_->setCurrentIndex(-1);
    // The first entry, in sorted order, that begins with the current name without regard to case
    // is selected; with none, no entry is.
    for (int k = 0; k < entries.size(); ++k)
        if (entries[k].startsWith(current, Qt::CaseInsensitive)) {
            spaceGroupBox_->setCurrentIndex(k);
            break;
        }
}

void CDialogC::OnSelChangeSpaceGroup()
{
    // An index of -1, no entry chosen, keeps the stored space group.
    if (spaceGroupBox_->currentIndex() >= 0)
        app_.spaceGroup = spaceGroupBox_->currentText().toLatin1().toStdString();
}

void CDialogC::OnOK()
{
    OnUpdate();
    // The dialog closes only when the cell was kept and every field reads back without a refusal.
    if (cellRefused_ || !UpdateData(true))
        return;
    accept();
}
