#include "havrel/imageproc/ui/imageprocservice.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <new>

#include "havrel/core/havrel_app.h"
#include "havrel/core/memory_status.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/runwatch.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "havrel/imageproc/command_memory.h"
#include "havrel/imageproc/image_import.h"
#include "havrel/imageproc/imp_analysis.h"
#include "havrel/imageproc/ui/dlgcalib.h"
#include "havrel/imageproc/ui/impview.h"

namespace {

std::string ChooseImportPath(QWidget* parent, const std::string& folder)
{
    return AskOpenFileName(parent, "Image File (*.TIF *.BMP *.tif *.bmp)", folder);
}

} // namespace

int FindFreeImportSlot(CHavrelView& view)
{
    for (int i = 0; i < view.importWindows.Capacity(); ++i)
        if (!view.importWindows.IsOpen(i))
            return i;
    AfxMessageBox(kImportTooManyWindows);
    return -1;
}

int OpenImportedWindow(CHavrelView& view, int slot, CDIB&& image, const std::string& caption,
                       const std::string& title)
{
    auto* w = new CImpView(&view);
    w->m_dib = std::move(image);
    w->slot = slot;
    w->name = title;
    w->loaded = 1;
    w->SetDefaultCalibrationLine();
    view.importWindows.Put(slot, w);
    view.ShowResultWindow(w, caption, QPoint(100, 100), QSize(w->m_dib.Width(), w->m_dib.Height()));
    return slot;
}

void CImageProcService::OnImportImage(CHavrelView& view)
{
    const int slot = FindFreeImportSlot(view);
    if (slot < 0)
        return;
    CHavrelApp& app = view.App();
    const std::string path = chooser_ ? chooser_(&view, app.importFolder) : ChooseImportPath(&view, app.importFolder);
    if (path.empty())
        return;
    // The memory of the picture, from its header, before anything changes:
    // a refusal leaves the import folder and every window as they were. A
    // header that cannot be read, or a picture the readers refuse, is told
    // of by the reader below.
    ImportSize size;
    const bool sized = PeekImportSize(path, size);
    if (sized &&
        !MemoryForCommand(ImportWhat(size.width, size.height), ImportBytes(size.width, size.height, size.sampleBytes)))
        return;
    const std::filesystem::path p(path);
    app.importFolder = p.parent_path().string();
    // Memory that cannot be had for the picture or its window ends the
    // import with a message, not the program.
    try {
        CDIB image;
        {
            // A large picture is read in a run: its progress shows, the
            // windows paint, and a stop ends it with no window.
            std::unique_ptr<CRunWatch> watch;
            if (sized && ImportTakesLong(size.width, size.height)) {
                watch = std::make_unique<CRunWatch>(view.runFlag, app.abortMode, &view);
                watch->Show(kCalcProgressText);
            }
            if (!ReadImportImage(path, image, watch.get()) || (watch && watch->Stopped()))
                return;
        }
        const std::string title = p.stem().string();
        OpenImportedWindow(view, slot, std::move(image), title, title);
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kImportMemoryMessage);
    }
}

int OpenImageWindowFromFile(CHavrelView& view, const std::string& title, const std::string& path, double value)
{
    const int slot = FindFreeImportSlot(view);
    if (slot < 0)
        return -1;
    CDIB image;
    if (!std::filesystem::exists(path)) {
        AfxMessageBox(kImportOpenMessage);
        return -1;
    }
    if (!image.Read(std::filesystem::path(path))) {
        AfxMessageBox(kImportLoadMessage);
        return -1;
    }
    return OpenImportedWindow(view, slot, std::move(image), title + StrPrintf(" %.4lf", value), title);
}

int OpenImageWindowFromData(CHavrelView& view, const uint8_t* pixels, const std::string& title, int width,
                            int height)
{
    const int slot = FindFreeImportSlot(view);
    if (slot < 0)
        return -1;
    CDIB image;
    if (!pixels || !image.Create(width, height))
        return -1;
    for (int r = 0; r < height; ++r)
        std::memcpy(image.GetBits() + static_cast<std::size_t>(r) * static_cast<std::size_t>(image.Stride()),
                    pixels + static_cast<std::size_t>(r) * static_cast<std::size_t>(width),
                    static_cast<std::size_t>(width));
    return OpenImportedWindow(view, slot, std::move(image), title, title);
}

int OpenMeasureWindow(CHavrelView& view, const CDIB& image, double pixelSize)
{
    const int slot = FindFreeImportSlot(view);
    if (slot < 0)
        return -1;
    // The doubled picture is the window's: its memory before it is made.
    const int width = image.Width(), height = image.Height();
    if (!MemoryForCommand("the measure window of " + PictureSizeText(width, height),
                          CDIB::Bytes(2LL * width, 2LL * height)))
        return -1;
    CDIB doubled;
    if (!Set_Image_Doubled(image, doubled))
        return -1;
    OpenImportedWindow(view, slot, std::move(doubled), "Measure", "Measure");
    auto* w = dynamic_cast<CImpView*>(view.importWindows.At(slot));
    if (!w)
        return -1;
    w->pixelSize = pixelSize / 2.0;
    w->Show_Calibration();
    w->CalibDialog()->SetRealLabel("Length (mm) = ");
    return slot;
}
