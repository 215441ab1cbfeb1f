// A set of files stopped at any point of its replacement (the program
// killed) is found whole by the next save into its folder and by a read:
// the old set, or the new one when every member had taken its name; never
// a mix, and no file removed that was the only copy of one. Also a member
// that cannot take its new file, and a folder that cannot be synced.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "havrel/core/file_set.h"
#include "havrel/core/file_util.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {


// Every file of the folder with its bytes.
std::map<std::string, std::string> Contents(const fs::path& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file())
            out[e.path().filename().string()] = orvane_test::ReadFileBytes(e.path());
    return out;
}

bool SomeFileHolds(const fs::path& dir, const std::string& bytes)
{
    for (const auto& [name, held] : Contents(dir))
        if (held == bytes)
            return true;
    return false;
}

// The step reports of a save in a child process.
struct StepSeen {
    AtomicWriteStep step;
    std::size_t member;
};

int g_report = -1;   // pipe to the parent
int g_stopAt = -1;   // the step (counted from 0) at which the child is killed
int g_count = 0;
int g_resume = -1;   // >= 0: the child waits there for the parent instead

void ReportAndStop(AtomicWriteStep step, std::size_t member)
{
    const StepSeen seen{step, member};
    (void)!::write(g_report, &seen, sizeof seen);
    if (g_count++ != g_stopAt)
        return;
    if (g_resume >= 0) {
        char c = 0;
        (void)!::read(g_resume, &c, 1);
        return;
    }
    ::_exit(0); // as a kill: nothing after this step happens
}

int RefuseLinks(const char*, const char*)
{
    errno = EPERM; // a file system without hard links
    return -1;
}

// A save of `set` in a child process, stopped (killed) after step `stopAt`
// (-1: runs to its end). Returns the steps it reported.
std::vector<StepSeen> SaveInChild(const std::vector<FileToWrite>& set, int stopAt, bool linksRefused,
                                  bool* completed = nullptr)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        g_report = fds[1];
        g_stopAt = stopAt;
        AtomicWriteCalls calls;
        calls.afterStep = &ReportAndStop;
        if (linksRefused)
            calls.link = &RefuseLinks;
        SetAtomicWriteCallsForTest(calls);
        ::_exit(WriteFilesAtomically(set) ? 3 : 4);
    }
    ::close(fds[1]);
    std::vector<StepSeen> steps;
    StepSeen s{};
    while (::read(fds[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s))
        steps.push_back(s);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (completed)
        *completed = WIFEXITED(status) && WEXITSTATUS(status) == 3;
    return steps;
}

struct SetFixture {
    orvane_test::TempDir dir;
    fs::path tif = dir / "keep.TIF", txt = dir / "keep.txt", added = dir / "keep_2.TIF";
    SetFixture()
    {
        orvane_test::WriteFileBytes(tif, "old picture");
        orvane_test::WriteFileBytes(txt, "old text");
    }
    // A TIFF over keep.TIF and its side text over keep.txt, and a member
    // that did not exist before.
    std::vector<FileToWrite> NewSet() const
    {
        return {{tif, "new picture"}, {txt, "new text"}, {added, "new second picture"}};
    }
    void ExpectOld() const
    {
        EXPECT_EQ(orvane_test::FolderNames(dir.path()), (std::vector<std::string>{"keep.TIF", "keep.txt"}));
        EXPECT_EQ(orvane_test::ReadFileBytes(tif), "old picture");
        EXPECT_EQ(orvane_test::ReadFileBytes(txt), "old text");
    }
    void ExpectNew() const
    {
        EXPECT_EQ(orvane_test::FolderNames(dir.path()), (std::vector<std::string>{"keep.TIF", "keep.txt", "keep_2.TIF"}));
        EXPECT_EQ(orvane_test::ReadFileBytes(tif), "new picture");
        EXPECT_EQ(orvane_test::ReadFileBytes(txt), "new text");
        EXPECT_EQ(orvane_test::ReadFileBytes(added), "new second picture");
    }
};

class InterruptedSave : public ::testing::Test {
protected:
    void TearDown() override { SetAtomicWriteCallsForTest({}); }
};

} // namespace

