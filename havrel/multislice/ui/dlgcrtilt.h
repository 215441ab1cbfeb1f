#pragma once
// The "MisTilt" dialog of a cluster window's Mis-uvw: the crystal mistilt
// (degrees) and its azimuth, the incident-beam tilt (mrad) and its azimuth,
// both azimuths measured from g1, with the "cf:" block that shows the two
// base directions e1, e2, the indices of g1, g2, the repeat lengths |e1|,
// |e2| and the Bragg angles of g1 and g2 in degrees and mrad. It opens at
// `m_pos` (screen coordinates). OK takes the four values (each within its
// range, else the dialog stays open); Cancel changes nothing.

#include <QPoint>
#include <array>
#include <functional>
#include <string>

#include "havrel/core/ui/themeddialog.h"
#include "havrel/multislice/cluster_window_display.h"

class CDlgCrtilt : public ThemedDialog {
public:
    enum : int {
        IDD = 139,
        IDC_CRYSTAL_TILT_AZ = 1142,
        IDC_CRYSTAL_TILT = 1144,
        IDC_BEAM_TILT_AZ = 1657,
        IDC_BEAM_TILT = 1658,
        IDC_OK = 1,
        IDC_CANCEL = 2,
    };

    explicit CDlgCrtilt(QWidget* parent = nullptr);

    double m_crystalTilt = 0.0;    // degrees, -50..50
    double m_crystalTiltAz = 0.0;  // degrees, -360..360
    // The "cf:" texts of the static controls 1164 .. 1177.
    std::array<std::string, kMisTiltTextCount> m_texts;
    QPoint m_pos;                  // where the dialog opens (screen)
    float m_beamTilt = 0.0f;       // mrad, -50..50
    float m_beamTiltAz = 0.0f;     // degrees, -360..360

    void DoDataExchange(CDataExchange& dx) override;
    void accept() override;

protected:
    void OnInitDialog() override;
};

// Runs the dialog modally (tests replace it): IDOK or IDCANCEL.
int RunMisTiltDialog(CDlgCrtilt& dialog);
void ReplaceMisTiltDialogForTests(std::function<int(CDlgCrtilt&)> run);
