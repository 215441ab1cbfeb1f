#include "havrel/imaging/thickness_series.h"

#include <algorithm>

#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

const char* SeriesExtension(SeriesFormat format)
{
    switch (format) {
    case SeriesFormat::Bmp:
        return ".BMP";
    case SeriesFormat::Raw32:
        return ".Raw";
    case SeriesFormat::Tif8:
    case SeriesFormat::Tif16:
        break;
    }
    return ".TIF";
}

std::string ThicknessFrameName(const std::string& base, double thickness, SeriesFormat format)
{
    return base + StrPrintf("_%.2lf", thickness) + SeriesExtension(format);
}

std::string ThicknessSeriesStoppedNote(int written, int frames)
{
    const char* shown = "; the image shows the thickness it showed before.";
    if (written <= 0)
        return std::string("Stopped: no frame was written") + shown;
    return StrPrintf("Stopped: %d of %d frames written", written, frames) + shown;
}

int StoredSliceCount(const DiffractionRecord& d)
{
    const int stored = static_cast<int>(std::min(d.sliceWaveRe.size(), d.sliceWaveIm.size()));
    return std::min(std::max(d.sliceWaveCount, 0), stored);
}

std::vector<std::string> ThicknessSeriesFiles(SeriesFormat format, const DiffractionRecord& d,
                                              const std::string& chosenPath)
{
    const std::string base = ChosenBase(chosenPath);
    std::vector<std::string> files;
    for (int k = 1, count = StoredSliceCount(d); k <= count; ++k) {
        const std::string name = ThicknessFrameName(base, d.sliceThickness * k, format);
        files.push_back(name);
        files.push_back(SideTextPath(name));
    }
    return files;
}

namespace {

// One frame made for writing (the 16-bit frames with the series' dose,
// raw frames never with noise).
ExportFile FrameFile(SeriesFormat format, ImageWindowState& img, const std::string& path, double dose16)
{
    const int N = img.dispSize;
    switch (format) {
    case SeriesFormat::Bmp:
        return Bmp_File(img, path);
    case SeriesFormat::Tif8:
        return Tif8_File(img, path);
    case SeriesFormat::Tif16:
        return Tif16_File(Raster16ForDose(img, dose16), N, path);
    case SeriesFormat::Raw32:
        return Raw32_File(Make_Image_Float(img), N, path);
    }
    return Bmp_File(img, path);
}

// The record's wave at its slice index, and the image formed from it without
// the objective aperture (`form`). False when the user stopped the image.
bool FormImageAtSlice(ImageWindowState& img, DiffractionRecord& d, const ThicknessSeriesHooks& hooks,
                      const std::function<void()>& form)
{
    if (d.Restore_Wave_Copy())
        d.CalcIntensity();
    img.optics.tem.objAperture = 0.0;
    d.tem.objAperture = 0.0;
    if (form)
        form();
    return !(hooks.imageStopped && hooks.imageStopped());
}

} // namespace

ThicknessSeriesOutcome Export_Thickness_Series(SeriesFormat format, ImageWindowState& img, DiffractionRecord& d,
                                               const std::string& chosenPath, const ThicknessSeriesHooks& hooks)
{
    ThicknessSeriesOutcome out;
    const std::string base = ChosenBase(chosenPath);
    const int count = StoredSliceCount(d);
    const int remembered = d.sliceIndex;
    const double dose16 = WholeDose(img);
    out.frames = count;
    if (count < 1)
        return out;
    d.sliceIndex = 1;
    for (int k = 1; k <= count; ++k) {
        if (hooks.control) {
            hooks.control->SetPos(RunPosition(k - 1, count));
            if (!hooks.control->KeepRunning()) {
                out.aborted = true;
                break;
            }
        }
        // An image the user stopped is not the frame's: nothing is written.
        if (!FormImageAtSlice(img, d, hooks, hooks.formImage)) {
            out.aborted = true;
            break;
        }
        const std::string name = ThicknessFrameName(base, d.sliceThickness * k, format);
        // The frame and the side text that describes it are replaced
        // together, or neither.
        std::vector<ExportFile> files{FrameFile(format, img, name, dose16)};
        if (hooks.sideText)
            files.push_back(Side_Text_File(hooks.sideText(), SideTextPath(name)));
        const FrameWrite written = Write_Export_Files(files);
        // A frame that cannot be opened ends the series, and so does a raw
        // frame that was not written whole.
        if (written == FrameWrite::NotOpened || (format == SeriesFormat::Raw32 && written == FrameWrite::Failed)) {
            out.stopped = true;
            return out;
        }
        ++out.framesWritten;
        ++d.sliceIndex;
    }
    if (hooks.control && !out.aborted)
        hooks.control->SetPos(200);
    // The windows show the slice they showed before again: the record's wave
    // follows its slice index, so what is exported next is what is labelled.
    d.sliceIndex = remembered;
    if (remembered >= 1 && remembered <= count)
        FormImageAtSlice(img, d, hooks, hooks.restoreImage ? hooks.restoreImage : hooks.formImage);
    return out;
}
