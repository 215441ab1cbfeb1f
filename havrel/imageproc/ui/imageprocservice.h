#pragma once
// The main view's image-file commands: Import Image and the openers of
// imported-image windows that other commands use.

#include <functional>
#include <string>

#include "havrel/core/ui/main_view_services.h"

class CDIB;
class CHavrelView;
class QWidget;

// The import's open-file dialog, opened in `folder`: the chosen path, or
// empty on cancel.
using ImportImageChooser = std::function<std::string(QWidget* parent, const std::string& folder)>;

class CImageProcService : public ImageProcService {
public:
    void OnImportImage(CHavrelView& view) override;
    void SetChooser(ImportImageChooser chooser) { chooser_ = std::move(chooser); }

private:
    ImportImageChooser chooser_;
};

// The first free imported-image slot, or -1 after "Too Many Window !".
int FindFreeImportSlot(CHavrelView& view);
// A window from a BMP file, captioned title + " %.4lf" of value, named title.
// The slot, or -1 when no window was made.
int OpenImageWindowFromFile(CHavrelView& view, const std::string& title, const std::string& path, double value);
// A window from width x height bytes in bitmap row order (bottom row first).
int OpenImageWindowFromData(CHavrelView& view, const uint8_t* pixels, const std::string& title, int width,
                            int height);
// The measurement window: `image` enlarged twice, captioned and named
// "Measure", its pixel size half of `pixelSize`, its calibration dialog open
// with the label "Length (mm) = ". The slot, or -1.
int OpenMeasureWindow(CHavrelView& view, const CDIB& image, double pixelSize);
// A window holding `image` (moved in), at the imported windows' place,
// captioned and named `title`; the slot, or -1.
int OpenImportedWindow(CHavrelView& view, int slot, CDIB&& image, const std::string& caption,
                       const std::string& title);
