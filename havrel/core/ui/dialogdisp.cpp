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
#include "havrel/core/ui/darkdialogtheme.h"
#include "havrel/core/ui/dataexchange.h"

namespace {

QString Id(const char* kind, int id) { return QString("%1%2").arg(kind).arg(id); }

QLineEdit* NewEdit(QWidget* parent, int id)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(Id("edit", id));
    e->setFixedWidth(70);
    return e;
}

template <typename Button>
Button* NewButton(QWidget* parent, int id, const char* text)
{
    auto* b = new Button(text, parent);
    b->setObjectName(Id("button", id));
    return b;
}

// A label beside its field in `grid` at `row`.
void AddRow(QGridLayout* grid, int row, QWidget* parent, const char* label, int id)
{
    grid->addWidget(new QLabel(label, parent), row, 0);
    grid->addWidget(NewEdit(parent, id), row, 1);
}

} // namespace

CDialogDisp::CDialogDisp(CHavrelApp& app, QWidget* parent) : QDialog(parent), app_(app)
{
    setObjectName("display133");
    setWindowTitle("Display");
    theme_ = new DarkDialogTheme(this);

    auto* diff = new QGroupBox("Diff", this);
    auto* diffGrid = new QGridLayout(diff);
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
    auto* linear = NewButton<QRadioButton>(type, IDC_LINEAR, "Linear");
    auto* log = NewButton<QRadioButton>(type, IDC_LOG, "Log");
    typeColumn->addWidget(linear);
    typeColumn->addWidget(log);

    auto* vector = new QGroupBox("Vector VS display", this);
    auto* vectorGrid = new QGridLayout(vector);
    AddRow(vectorGrid, 0, vector, "e*2 and Y axis", IDC_ANGLE);
    auto* normalLabel = new QLabel("UVW and Z", vector);
    auto* normal = NewButton<QCheckBox>(vector, IDC_NORMAL, "Normal");
    vectorGrid->addWidget(normalLabel, 1, 0);
    vectorGrid->addWidget(normal, 1, 1);
    normalLabel->hide();
    normal->hide();

    auto* view = new QGroupBox("View point ( TEM,  STEM )", this);
    auto* viewColumn = new QVBoxLayout(view);
    for (auto [id, text] : {std::pair{IDC_TOP_DOWN, "Top Down"}, std::pair{IDC_BOTTOM_UP, "Bottom Up"}}) {
        auto* b = NewButton<QRadioButton>(view, id, text);
        b->setEnabled(false);
        viewColumn->addWidget(b);
    }

    auto* terminate = new QGroupBox("Terminate thread", this);
    auto* terminateColumn = new QVBoxLayout(terminate);
    terminateColumn->addWidget(NewButton<QRadioButton>(terminate, IDC_NOT_USE, "Not use"));
    terminateColumn->addWidget(NewButton<QRadioButton>(terminate, IDC_SHIFT_KEY, "Shift key catch"));
    terminateColumn->addWidget(NewButton<QRadioButton>(terminate, IDC_MESSAGE_BOX, "Message Box"));

    gpu_ = new QComboBox(this);
    gpu_->setObjectName(Id("combo", IDC_GPU));
    gpu_->setMinimumWidth(200);
    auto* remove = NewButton<QPushButton>(this, IDC_REMOVE, "Remove");
    auto* gpuRow = new QHBoxLayout;
    gpuRow->addWidget(new QLabel("GPU ", this));
    gpuRow->addWidget(gpu_, 1);
    gpuRow->addWidget(remove);

    auto* ok = NewButton<QPushButton>(this, IDOK_BUTTON, "OK");
    auto* cancel = NewButton<QPushButton>(this, IDCANCEL_BUTTON, "Cancel");
    for (QPushButton* b : {remove, ok, cancel}) {
        b->setAutoDefault(false);
        b->setMinimumSize(80, 26);
        theme_->OwnerDraw(b);
    }
    ok->setDefault(true);
    connect(linear, &QRadioButton::clicked, this, &CDialogDisp::OnLinear);
    connect(log, &QRadioButton::clicked, this, &CDialogDisp::OnLog);
    connect(gpu_, &QComboBox::currentIndexChanged, this, &CDialogDisp::OnSelchangeGpu);
    connect(remove, &QPushButton::clicked, this, &CDialogDisp::OnRemove);
    connect(ok, &QPushButton::clicked, this, &CDialogDisp::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* grid = new QGridLayout;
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

QLineEdit* CDialogDisp::Field(int id) const { return findChild<QLineEdit*>(Id("edit", id)); }
QAbstractButton* CDialogDisp::Control(int id) const { return findChild<QAbstractButton*>(Id("button", id)); }

void CDialogDisp::DoDataExchange(CDataExchange& dx)
{
    dx.Unsigned(Field(IDC_E2), maxIndexE2, 1, 256);
    dx.Number(Field(IDC_DIFF_MAG), diffMag, 0.0, 1000.0);
    dx.Unsigned(Field(IDC_E1), maxIndexE1, 1, 256);
    dx.Number(Field(IDC_MIN_INTENSITY), minIntensity, 0.0, 1.0);
    dx.Integer(Field(IDC_DIFF_WINDOW), diffWindowSize, 60, 1200);
    dx.Number(Field(IDC_IMAGE_MAG), imageMag, 1.0, 100.0);
    dx.Radio({Control(IDC_LINEAR), Control(IDC_LOG)}, displayType);
    dx.Number(Field(IDC_ANGLE), angleE2ToY);
    dx.Check(Control(IDC_NORMAL), normalOrientation);
    dx.Integer(Field(IDC_IMAGE_WINDOW), imageWindowSize, 60, 1200);
    dx.Radio({Control(IDC_TOP_DOWN), Control(IDC_BOTTOM_UP)}, viewpoint);
    dx.Radio({Control(IDC_NOT_USE), Control(IDC_SHIFT_KEY), Control(IDC_MESSAGE_BOX)}, abortMode);
}

bool CDialogDisp::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(saveAndValidate);
    DoDataExchange(dx);
    return !dx.Failed();
}

void CDialogDisp::OnRemove()
{
    const int selected = gpu_->currentIndex();
    if (selected < 0)
        return;
    app_.DisableGpu(selected);
}

void CDialogDisp::OnOK()
{
    if (UpdateData(true))
        accept();
}

void CDialogDisp::showEvent(QShowEvent* event)
{
    if (!initialised_) {
        initialised_ = true;
        UpdateData(false);
        // The device names in table order, the all-GPUs entry last; filling
        // the list is no change of the selection.
        const QSignalBlocker quiet(gpu_);
        gpu_->clear();
        const int n = static_cast<int>(app_.gpuNames.size());
        for (int d = 0; d < n; ++d)
            gpu_->insertItem(d, QString::fromStdString(app_.gpuNames[static_cast<std::size_t>(d)]));
        gpu_->setCurrentIndex(gpuChoice >= 0 && gpuChoice < n ? gpuChoice : -1);
    }
    QDialog::showEvent(event);
}

void CDialogDisp::done(int result)
{
    QDialog::done(result);
    initialised_ = false;
}
