#pragma once
// The diffraction window (CDiffView): holds the result record of one
// calculation (havrel/imaging/diffraction_record.h) and draws its spot
// pattern. It sits in a slot of the cluster window that made it and empties
// that slot when it goes.

#include <QPointer>

#include "havrel/core/dib.h"
#include "havrel/core/ui/result_windows.h"
#include "havrel/imaging/diffraction_record.h"

class CPrptView;

class CDiffView : public DiffractionWindow {
public:
    CDiffView(CHavrelView* mainView, CPrptView* owner, DiffractionRecord record);
    ~CDiffView() override;

    void Calc_Image_Now() override;
    const CDIB* PrintPicture() const override { return &m_dib; }

    // The spot pattern of the intensity into the display image (dispSize
    // square): a disc per beam of the drawn range whose intensity exceeds the
    // minimum-intensity setting times 1e-4 of the strongest diffracted beam,
    // its radius growing with the logarithm of the intensity, at the beam's
    // place on the oblique grid (DiffMag pixels per 1/A), rotated by the
    // image geometry's rotation; the direct beam at the centre. A CBED
    // result (kind 2) shows its centred pattern of slot accumIndex instead.
    void Draw_Pattern();
    const CDIB& Picture() const { return m_dib; }

    DiffractionRecord record;

protected:
    void paintEvent(QPaintEvent* event) override;
    void OnActivateView(bool activate, CView* activateView, CView* deactiveView) override;

private:
    QPointer<CPrptView> owner_;
    CDIB m_dib;
};
