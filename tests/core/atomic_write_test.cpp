// The atomic save: temporaries of an earlier save that did not end (and
// those of a save still under way),
// the result of every call it makes, the folder synced after the rename, and
// the message of a folder that cannot be written.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <stdexcept>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "havrel/core/crystal_model.h"
#include "havrel/core/crystal_text.h"
#include "havrel/core/file_util.h"
#include "allocation_limit.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {


// What the replaced calls saw.
struct Seen {
    std::vector<bool> syncedFolder; // per sync: was it a folder?
    std::string targetAtFolderSync; // the target's bytes when the folder was synced
    fs::path target;
};
Seen* seen = nullptr;

int RecordingSync(int fd)
{
    struct stat st;
    const bool folder = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    seen->syncedFolder.push_back(folder);
    if (folder)
        seen->targetAtFolderSync = orvane_test::ReadFileBytes(seen->target);
    return ::fsync(fd);
}

class AtomicWrite : public ::testing::Test {
protected:
    void TearDown() override
    {
        SetAtomicWriteCallsForTest({});
        seen = nullptr;
    }
    orvane_test::TempDir dir;
};


// A save of `target` in another process that stops right after it made its
// temporary: killed there (its temporary is abandoned), or waiting there
// (a live writer) until Finish lets it go on and rename.
int g_toParent = -1;
int g_fromParent = -1;
bool g_killedAfterTemporary = false;

int MakeTemporaryThenStop(char* pattern)
{
    const int fd = ::mkstemp(pattern);
    char c = 1;
    (void)!::write(g_toParent, &c, 1); // the temporary exists
    if (g_killedAfterTemporary)
        ::_exit(0);
    (void)!::read(g_fromParent, &c, 1);
    return fd;
}

class OtherWriter {
public:
    OtherWriter(const fs::path& target, bool killed)
    {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            g_toParent = up[1];
            g_fromParent = down[0];
            g_killedAfterTemporary = killed;
            AtomicWriteCalls calls;
            calls.makeTemporary = &MakeTemporaryThenStop;
            SetAtomicWriteCallsForTest(calls);
            ::_exit(WriteFileAtomically(target, "other copy's save") ? 0 : 1);
        }
        ::close(up[1]);
        ::close(down[0]);
        toChild_ = down[1];
        char c = 0;
        (void)!::read(up[0], &c, 1);
        ::close(up[0]);
        if (killed) {
            Reap();
            ::close(toChild_);
            toChild_ = -1;
        }
    }
    ~OtherWriter()
    {
        if (toChild_ >= 0)
            Finish();
    }
    // Lets the writer go on; true when its save succeeded.
    bool Finish()
    {
        char c = 1;
        (void)!::write(toChild_, &c, 1);
        ::close(toChild_);
        toChild_ = -1;
        return Reap();
    }
    pid_t pid() const { return pid_; }

private:
    bool Reap()
    {
        if (exited_)
            return status_ == 0;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_ == 0;
    }
    pid_t pid_ = -1;
    int toChild_ = -1;
    bool exited_ = false;
    int status_ = -1;
};

std::vector<std::string> TemporariesOf(const fs::path& dir, const std::string& name)
{
    std::vector<std::string> out;
    for (const std::string& n : orvane_test::FolderNames(dir))
        if (n.rfind("." + name + ".", 0) == 0)
            out.push_back(n);
    return out;
}

std::string Host()
{
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return host;
}

} // namespace

