#include "havrel/core/ui/havrelview.h"

#include <QPainter>

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/havreldoc.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/res/command_ids.h"
#include "havrel/res/menu_table.h"
#include "havrel/res/pictures.h"

CHavrelView::CHavrelView(CHavrelApp& app, CHavrelDoc* doc, CMainFrame* frame)
    : QMdiArea(frame), app_(app), doc_(doc), frame_(frame)
{
    setObjectName("mainView");
    unitX = 0.0;
    unitY = 0.0;
    app_.InitAppDefaults(unitX, unitY);
    supercellCounts[0] = supercellCounts[1] = supercellCounts[2] = 1;
    currentClusterWindow = -1;
    runFlag = 1;
    imageWindowIndex = -1;
    background_ = BackgroundPicture();
    setBackground(QColor(0x20, 0x20, 0x20));
}

CHavrelView::~CHavrelView() = default;

void CHavrelView::OnInitialUpdate()
{
    if (doc_)
        doc_->SetTitle(app_.profileCrystalFile);
    if (frame_) {
        if (app_.clusterFlag)
            frame_->SetClusterModeOn();
        else
            frame_->SetClusterModeOff();
    }
}

void CHavrelView::paintEvent(QPaintEvent* event)
{
    QMdiArea::paintEvent(event);
    // The picture is centred in a large view; a small view shows its top-left part.
    QPainter p(viewport());
    const QSize client = viewport()->size();
    const int x = std::max(0, (client.width() - background_.width()) / 2);
    const int y = std::max(0, (client.height() - background_.height()) / 2);
    p.drawImage(x, y, background_);
}

void CHavrelView::SetDocumentTitle(const std::string& title)
{
    if (doc_)
        doc_->SetTitle(title);
}

void CHavrelView::SetMssDiffractionOff()
{
    if (frame_) {
        frame_->mssDiffOff = 1;
        frame_->OnInitMenuPopup();
    }
}

void CHavrelView::ClearMssDiffractionOff()
{
    if (frame_) {
        frame_->mssDiffOff = 0;
        frame_->OnInitMenuPopup();
    }
}

const std::map<int, CHavrelView::Handler>& CHavrelView::Handlers()
{
    static const std::map<int, Handler> table = {
        {ID_FILE_NEW, &CHavrelView::OnFileNewCrystal},
        {ID_FILE_OPEN, &CHavrelView::OnFileOpenCrystal},
        {ID_FILE_SAVE, &CHavrelView::OnFileSave},
        {ID_FILE_SAVE_AS, &CHavrelView::OnFileSaveAs},
        {ID_FILE_PRINT, &CHavrelView::OnFilePrint},
        {ID_FILE_PRINT_PREVIEW, &CHavrelView::OnFilePrintPreview},
        {ID_CONDITION_CRYSTAL, &CHavrelView::OnCrystal},
        {ID_CONDITION_TEM, &CHavrelView::OnTemConditions},
        {ID_CALC_CRYSTAL_IMAGE, &CHavrelView::OnCrystalImageCalc},
        {ID_CALC_CLUSTER_IMAGE, &CHavrelView::OnClusterImageCalc},
        {ID_CALC_SHOW_CTF, &CHavrelView::OnShowCtf},
        {ID_CALC_FHKL, &CHavrelView::OnFhkl},
        {ID_CALC_CRYSTAL_3D_VIEW, &CHavrelView::OnCrystal3DView},
        {ID_CALC_PROBE_STEM, &CHavrelView::OnProbeFormingStem},
        {ID_IMPORT_IMAGE, &CHavrelView::OnImportImage},
        {ID_WINDOW_MENU, &CHavrelView::OnToggleMenuWindow},
        {ID_WINDOW_STEM, &CHavrelView::OnToggleStemWindow},
        {ID_WINDOW_BEAM_RADIUS_CALC, &CHavrelView::OnToggleBeamRadiusCalc},
        {ID_WINDOW_ELECTRON_BEAM_SIMULATOR, &CHavrelView::OnToggleElectronBeamSimulator},
        {ID_WINDOW_RONCHI, &CHavrelView::OnToggleRonchiWindow},
        {ID_WINDOW_3D_CRYSTAL_VIEW, &CHavrelView::OnToggle3DCrystalView},
        {ID_WINDOW_NEW_CLUSTER, &CHavrelView::OnToggleNewClusterWindow},
    };
    return table;
}

bool CHavrelView::OnCmdMsg(int id, bool execute)
{
    const auto& table = Handlers();
    auto it = table.find(id);
    if (it == table.end())
        return false;
    if (execute)
        (this->*(it->second))();
    return true;
}

void CHavrelView::NotAvailable(const char* what) const { LogLine(std::string(what) + ": not available in this build"); }

void CHavrelView::OnFileNewCrystal() { NotAvailable("New"); }
void CHavrelView::OnFileOpenCrystal() { NotAvailable("Open Crystal file"); }
void CHavrelView::OnFileSave() { NotAvailable("Save"); }
void CHavrelView::OnFileSaveAs() { NotAvailable("Save As"); }
void CHavrelView::OnFilePrint() { NotAvailable("Print"); }
void CHavrelView::OnFilePrintPreview() { NotAvailable("Print Preview"); }
void CHavrelView::OnCrystal() { NotAvailable("Crystal"); }
void CHavrelView::OnTemConditions() { NotAvailable("TEM"); }
void CHavrelView::OnCrystalImageCalc() { NotAvailable("Cystal  Image Calc"); }
void CHavrelView::OnClusterImageCalc() { NotAvailable("Cluster Image Calc"); }
void CHavrelView::OnShowCtf() { NotAvailable("Show CTF"); }
void CHavrelView::OnFhkl() { NotAvailable("Fhkl"); }
void CHavrelView::OnCrystal3DView() { NotAvailable("Crystal 3D Viewing"); }
void CHavrelView::OnProbeFormingStem() { NotAvailable("Probe Forming and STEM"); }
void CHavrelView::OnImportImage() { NotAvailable("Import Image"); }
void CHavrelView::OnToggleMenuWindow() { NotAvailable("Menu"); }
void CHavrelView::OnToggleStemWindow() { NotAvailable("STEM"); }
void CHavrelView::OnToggleBeamRadiusCalc() { NotAvailable("Beam radius calc"); }
void CHavrelView::OnToggleElectronBeamSimulator() { NotAvailable("Electron Beam Simulator"); }
void CHavrelView::OnToggleRonchiWindow() { NotAvailable("Ronchi"); }
void CHavrelView::OnToggle3DCrystalView() { NotAvailable("3D Crystal View"); }
void CHavrelView::OnToggleNewClusterWindow() { NotAvailable("New Cluster X Y Z"); }
