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

// One frame: written, failed (reported; the series goes on without the
// frame's side text), or not opened or not written whole as a raw file
// (reported; the series ends).
FrameWrite WriteFrame(SeriesFormat format, ImageWindowState& img, const std::string& path, double dose16)
{
    const int N = img.dispSize;
    switch (format) {
    case SeriesFormat::Bmp:
        return Write_Bmp_Frame(img, path);
    case SeriesFormat::Tif8:
        return Export_Image_TIF8(img, path) ? FrameWrite::Written : FrameWrite::Failed;
    case SeriesFormat::Tif16: {
        const std::vector<uint16_t> raster = Raster16ForDose(img, dose16);
        if (N < 1 || !WriteTiff16(path, ReverseRows(raster, N).data(), N)) {
            AfxMessageBox(WithFileName(kTif16FailedMessage, path));
            return FrameWrite::Failed;
        }
        return FrameWrite::Written;
    }
    case SeriesFormat::Raw32: {
        // Never with noise, whatever the dose.
        const std::vector<float> raster = Make_Image_Float(img);
        if (N < 1) {
            AfxMessageBox(kCantOpenFileMessage);
            return FrameWrite::NotOpened;
        }
        return Write_Raw32_Reporting(path, ReverseRows(raster, N).data(), N) ? FrameWrite::Written
                                                                            : FrameWrite::NotOpened;
    }
    }
    return FrameWrite::Written;
}

// The record's wave at its slice index, and the image formed from it without
// the objective aperture.
void FormImageAtSlice(ImageWindowState& img, DiffractionRecord& d, const ThicknessSeriesHooks& hooks)
{
    if (d.Restore_Wave_Copy())
        d.CalcIntensity();
    img.optics.tem.objAperture = 0.0;
    d.tem.objAperture = 0.0;
    if (hooks.formImage)
        hooks.formImage();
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
        FormImageAtSlice(img, d, hooks);
        const std::string name = ThicknessFrameName(base, d.sliceThickness * k, format);
        const FrameWrite written = WriteFrame(format, img, name, dose16);
        if (written == FrameWrite::NotOpened) {
            out.stopped = true;
            return out;
        }
        ++out.framesWritten;
        // The side text describes a picture that is there.
        if (written == FrameWrite::Written && hooks.writeText)
            hooks.writeText(SideTextPath(name));
        ++d.sliceIndex;
    }
    // The windows show the slice they showed before again: the record's wave
    // follows its slice index, so what is exported next is what is labelled.
    d.sliceIndex = remembered;
    if (remembered >= 1 && remembered <= count)
        FormImageAtSlice(img, d, hooks);
    return out;
}