TEST_F(AtomicWrite, ATemporaryWhoseWriterIsGoneIsRemovedByTheNextSave)
{
    const fs::path target = dir / "Si.txt";
    orvane_test::WriteFileBytes(target, "old");
    // A save killed between writing and renaming: its temporary is left,
    // marked with the process that no longer runs.
    std::string abandoned;
    pid_t gone = 0;
    {
        OtherWriter killed(target, true);
        gone = killed.pid();
        const std::vector<std::string> left = TemporariesOf(dir.path(), "Si.txt");
        ASSERT_EQ(left.size(), 1u);
        abandoned = left[0];
    }
    EXPECT_NE(abandoned.find("." + std::to_string(gone) + "@"), std::string::npos) << abandoned;
    // Files that only look alike, or whose writer cannot be asked: a save of
    // an older program (no mark), one of another machine.
    const std::string deadMark = std::to_string(gone) + "@";
    const std::vector<std::string> kept = {".Si.txt." + deadMark + "elsewhere.a1B2c3", ".Si.txt.a1B2c3",
                                           ".Si.txt." + deadMark + Host() + ".abc", "Si.txt." + deadMark + Host() +
                                                                                      ".a1B2c3"};
    for (const std::string& n : kept)
        orvane_test::WriteFileBytes(dir / n, "stale");
    // One whose mark names a process that is gone here, but which is locked:
    // its writer runs in another process space that shares the folder.
    const std::string locked = ".Si.txt." + deadMark + Host() + ".L0cked";
    orvane_test::WriteFileBytes(dir / locked, "being written");
    const int lockFd = ::open((dir / locked).c_str(), O_RDONLY);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);

    ASSERT_TRUE(WriteFileAtomically(target, "new"));
    EXPECT_TRUE(fs::exists(dir / locked));
    ::close(lockFd);
    EXPECT_EQ(orvane_test::ReadFileBytes(target), "new");
    EXPECT_FALSE(fs::exists(dir / abandoned));
    for (const std::string& n : kept)
        EXPECT_TRUE(fs::exists(dir / n)) << n;
}

// A save killed while it wrote a large file leaves its temporary; the next
// save into that folder removes it, whatever name it saves, while the
// temporary of a save still under way and a locked one stay, and so does an
// abandoned one in another folder.
TEST_F(AtomicWrite, AnyLaterSaveIntoTheFolderRemovesAbandonedTemporaries)
{
    const fs::path big = dir / "supercell.v2.txt";
    const fs::path elsewhere = dir / "sub" / "cell.txt";
    fs::create_directory(dir / "sub");
    // A save of a third name under way (started first: a save clears the
    // folder before it makes its own temporary).
    const fs::path third = dir / "third.Raw";
    OtherWriter writing(third, false);
    const std::vector<std::string> theirs = TemporariesOf(dir.path(), "third.Raw");
    ASSERT_EQ(theirs.size(), 1u);
    std::string abandoned, abandonedElsewhere;
    pid_t gone = 0;
    {
        OtherWriter killed(big, true);
        gone = killed.pid();
        const std::vector<std::string> left = TemporariesOf(dir.path(), "supercell.v2.txt");
        ASSERT_EQ(left.size(), 1u);
        abandoned = left[0];
    }
    {
        OtherWriter killed(elsewhere, true);
        const std::vector<std::string> left = TemporariesOf(dir / "sub", "cell.txt");
        ASSERT_EQ(left.size(), 1u);
        abandonedElsewhere = left[0];
    }
    // Abandoned as well, of a name with one letter and of one without dots.
    const std::string deadMark = std::to_string(gone) + "@" + Host();
    const std::vector<std::string> alsoAbandoned = {".a." + deadMark + ".Zz9yY8", ".README." + deadMark + ".q1w2e3"};
    for (const std::string& n : alsoAbandoned)
        orvane_test::WriteFileBytes(dir / n, "stale");
    // Locked by its writer in another process space.
    const std::string locked = ".image.BMP." + deadMark + ".L0cked";
    orvane_test::WriteFileBytes(dir / locked, "being written");
    const int lockFd = ::open((dir / locked).c_str(), O_RDONLY);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);

    ASSERT_TRUE(WriteFileAtomically(dir / "picture.txt", "side text"));
    EXPECT_FALSE(fs::exists(dir / abandoned)) << abandoned;
    for (const std::string& n : alsoAbandoned)
        EXPECT_FALSE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::exists(dir / locked));
    EXPECT_EQ(TemporariesOf(dir.path(), "third.Raw"), theirs);
    EXPECT_TRUE(fs::exists(dir / "sub" / abandonedElsewhere));
    EXPECT_FALSE(fs::exists(big));
    ::close(lockFd);

    EXPECT_TRUE(writing.Finish());
    EXPECT_EQ(orvane_test::ReadFileBytes(third), "other copy's save");
}

