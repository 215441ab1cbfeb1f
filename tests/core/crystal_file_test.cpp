// The structure file through the application object: start-up reading with
// the profile, the Open command's reading, Save's look-up and the two
// sections rewritten in place.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/support/disk_full.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/data_paths.h"
#include "havrel/core/havrel_app.h"
#include "recording_message_sink.h"
#include "temp_dir.h"
#include "data_copy.h"

namespace fs = std::filesystem;

namespace {

// Failures are checked by the exact message text the application reports.
const std::string kCannotOpen = "Can't open the File.";
const std::string kNotEffective = "This File is not effective..";

// Shipped files such as Crystal/Si.txt are reached through DataCopyPath, the same helper family
// SetUp and TearDown call.
std::string Data(const std::string& rel) { return orvane_test::DataCopyPath(rel); }

// A cluster of two carbon atoms in a 40 x 30 x 20 box.
const std::string kCluster = "6\r\np1\r\n1\r\na=40.00000\r\nb=30.00000\r\nc=20.00000\r\n"
                             "alp=90.00\r\nbeta=90.00\r\ngam=90.00\r\n"
                             "NO of atomic sites: 2\r\nElement: C\r\nSite ocp.: 1.00\r\nDby fctr.: 0.3000\r\n"
                             "Atomic coordinate( x  y  z)\r\n0.50000   0.50000   0.50000\r\n"
                             "0.53000   0.50000   0.50000\r\n"
                             "Cluster\r\nunit X (in A) = 40.0000\n\r\nunit Y (in A) = 30.0000\n\r\n"
                             "3D Viewer\r\nMag = 45\r\nsize = 4\r\n";

// Each test gets its own TempDir for the files it writes; UseDataCopy is called both before and
// after every test.
class CrystalFile : public ::testing::Test {
protected:
    void SetUp() override { orvane_test::UseDataCopy(); }
    void TearDown() override { orvane_test::UseDataCopy(); }

    // The profile is attached before InitAppDefaults because start-up reads the structure file the
    // profile names, as the cluster test shows.
    static void Start(CHavrelApp& app, ProfileStore& store, double& unitX, double& unitY)
    {
        app.AttachProfile(&store);
        app.InitAppDefaults(unitX, unitY);
    }
    // Returns the full path so a case can hand it straight to a reader.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        orvane_test::WriteFileBytes(dir / name, bytes);
        return (dir / name).string();
    }
    // Ends with a slash, the form crystalFolder takes and the prefix the application puts before
    // file names in its messages.
    std::string Folder() const { return dir.path().generic_string() + "/"; }
    // Sorted names; the write-back tests use this to prove no temporary file is left beside the
    // rewritten one.
    std::vector<std::string> FilesInDir() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    orvane_test::TempDir dir;
};

// Compares against a fresh SetSiliconModel: two Si elements of four sites each, coordinates equal
// exactly, the lattice edge within 1e-12 of 5.43 and gamma within 1e-14.
bool SameAsSilicon(const CrystalModel& m)
{
    CrystalModel si;
    SetSiliconModel(si);
    if (m.elementCount != 2 || m.spaceGroup != "fd3m" || m.crystalSystem != 0 || std::fabs(m.a - 5.43) > 1e-12 ||
        std::fabs(m.gamma - si.gamma) > 1e-14)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (std::string(m.elements[i].name) != "Si" || m.elements[i].siteCount != 4 ||
            m.elements[i].occupancy != 1.0f || m.elements[i].debyeB != 0.0f)
            return false;
        for (int p = 0; p < 4; ++p)
            if (m.elements[i].sites[p].x != si.elements[i].sites[p].x ||
                m.elements[i].sites[p].y != si.elements[i].sites[p].y ||
                m.elements[i].sites[p].z != si.elements[i].sites[p].z)
                return false;
    }
    return true;
}

} // namespace

// A non-cluster file has no unit lines, so unitX keeps its -1, and the viewer texts come from the
// shipped file.
TEST_F(CrystalFile, StartUpReadsTheShippedSiliconFileAsTheBuiltInModel)
{
    CHavrelApp app;
    double unitX = -1.0, unitY = -1.0;
    ASSERT_EQ(app.ReadCrystalFile(Data("Crystal/Si.txt"), unitX, unitY), 1);
    EXPECT_TRUE(SameAsSilicon(app));
    EXPECT_EQ(app.clusterFlag, 0);
    EXPECT_EQ(unitX, -1.0);
    EXPECT_EQ(app.viewerMagText, "0.3");
    EXPECT_EQ(app.viewerSizeText, "3");
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
}

