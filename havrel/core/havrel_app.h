#pragma once
// The application object: the one store of state that windows share. Every
// setting, the crystal model, the folders and file names and the GPU device
// table are plain fields here, so tests can build one without a GUI.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "havrel/core/app_settings.h"
#include "havrel/core/crystal_model.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/element_tables.h"
#include "havrel/core/file_util.h"
#include "havrel/core/profile_store.h"
#include "havrel/gpu/runtime/gpu_device_table.h"

class CView;

// Folders and file names (empty until the profile or a command fills them).
struct AppFolders {
    std::string currentFile;        // structure file last read, without folder
    std::string spaceGroupFolder;   // root of the space-group files
    std::string profileCrystalFile; // structure file named by the profile at start-up
    std::string startFolder;        // working directory at start-up
    std::string stemFolder;         // STEM results
    std::string crystalFolder;      // folder of the current structure file, ends with '/'
    std::string exportFolder;       // image exports
    std::string importFolder;       // image imports
    std::string viewerMagText;      // "3D Viewer" section: magnification text
    std::string viewerSizeText;     // "3D Viewer" section: atom-size text
};

// Said when a structure file cannot take the settings written back into it:
// "Can't open the File." when it could not be opened, otherwise the failed
// write's message (kCantWriteFileMessage, or the read-only folder's), then
// the file on a line of its own.
std::string WriteBackFailureMessage(AtomicWriteFailure failure, const std::string& path, bool opened = true);

class CHavrelApp : public AppFolders, public AppSettings, public CrystalModel, public ElementLookup, public GpuDeviceTable {
public:
    CHavrelApp();
    ~CHavrelApp();
    CHavrelApp(const CHavrelApp&) = delete;
    CHavrelApp& operator=(const CHavrelApp&) = delete;

    // Method switch passed to the 2-D GPU transforms; always the transposing method.
    int32_t fftMethod = 1;
    // Duration in milliseconds of the last timed calculation.
    float lastCalcTime = 0.0f;
    // 1: shut-down saves the profile values (0 only after a start without a device).
    int32_t saveProfileOnExit = 1;

    // Defocus series: start, end, step (angstrom), image count, dwell time (ms).
    double defocusSeriesStart = -100.0;
    double defocusSeriesEnd = 100.0;
    double defocusSeriesStep = 20.0;
    int32_t defocusSeriesCount = 128;
    int32_t defocusSeriesDwellMs = 100;

    // Cluster-flow values: shot-noise switch and dose.
    int32_t shotNoise = 0;
    double shotNoiseDose = 20.0;
    // The run settings of a New Cluster run (clusterTilt, amorphousLower,
    // amorphousUpper, amorphousIce) are AppSettings values: the image flow
    // reads them.

    // The profile (registry stand-in). Never null: until a store is attached
    // an in-memory one is used.
    ProfileStore& Profile() { return *profile_; }
    const ProfileStore& Profile() const { return *profile_; }
    // Attaches `store` (not owned); null goes back to the in-memory store.
    void AttachProfile(ProfileStore* store);

    // The shared xorshift generator (Marsaglia, 128-bit state, fixed seeds,
    // never reseeded); draws are serialised across threads.
    static uint32_t Xor128Random();

    // Shut-down work that needs no window: saves the profile values when
    // `saveProfileOnExit` is set, releases the device table and resets the
    // devices. A second call releases nothing twice.
    void ExitInstanceCore();

    // Establishes every setting: defaults, then the profile values, then the
    // profile's structure file. `unitX`, `unitY` receive the cluster imaging
    // unit. Called once, by the main view's construction.
    void InitAppDefaults(double& unitX, double& unitY);

    // Makes `view` the main frame's active view with notification; null
    // clears the role. The window layer installs the hook.
    void ActivateView(CView* view);
    std::function<void(CView*)> activateViewHook;

    // Loads the profile values (called once, during start-up).
    void LoadProfileSettings(double& unitX, double& unitY);
    // Saves the profile values (called at exit).
    void SaveProfileSettings();
    // Puts back the file sets a killed save left half replaced in the
    // folders the profile names for the program's files (import, export,
    // STEM and structure files), each once (RepairInterruptedSaves), and
    // removes the hidden temporaries of saves killed before they were
    // named anywhere (RemoveStaleTemporaries: only the program's own, whose
    // writer is gone); a folder that is not set or does not exist is passed
    // over. Start-up does this right after the profile is read, so that no
    // mixed set or stale temporary waits there for the next save or read
    // into its folder.
    void RepairProfileFolders() const;

    // ---- Array size and the structure file (app_settings.cpp, crystal_file.cpp) ----
    // nx, ny from the lengths of g1 and g2 and the cluster flag.
    void ChooseFftSize();
    // crystalFolder joined with currentFile: the file the in-place writers
    // and Save's cluster look-up open.
    std::string CurrentStructurePath() const;
    // Makes `path` the current structure file: its folder (ending with '/')
    // and its file name.
    void SetCurrentStructureFile(const std::string& path);
    // Reads a structure file at start-up: 1 when read, 0 (with the message)
    // when it cannot be opened or is not a structure; the model is then
    // unchanged. ".xyz" and ".car" paths go to the coordinate readers. A
    // cluster unit in the file goes to unitX, unitY.
    int ReadCrystalFile(const std::string& path, double& unitX, double& unitY);
    // The Open command's reading of a crystal text file: the file is read
    // into a model of its own, which replaces the current one only when the
    // file is a structure with an effective header; then the file becomes
    // the current structure file and the zone axis and array sizes are
    // recomputed. Shows the message of a failure itself.
    CrystalOpenResult OpenCrystalTextFile(const std::string& path, double& unitX, double& unitY);
    // Rewrite the "3D Viewer" section / the cluster unit lines of the
    // current structure file in place. Only a file of the crystal text
    // format is rewritten; a coordinate file (.xyz, .car) stays byte for
    // byte as it is. A file that cannot be written back is reported once
    // per run ("Can't open the File.", or the read-only folder's message).
    void WriteViewerSectionToCrystalFile(double mag, int size);
    void WriteClusterUnitToCrystalFile(double unitX, double unitY);
    // Makes `text` the model and takes the unit values and viewer texts it
    // gives. False, with "This File is not effective.." shown and nothing
    // changed, when the memory for the model cannot be had.
    bool TakeStructure(const CrystalText& text, double& unitX, double& unitY);

    // ---- Zone-axis geometry ----
    // g1, g2 from the zone axis and the cell, then every derived field.
    // Refuses the zone axis [0 0 0] and a cell without real volume (false;
    // the geometry in force stays).
    bool SetUpZoneAxisOrientation();
    // Every zone-axis field except g1 and g2, from the cell, g1, g2, the
    // zone axis and sliceRepeat.
    void ComputeZoneAxisMetric();

    // ---- Coordinate files (.xyz, .car) ----
    int ReadXyzFile(const std::string& path, double& unitX, double& unitY);
    int ReadCarFile(const std::string& path);

private:
    void RewriteCurrentStructureFile(const std::function<std::string(const std::string&)>& rewrite);
    void ReportWriteBackFailure(AtomicWriteFailure failure, const std::string& path, bool opened);

    bool writeBackFailureReported_ = false;
    MemoryProfileStore ownProfile_;
    ProfileStore* profile_ = &ownProfile_;
};

// The process's application object (the framework's accessor). Null until
// one is registered.
CHavrelApp* GetHavrelApp();
void SetHavrelApp(CHavrelApp* app);

// Restores the generator to its start state (tests only).
void ResetXor128RandomForTests();
