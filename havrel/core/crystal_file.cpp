// The application object's side of the crystal text file: reading the
// profile's structure at start-up, the Open command's reading, and the two
// sections rewritten in place in the current structure file.

#include <filesystem>
#include <new>
#include <unistd.h>

#include "havrel/core/coordinate_files.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/file_util.h"
#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"

namespace {

constexpr const char* kCannotOpen = "Can't open the File.";
constexpr const char* kNotEffective = "This File is not effective..";

// Reads and parses a crystal text file; shows the failure's message.
CrystalOpenResult LoadCrystalText(const std::string& path, CrystalReadMode mode, CrystalText& text)
{
    const auto bytes = ReadWholeFile(path);
    if (!bytes) {
        AfxMessageBox(kCannotOpen);
        return CrystalOpenResult::CannotOpen;
    }
    std::string why;
    bool parsed = false;
    try {
        parsed = ParseCrystalText(*bytes, mode, text, &why);
    } catch (const std::bad_alloc&) {
        LogLine("crystal file " + path + ": not enough memory for the structure");
        AfxMessageBox(kNoMemoryMessage);
        return CrystalOpenResult::NotEffective;
    }
    if (!parsed) {
        LogLine("crystal file " + path + ": " + why);
        AfxMessageBox(kNotEffective);
        return CrystalOpenResult::NotEffective;
    }
    return CrystalOpenResult::Opened;
}

// The current structure file's bytes for an in-place rewrite, or nullopt
// when it cannot be opened for reading and writing.
std::optional<std::string> OpenForRewrite(const std::string& path)
{
    std::optional<std::string> bytes;
    if (::access(path.c_str(), R_OK | W_OK) == 0)
        bytes = ReadWholeFile(path);
    return bytes;
}

// Rewrites `path` when the new text differs; false when that fails.
bool StoreRewrite(const std::string& path, const std::string& before, const std::string& after,
                  AtomicWriteFailure& failure)
{
    failure = AtomicWriteFailure::None;
    return after == before || WriteFileAtomically(path, after, &failure);
}

} // namespace

std::string CHavrelApp::CurrentStructurePath() const { return crystalFolder + currentFile; }

void CHavrelApp::SetCurrentStructureFile(const std::string& path)
{
    const std::filesystem::path p(path);
    crystalFolder = p.has_parent_path() ? p.parent_path().generic_string() + "/" : std::string();
    currentFile = p.filename().string();
}

bool CHavrelApp::TakeStructure(const CrystalText& text, double& unitX, double& unitY)
{
    if (!ApplyCrystalText(text, *this)) {
        LogLine("not enough memory for the structure");
        AfxMessageBox(kNoMemoryMessage);
        return false;
    }
    // What the file does not give keeps its value.
    if (text.unitX)
        unitX = *text.unitX;
    if (text.unitY)
        unitY = *text.unitY;
    if (text.viewerMagText)
        viewerMagText = *text.viewerMagText;
    if (text.viewerSizeText)
        viewerSizeText = *text.viewerSizeText;
    return true;
}

int CHavrelApp::ReadCrystalFile(const std::string& path, double& unitX, double& unitY)
{
    if (HasCoordinateFileExtension(path)) {
        const CoordinateFormat format = CoordinateFormatOf(path);
        CrystalText text;
        switch (LoadCoordinateFile(path, format, text)) {
        case CrystalOpenResult::CannotOpen:
            // Said by the coordinate reader and once more by this one.
            AfxMessageBox(kCannotOpen);
            return 0;
        case CrystalOpenResult::NotEffective:
            // The coordinate reader has said why; one message is enough.
            return 0;
        case CrystalOpenResult::Opened:
            break;
        }
        double unused = 0.0;
        return TakeStructure(text, format == CoordinateFormat::Xyz ? unitX : unused,
                             format == CoordinateFormat::Xyz ? unitY : unused)
                   ? 1
                   : 0;
    }
    CrystalText text;
    if (LoadCrystalText(path, CrystalReadMode::StartUp, text) != CrystalOpenResult::Opened)
        return 0;
    if (!TakeStructure(text, unitX, unitY))
        return 0;
    // Also texts left from an earlier structure are kept in range.
    KeepViewerTextsInRange(viewerMagText, viewerSizeText);
    return 1;
}

CrystalOpenResult CHavrelApp::OpenCrystalTextFile(const std::string& path, double& unitX, double& unitY)
{
    CrystalText text;
    const CrystalOpenResult r = LoadCrystalText(path, CrystalReadMode::Open, text);
    if (r != CrystalOpenResult::Opened)
        return r;
    if (!CrystalHeaderIsEffective(text)) {
        AfxMessageBox(kNotEffective);
        return CrystalOpenResult::NotEffective;
    }
    if (!TakeStructure(text, unitX, unitY))
        return CrystalOpenResult::NotEffective;
    SetCurrentStructureFile(path);
    SetUpZoneAxisOrientation();
    ChooseFftSize();
    return CrystalOpenResult::Opened;
}

std::string WriteBackFailureMessage(AtomicWriteFailure failure, const std::string& path, bool opened)
{
    return opened ? WriteFailureMessage(path, failure) : WithFileName(kCannotOpen, path);
}

void CHavrelApp::ReportWriteBackFailure(AtomicWriteFailure failure, const std::string& path, bool opened)
{
    // A structure file that cannot be written back (a read-only folder, an
    // installed data folder) stays so for the whole run: said once, with
    // the file's name, since the user did not ask for this write.
    if (writeBackFailureReported_)
        return;
    writeBackFailureReported_ = true;
    AfxMessageBox(WriteBackFailureMessage(failure, path, opened));
}

void CHavrelApp::RewriteCurrentStructureFile(const std::function<std::string(const std::string&)>& rewrite)
{
    const std::string path = CurrentStructurePath();
    // Only files of the crystal text format hold these sections: a
    // coordinate file (.xyz, .car) is read by other programs too and is
    // left byte for byte as it is.
    if (HasCoordinateFileExtension(path))
        return;
    const auto bytes = OpenForRewrite(path);
    if (!bytes) {
        ReportWriteBackFailure(AtomicWriteFailure::Other, path, false);
        return;
    }
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    if (!StoreRewrite(path, *bytes, rewrite(*bytes), failure))
        ReportWriteBackFailure(failure, path, true);
}

void CHavrelApp::WriteViewerSectionToCrystalFile(double mag, int size)
{
    RewriteCurrentStructureFile(
        [&](const std::string& bytes) { return RewriteViewerSection(bytes, mag, size); });
}

void CHavrelApp::WriteClusterUnitToCrystalFile(double unitX, double unitY)
{
    if (clusterFlag != 1)
        return;
    RewriteCurrentStructureFile(
        [&](const std::string& bytes) { return RewriteClusterUnits(bytes, unitX, unitY); });
}