// Two copies of the program saving the same file: the one that saves while
// the other is still writing leaves the other's temporary alone, and the
// other's save ends as it should.
TEST_F(AtomicWrite, ATemporaryOfAWriterThatStillRunsIsKept)
{
    const fs::path target = dir / "Si.txt";
    orvane_test::WriteFileBytes(target, "old");
    OtherWriter writing(target, false);
    const std::vector<std::string> theirs = TemporariesOf(dir.path(), "Si.txt");
    ASSERT_EQ(theirs.size(), 1u);

    ASSERT_TRUE(WriteFileAtomically(target, "this copy's save"));
    EXPECT_EQ(orvane_test::ReadFileBytes(target), "this copy's save");
    EXPECT_EQ(TemporariesOf(dir.path(), "Si.txt"), theirs);

    EXPECT_TRUE(writing.Finish());
    EXPECT_EQ(orvane_test::ReadFileBytes(target), "other copy's save");
    EXPECT_TRUE(TemporariesOf(dir.path(), "Si.txt").empty());
}

TEST_F(AtomicWrite, TheFolderIsSyncedAfterTheRename)
{
    Seen s;
    s.target = dir / "Si.txt";
    seen = &s;
    orvane_test::WriteFileBytes(s.target, "old");
    AtomicWriteCalls calls;
    calls.sync = &RecordingSync;
    SetAtomicWriteCallsForTest(calls);
    ASSERT_TRUE(WriteFileAtomically(s.target, "new"));
    // The file first, then its folder, which by then names the new file.
    EXPECT_EQ(s.syncedFolder, (std::vector<bool>{false, true}));
    EXPECT_EQ(s.targetAtFolderSync, "new");
}

TEST_F(AtomicWrite, AFailedCallLeavesTheFileAndNoTemporary)
{
    struct Case {
        const char* name;
        AtomicWriteCalls calls;
    };
    AtomicWriteCalls chmodFails, syncFails;
    chmodFails.changeMode = [](int, unsigned) {
        errno = EPERM;
        return -1;
    };
    syncFails.sync = [](int) {
        errno = EIO;
        return -1;
    };
    const fs::path target = dir / "Si.txt";
    for (const Case& c : {Case{"fchmod", chmodFails}, Case{"fsync", syncFails}}) {
        orvane_test::WriteFileBytes(target, "old");
        SetAtomicWriteCallsForTest(c.calls);
        AtomicWriteFailure failure = AtomicWriteFailure::None;
        EXPECT_FALSE(WriteFileAtomically(target, "new", &failure)) << c.name;
        EXPECT_EQ(failure, AtomicWriteFailure::Other) << c.name;
        EXPECT_EQ(orvane_test::ReadFileBytes(target), "old") << c.name;
        EXPECT_EQ(orvane_test::FolderNames(dir.path()), std::vector<std::string>{"Si.txt"}) << c.name;
    }
}

