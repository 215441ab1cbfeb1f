/*
 * Edits the species overlay of an image window: each row lists one species, named from the
 * window's element list, beside a circle preview in that species' colour and radius. Choosing a
 * row loads its colour into the combo box and its radius into the Size field. A colour change is
 * written into the overlay at once, while a new size is stored only when "Update" is pressed. Each
 * write repaints both the list and the image window. When no image window is set, both getters
 * return 0 and the setters do nothing.
 */
#include "havrel/imaging/ui/dlgatmov.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "havrel/core/havrel_app.h"
#include "havrel/core/palette.h"
#include "havrel/core/ui/dataexchange.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/imaging/ui/imgview.h"

namespace {

enum { IDC_LIST = 1211, IDC_SIZE = 1075, IDC_COLOUR = 1209, IDC_UPDATE = 1, IDC_CLOSE = 2 };

// The species list with a preview circle of each row's colour and radius,
// centred 80 pixels from the left on its row.
class PreviewList : public QListWidget {
public:
    // The list keeps the dialog so that each repaint reads the current colour and radius through
    // RowColour and RowRadius.
    PreviewList(CDlgAtmOv* dialog, QWidget* parent) : QListWidget(parent), dialog_(dialog) {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QListWidget::paintEvent(event);
        QPainter p(viewport());
        p.setBrush(Qt::white);
        const ColourTable& colours = DrawingColours();
        const CHavrelApp* app = GetHavrelApp();
        for (int r = 0; r < count(); ++r) {
            const QRect rowRect = visualItemRect(item(r));
            // Rows scrolled out of view are skipped and get no circle.
            if (!rowRect.intersects(viewport()->rect()))
                continue;
            // A stored index outside the table is clamped, so any index past the end draws in the
            // last table colour.
            const int colour = std::clamp(dialog_->RowColour(r), 0, kColourTableSize - 1);
            // The application's colour table is used when an application exists, otherwise the
            // drawing colours.
            const RgbColour c = app ? app->colourTable[static_cast<std::size_t>(colour)]
                                    : colours[static_cast<std::size_t>(colour)];
            p.setPen(QPen(QColor(c.red, c.green, c.blue), 1));
            const int R = dialog_->RowRadius(r);
            const int y = rowRect.center().y();
            // For R = 5 on a row centred at y = 40, the box is (75, 35, 10, 10), centred near x =
            // 80. A radius of 0 draws nothing.
            p.drawEllipse(QRect(80 - R, y - R, 2 * R, 2 * R));
        }
    }

private:
    CDlgAtmOv* dialog_;
};

} // namespace

CDlgAtmOv::CDlgAtmOv(QWidget* parent) : ThemedDialog(parent, "atomOverlay146", "Atm ")
{
    setWindowFlag(Qt::Tool);
    list_ = new PreviewList(this, this);
    list_->setObjectName(ControlName("list", IDC_LIST));
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setMinimumSize(130, 180);
    colours_ = new QComboBox(this);
    colours_->setObjectName(ControlName("combo", IDC_COLOUR));
    for (const char* name : kOverlayColourNames)
        colours_->addItem(name);
    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel("Size", this));
    side->addWidget(NewEdit(this, IDC_SIZE, 60));
    side->addWidget(new QLabel("Color", this));
    side->addWidget(colours_);
    side->addStretch(1);
    QPushButton* update = NewButton(IDC_UPDATE, "Update");
    QPushButton* close = NewButton(IDC_CLOSE, "Close");
    side->addWidget(update);
    side->addWidget(close);
    auto* columns = new QHBoxLayout(this);
    columns->addWidget(list_, 1);
    columns->addLayout(side);
    connect(list_, &QListWidget::currentRowChanged, this, [this] { OnSelchangeList(); });
    connect(colours_, &QComboBox::currentIndexChanged, this, [this] { OnSelchangeColour(); });
    connect(update, &QPushButton::clicked, this, &CDlgAtmOv::OnOK);
    connect(close, &QPushButton::clicked, this, &CDlgAtmOv::reject);
}

// Sizes outside 0..30 are refused by the exchange.
void CDlgAtmOv::DoDataExchange(CDataExchange& dx) { dx.Integer(Field(IDC_SIZE), m_size, 0, 30); }

int CDlgAtmOv::RowRadius(int r) const
{
    // Rows past the overlay's species count, or with no image window, read as radius 0.
    if (!m_imgView || r < 0 || r >= m_imgView->overlay.speciesCount)
        return 0;
    return m_imgView->overlay.speciesRadius[static_cast<std::size_t>(r)];
}

int CDlgAtmOv::RowColour(int r) const
{
    if (!m_imgView || r < 0 || r >= m_imgView->overlay.speciesCount)
        return 0;
    return m_imgView->overlay.speciesColour[static_cast<std::size_t>(r)];
}

void CDlgAtmOv::OnInitDialog()
{
    // Blocking keeps the clear, refill and row selection below from calling OnSelchangeList or
    // OnSelchangeColour.
    const QSignalBlocker quietList(list_);
    const QSignalBlocker quietColours(colours_);
    list_->clear();
    const ImageWindowState* s = m_imgView ? m_imgView->State() : nullptr;
    if (s && m_imgView) {
        const OverlayTables& t = m_imgView->overlay;
        for (int r = 0; r < t.speciesCount; ++r) {
            const int e = t.speciesRecord[static_cast<std::size_t>(r)];
            // An element index beyond the window's element count gives a row with an empty name.
            list_->addItem(QString("  ") + (e < s->elements.Count() ? s->elements[e].name : ""));
        }
    }
    m_row = 0;
    list_->setCurrentRow(0);
    colours_->setCurrentIndex(RowColour(0));
    ThemedDialog::OnInitDialog();
}

void CDlgAtmOv::OnSelchangeList()
{
    list_->viewport()->update();
    // currentRow is -1 when the list is empty, so m_row stays at 0.
    m_row = std::max(0, list_->currentRow());
    {
        // Without the blocker, showing the row's colour would call OnSelchangeColour and write it
        // straight back.
        const QSignalBlocker quiet(colours_);
        colours_->setCurrentIndex(RowColour(m_row));
    }
    m_size = RowRadius(m_row);
    UpdateData(false);
}

void CDlgAtmOv::OnSelchangeColour()
{
    if (!m_imgView || m_row >= m_imgView->overlay.speciesCount)
        return;
    // An empty selection (index -1) is stored as colour 0.
    m_imgView->overlay.speciesColour[static_cast<std::size_t>(m_row)] = std::max(0, colours_->currentIndex());
    list_->viewport()->update();
    m_imgView->update();
}

void CDlgAtmOv::OnOK()
{
    // A refused size leaves the previous one, shown and stored again.
    const int32_t previous = m_size;
    // UpdateData(true) fails on an out-of-range size, and the old value is restored before
    // redisplay.
    if (!UpdateData(true))
        m_size = previous;
    UpdateData(false);
    if (!m_imgView || m_row >= m_imgView->overlay.speciesCount)
        return;
    m_imgView->overlay.speciesRadius[static_cast<std::size_t>(m_row)] = m_size;
    list_->viewport()->update();
    m_imgView->update();
}

// Closing only hides the dialog, so its selection and controls survive until it is shown again.
void CDlgAtmOv::reject() { hide(); }
