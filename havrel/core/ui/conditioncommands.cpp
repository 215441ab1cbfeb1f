/*
 * Runs the three condition dialogs against the application object. Each one loads the dialog's
 * fields from the application, runs it modally with exec, and on acceptance copies the fields
 * back, scaling or rounding where the stored form differs. The TEM path recomputes the electron
 * wavelength whatever the result. The Calc. path undoes the zone axis and array size on Cancel.
 * The Display path ends by choosing the GPU and logging the problems the application hands back.
 */
#include "havrel/core/ui/conditioncommands.h"

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/ui/dialogcal.h"
#include "havrel/core/ui/dialogdisp.h"
#include "havrel/core/ui/dialogt.h"

void RunTemConditionsDialog(CHavrelApp& app, CHavrelView* mainView, int /*lock*/)
{
    // The dialog fills its own fields from the application through TemDialogLoad; lockVoltage is
    // cleared first, whatever lock was passed.
    CDialogT dlg;
    dlg.lockVoltage = 0;
    dlg.TemDialogLoad(app);
    dlg.mainView = mainView;
    // Any result other than Rejected counts as OK.
    if (dlg.exec() != QDialog::Rejected) {
        TemCondition& t = app.tem;
        // Values are scaled as they are stored: a convergence of 1.5 becomes 0.0015, cc and cs of
        // 1.2 become 1.2e7, and a voltage of 200 becomes 200000.
        t.convergence = static_cast<double>(dlg.convergence) / 1000.0;
        t.objAperture = static_cast<double>(dlg.aperture);
        t.cc = static_cast<double>(dlg.cc) * 1e7;
        t.cs = static_cast<double>(dlg.cs) * 1e7;
        t.energySpread = static_cast<double>(dlg.energySpread);
        t.defocus = static_cast<double>(dlg.defocus);
        t.accVoltage = static_cast<double>(dlg.voltage) * 1000.0;
    }
    // Runs after Cancel too, so the derived values always follow whatever the application now
    // holds.
    app.CalcElectronWavelength();
}

void OnCalcConditions(CHavrelApp& app, QWidget* parent)
{
    CDialogCal dlg(app, parent);
    dlg.cutOffIntensity = app.cutOffIntensity;
    dlg.u = app.zoneAxis[0];
    dlg.v = app.zoneAxis[1];
    dlg.w = app.zoneAxis[2];
    dlg.arrayX = app.nx;
    dlg.arrayY = app.ny;
    dlg.g1h = app.g1[0];
    dlg.g1k = app.g1[1];
    dlg.g1l = app.g1[2];
    dlg.g2h = app.g2[0];
    dlg.g2k = app.g2[1];
    dlg.g2l = app.g2[2];
    dlg.thickness = app.thickness;
    dlg.defaultSetting = app.defaultArraySize;
    dlg.imagingMode = app.imagingMode;
    dlg.scatteringFactors = app.scatteringFactors;
    // Copied before exec because the dialog holds the application and may change the zone axis and
    // array size while it is open.
    const int32_t keptZone[3] = {app.zoneAxis[0], app.zoneAxis[1], app.zoneAxis[2]};
    const int32_t keptNx = app.nx;
    const int32_t keptNy = app.ny;

    if (dlg.exec() == QDialog::Rejected) {
        for (int i = 0; i < 3; ++i)
            app.zoneAxis[i] = keptZone[i];
        // Recomputed after the axis is put back, so the geometry matches the restored axis; no
        // other application value is written here on Cancel.
        app.SetUpZoneAxisOrientation();
        app.nx = keptNx;
        app.ny = keptNy;
        return;
    }
    app.zoneAxis[0] = dlg.u;
    app.zoneAxis[1] = dlg.v;
    app.zoneAxis[2] = dlg.w;
    app.imagingMode = dlg.imagingMode;
    app.scatteringFactors = dlg.scatteringFactors;
    app.thickness = dlg.thickness;
    app.defaultArraySize = dlg.defaultSetting;
    app.SetUpZoneAxisOrientation();
    app.nx = dlg.arrayX;
    app.ny = dlg.arrayY;
    app.cutOffIntensity = dlg.cutOffIntensity;
}

void OnDisplayConditions(CHavrelApp& app, QWidget* parent)
{
    CDialogDisp dlg(app, parent);
    dlg.maxIndexE1 = static_cast<uint32_t>(app.maxIndexE1);
    dlg.maxIndexE2 = static_cast<uint32_t>(app.maxIndexE2);
    dlg.diffMag = app.diffMag;
    dlg.diffWindowSize = app.diffWindowSize;
    dlg.imageMag = app.imageMag;
    dlg.displayType = app.displayType;
    dlg.imageWindowSize = app.imageWindowSize;
    dlg.minIntensity = app.minIntensity;
    dlg.angleE2ToY = app.angleE2ToY;
    dlg.normalOrientation = app.normalOrientation;
    dlg.viewpoint = app.viewpoint;
    dlg.abortMode = app.abortMode;
    // With several GPUs in use the choice is deviceCount, one past the last device index;
    // otherwise it is the current device's index.
    dlg.gpuChoice = app.multiGpu ? app.deviceCount : app.currentGpu;

    if (dlg.exec() == QDialog::Rejected)
        return;
    app.maxIndexE1 = static_cast<int32_t>(dlg.maxIndexE1);
    app.maxIndexE2 = static_cast<int32_t>(dlg.maxIndexE2);
    app.diffMag = dlg.diffMag;
    // Integer division rounds a non-negative size down to a multiple of 4: 517 / 4 * 4 = 516, and
    // 516 stays 516.
    app.diffWindowSize = dlg.diffWindowSize / 4 * 4;
    app.imageMag = dlg.imageMag;
    app.displayType = dlg.displayType;
    app.imageWindowSize = dlg.imageWindowSize / 4 * 4;
    app.minIntensity = dlg.minIntensity;
    app.angleE2ToY = dlg.angleE2ToY;
    app.normalOrientation = dlg.normalOrientation;
    app.viewpoint = dlg.viewpoint;
    app.abortMode = dlg.abortMode;
    // A negative choice leaves the GPU selection as it is.
    if (dlg.gpuChoice >= 0)
        app.ChooseGpu(dlg.gpuChoice);
    // Logged after ChooseGpu, so any lines that call leaves are included.
    for (const std::string& line : app.TakeProblems())
        LogLine(line);
}