// A save watched while it writes: told its bytes after every piece, so a
// large file is asked about several times; a stop at any piece leaves the
// old file byte for byte and no temporary, and says it was stopped; a save
// that goes on writes the file whole.
TEST_F(AtomicWrite, AWatchedSaveStoppedWhileItWritesLeavesTheOldFile)
{
    const fs::path target = dir / "block.txt";
    std::string bytes(5 * kWritePieceBytes / 2 + 17, 'x');
    for (std::size_t i = 0; i < bytes.size(); i += 4099)
        bytes[i] = static_cast<char>('a' + i % 26);
    for (int stopAt : {1, 2, 3}) {
        SCOPED_TRACE(stopAt);
        orvane_test::WriteFileBytes(target, "old");
        std::vector<std::size_t> told;
        AtomicWriteFailure failure = AtomicWriteFailure::None;
        int error = -1;
        const bool written =
            WriteFileAtomically(target, bytes, &failure, &error, [&](std::size_t done, std::size_t total) {
                EXPECT_EQ(total, bytes.size());
                told.push_back(done);
                return static_cast<int>(told.size()) < stopAt;
            });
        EXPECT_FALSE(written);
        EXPECT_EQ(failure, AtomicWriteFailure::Stopped);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(static_cast<int>(told.size()), stopAt);
        EXPECT_EQ(orvane_test::ReadFileBytes(target), "old");
        EXPECT_EQ(orvane_test::FolderNames(dir.path()), std::vector<std::string>{"block.txt"});
    }
    std::vector<std::size_t> told;
    AtomicWriteFailure failure = AtomicWriteFailure::Other;
    ASSERT_TRUE(WriteFileAtomically(target, bytes, &failure, nullptr, [&](std::size_t done, std::size_t) {
        told.push_back(done);
        return true;
    }));
    EXPECT_EQ(failure, AtomicWriteFailure::None);
    EXPECT_EQ(orvane_test::ReadFileBytes(target), bytes);
    EXPECT_EQ(orvane_test::FolderNames(dir.path()), std::vector<std::string>{"block.txt"});
    // At least once per piece, rising to the whole file.
    EXPECT_GE(told.size(), bytes.size() / kWritePieceBytes);
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), bytes.size());
    for (std::size_t i = 1; i < told.size(); ++i)
        EXPECT_LE(told[i] - told[i - 1], kWritePieceBytes);
}

// A folder that refuses new files while the file itself may be written:
// the save says that the folder is the reason.
TEST_F(AtomicWrite, AReadOnlyFolderIsNamedInTheMessage)
{
    const fs::path target = dir / "Si.txt";
    CrystalModel model;
    SetSiliconModel(model);
    orvane_test::WriteFileBytes(target, "old");
    AtomicWriteCalls readOnlyFolder;
    readOnlyFolder.makeTemporary = [](char*) {
        errno = EACCES;
        return -1;
    };
    SetAtomicWriteCallsForTest(readOnlyFolder);
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    EXPECT_FALSE(WriteFileAtomically(target, "new", &failure));
    EXPECT_EQ(failure, AtomicWriteFailure::FolderNotWritable);
    const std::string message = SaveFailureMessage(failure, "Can't open the File.");
    EXPECT_NE(message.find("folder is read-only"), std::string::npos) << message;

    orvane_test::Messages().Clear();
    EXPECT_FALSE(WriteCrystalTextFile(target.string(), model, {}));
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{message + "\n" + target.string()});
    EXPECT_EQ(orvane_test::ReadFileBytes(target), "old");

    // A new file in such a folder: nothing to say about the file itself but
    // its name and the reason.
    orvane_test::Messages().Clear();
    EXPECT_FALSE(WriteCrystalTextFile((dir / "new.txt").string(), model, {}));
    EXPECT_EQ(orvane_test::Messages().Texts(),
              std::vector<std::string>{"Can't open the File.\n" + (dir / "new.txt").string() + "\nPermission denied"});
}

