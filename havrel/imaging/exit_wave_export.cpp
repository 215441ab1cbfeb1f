/*
 * Exports the exit wave held by a diffraction window as three 16-bit pictures and a side text.
 * Export_Exit_Wave copies the reciprocal-space wave, and ExitWaveToRealSpace transforms that copy
 * in place. ExitWaveComponents then splits the copy into amplitude, sine and cosine and records
 * their extremes, and ExitWaveFileNames derives the four output names from the chosen path. The
 * caller's waveRe and waveIm are only read, because the transform works on the copies.
 */
#include "havrel/imaging/exit_wave_export.h"

#include <cmath>
#include <limits>
#include <new>

#include "havrel/core/general_fft.h"
#include "havrel/core/host_dft.h"
#include "havrel/core/message_sink.h"
#include "havrel/gpu/fft_front_ends.h"
#include "havrel/gpu/gpu_dft.h"

ExitWaveParts ExitWaveComponents(const std::vector<float>& re, const std::vector<float>& im)
{
    ExitWaveParts p;
    // Only the common length is processed, so a longer re has its tail left out rather than read
    // past im.
    const std::size_t n = std::min(re.size(), im.size());
    p.amplitude.resize(n);
    p.sine.resize(n);
    p.cosine.resize(n);
    const float undefined = std::numeric_limits<float>::quiet_NaN();
    ExitWaveExtremes& x = p.extremes;
    for (std::size_t i = 0; i < n; ++i) {
        // The amplitude is computed in float. For example, re = 3 and im = 4 give a = 5, cos = 0.6
        // and sin = 0.8.
        const float a = std::sqrt(re[i] * re[i] + im[i] * im[i]);
        const float c = a != 0.0f ? re[i] / a : undefined;
        const float s = a != 0.0f ? im[i] / a : undefined;
        p.amplitude[i] = a;
        p.cosine[i] = c;
        p.sine[i] = s;
        // (comparisons with NaN are false: an undefined phase takes no part)
        if (a > x.ampMax)
            x.ampMax = a;
        if (s > x.sinMax)
            x.sinMax = s;
        if (s < x.sinMin)
            x.sinMin = s;
        if (c > x.cosMax)
            x.cosMax = c;
        if (c < x.cosMin)
            x.cosMin = c;
    }
    return p;
}

bool ExitWaveToRealSpace(std::vector<float>& re, std::vector<float>& im, int nx, int ny, GpuDeviceTable& table)
{
    const std::size_t n = static_cast<std::size_t>(std::max(nx, 0)) * static_cast<std::size_t>(std::max(ny, 0));
    // An empty grid, or vectors that are not exactly nx * ny long, are refused before either
    // transform runs, so neither transform can read outside the vectors.
    if (n == 0 || re.size() != n || im.size() != n)
        return false;
    // Sides that the program's FFT accepts go to Fft_2D_Float, and its boolean result is passed
    // straight on.
    if (IsFftSide(nx) && IsFftSide(ny))
        return Fft_2D_Float(table, re.data(), im.data(), nx, ny, 0);
    // The general-size FFT signals a memory shortage by throwing std::bad_alloc. It is caught
    // here, shown once as kDftMemoryMessage and turned into false, so the export stops before
    // anything is written.
    try {
        GeneralFft2D(re.data(), im.data(), nx, ny, 0);
    } catch (const std::bad_alloc&) {
        AfxMessageBox(kDftMemoryMessage);
        return false;
    }
    return true;
}

ExitWaveNames ExitWaveFileNames(const std::string& chosenPath)
{
    const std::string base = ChosenBase(chosenPath);
    return {base + "_amp_.TIF", base + "_sin_phase_.TIF", base + "_cos_phase_.TIF", base + "_EW.txt"};
}

bool Export_Exit_Wave(const ImageWindowState& img, const std::vector<float>& waveRe, const std::vector<float>& waveIm,
                      const ConditionTextExtras& extras, const std::string& chosenPath, GpuDeviceTable& table)
{
    const std::size_t n = static_cast<std::size_t>(std::max(img.nx, 0)) * static_cast<std::size_t>(std::max(img.ny, 0));
    // A display size below 1 is refused here, before the costly transform, because N = dispSize is
    // the side handed to every picture.
    if (n == 0 || waveRe.size() != n || waveIm.size() != n || img.dispSize < 1)
        return false;
    std::vector<float> re = waveRe, im = waveIm;
    if (!ExitWaveToRealSpace(re, im, img.nx, img.ny, table))
        return false;
    const ExitWaveParts parts = ExitWaveComponents(re, im);
    const ExitWaveNames names = ExitWaveFileNames(chosenPath);
    const int N = img.dispSize;
    // The entries hold references, so parts and names must live as long as the table does; both
    // are locals declared above. The flag is true only for the amplitude picture.
    const struct {
        const std::vector<float>& component;
        bool amplitude;
        const std::string& file;
    } images[] = {{parts.amplitude, true, names.amplitude},
                  {parts.sine, false, names.sine},
                  {parts.cosine, false, names.cosine}};
    // The three pictures and the side text that describes them are replaced
    // together, or none of them.
    std::vector<ExportFile> files;
    // All four files are gathered first and handed to Write_Export_Files in one call.
    for (const auto& image : images)
        files.push_back(Tif16_File(Make_Exit_Wave_16(img, image.component, image.amplitude), N, image.file));
    files.push_back(Side_Text_File(Exit_Wave_Text(img, extras, parts.extremes), names.text));
    // A write failure is reported by Write_Export_Files itself. The value returned here reflects
    // only the grid check and the transform.
    Write_Export_Files(files);
    return true;
}