// The save is killed after each of its steps in turn, on a file system with
// hard links and on one without. Until the next save, the old files are
// all still there under some name; after it (a save of another file into
// the folder), the set is the old one, or the new one when the kill came
// after every member had taken its name, with nothing else left in the
// folder. A read after the kill finds the same.
TEST_F(InterruptedSave, AKillAtAnyStepLeavesTheSetWholeForTheNextSaveAndRead)
{
    for (const bool linksRefused : {false, true}) {
        SCOPED_TRACE(linksRefused ? "without links" : "with links");
        std::vector<StepSeen> all;
        {
            SetFixture f;
            bool completed = false;
            all = SaveInChild(f.NewSet(), -1, linksRefused, &completed);
            ASSERT_TRUE(completed);
            f.ExpectNew();
        }
        ASSERT_GE(all.size(), 12u);
        for (std::size_t k = 0; k < all.size(); ++k) {
            SCOPED_TRACE("killed after step " + std::to_string(k) + " (" +
                         std::to_string(static_cast<int>(all[k].step)) + ", member " +
                         std::to_string(all[k].member) + ")");
            const std::size_t replaced = static_cast<std::size_t>(
                std::count_if(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                              [](const StepSeen& s) { return s.step == AtomicWriteStep::Replaced; }));
            const bool wholeNew = replaced == 3;
            for (const bool byRead : {false, true}) {
                SetFixture f;
                bool completed = true;
                SaveInChild(f.NewSet(), static_cast<int>(k), linksRefused, &completed);
                EXPECT_FALSE(completed);
                // Nothing removed yet: the old files are all somewhere.
                if (!wholeNew) {
                    EXPECT_TRUE(SomeFileHolds(f.dir.path(), "old picture"));
                    EXPECT_TRUE(SomeFileHolds(f.dir.path(), "old text"));
                }
                if (byRead) {
                    // A read of a member reads it as the set is put back;
                    // the temporaries of the new files are the next save's
                    // to clear.
                    EXPECT_EQ(ReadWholeFile(f.txt), std::optional<std::string>(wholeNew ? "new text" : "old text"));
                    for (const std::string& n : orvane_test::FolderNames(f.dir.path()))
                        if (n[0] == '.') {
                            EXPECT_EQ(n.find(".set"), std::string::npos) << n;
                            EXPECT_EQ(n.find(".kept"), std::string::npos) << n;
                            fs::remove(f.dir / n);
                        }
                } else {
                    ASSERT_TRUE(WriteFileAtomically(f.dir / "other.txt", "another save"));
                    fs::remove(f.dir / "other.txt");
                }
                if (wholeNew)
                    f.ExpectNew();
                else
                    f.ExpectOld();
            }
        }
    }
}

// The case as it was met: an 8-bit TIFF with its side text over keep.TIF
// and keep.txt, the program killed after the picture took its name. The
// next save into the folder, of the same two names, writes them whole.
TEST_F(InterruptedSave, ASaveOfTheSameSetAfterTheKillWritesItWhole)
{
    SetFixture f;
    const std::vector<FileToWrite> set{{f.tif, "new picture"}, {f.txt, "new text"}};
    const std::vector<StepSeen> all = SaveInChild(set, -1, false);
    orvane_test::WriteFileBytes(f.tif, "old picture");
    orvane_test::WriteFileBytes(f.txt, "old text");
    const auto first = std::find_if(all.begin(), all.end(), [](const StepSeen& s) {
        return s.step == AtomicWriteStep::Replaced && s.member == 0;
    });
    ASSERT_NE(first, all.end());
    SaveInChild(set, static_cast<int>(first - all.begin()), false);
    EXPECT_EQ(orvane_test::ReadFileBytes(f.tif), "new picture");
    EXPECT_EQ(orvane_test::ReadFileBytes(f.txt), "old text");

    const std::vector<FileToWrite> again{{f.tif, "newer picture"}, {f.txt, "newer text"}};
    ASSERT_TRUE(WriteFilesAtomically(again));
    EXPECT_EQ(orvane_test::FolderNames(f.dir.path()), (std::vector<std::string>{"keep.TIF", "keep.txt"}));
    EXPECT_EQ(orvane_test::ReadFileBytes(f.tif), "newer picture");
    EXPECT_EQ(orvane_test::ReadFileBytes(f.txt), "newer text");
}

