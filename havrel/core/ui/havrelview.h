#pragma once
// The main view: fills the main frame, shows the dark background picture and
// is the command centre of the program. Every other window forwards the
// program-wide commands to its handlers.

#include <QImage>
#include <QMdiArea>
#include <map>
#include <string>

#include "havrel/core/ui/cview.h"

class CHavrelApp;
class CHavrelDoc;
class CMainFrame;

class CHavrelView : public QMdiArea, public CView {
public:
    // Construction establishes every setting of the application object
    // (defaults, profile values and the profile's structure file).
    CHavrelView(CHavrelApp& app, CHavrelDoc* doc, CMainFrame* frame);
    ~CHavrelView() override;

    QWidget* ViewWidget() override { return this; }
    bool OnCmdMsg(int id, bool execute) override;

    // Once, after the new document has been created.
    void OnInitialUpdate();

    CHavrelDoc* GetDocument() const { return doc_; }
    CMainFrame* GetParentFrame() const { return frame_; }
    CHavrelApp& App() const { return app_; }
    void SetDocumentTitle(const std::string& title);
    void SetMssDiffractionOff();
    void ClearMssDiffractionOff();

    // Width and height in angstrom of a cluster's imaging unit.
    double unitX = 0.0;
    double unitY = 0.0;
    // Repetitions of the unit cell when the model is written.
    int supercellCounts[3] = {1, 1, 1};
    // 1 while a watched run goes on; 0 when the user asked it to stop.
    int runFlag = 1;
    int currentClusterWindow = -1;
    int imageWindowIndex = -1;

    // Command handlers of the main menu.
    void OnFileNewCrystal();
    void OnFileOpenCrystal();
    void OnFileSave();
    void OnFileSaveAs();
    void OnFilePrint();
    void OnFilePrintPreview();
    void OnCrystal();
    void OnTemConditions();
    void OnCrystalImageCalc();
    void OnClusterImageCalc();
    void OnShowCtf();
    void OnFhkl();
    void OnCrystal3DView();
    void OnProbeFormingStem();
    void OnImportImage();
    void OnToggleMenuWindow();
    void OnToggleStemWindow();
    void OnToggleBeamRadiusCalc();
    void OnToggleElectronBeamSimulator();
    void OnToggleRonchiWindow();
    void OnToggle3DCrystalView();
    void OnToggleNewClusterWindow();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    using Handler = void (CHavrelView::*)();
    static const std::map<int, Handler>& Handlers();
    void NotAvailable(const char* what) const;

    CHavrelApp& app_;
    CHavrelDoc* doc_;
    CMainFrame* frame_;
    QImage background_;
};