TEST_F(CrystalFile, AClusterNamedInTheProfileIsSeenAlongZ)
{
    Write("cluster.txt", kCluster);
    MemoryProfileStore store;
    // The path lacks a trailing separator, yet crystalFolder below equals Folder(), so one is
    // added when the profile is read.
    store.WriteProfileString("Crystal", "Path", dir.path().string()); // no trailing separator
    store.WriteProfileString("Crystal", "File", "cluster.txt");
    store.WriteProfileString("Crystal", "u", "1");
    store.WriteProfileString("Crystal", "v", "1");
    store.WriteProfileString("Crystal", "w", "0");
    CHavrelApp app;
    double unitX = 0.0, unitY = 0.0;
    // The profile asks for zone axis 1 1 0, but a cluster is shown along z, so the axis becomes 0
    // 0 1 and SaveProfileSettings then writes u = 0 and w = 1.
    Start(app, store, unitX, unitY);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    EXPECT_EQ(app.clusterFlag, 1);
    EXPECT_EQ(app.zoneAxis[0], 0);
    EXPECT_EQ(app.zoneAxis[2], 1);
    EXPECT_EQ(unitX, 40.0);
    EXPECT_EQ(unitY, 30.0);
    EXPECT_EQ(app.viewerMagText, "0.3"); // 45 is out of range at start-up
    EXPECT_EQ(app.viewerSizeText, "4");
    EXPECT_EQ(app.crystalFolder, Folder());
    EXPECT_EQ(app.CurrentStructurePath(), Folder() + "cluster.txt");
    app.SaveProfileSettings();
    EXPECT_EQ(store.GetProfileString("Crystal", "u"), "0");
    EXPECT_EQ(store.GetProfileString("Crystal", "w"), "1");
    EXPECT_EQ(store.GetProfileString("Crystal", "File"), "cluster.txt");
}

TEST_F(CrystalFile, AnUnreadableProfileFileFallsBackToSilicon)
{
    // The file stops after a=5, so it opens but is not a complete structure.
    Write("broken.txt", "0\r\nfd3m\r\n5\r\na=5\r\n");
    // A missing file gives the open failure, a broken one the not-effective one; both fall back to
    // silicon and the profile's File entry is rewritten to Si.txt.
    for (const char* name : {"missing.txt", "broken.txt"}) {
        MemoryProfileStore store;
        store.WriteProfileString("Crystal", "Path", Folder());
        store.WriteProfileString("Crystal", "File", name);
        CHavrelApp app;
        double unitX = 0.0, unitY = 0.0;
        orvane_test::Messages().Clear();
        Start(app, store, unitX, unitY);
        EXPECT_EQ(orvane_test::Messages().Texts(),
                  std::vector<std::string>{std::string(name) == "missing.txt" ? kCannotOpen : kNotEffective});
        EXPECT_TRUE(SameAsSilicon(app)) << name;
        EXPECT_EQ(store.GetProfileString("Crystal", "File"), "Si.txt");
        EXPECT_EQ(app.CurrentStructurePath(), Data("Crystal/Si.txt"));
    }
}

TEST_F(CrystalFile, OpenReplacesTheModelOnlyWithAValidFile)
{
    MemoryProfileStore store;
    CHavrelApp app;
    double unitX = 0.0, unitY = 0.0;
    Start(app, store, unitX, unitY);
    // An edit since the file was read survives a failed Open.
    app.elements[0].occupancy = 0.5f;

    std::string noAngle = kCluster;
    // Swaps the nine characters of "alp=90.00" for a non-number, so only the angle line is bad.
    noAngle.replace(noAngle.find("alp=90.00"), 9, "alp=text");
    const struct {
        std::string path;
        CrystalOpenResult result;
        std::string message;
    } failures[] = {
        {Write("noangle.txt", noAngle), CrystalOpenResult::NotEffective, kNotEffective},
        {Write("cut.txt", kCluster.substr(0, kCluster.find("0.53000"))), CrystalOpenResult::NotEffective,
         kNotEffective},
        {Folder() + "missing.txt", CrystalOpenResult::CannotOpen, kCannotOpen},
    };
    for (const auto& f : failures) {
        orvane_test::Messages().Clear();
        EXPECT_EQ(app.OpenCrystalTextFile(f.path, unitX, unitY), f.result) << f.path;
        EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{f.message}) << f.path;
        // After each failure the model, the user's edit, the current path and the units are all as
        // they were before the call.
        EXPECT_EQ(app.elementCount, 2);
        EXPECT_EQ(app.elements[0].occupancy, 0.5f);
        EXPECT_EQ(app.CurrentStructurePath(), Data("Crystal/Si.txt"));
        EXPECT_EQ(unitX, 0.0);
    }

    orvane_test::Messages().Clear();
    // A valid cluster replaces the model and sets unitX from its unit lines, with no message.
    ASSERT_EQ(app.OpenCrystalTextFile(Write("good.txt", kCluster), unitX, unitY), CrystalOpenResult::Opened);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    EXPECT_EQ(app.elementCount, 1);
    EXPECT_STREQ(app.elements[0].name, "C");
    EXPECT_EQ(app.clusterFlag, 1);
    EXPECT_EQ(unitX, 40.0);
    EXPECT_EQ(app.viewerMagText, "45"); // the Open command keeps the texts as read
    EXPECT_EQ(app.CurrentStructurePath(), Folder() + "good.txt");
    // currentFile holds just the name, without the folder.
    EXPECT_EQ(app.currentFile, "good.txt");
}

