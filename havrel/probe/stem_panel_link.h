#pragma once
// What the beam parameter panel does with the STEM panel: clear its "Reuse
// Prpt" option when the stored potentials no longer fit, keep its detector
// inside the grid's reach, redraw its page after a grid change, and open it
// with its scan area. The STEM panel implements it; while there is none the
// simulator has no link and the panel leaves these steps out.
class StemPanelLink {
public:
    virtual ~StemPanelLink() = default;
    // Whether the panel's window exists.
    virtual bool HasWindow() const = 0;
    // "Reuse Prpt" := 0.
    virtual void ClearReusePotentials() = 0;
    // Members to controls, and controls to members.
    virtual void ShowFields() = 0;
    virtual void CollectFields() = 0;
    virtual void Check_Detector_Limit() = 0;
    // Its page (0 "CBD", 1 "Elastic", ..., 5 "STEM(E+T)") and its display flag.
    virtual int Page() const = 0;
    virtual int DisplayFlag() const = 0;
    // Runs its OK action: the current page is drawn again.
    virtual void Refresh() = 0;
    // Opening: the scan-area display on, drawn; the run buttons on or off;
    // the window moved to a screen position (size and z-order kept).
    virtual void SetScanAreaShown(int on) = 0;
    virtual void Show_Scan_Area() = 0;
    virtual void Enable_Run_Buttons(int on) = 0;
    virtual void MoveTo(int x, int y) = 0;
};
