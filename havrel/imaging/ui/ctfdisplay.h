#pragma once
// CCtfDisplay: the main view's CTF display. "Show CTF" opens the CTF window
// (CCtfWnd, 600 x 400 at (10, 10) in the main view) and its panel
// (CCtfContDlg) or closes both; the display shows the transfer function of
// the application's CTF copies as two curves (real and imaginary part
// along kx, mode 0) or as a 2-D grey map of its power, real or imaginary
// part (modes 1 to 3), drawn into an off-screen picture that the window
// shows. The numbers come from ctf_display.h.

#include <QImage>
#include <QMdiSubWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "havrel/core/ui/main_view_services.h"
#include "havrel/imaging/ctf_display.h"
#include "havrel/imaging/ui/ctfcontdlg.h"
#include "havrel/imaging/ui/ctfwnd.h"

class CHavrelApp;
class CHavrelView;
class QPainter;

class CCtfDisplay : public CtfDisplay {
public:
    // Links to the main view and takes the conditions and coefficients.
    explicit CCtfDisplay(CHavrelView& view);
    ~CCtfDisplay() override;

    // CtfDisplay
    void InitCtfConditions() override;
    void CalcCtfCoefficients() override;
    void DrawCtfDisplay() override;
    void PaintCtfWindow() override;
    void OnShowCtf() override;
    bool IsShown() const override { return m_ctfShown != 0; }
    void TemConditionChanged() override;

    // The toggle without computing or drawing (an image window's "Show
    // CTF"): 1 when it has opened the windows, 0 when it has closed them.
    int ShowCtfWindow();
    // "Save to txt": asks for the file; Cancel writes nothing.
    void SaveCtfText();

    // The values the display computes from.
    // What the display shows: the TEM condition after the main view's "Show
    // CTF", the application's CTF copies after an image window's.
    CtfValues Values() const;
    // The application's CTF copies have been stored from an image window:
    // the display shows them from now on.
    void ShowAppCopies() { m_showsCondition = false; }
    bool ShowsCondition() const { return m_showsCondition; }
    double Aperture() const { return m_ctfAperture; }
    // The frequency range shown: the objective aperture of the image window
    // that stored the CTF copies last.
    void SetAperture(double aperture) { m_ctfAperture = aperture; }
    int Mode() const;
    const QImage& Picture() const { return m_ctfPicture; }
    CCtfWnd* Window() const { return m_ctfWnd.data(); }
    QMdiSubWindow* WindowFrame() const { return m_ctfFrame.data(); }
    CCtfContDlg* Panel() const { return m_ctfDlg.get(); }

    // Asks for the text file (full path; empty on Cancel). Tests install
    // their own; an empty function restores the file dialog (default
    // extension "txt", filter "txt Files", overwrite prompt).
    using TextFileChooser = std::function<std::string(QWidget* parent)>;
    static void SetTextFileChooser(TextFileChooser chooser);

private:
    // Opens or closes the two windows; with `compute` the conditions,
    // coefficients and the picture are made on opening.
    int Toggle(bool compute);
    void OpenWindows();
    void CloseWindows();
    void DrawCtfCurve(QPainter& p);
    void DrawCtfImage(QPainter& p, int mode);

    CHavrelView& m_view;
    CHavrelApp& m_app;
    QPointer<CCtfWnd> m_ctfWnd;
    QPointer<QMdiSubWindow> m_ctfFrame;
    std::unique_ptr<CCtfContDlg> m_ctfDlg;
    int m_ctfShown = 0;
    bool m_showsCondition = false;
    double m_ctfAperture = 0.0;
    QImage m_ctfPicture;
    int m_ctfWidth = 0, m_ctfHeight = 0;
};