// A supercell whose text would not fit in memory (1,000 atoms repeated
// 100 x 100 x 100 times, the editor's limits) is refused before a byte of
// it is made; one the structure readers could not read back either.
TEST_F(AtomicWrite, ASupercellBeyondWhatAStructureFileHoldsIsRefused)
{
    CrystalModel model;
    model.a = model.b = model.c = 5.0;
    model.alpha = model.beta = model.gamma = 3.1415926535 / 2;
    model.NewElm(1);
    model.elementCount = 1;
    SetElementName(model.elements[0], "C");
    model.elements[0].siteCount = 1000;
    model.NewAtmCd(1, 1000);
    const fs::path target = dir / "cell.txt";
    for (int n : {100, 22}) { // 10^9 and 10,648,000 positions
        CrystalWriteOptions o;
        o.supercell[0] = o.supercell[1] = o.supercell[2] = n;
        orvane_test::Messages().Clear();
        EXPECT_EQ(CrystalTextPositionCount(model, o), 1000LL * n * n * n);
        EXPECT_FALSE(WriteCrystalTextFile(target.string(), model, o)) << n;
        EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{kSupercellTooLarge}) << n;
        EXPECT_FALSE(fs::exists(target));
    }
    // A supercell within the limit is written.
    CrystalWriteOptions o;
    o.supercell[0] = 10;
    orvane_test::Messages().Clear();
    EXPECT_TRUE(WriteCrystalTextFile(target.string(), model, o));
    EXPECT_TRUE(orvane_test::Messages().Texts().empty());

    // One a structure file holds (10^6 positions) but the memory left does
    // not: said to be a lack of memory; the file written before stays.
    const std::string before = orvane_test::ReadFileBytes(target);
    o.supercell[0] = o.supercell[1] = o.supercell[2] = 10;
    orvane_test::Messages().Clear();
    {
        const orvane_test::AllocationLimit limit(1u << 20);
        EXPECT_FALSE(WriteCrystalTextFile(target.string(), model, o));
        EXPECT_GT(orvane_test::AllocationLimit::Refused(), 0);
    }
    EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{kNoMemoryMessage});
    EXPECT_EQ(orvane_test::ReadFileBytes(target), before);
}

TEST(ChosenNames, ExtensionsAreTheFileNamesOwn)
{
    struct Case {
        const char* path;
        const char* base;
        const char* extension;
        const char* side;
    };
    const Case cases[] = {
        {"/s/x.TIF", "/s/x", "TIF", "/s/x.txt"},
        {"/s/x.tiff", "/s/x", "tiff", "/s/x.txt"},
        {"files/my.series/run.BMP", "files/my.series/run", "BMP", "files/my.series/run.txt"},
        {"files/my.series/run", "files/my.series/run", "", "files/my.series/run.txt"},
        {"/s/a.b.c", "/s/a.b", "c", "/s/a.b.txt"},
        {"/s/.hidden", "/s/.hidden", "", "/s/.hidden.txt"},
        {"C:\\s.d\\x.Raw", "C:\\s.d\\x", "Raw", "C:\\s.d\\x.txt"},
        {"/s/page.txt", "/s/page", "txt", "/s/page.txt.txt"},
        {"/s/page.Txt", "/s/page", "Txt", "/s/page.Txt.txt"},
        {"x.", "x", "", "x.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathWithoutExtension(c.path), c.base) << c.path;
        EXPECT_EQ(ExtensionOf(c.path), c.extension) << c.path;
        EXPECT_EQ(SideFilePathOf(c.path), c.side) << c.path;
        EXPECT_NE(SideFilePathOf(c.path), c.path) << c.path;
    }
}

TEST(ChosenNames, ASaveNameGetsTheExtensionOfItsFormat)
{
    EXPECT_EQ(ExtensionsOfFilter("BMP Files (*.BMP *.bmp)"), (std::vector<std::string>{"BMP", "bmp"}));
    EXPECT_EQ(ExtensionsOfFilter("Image File|*.TIF;*.BMP||"), (std::vector<std::string>{"TIF", "BMP"}));
    EXPECT_TRUE(ExtensionsOfFilter("All (*)").empty());
    const std::vector<std::string> tif = {"TIF"};
    EXPECT_EQ(WithFittingExtension("/d/x.TIF", tif, "TIF"), "/d/x.TIF");
    EXPECT_EQ(WithFittingExtension("/d/x.tif", tif, "TIF"), "/d/x.tif");
    EXPECT_EQ(WithFittingExtension("/d/x.jpg", tif, "TIF"), "/d/x.jpg.TIF");
    EXPECT_EQ(WithFittingExtension("/d/x.txt", tif, "TIF"), "/d/x.txt.TIF");
    EXPECT_EQ(WithFittingExtension("/d.v/x", tif, "TIF"), "/d.v/x.TIF");
    EXPECT_EQ(WithFittingExtension("", tif, "TIF"), "");
}

namespace {

// The sync of the k-th temporary written (0-based) fails as on a full disk.
int g_syncsLeft = 0;
int SyncUntilFull(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && g_syncsLeft-- <= 0) {
        errno = ENOSPC;
        return -1;
    }
    return ::fsync(fd);
}

} // namespace

