#pragma once
// The "Menus" panel: a small window with four large buttons for the main
// road of the program (read a structure, show it in 3-D, calculate a TEM
// image, open the STEM and CBED tools). It can be minimised but not closed.

#include <QDialog>
#include <QRect>
#include <functional>
#include <vector>

class CHavrelView;
class CommandTarget;
class DarkDialogTheme;
class QPushButton;

class CExtrMnuDlg : public QDialog {
public:
    enum : int {
        IDC_READ_CRYSTAL = 1574,
        IDC_CALC_TEM_IMAGE = 1575,
        IDC_OPEN_STEM_CBD = 1576,
        IDC_DISPLAY_CRYSTAL = 1577,
    };

    // The electron-beam simulator's windows that "Open    STEM && CBD"
    // arranges (the simulator lives in a library above this one and hands
    // them over through `stemCbdWindows`).
    struct StemCbdWindows {
        QWidget* beamRadiusPanel = nullptr; // "Beam radius calc"
        QWidget* simulator = nullptr;       // the simulator window (its picture scales)
        QWidget* stemPanel = nullptr;       // its STEM panel
        QWidget* ronchiWindow = nullptr;    // may be null
        // Selects the grid size 256 on the panel and in the simulator.
        std::function<void()> selectArray256;
    };

    explicit CExtrMnuDlg(QWidget* parent = nullptr);

    // Set by the main view.
    CHavrelView* mainView = nullptr;
    // Where the buttons send their commands; null: the main view.
    CommandTarget* commandTarget = nullptr;
    // The simulator's windows once the main view has opened it; unset or
    // returning no simulator: nothing is arranged.
    std::function<StemCbdWindows()> stemCbdWindows;

    // The command a button runs; "Calc   TEM Image" depends on whether the
    // model is a cluster. 0 for other ids.
    static int CommandFor(int buttonId, int clusterFlag);
    // Runs the button's action.
    void OnButton(int buttonId);
    // "Open    STEM && CBD": the simulator's windows opened and laid out,
    // then shown together, each where it stays.
    void OnOpenStemCbd();
    // Places the simulator's windows inside the main view (`mainViewRect`
    // in screen coordinates), each moved by its frame (a sub-window's frame,
    // not its content). With room for all at full scale: the simulator at
    // the top-left corner, the STEM panel beside it, the Ronchigram below
    // the simulator sized to the room left there, the beam panel where it
    // covers nothing. Else, when the two panels fit side by side: the STEM
    // panel at the top-right corner, the beam panel at the bottom-left one,
    // the simulator scaled down (its picture scales) into the room above
    // the beam panel and the Ronchigram in the largest room left, none
    // covering another. The beam panel comes in front. None covers any of
    // `keepClear` (this panel's frame), and the pictures (windows inside the
    // main view) lie under none of `inFront` (the other windows in front of
    // the main view), where a layout allows: then the panels go to other
    // corners, and the pictures into the largest rooms left. The panels keep
    // off `captions` (the other windows' captions with their close boxes)
    // where the layout allows.
    static void ArrangeStemCbdWindows(const StemCbdWindows& windows, const QRect& mainViewRect,
                                      const std::vector<QRect>& keepClear = {},
                                      const std::vector<QRect>& inFront = {},
                                      const std::vector<QRect>& captions = {});

    QPushButton* Button(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}

private:
    DarkDialogTheme* theme_ = nullptr;

private:
    // The command and the layout of OnOpenStemCbd.
    void OpenStemCbdWindows();
};
