#pragma once
// DialogBeamDia: the "Beam radius calc" panel of the electron-beam
// simulator. It keeps every numeric value as the text of its field
// (BeamPanelTexts), applies them to the simulator's parameter block and the
// TEM condition, computes the probe and the Ronchigram, recalculates the
// current and the Scherzer defocus while the voltage, aperture, brightness,
// Cs or source size is typed, steps the field that last had the focus with
// the mouse wheel, names the focused aberration in the Ronchigram panel,
// writes the probe profile as text, and is the entry point of the STEM and
// CBED runs. The simulator window owns it; "Close" closes the simulator.
#include <functional>
#include <string>

#include "havrel/core/ui/themeddialog.h"
#include "havrel/probe/beam_panel_texts.h"
#include "havrel/probe/probe_formation.h"

class CBeamDiaView;

class DialogBeamDia : public ThemedDialog {
public:
    // Control ids.
    enum : int {
        IDC_CALC_BEAM = 1184,
        IDC_OPEN_STEM = 1297,
        IDC_SAVE_INTENSITY = 1246,
        IDC_SAVE_COMPLEX = 1365,
        IDC_PLANE_CL = 1250,
        IDC_PLANE_OBJECT = 1237,
        IDC_PLANE_CBD = 1238,
        IDC_ZOOM_1 = 1252,
        IDC_ZOOM_2 = 1253,
        IDC_ZOOM_4 = 1251,
        IDC_ZOOM_8 = 1259,
        IDC_SCALE_LINEAR = 1138,
        IDC_SCALE_HALF = 1296,
        IDC_SCALE_QUARTER = 1139,
        IDC_GRID_256 = 1369,
        IDC_GRID_512 = 1262,
        IDC_GRID_1024 = 1263,
        IDC_GRID_2048 = 1298,
        IDC_SHOW_FWHM = 1294,
        IDC_AP_IN_RONCHI = 1304,
        IDC_REL_FACTOR = 1340,
        IDC_LINK_RONCHI = 1564,
        IDC_LINK_BEAM = 1565,
        IDC_LINK_PIXEL = 1566,
        IDC_GAME_MODE = 1585,
    };

    // The 18 fields that " Game mode" masks.
    static const int kMaskedFields[18];

    DialogBeamDia(CBeamDiaView* beamView, QWidget* parent);

    void DoDataExchange(CDataExchange& dx) override;

    // The choices the probe routines read.
    BeamPanelChoices Choices() const;

    // Texts into the simulator's block and the TEM condition.
    void Apply_Parameters();
    // The block into the texts, shown.
    void Show_Beam_Parameters();
    void Show_Brightness();
    // The probe for the applied block; the current shown.
    void Calc_Beam();
    // Apply, then the Ronchigram.
    void OnRonch1();
    // The Ronchigram panel changed a value.
    void Recalc_Ronchigram();
    // 1 when the application holds a cluster cell for CBED and STEM runs
    // (A/pixel and the image grid follow the cell, the texts are applied);
    // else 0 after the message.
    int Check_Cluster_Cell();
    // The STEM dialog's run entry points: 1 after a run, 0 when refused.
    int Run_CBD();
    int Run_CBD_Cc();
    int Run_CBD_FrozenPhonon();
    int Run_STEM(int pointsX, int pointsY, double stepX, double stepY, double inner, double outer);
    int Run_STEM_Cc(int pointsX, int pointsY, double stepX, double stepY, double inner, double outer);
    int Run_STEM_FrozenPhonon(int pointsX, int pointsY, double stepX, double stepY, double inner, double outer);
    void Select_Array_256();
    void Check_Stem_Detector();

    // Handlers.
    void OnOK();
    void OnCancel();
    void OnCalcBeam();
    // Opens the STEM panel (nothing while there is none).
    void OnOpenStem();
    // "Open STEM": the same, with a message while there is no STEM panel.
    void OnOpenStemButton();
    void OnSaveIntensity();
    void OnSaveComplex();
    void OnPlane(int plane);
    void OnZoom(int zoom);
    void OnScaling(int scaling);
    void OnArraySize(int arraySize);
    void OnShowFwhm();
    void OnApShowInRonchi();
    void OnLinkPixel();
    void OnLinkBeam();
    void OnLinkRonchi();
    void OnGameMode();
    void OnFieldFocus(int field);
    void OnFieldKillFocus(int field);
    void OnFieldEdited(int field);
    void OnMouseWheel(int delta);

    // Members to controls.
    void ShowFields();
    // Controls to members: a field that is not a number is refused with a
    // message and keeps its previous text (false). Texts that a live
    // recalculation changed are shown first.
    bool Collect();

    int m_pendingShow = 0;
    int m_focusField = 0;
    CBeamDiaView* m_beamView;
    BeamPanelTexts m_texts;
    int m_plane = 1;
    int m_zoom = 0;
    int m_scaling = 1;
    int m_showFwhm = 1;
    int m_apInRonchi = 1;
    int m_linkRonchi = 1;
    int m_linkBeam = 1;
    int m_linkPixel = 1;
    int m_gameMode = 0;

protected:
    void OnInitDialog() override;
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }
    void closeEvent(QCloseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Enter is the panel's OK (its default command), wherever the focus is.
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A run entry point: the wait cursor, the fields collected (`collect`)
    // and the cluster cell checked, at least one focal step for a chromatic
    // run, then `run`; the picture and fields shown again when it ran.
    int Run_Checked(bool collect, bool chromatic, const std::function<int()>& run);
    // Controls to members without messages, for the live recalculations:
    // fields that do not hold a number keep their member.
    void CollectQuietly();
    // The suggested pixel size into the A/pixel text ("Link to pixel size").
    void LinkPixelSize();
    // The STEM panel's "Reuse Prpt" off, its controls shown.
    void ClearStemReuse();
    void SaveText(const std::string& bytes);
    bool m_collecting = false;
};

// The file chooser of the two text exports: the path to write, empty on
// Cancel. Tests install their own; an empty function restores the dialog
// (default extension "txt", filter "txt Files |*.txt||", overwrite prompt).
using BeamTextChooser = std::function<std::string(QWidget* parent)>;
void SetBeamTextChooser(BeamTextChooser chooser);