// A set of files is replaced whole or not at all: whichever member cannot
// be written, every old file keeps its bytes, no new member stays and no
// temporary is left; the failed member is named.
TEST(AtomicWriteSet, AMemberThatCannotBeWrittenLeavesEveryOldFile)
{
    for (int failing = 0; failing < 3; ++failing) {
        orvane_test::TempDir dir;
        orvane_test::WriteFileBytes(dir / "keep.TIF", "old picture");
        orvane_test::WriteFileBytes(dir / "keep.txt", "old text");
        const std::vector<FileToWrite> set{
            {dir / "keep.TIF", "new picture"}, {dir / "keep.txt", "new text"}, {dir / "keep_2.TIF", "new second"}};
        g_syncsLeft = failing;
        AtomicWriteCalls calls;
        calls.sync = &SyncUntilFull;
        SetAtomicWriteCallsForTest(calls);
        std::size_t failed = 99;
        AtomicWriteFailure why = AtomicWriteFailure::None;
        const bool ok = WriteFilesAtomically(set, &failed, &why);
        SetAtomicWriteCallsForTest({});
        EXPECT_FALSE(ok) << failing;
        EXPECT_EQ(failed, static_cast<std::size_t>(failing));
        EXPECT_EQ(why, AtomicWriteFailure::Other);
        EXPECT_EQ(orvane_test::ReadFileBytes(dir / "keep.TIF"), "old picture");
        EXPECT_EQ(orvane_test::ReadFileBytes(dir / "keep.txt"), "old text");
        EXPECT_EQ(orvane_test::FolderNames(dir.path()), (std::vector<std::string>{"keep.TIF", "keep.txt"})) << failing;
    }
}

// A final that cannot take its new file (a folder of that name) fails at
// the rename, after earlier members were put in place: they get their old
// bytes back, and a member that was new goes again.
TEST(AtomicWriteSet, AFailedReplacementPutsBackTheMembersAlreadyReplaced)
{
    orvane_test::TempDir dir;
    orvane_test::WriteFileBytes(dir / "a.TIF", "old a");
    fs::create_directory(dir / "c.TIF");
    orvane_test::WriteFileBytes(dir / "c.TIF" / "inside", "x");
    const std::vector<FileToWrite> set{{dir / "a.TIF", "new a"}, {dir / "b.txt", "new b"}, {dir / "c.TIF", "new c"}};
    std::size_t failed = 99;
    EXPECT_FALSE(WriteFilesAtomically(set, &failed));
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "a.TIF"), "old a");
    EXPECT_EQ(orvane_test::FolderNames(dir.path()), (std::vector<std::string>{"a.TIF", "c.TIF"}));
}

TEST(AtomicWriteSet, AllMembersWrittenReplaceTheirFinals)
{
    orvane_test::TempDir dir;
    orvane_test::WriteFileBytes(dir / "a.TIF", "old a");
    ::chmod((dir / "a.TIF").c_str(), 0600);
    const std::vector<FileToWrite> set{{dir / "a.TIF", "new a"}, {dir / "a.txt", "new text"}};
    EXPECT_TRUE(WriteFilesAtomically(set));
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "a.TIF"), "new a");
    EXPECT_EQ(orvane_test::ReadFileBytes(dir / "a.txt"), "new text");
    EXPECT_EQ(orvane_test::FolderNames(dir.path()), (std::vector<std::string>{"a.TIF", "a.txt"}));
    struct stat st;
    ASSERT_EQ(::stat((dir / "a.TIF").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
