/*
 * Builds the Display dialog, whose fields and radio groups move to and from the members through
 * DoDataExchange, while the GPU list stays outside the exchange. The list is filled from the
 * application's device names when the dialog opens, and each change of its selection is copied
 * into gpuChoice. Remove passes the selected index straight to the application. OK closes only
 * when every field passes its check; Cancel just rejects.
 */
#include "havrel/core/ui/dialogdisp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "havrel/core/havrel_app.h"
#include "havrel/core/ui/dataexchange.h"

// A label beside its field in `grid` at `row`.
void CDialogDisp::AddRow(QGridLayout* grid, int row, QWidget* parent, const char* label, int id)
{
    grid->addWidget(new QLabel(label, parent), row, 0);
    grid->addWidget(NewEdit(parent, id, 70), row, 1);
}

CDialogDisp::CDialogDisp(CHavrelApp& app, QWidget* parent) : ThemedDialog(parent, "display133", "Display"), app_(app)
{
    auto* diff = new QGroupBox("Diff", this);
    auto* diffGrid = new QGridLayout(diff);
    // The heading spans both columns above the e1 and e2 rows.
    diffGrid->addWidget(new QLabel("Max Index", diff), 0, 0, 1, 2);
    AddRow(diffGrid, 1, diff, "e1", IDC_E1);
    AddRow(diffGrid, 2, diff, "e2", IDC_E2);
    AddRow(diffGrid, 3, diff, "DiffMag", IDC_DIFF_MAG);
    AddRow(diffGrid, 4, diff, "Mini.Intens.", IDC_MIN_INTENSITY);
    AddRow(diffGrid, 5, diff, "Window", IDC_DIFF_WINDOW);

    auto* image = new QGroupBox("Image", this);
    auto* imageGrid = new QGridLayout(image);
    AddRow(imageGrid, 0, image, "ImgMag", IDC_IMAGE_MAG);
    AddRow(imageGrid, 1, image, "Window", IDC_IMAGE_WINDOW);

    auto* type = new QGroupBox("Type", this);
    auto* typeColumn = new QVBoxLayout(type);
    auto* linear = NewControl<QRadioButton>(type, IDC_LINEAR, "Linear");
    auto* log = NewControl<QRadioButton>(type, IDC_LOG, "Log");
    typeColumn->addWidget(linear);
    typeColumn->addWidget(log);

    auto* vector = new QGroupBox("Vector VS display", this);
    auto* vectorGrid = new QGridLayout(vector);
    AddRow(vectorGrid, 0, vector, "e*2 and Y axis", IDC_ANGLE);
    auto* normalLabel = new QLabel("UVW and Z", vector);
    auto* normal = NewControl<QCheckBox>(vector, IDC_NORMAL, "Normal");
    vectorGrid->addWidget(normalLabel, 1, 0);
    vectorGrid->addWidget(normal, 1, 1);
    // The label and box are hidden but still created, since the exchange reads and writes
    // IDC_NORMAL; normalOrientation keeps its value though the user cannot change it.
    normalLabel->hide();
    normal->hide();

    auto* view = new QGroupBox("View point ( TEM,  STEM )", this);
    auto* viewColumn = new QVBoxLayout(view);
    for (auto [id, text] : {std::pair{IDC_TOP_DOWN, "Top Down"}, std::pair{IDC_BOTTOM_UP, "Bottom Up"}}) {
        auto* b = NewControl<QRadioButton>(view, id, text);
        // Disabled: the exchange still shows viewpoint on these buttons and reads it back, but the
        // user cannot pick another.
        b->setEnabled(false);
        viewColumn->addWidget(b);
    }

    auto* terminate = new QGroupBox("Terminate thread", this);
    auto* terminateColumn = new QVBoxLayout(terminate);
    terminateColumn->addWidget(NewControl<QRadioButton>(terminate, IDC_NOT_USE, "Not use"));
    terminateColumn->addWidget(NewControl<QRadioButton>(terminate, IDC_SHIFT_KEY, "Shift key catch"));
    terminateColumn->addWidget(NewControl<QRadioButton>(terminate, IDC_MESSAGE_BOX, "Message Box"));

    gpu_ = new QComboBox(this);
    // The list is kept in gpu_ for OnInitDialog and OnRemove, and has no entry in DoDataExchange.
    gpu_->setObjectName(ControlName("combo", IDC_GPU));
    gpu_->setMinimumWidth(200);
    QPushButton* remove = NewButton(IDC_REMOVE, "Remove");
    auto* gpuRow = new QHBoxLayout;
    gpuRow->addWidget(new QLabel("GPU ", this));
    gpuRow->addWidget(gpu_, 1);
    gpuRow->addWidget(remove);

    QPushButton* ok = NewButton(IDOK_BUTTON, "OK");
    QPushButton* cancel = NewButton(IDCANCEL_BUTTON, "Cancel");
    ok->setDefault(true);
    connect(linear, &QRadioButton::clicked, this, &CDialogDisp::OnLinear);
    connect(log, &QRadioButton::clicked, this, &CDialogDisp::OnLog);
    // The signal fires on every change of the current index, including changes made in code, which
    // is why OnInitDialog blocks it while it refills the list.
    connect(gpu_, &QComboBox::currentIndexChanged, this, &CDialogDisp::OnSelchangeGpu);
    connect(remove, &QPushButton::clicked, this, &CDialogDisp::OnRemove);
    connect(ok, &QPushButton::clicked, this, &CDialogDisp::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout;
    // Diff spans rows 0 and 1 on the left, with Image over Type beside it.
    grid->addWidget(diff, 0, 0, 2, 1);
    grid->addWidget(image, 0, 1);
    grid->addWidget(type, 1, 1);
    grid->addWidget(vector, 2, 0);
    grid->addWidget(view, 2, 1);
    grid->addWidget(terminate, 3, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* column = new QVBoxLayout(this);
    column->addLayout(grid);
    column->addLayout(gpuRow);
    column->addLayout(buttons);
}

void CDialogDisp::DoDataExchange(CDataExchange& dx)
{
    dx.Unsigned(Field(IDC_E2), maxIndexE2, 1, 256);
    dx.Number(Field(IDC_DIFF_MAG), diffMag, 0.0, 1000.0);
    dx.Unsigned(Field(IDC_E1), maxIndexE1, 1, 256);
    dx.Number(Field(IDC_MIN_INTENSITY), minIntensity, 0.0, 1.0);
    dx.Integer(Field(IDC_DIFF_WINDOW), diffWindowSize, 60, 1200);
    dx.Number(Field(IDC_IMAGE_MAG), imageMag, 1.0, 100.0);
    dx.Radio({Control(IDC_LINEAR), Control(IDC_LOG)}, displayType);
    // No bounds are passed for the angle, unlike every other number here.
    dx.Number(Field(IDC_ANGLE), angleE2ToY);
    dx.Check(Control(IDC_NORMAL), normalOrientation);
    dx.Integer(Field(IDC_IMAGE_WINDOW), imageWindowSize, 60, 1200);
    dx.Radio({Control(IDC_TOP_DOWN), Control(IDC_BOTTOM_UP)}, viewpoint);
    dx.Radio({Control(IDC_NOT_USE), Control(IDC_SHIFT_KEY), Control(IDC_MESSAGE_BOX)}, abortMode);
}

void CDialogDisp::OnRemove()
{
    const int selected = gpu_->currentIndex();
    // An empty list or no selection gives -1, and nothing is removed.
    if (selected < 0)
        return;
    // The combo index is the device table index, since OnInitDialog inserts name d at position d.
    // The list itself is not refreshed here.
    app_.DisableGpu(selected);
}

void CDialogDisp::OnOK()
{
    if (UpdateData(true))
        accept();
}

void CDialogDisp::OnInitDialog()
{
    ThemedDialog::OnInitDialog();
    // The device names in table order, the all-GPUs entry last; filling the
    // list is no change of the selection.
    const QSignalBlocker quiet(gpu_);
    gpu_->clear();
    const int n = static_cast<int>(app_.gpuNames.size());
    for (int d = 0; d < n; ++d)
        gpu_->insertItem(d, QString::fromStdString(app_.gpuNames[static_cast<std::size_t>(d)]));
    // A gpuChoice outside the list leaves nothing selected: with two names, 1 picks the second and
    // 2 picks none. gpuChoice itself stays as it was.
    gpu_->setCurrentIndex(gpuChoice >= 0 && gpuChoice < n ? gpuChoice : -1);
}
