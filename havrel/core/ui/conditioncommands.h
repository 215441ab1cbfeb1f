#pragma once
// The condition commands: "TEM" (the main view's), "Calc." and "Display"
// (the application's). Each runs its dialog modally on copies of the
// application's values and copies them back as the dialog ends.

class CHavrelApp;
class CHavrelView;
class QWidget;

// "TEM": the microscope conditions. `lock` has no effect: the voltage field
// is always editable. After OK the application takes the dialog's values;
// after OK or Cancel the wavelength and the derived optics are recomputed.
void RunTemConditionsDialog(CHavrelApp& app, CHavrelView* mainView, int lock = 0);

// "Calc.": zone axis, thickness, array size, imaging mode, scattering
// factors and cut-off. Cancel puts back the zone axis with its geometry and
// the array size that the dialog's Update may have changed.
void OnCalcConditions(CHavrelApp& app, QWidget* parent = nullptr);

// "Display": display values, viewpoint, abort mode and the GPU choice. The
// window sizes are stored rounded down to a multiple of 4.
void OnDisplayConditions(CHavrelApp& app, QWidget* parent = nullptr);