// A name that another file took after the kill is not the save's to put
// back: that file stays, the old one stays under its second name (it is
// the only copy of the old picture), and the rest of the set is put back.
TEST_F(InterruptedSave, ANameTakenSinceKeepsBothFiles)
{
    SetFixture f;
    const std::vector<StepSeen> all = SaveInChild(f.NewSet(), -1, false);
    orvane_test::WriteFileBytes(f.tif, "old picture");
    orvane_test::WriteFileBytes(f.txt, "old text");
    fs::remove(f.added);
    const auto first = std::find_if(all.begin(), all.end(), [](const StepSeen& s) {
        return s.step == AtomicWriteStep::Replaced && s.member == 1;
    });
    ASSERT_NE(first, all.end());
    SaveInChild(f.NewSet(), static_cast<int>(first - all.begin()), false);
    fs::remove(f.tif);
    orvane_test::WriteFileBytes(f.tif, "someone else's picture");

    ASSERT_TRUE(WriteFileAtomically(f.dir / "other.txt", "another save"));
    EXPECT_EQ(orvane_test::ReadFileBytes(f.tif), "someone else's picture");
    EXPECT_EQ(orvane_test::ReadFileBytes(f.txt), "old text");
    EXPECT_FALSE(fs::exists(f.added));
    EXPECT_TRUE(SomeFileHolds(f.dir.path(), "old picture"));
    // Later saves keep it too.
    ASSERT_TRUE(WriteFileAtomically(f.dir / "other.txt", "a third save"));
    EXPECT_TRUE(SomeFileHolds(f.dir.path(), "old picture"));
}

// A set whose save still runs (stopped between two of its renames, its
// process alive) is left alone by a save into the same folder, and ends
// whole when it goes on.
TEST_F(InterruptedSave, ASaveStillUnderWayIsLeftAlone)
{
    SetFixture f;
    const std::vector<StepSeen> all = SaveInChild(f.NewSet(), -1, false);
    orvane_test::WriteFileBytes(f.tif, "old picture");
    orvane_test::WriteFileBytes(f.txt, "old text");
    fs::remove(f.added);
    const auto first = std::find_if(all.begin(), all.end(), [](const StepSeen& s) {
        return s.step == AtomicWriteStep::Replaced && s.member == 0;
    });
    ASSERT_NE(first, all.end());

    int report[2], resume[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(resume), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::close(resume[1]);
        g_report = report[1];
        g_stopAt = static_cast<int>(first - all.begin());
        g_resume = resume[0];
        AtomicWriteCalls calls;
        calls.afterStep = &ReportAndStop;
        SetAtomicWriteCallsForTest(calls);
        ::_exit(WriteFilesAtomically(f.NewSet()) ? 3 : 4);
    }
    ::close(report[1]);
    ::close(resume[0]);
    StepSeen s{};
    for (std::size_t n = 0; n <= static_cast<std::size_t>(first - all.begin()); ++n)
        ASSERT_EQ(::read(report[0], &s, sizeof s), static_cast<ssize_t>(sizeof s));

    ASSERT_TRUE(WriteFileAtomically(f.dir / "other.txt", "another save"));
    RepairInterruptedSaves(f.dir.path());
    EXPECT_EQ(orvane_test::ReadFileBytes(f.tif), "new picture");
    EXPECT_EQ(orvane_test::ReadFileBytes(f.txt), "old text");

    char c = 1;
    ASSERT_EQ(::write(resume[1], &c, 1), 1);
    ::close(resume[1]);
    while (::read(report[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s)) {
    }
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    fs::remove(f.dir / "other.txt");
    f.ExpectNew();
}

// A journal cut short by the kill (its last line missing) was written
// before anything of its set was touched: it goes, and every file stays.
TEST_F(InterruptedSave, AJournalCutShortIsRemovedAndNothingElse)
{
    SetFixture f;
    const std::vector<StepSeen> all = SaveInChild(f.NewSet(), -1, false);
    orvane_test::WriteFileBytes(f.tif, "old picture");
    orvane_test::WriteFileBytes(f.txt, "old text");
    fs::remove(f.added);
    const auto written = std::find_if(all.begin(), all.end(), [](const StepSeen& s) {
        return s.step == AtomicWriteStep::JournalWritten;
    });
    ASSERT_NE(written, all.end());
    SaveInChild(f.NewSet(), static_cast<int>(written - all.begin()), false);
    std::string journal;
    for (const std::string& n : orvane_test::FolderNames(f.dir.path()))
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".set") == 0)
            journal = n;
    ASSERT_FALSE(journal.empty());
    const std::string text = orvane_test::ReadFileBytes(f.dir / journal);
    ASSERT_GT(text.size(), 20u);
    orvane_test::WriteFileBytes(f.dir / journal, text.substr(0, text.size() / 2));

    RepairInterruptedSaves(f.dir.path());
    EXPECT_FALSE(fs::exists(f.dir / journal));
    ASSERT_TRUE(WriteFileAtomically(f.dir / "other.txt", "another save"));
    fs::remove(f.dir / "other.txt");
    f.ExpectOld();

    // A journal of another form (of a later program) is not this one's to
    // judge: it stays.
    orvane_test::WriteFileBytes(f.dir / journal, "Orvane set replacement 2\nmember\n");
    ASSERT_TRUE(WriteFileAtomically(f.dir / "other.txt", "another save"));
    EXPECT_TRUE(fs::exists(f.dir / journal));
}