TEST_F(CrystalFile, SectionsAreRewrittenInPlaceThroughATemporaryFile)
{
    CHavrelApp app;
    app.crystalFolder = Folder();
    app.currentFile = "si.txt";
    const std::string original = orvane_test::ReadFileBytes(Data("Crystal/Si.txt"));
    Write("si.txt", original);

    // The first write appends a viewer section with Mag at two decimals; the same write again
    // leaves the bytes alone, and new values replace the section rather than adding a second one.
    app.WriteViewerSectionToCrystalFile(0.3, 3);
    const std::string once = orvane_test::ReadFileBytes(dir / "si.txt");
    EXPECT_EQ(once, original + "3D Viewer\r\nMag = 0.30\r\nsize = 3\r\n");
    app.WriteViewerSectionToCrystalFile(0.3, 3);
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "si.txt"), once);
    app.WriteViewerSectionToCrystalFile(12.5, 25);
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "si.txt"), original + "3D Viewer\r\nMag = 12.50\r\nsize = 25\r\n");

    // The unit lines only for a cluster.
    app.clusterFlag = 0;
    // With clusterFlag 0 the unit write changes nothing.
    app.WriteClusterUnitToCrystalFile(10.0, 20.0);
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "si.txt"), original + "3D Viewer\r\nMag = 12.50\r\nsize = 25\r\n");
    app.clusterFlag = 1;
    app.WriteClusterUnitToCrystalFile(10.0, 20.0);
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "si.txt"),
              original + "3D Viewer\r\nMag = 12.50\r\nsize = 25\r\n"
                         "Cluster\r\nunit X (in A) = 10.0000\r\nunit Y (in A) = 20.0000\r\n");
    // Only si.txt remains, so the temporary file used by the rewrite is not left behind.
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"si.txt"});
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());

    // gone.txt does not exist, so all three writes below fail.
    app.currentFile = "gone.txt";
    app.WriteViewerSectionToCrystalFile(0.3, 3);
    app.WriteClusterUnitToCrystalFile(1.0, 1.0);
    // A file that cannot be written back is said once for the whole run,
    // with its name: the user did not ask for this write.
    app.WriteViewerSectionToCrystalFile(0.3, 3);
    // The message carries the folder and the file name on a second line.
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{std::string(kCannotOpen) + "\n" + Folder() +
                                                                        "gone.txt"});
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"si.txt"});
}

TEST_F(CrystalFile, CoordinateFilesAreNeverRewritten)
{
    const std::string xyz = "2\ngold\nAu 0.0 0.0 0.0\nAu 2.04 2.04 0.0\n";
    const std::string car = "!BIOSYM archive 3\nPBC=OFF\n\n!DATE\nAu1 0.0 0.0 0.0 XXXX 1 xx Au 0.000\nend\nend\n";
    // The upper-case GOLD.XYZ is matched too; even with clusterFlag set, neither write touches a
    // coordinate file or says anything.
    for (const std::string& name : {std::string("gold.xyz"), std::string("GOLD.XYZ"), std::string("gold.car")}) {
        SCOPED_TRACE(name);
        const std::string bytes = name.find("car") != std::string::npos ? car : xyz;
        Write(name, bytes);
        CHavrelApp app;
        app.crystalFolder = Folder();
        app.currentFile = name;
        app.clusterFlag = 1;
        app.WriteViewerSectionToCrystalFile(0.3, 3);
        app.WriteClusterUnitToCrystalFile(40.0, 30.0);
        EXPECT_EQ(orvane_test::ReadFileBytes(dir / name), bytes);
        EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    }
}

