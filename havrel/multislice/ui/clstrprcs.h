#pragma once
// The "Cluster MSS calculation" dialog of Cluster Image Calc: the slice
// thickness, the beam tilt and the cluster tilt. "Calc" takes the values
// (a value out of range keeps the dialog open at that field) and closes with
// OK; "Quit" cancels.

#include <functional>

#include "havrel/core/ui/themeddialog.h"

class CClstrPrcs : public ThemedDialog {
public:
    enum : int {
        IDC_CLUSTER_DZ = 1218,
        IDC_CLUSTER_TILT_DIRECTION = 1235,
        IDC_CLUSTER_TILT_AMPLITUDE = 1236,
        IDC_BEAM_TILT_AMPLITUDE = 1658,
        IDC_BEAM_TILT_DIRECTION = 1659,
        IDC_CLUSTER_CALC = 1,
        IDC_CLUSTER_QUIT = 2,
    };

    explicit CClstrPrcs(QWidget* parent = nullptr);

    double m_sliceThickness = 5.0;    // 0.1 .. 10000 A
    double m_tiltAmplitude = 0.0;     // -360 .. 360 degree
    double m_tiltDirection = 0.0;     // -360 .. 360 degree
    float m_beamTiltAmplitude = 0.0f; // -50 .. 50 mrad
    float m_beamTiltDirection = 0.0f; // -360 .. 360 degree

    void DoDataExchange(CDataExchange& dx) override;
    void OnCalc();
};

// Runs the dialog modally (tests replace it): IDOK or IDCANCEL.
int RunClusterCalcDialog(CClstrPrcs& dialog);
void ReplaceClusterCalcDialogForTests(std::function<int(CClstrPrcs&)> run);