namespace {

// The new file of `g_failingTarget` cannot take its name, as a rename
// part-way through a set on a file system that refuses it; with
// `g_putBackFails` the renames that would put the old files back fail as
// well.
std::string g_failingTarget;
bool g_putBackFails = false;
int RenameFailingFor(const char* from, const char* to)
{
    const bool putBack = std::string(from).find(".kept") != std::string::npos;
    const bool newFile = !putBack && std::string(from) != g_failingTarget;
    if ((newFile && to == g_failingTarget) || (g_putBackFails && putBack)) {
        errno = EIO;
        return -1;
    }
    return std::rename(from, to);
}

// Folders fail to sync once every member has taken its name.
bool g_allReplaced = false;
std::size_t g_members = 0;
void NoteReplaced(AtomicWriteStep step, std::size_t member)
{
    if (step == AtomicWriteStep::Replaced && member + 1 == g_members)
        g_allReplaced = true;
}
int FolderSyncFailsAfterReplacing(int fd)
{
    struct stat st;
    if (g_allReplaced && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}

} // namespace

// A member that cannot take its new file after others have: the others get
// their old files back, with hard links and without, and the failure says
// so. When even that fails, the old files stay beside the new ones and the
// next save puts them back.
TEST_F(InterruptedSave, AMemberThatCannotTakeItsNameHasTheOthersPutBack)
{
    for (const bool linksRefused : {false, true}) {
        SCOPED_TRACE(linksRefused ? "without links" : "with links");
        SetFixture f;
        g_failingTarget = f.txt.string();
        g_putBackFails = false;
        AtomicWriteCalls calls;
        calls.rename = &RenameFailingFor;
        if (linksRefused)
            calls.link = &RefuseLinks;
        SetAtomicWriteCallsForTest(calls);
        std::size_t failed = 99;
        AtomicWriteFailure why = AtomicWriteFailure::None;
        int error = 0;
        EXPECT_FALSE(WriteFilesAtomically(f.NewSet(), &failed, &why, &error));
        EXPECT_EQ(failed, 1u);
        EXPECT_EQ(why, AtomicWriteFailure::PutBack);
        EXPECT_EQ(error, EIO);
        f.ExpectOld();

        // The first member fails: nothing else had been replaced.
        g_failingTarget = f.tif.string();
        EXPECT_FALSE(WriteFilesAtomically(f.NewSet(), &failed, &why, &error));
        EXPECT_EQ(failed, 0u);
        EXPECT_EQ(why, AtomicWriteFailure::Other);
        f.ExpectOld();

        // The message of a set says which.
        g_failingTarget = f.txt.string();
        orvane_test::Messages().Clear();
        EXPECT_EQ(WriteFileSet({{f.tif.string(), "new picture", "Falied to save TIF", {}, false},
                                {f.txt.string(), "new text", kCantWriteFileMessage, {}, false}}),
                  FileSetWrite::Failed);
        EXPECT_EQ(orvane_test::Messages().Texts(),
                  std::vector<std::string>{std::string(kCantWriteFileMessage) + "\n" + f.txt.string() +
                                           "\nInput/output error\n" + kSetPutBackMessage});
        f.ExpectOld();

        // Putting back fails too: the old files are kept, and said to be.
        g_putBackFails = true;
        EXPECT_FALSE(WriteFilesAtomically(f.NewSet(), &failed, &why));
        EXPECT_EQ(why, AtomicWriteFailure::NotPutBack);
        EXPECT_EQ(orvane_test::ReadFileBytes(f.tif), "new picture");
        EXPECT_TRUE(SomeFileHolds(f.dir.path(), "old picture"));
        // Without links the old side text waits under its second name.
        EXPECT_TRUE(SomeFileHolds(f.dir.path(), "old text"));
        EXPECT_FALSE(SomeFileHolds(f.dir.path(), "new text"));
        SetAtomicWriteCallsForTest({});
        ASSERT_TRUE(WriteFileAtomically(f.dir / "other.txt", "another save"));
        fs::remove(f.dir / "other.txt");
        f.ExpectOld();
    }
}

// Every member in place but the folder not synced: the save says the files
// were saved and may not survive a power cut (not that none was replaced);
// the old files are kept until the next save into the folder, which removes
// them.
TEST_F(InterruptedSave, AFolderThatCannotBeSyncedIsSaidSo)
{
    SetFixture f;
    g_allReplaced = false;
    g_members = 3;
    AtomicWriteCalls calls;
    calls.sync = &FolderSyncFailsAfterReplacing;
    calls.afterStep = &NoteReplaced;
    SetAtomicWriteCallsForTest(calls);
    AtomicWriteFailure why = AtomicWriteFailure::None;
    EXPECT_FALSE(WriteFilesAtomically(f.NewSet(), nullptr, &why));
    EXPECT_EQ(why, AtomicWriteFailure::NotSynced);
    EXPECT_EQ(orvane_test::ReadFileBytes(f.tif), "new picture");
    EXPECT_EQ(orvane_test::ReadFileBytes(f.txt), "new text");
    EXPECT_TRUE(SomeFileHolds(f.dir.path(), "old picture"));
    SetAtomicWriteCallsForTest({});
    ASSERT_TRUE(WriteFileAtomically(f.dir / "other.txt", "another save"));
    fs::remove(f.dir / "other.txt");
    f.ExpectNew();

    // Through the writer of sets: one message, and the set counts as written.
    for (const std::size_t members : {std::size_t{1}, std::size_t{2}}) {
        g_allReplaced = false;
        g_members = members;
        SetAtomicWriteCallsForTest(calls);
        orvane_test::Messages().Clear();
        std::vector<FileSetMember> set{{f.tif.string(), "newer picture", "Falied to save TIF", {}, false},
                                       {f.txt.string(), "newer text", kCantWriteFileMessage, {}, false}};
        set.resize(members);
        EXPECT_EQ(WriteFileSet(set), FileSetWrite::Written);
        const std::string expected =
            members == 1 ? std::string(kNotSyncedMessage) + "\n" + f.tif.string() + "\nInput/output error"
                         : std::string(kSetNotSyncedMessage) + "\n" + f.dir.path().string() + "\nInput/output error";
        EXPECT_EQ(orvane_test::Messages().Texts(), std::vector<std::string>{expected});
        EXPECT_EQ(orvane_test::ReadFileBytes(f.tif), "newer picture");
        SetAtomicWriteCallsForTest({});
    }
}

// Members in two folders: the journal lies beside the first, and a save
// into that folder puts back the member in the other as well.
TEST_F(InterruptedSave, AMemberInAnotherFolderIsPutBackToo)
{
    orvane_test::TempDir dir;
    fs::create_directory(dir / "sub");
    const fs::path a = dir / "a.TIF", b = dir / "sub" / "b.txt";
    orvane_test::WriteFileBytes(a, "old a");
    orvane_test::WriteFileBytes(b, "old b");
    const std::vector<FileToWrite> set{{a, "new a"}, {b, "new b"}};
    const std::vector<StepSeen> all = SaveInChild(set, -1, false);
    orvane_test::WriteFileBytes(a, "old a");
    orvane_test::WriteFileBytes(b, "old b");
    const auto first = std::find_if(all.begin(), all.end(), [](const StepSeen& s) {
        return s.step == AtomicWriteStep::Replaced && s.member == 0;
    });
    ASSERT_NE(first, all.end());
    // Killed with the second member replaced and the first not yet: the
    // order of the set's members reversed for once.
    const std::vector<FileToWrite> reversed{{b, "new b"}, {a, "new a"}};
    SaveInChild(reversed, static_cast<int>(first - all.begin()), false);
    EXPECT_EQ(orvane_test::ReadFileBytes(b), "new b");
    // A save into the other folder keeps the old file there.
    ASSERT_TRUE(WriteFileAtomically(dir / "other.txt", "another save"));
    EXPECT_TRUE(SomeFileHolds(dir / "sub", "old b"));
    ASSERT_TRUE(WriteFileAtomically(dir / "sub" / "other.txt", "another save"));
    fs::remove(dir / "other.txt");
    fs::remove(dir / "sub" / "other.txt");
    EXPECT_EQ(orvane_test::ReadFileBytes(a), "old a");
    EXPECT_EQ(orvane_test::ReadFileBytes(b), "old b");
    EXPECT_EQ(orvane_test::FolderNames(dir.path()), (std::vector<std::string>{"a.TIF", "sub"}));
    EXPECT_EQ(orvane_test::FolderNames(dir / "sub"), (std::vector<std::string>{"b.txt"}));
}
