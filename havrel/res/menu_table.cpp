/*
 * Builds the main menu once as a static table of titled menus, each holding items, separators and
 * one nested popup, and looks up an item's text by its command id. Item and Sep are shorthand
 * constructors for table entries. BuildTable runs only on the first MainMenuTable call, and
 * MainMenuText walks the resulting table depth-first through every submenu.
 */
#include "havrel/res/menu_table.h"

#include "havrel/res/command_ids.h"

namespace {

// A leaf item has the given id and text, an accelerator that is empty unless passed, and no
// submenu. The text repeats the shortcut after a tab for display, while accel holds it in portable
// form, so both must change together when a shortcut changes.
MenuEntry Item(int id, const char* text, const char* accel = "") { return MenuEntry{id, text, accel, {}}; }
// A value-initialised entry has id 0 and no submenu, which IsSeparator reads as a separator.
MenuEntry Sep() { return MenuEntry{}; }

// The vector's order is the order of the menu bar, and each entry list is in display order.
std::vector<MenuSpec> BuildTable()
{
    // The Window menu opens with a popup entry: its id is 0 but its submenu is non-empty, so
    // IsSeparator is false for it, and its children carry the command ids.
    return {
        {"&File",
         {Item(ID_FILE_NEW, "&New\tCtrl+N", "Ctrl+N"), Item(ID_FILE_OPEN, "&Open Crystal file...\tCtrl+O", "Ctrl+O"),
          Item(ID_FILE_SAVE, "&Save .... \tCtrl+S", "Ctrl+S"), Item(ID_FILE_SAVE_AS, "Save &As..."), Sep(),
          Item(ID_FILE_PRINT, "&Print...\tCtrl+P", "Ctrl+P"), Item(ID_FILE_PRINT_PREVIEW, "Print Pre&view"),
          Item(ID_FILE_PRINT_SETUP, "P&rint Setup..."), Sep(), Item(ID_APP_EXIT, "E&xit")}},
        {"Condition",
         {Item(ID_CONDITION_CRYSTAL, "Crystal"), Item(ID_CONDITION_TEM, "TEM"), Item(ID_CONDITION_CALC, "Calc."),
          Item(ID_CONDITION_DISPLAY, "Display"), Sep(), Item(ID_CONDITION_DIFF_INDEX, "Diff.Index"),
          Item(ID_CONDITION_MIS_UVW, "Mis-uvw"), Item(ID_CONDITION_IMG_CNTRL, "Img.Cntrl(Abr,Atm)")}},
        {"Calc.",
         {Item(ID_CALC_CRYSTAL_IMAGE, "Cystal  Image Calc"), Item(ID_CALC_CLUSTER_IMAGE, "Cluster Image Calc"), Sep(),
          Item(ID_CALC_SHOW_CTF, "Show CTF"), Sep(), Item(ID_CALC_FHKL, "Fhkl"),
          Item(ID_CALC_PHASE_GRATING, "Phase.Grtng"), Item(ID_CALC_ABSORPTIVE_PT, "Absorptive Pt"),
          Item(ID_CALC_DIFF_MSS, "Diff(MSS)"), Item(ID_CALC_N_DIFF_MSS, "n-Diff(MSS)"), Item(ID_CALC_IMAGE, "Image"),
          Item(ID_CALC_N_IMAGES, "n-Images"), Sep(), Item(ID_CALC_CRYSTAL_3D_VIEW, "Crystal 3D Viewing "), Sep(),
          Item(ID_CALC_PROBE_STEM, "Probe Forming and STEM")}},
        {"Import/Export",
         {Item(ID_IMPORT_IMAGE, "Import Image (BMP, TIFF, TIFF 16bit )"), Sep(),
          Item(ID_EXPORT_BMP, "Export BMP (256 gray)"), Item(ID_EXPORT_TIFF_8, "Export TIFF (256 gray)"),
          Item(ID_EXPORT_TIFF_16, "Export TIFF (16 bit gray)"), Item(ID_EXPORT_RAW, "Export Raw (32 bit float)"),
          Sep(), Item(ID_EXPORT_EXIT_WAVE_TIFF, "Save  Exit Wave TIFF (16 bit)")}},
        {"Process",
         {Item(ID_PROCESS_SAMPLING, "Sampling"), Sep(), Item(ID_PROCESS_FT_IFT, "FT/IFT"),
          Item(ID_PROCESS_CALIB, "Calib."), Item(ID_PROCESS_PSC_B, "P.S.C/B"), Item(ID_PROCESS_MASK, "Mask"),
          Item(ID_PROCESS_A_CORRE, "A.Corre."), Item(ID_PROCESS_X_CORRE, "X.Corre."),
          Item(ID_PROCESS_X_ANGLE_CORRE, "X. Angle-Corre."), Sep(), Item(ID_PROCESS_IMG_MATCH_2D, "Img Match 2D"),
          Item(ID_PROCESS_IMG_MATCH_1D, "Img Match 1D"), Item(ID_PROCESS_IMG_MATCH_1D_FOLDERS, "Img Match 1D folders"),
          Sep(), Item(ID_PROCESS_ROTATE_IMAGE, "Rotate Image")}},
        {"Window",
         {MenuEntry{0,
                    "Minimize/Restore",
                    "",
                    {Item(ID_WINDOW_MENU, "Menu"), Item(ID_WINDOW_STEM, "STEM"),
                     Item(ID_WINDOW_BEAM_RADIUS_CALC, "Beam radius calc"),
                     Item(ID_WINDOW_ELECTRON_BEAM_SIMULATOR, "Electron Beam Simulator"),
                     Item(ID_WINDOW_RONCHI, "Ronchi"), Item(ID_WINDOW_3D_CRYSTAL_VIEW, "3D Crystal View"),
                     Item(ID_WINDOW_NEW_CLUSTER, "New Cluster X Y Z")}},
          Item(ID_WINDOW_MENU_TO_FRONT, "Menus in Front")}},
        {"&Help", {Item(ID_APP_ABOUT, "&About Orvane"), Item(ID_HELP_PROCESS_TIME, ".")}},
    };
}

// Depth-first search of the entries and their submenus. The search never stops early: it visits
// every entry even after a match, and out only takes the first match in that order.
void FindText(const std::vector<MenuEntry>& entries, int id, std::string& out)
{
    for (const MenuEntry& e : entries) {
        // A separator also has id 0 and empty text, so matching one leaves out empty and a later
        // match can still fill it. MainMenuText(0) therefore returns "Minimize/Restore", the
        // Window popup's text.
        if (e.id == id && out.empty())
            out = e.text;
        // Every entry recurses, including one that matched, so the commands inside the Window
        // popup are found.
        FindText(e.submenu, id, out);
    }
}

} // namespace

const std::vector<MenuSpec>& MainMenuTable()
{
    // A function-local static is initialised once, even with concurrent first callers, and the
    // returned reference stays valid for the rest of the program.
    static const std::vector<MenuSpec> table = BuildTable();
    return table;
}

std::string MainMenuText(int id)
{
    std::string out;
    // All top-level menus share one out, so the first match in menu-bar order wins across menus.
    for (const MenuSpec& m : MainMenuTable())
        FindText(m.entries, id, out);
    // An id found nowhere gives an empty string.
    return out;
}
