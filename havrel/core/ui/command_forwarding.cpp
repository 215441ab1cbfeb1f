/*
 * Maps each result-window kind and menu command to the main view's command it forwards, using a
 * fixed rule table whose kinds field is a bit set over WindowKind. ForwardedCommand scans the
 * table in order and returns the target of the first rule whose command matches and whose set
 * holds the window's bit, so table order decides between rules that share a command.
 * PrintSourceKind and WindowKindName are plain switches over the same enumeration.
 */
#include "havrel/core/ui/command_forwarding.h"

#include "havrel/res/command_ids.h"

namespace {

// One bit per enumerator in declaration order: ElectronBeamSimulator is 1 and Ronchigram is 1 << 7
// = 128, so the eight kinds fit in an unsigned and kAll is 255.
constexpr unsigned Bit(WindowKind k) { return 1u << static_cast<int>(k); }

constexpr unsigned kBeam = Bit(WindowKind::ElectronBeamSimulator);
constexpr unsigned kDiff = Bit(WindowKind::Diffraction);
constexpr unsigned kFhkl = Bit(WindowKind::StructureFactor);
constexpr unsigned kFt = Bit(WindowKind::FourierTransform);
constexpr unsigned kImg = Bit(WindowKind::Image);
constexpr unsigned kImp = Bit(WindowKind::ImportedImage);
constexpr unsigned kClu = Bit(WindowKind::Cluster);
constexpr unsigned kRon = Bit(WindowKind::Ronchigram);
constexpr unsigned kAll = kBeam | kDiff | kFhkl | kFt | kImg | kImp | kClu | kRon;
// The same six kinds that PrintSourceKind numbers; beam-simulator and Ronchigram windows are left
// out, so they never forward Print, Print Preview or the STEM probe command.
constexpr unsigned kPrintable = kDiff | kFhkl | kFt | kImg | kImp | kClu;

struct Rule {
    int id;          // the menu command
    int target;      // the main view's command it runs
    unsigned kinds;  // the window kinds that pass it on
};

// Diffraction and cluster windows run the TEM dialog themselves and the image
// window has its own TEM command, so they do not pass "TEM" on. The image
// window answers "New" with the crystal editor.
constexpr Rule kRules[] = {
    {ID_CONDITION_CRYSTAL, ID_CONDITION_CRYSTAL, kAll & ~kFt},
    {ID_CONDITION_TEM, ID_CONDITION_TEM, kBeam | kFhkl | kImp | kRon},
    {ID_CALC_FHKL, ID_CALC_FHKL, kAll},
    {ID_IMPORT_IMAGE, ID_IMPORT_IMAGE, kAll},
    {ID_CALC_CLUSTER_IMAGE, ID_CALC_CLUSTER_IMAGE, kAll},
    {ID_CALC_CRYSTAL_IMAGE, ID_CALC_CRYSTAL_IMAGE, kAll},
    {ID_WINDOW_ELECTRON_BEAM_SIMULATOR, ID_WINDOW_ELECTRON_BEAM_SIMULATOR, kAll},
    {ID_WINDOW_STEM, ID_WINDOW_STEM, kAll},
    {ID_WINDOW_BEAM_RADIUS_CALC, ID_WINDOW_BEAM_RADIUS_CALC, kAll},
    {ID_WINDOW_RONCHI, ID_WINDOW_RONCHI, kAll},
    {ID_WINDOW_3D_CRYSTAL_VIEW, ID_WINDOW_3D_CRYSTAL_VIEW, kAll},
    {ID_WINDOW_NEW_CLUSTER, ID_WINDOW_NEW_CLUSTER, kAll},
    {ID_WINDOW_MENU, ID_WINDOW_MENU, kAll},
    {ID_WINDOW_MENU_TO_FRONT, ID_WINDOW_MENU_TO_FRONT, kAll},
    {ID_CALC_PROBE_STEM, ID_CALC_PROBE_STEM, kPrintable},
    {ID_CALC_CRYSTAL_3D_VIEW, ID_CALC_CRYSTAL_3D_VIEW, kAll & ~kRon},
    {ID_CALC_SHOW_CTF, ID_CALC_SHOW_CTF, kImg},
    {ID_FILE_NEW, ID_FILE_NEW, kDiff | kFhkl | kClu},
    {ID_FILE_NEW, ID_CONDITION_CRYSTAL, kImg},
    {ID_FILE_OPEN, ID_FILE_OPEN, kAll & ~kFt},
    {ID_FILE_SAVE_AS, ID_FILE_SAVE_AS, kImg},
    {ID_FILE_PRINT, ID_FILE_PRINT, kPrintable},
    {ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_PREVIEW, kPrintable},
};

} // namespace

int ForwardedCommand(WindowKind kind, int id)
{
    // Linear search where the first match wins. For an image window and ID_FILE_NEW, the first
    // ID_FILE_NEW rule fails because its set is diffraction, structure factor and cluster; the
    // second matches and returns ID_CONDITION_CRYSTAL.
    for (const Rule& r : kRules)
        if (r.id == id && (r.kinds & Bit(kind)))
            return r.target;
    // Reached for an id not in the table, and for a kind a rule excludes: a Fourier-transform
    // window asking for ID_FILE_OPEN gets 0.
    return 0;
}

int PrintSourceKind(WindowKind kind)
{
    switch (kind) {
    case WindowKind::Image:
        return 1;
    case WindowKind::ImportedImage:
        return 2;
    case WindowKind::FourierTransform:
        return 3;
    case WindowKind::Cluster:
        return 4;
    case WindowKind::Diffraction:
        return 5;
    case WindowKind::StructureFactor:
        return 6;
    // Electron-beam simulator and Ronchigram windows.
    default:
        return 0;
    }
}

std::string WindowKindName(WindowKind kind)
{
    switch (kind) {
    case WindowKind::ElectronBeamSimulator:
        return "electron-beam simulator";
    case WindowKind::Diffraction:
        return "diffraction";
    case WindowKind::StructureFactor:
        return "structure-factor";
    case WindowKind::FourierTransform:
        return "Fourier-transform";
    case WindowKind::Image:
        return "image";
    case WindowKind::ImportedImage:
        return "imported-image";
    case WindowKind::Cluster:
        return "cluster";
    case WindowKind::Ronchigram:
        return "Ronchigram";
    }
    // Reached only for a value outside the eight enumerators, such as one made by a cast, because
    // every named kind returns inside the switch.
    return "window";
}
