/*
 * Builds the CTF display's control panel: four radio buttons that set the display mode, a save
 * button, and OK and Quit. Clicking a mode stores it in m_mode, then has the display redraw its
 * off-screen picture and schedule a repaint, so the display (which reads the mode from this panel)
 * shows it at once. DoDataExchange binds the same four buttons to m_mode. "Save to txt" hands off
 * to the display, and OK and Quit close the dialog through accept and reject.
 */
#include "havrel/imaging/ui/ctfcontdlg.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "havrel/core/ui/dataexchange.h"
#include "havrel/imaging/ui/ctfdisplay.h"

CCtfContDlg::CCtfContDlg(CCtfDisplay* display, QWidget* parent)
    : ThemedDialog(parent, "ctf168", "CTF "), m_display(display)
{
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    auto* modes = new QVBoxLayout;
    // The mode numbers follow the order of the controls passed to dx.Radio in DoDataExchange, so
    // each button's position in that group matches its mode.
    const struct {
        int id;
        const char* text;
        int mode;
    } radios[] = {{IDC_MODE_1D, "1D (r, i)", 0},
                  {IDC_MODE_POWER, "2D - power", 1},
                  {IDC_MODE_REAL, "2D - real", 2},
                  {IDC_MODE_IMAGINARY, "2D - imaginary", 3}};
    for (const auto& r : radios) {
        auto* b = NewControl<QRadioButton>(this, r.id, r.text);
        modes->addWidget(b);
        // The mode is copied out because `radios` is local to the constructor; a lambda holding a
        // reference to `r` would dangle after the constructor returns.
        const int mode = r.mode;
        connect(b, &QRadioButton::clicked, this, [this, mode] { OnDisplayMode(mode); });
    }
    QPushButton* save = NewButton(IDC_SAVE_TXT, "Save to txt");
    QPushButton* ok = NewButton(IDOK_BUTTON, "OK");
    QPushButton* quit = NewButton(IDQUIT_BUTTON, "Quit");
    for (QPushButton* b : {save, ok, quit})
        b->setMinimumSize(90, 26);
    connect(save, &QPushButton::clicked, this, &CCtfContDlg::OnSaveToTxt);
    // Return presses OK.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(quit);
    auto* column = new QVBoxLayout(this);
    column->addLayout(modes);
    column->addWidget(save);
    column->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized.
    column->setSizeConstraint(QLayout::SetFixedSize);
}

void CCtfContDlg::DoDataExchange(CDataExchange& dx)
{
    dx.Radio({Control(IDC_MODE_1D), Control(IDC_MODE_POWER), Control(IDC_MODE_REAL), Control(IDC_MODE_IMAGINARY)},
             m_mode);
}

void CCtfContDlg::OnDisplayMode(int mode)
{
    // The mode is stored before drawing because DrawCtfDisplay reads it back through the display's
    // Mode().
    m_mode = mode;
    m_display->DrawCtfDisplay();
    m_display->PaintCtfWindow();
}

void CCtfContDlg::OnSaveToTxt() { m_display->SaveCtfText(); }