TEST_F(CrystalFile, AFileThatCannotBeWrittenBackIsReportedOncePerRun)
{
    const std::string original = orvane_test::ReadFileBytes(Data("Crystal/Si.txt"));
    Write("si.txt", original);
    CHavrelApp app;
    app.crystalFolder = Folder();
    app.currentFile = "si.txt";
    app.clusterFlag = 1;
    // The folder refuses the new file (an installed data folder).
    AtomicWriteCalls readOnlyFolder;
    // Failing the temporary-file step with EACCES makes the folder look read-only without changing
    // real permissions.
    readOnlyFolder.makeTemporary = [](char*) {
        errno = EACCES;
        return -1;
    };
    SetAtomicWriteCallsForTest(readOnlyFolder);
    // Ten failing writes of both kinds, yet only one message is expected.
    for (int quit = 0; quit < 5; ++quit) {
        app.WriteViewerSectionToCrystalFile(0.3 + quit, 3);
        app.WriteClusterUnitToCrystalFile(10.0 + quit, 20.0);
    }
    SetAtomicWriteCallsForTest({});
    const std::string message = WriteBackFailureMessage(AtomicWriteFailure::FolderNotWritable, Folder() + "si.txt");
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{message});
    // The message starts with the save-failure text for an unwritable folder and also contains the
    // full path.
    EXPECT_EQ(message.rfind(SaveFailureMessage(AtomicWriteFailure::FolderNotWritable, kCannotOpen), 0), 0u);
    EXPECT_NE(message.find(Folder() + "si.txt"), std::string::npos);
    // The original file is untouched and nothing extra appears in the folder.
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "si.txt"), original);
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"si.txt"});
}

// A file that opens but cannot be written whole (a full disk) is reported
// as a failed write, with its name, not as a file that cannot be opened.
TEST_F(CrystalFile, AFullDiskIsReportedAsAFailedWriteOfTheFile)
{
    const std::string original = orvane_test::ReadFileBytes(Data("Crystal/Si.txt"));
    Write("si.txt", original);
    CHavrelApp app;
    app.crystalFolder = Folder();
    app.currentFile = "si.txt";
    // The file opens but cannot be written whole, so the message uses kCantWriteFileMessage rather
    // than kCannotOpen, and the original bytes stay.
    orvane_test::WithDiskFull([&] { app.WriteViewerSectionToCrystalFile(0.5, 3); });
    EXPECT_EQ(orvane_test::Messages().Texts(),
              std::vector<std::string>{std::string(kCantWriteFileMessage) + "\n" + Folder() + "si.txt"});
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "si.txt"), original);
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"si.txt"});
}

TEST_F(CrystalFile, SaveLooksUpTheClusterSectionOfTheCurrentFile)
{
    // The section line is in upper case and a blank line precedes the unit lines, yet both values
    // are found and has becomes 1.
    const std::string path = Write("c.txt", "x\r\nCLUSTER\r\n\r\nunit X (in A) = 12.5\r\nunit Y (in A) = 7.25\r\n");
    int has = -1;
    double ux = 1.0, uy = 2.0;
    ReadClusterUnits(path, has, ux, uy);
    EXPECT_EQ(has, 1);
    EXPECT_EQ(ux, 12.5);
    EXPECT_EQ(uy, 7.25);

    // A file with no cluster section sets has to 0 and leaves ux at its earlier 12.5; a missing
    // file reports the open failure.
    ReadClusterUnits(Data("Crystal/Si.txt"), has, ux, uy);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(ux, 12.5);
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());
    ReadClusterUnits(Folder() + "none.txt", has, ux, uy);
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{kCannotOpen});

    // The writer's own failure: nothing written, the program's message.
    CrystalModel m;
    SetSiliconModel(m);
    orvane_test::Messages().Clear();
    // A path in a folder that does not exist fails; the message holds the path and the system's
    // error text on lines of their own.
    EXPECT_FALSE(WriteCrystalTextFile(Folder() + "no/such/folder/x.txt", m, {}));
    EXPECT_EQ(orvane_test::Messages().Texts(),
              std::vector<std::string>{std::string(kCannotOpen) + "\n" + Folder() + "no/such/folder/x.txt" + "\nNo such file or directory"});
    // Writing the built-in silicon model reproduces the shipped Si.txt byte for byte.
    EXPECT_TRUE(WriteCrystalTextFile(Folder() + "si.txt", m, {}));
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "si.txt"), orvane_test::ReadFileBytes(Data("Crystal/Si.txt")));
}

TEST_F(CrystalFile, CoordinateFilePathsGoToTheirReaders)
{
    // The extension test ignores case and looks only at the ending; "yz" has no dot and is not a
    // coordinate file.
    EXPECT_TRUE(HasCoordinateFileExtension("a/b.XYZ"));
    EXPECT_TRUE(HasCoordinateFileExtension("b.Car"));
    EXPECT_FALSE(HasCoordinateFileExtension("b.txt"));
    EXPECT_FALSE(HasCoordinateFileExtension("yz"));
    CHavrelApp app;
    SetSiliconModel(app);
    double ux = 0.0, uy = 0.0;
    // A missing .XYZ file fails both the coordinate reader and the structure reader, each
    // reporting once, and the silicon model stays.
    EXPECT_EQ(app.ReadCrystalFile(Folder() + "missing.XYZ", ux, uy), 0);
    // The coordinate reader's message, then the structure reader's.
    EXPECT_EQ(orvane_test::Messages().Texts(), (std::vector<std::string>{kCannotOpen, kCannotOpen}));
    EXPECT_TRUE(SameAsSilicon(app));
}
