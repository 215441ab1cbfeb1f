// The name a save writes and the question before it replaces a file: the
// question is about the final name (after the format's extension is added),
// asked once; No writes nothing.

#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "havrel/core/ui/save_file_dialog.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

using orvane_test::Messages;
namespace fs = std::filesystem;

namespace {

struct Typed {
    explicit Typed(const fs::path& name)
    {
        SetSaveDialogTyping([name](QWidget*, const std::string&, const std::string&, const std::string&) {
            return name.string();
        });
    }
    ~Typed() { SetSaveDialogTyping({}); }
};

} // namespace

TEST(SaveFileName, TheQuestionIsAboutTheNameThatIsWritten)
{
    struct Case {
        const char* filter;
        const char* suffix;
        const char* typed;
        const char* written;
    };
    const Case cases[] = {
        {"TIF Files (*.TIF)", "TIF", "x.jpg", "x.jpg.TIF"},
        {"BMP Files (*.BMP *.bmp)", "BMP", "x.bmp", "x.bmp"},
        {"txt Files (*.txt)", "txt", "block.xyz", "block.xyz.txt"},
        {"32 bit float image (*.Raw)", "Raw", "x", "x.Raw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        orvane_test::TempDir dir;
        const Typed typing(dir / c.typed);
        const fs::path written = dir / c.written;
        // No file of the final name: nothing asked.
        Messages().Clear();
        EXPECT_EQ(AskSaveFileName(nullptr, c.filter, c.suffix), written.string());
        EXPECT_TRUE(Messages().Texts().empty());
        // One: asked once, about it; No gives no name, Yes the name.
        orvane_test::WriteFileBytes(written, "old");
        Messages().QueueAnswer(IDNO);
        EXPECT_EQ(AskSaveFileName(nullptr, c.filter, c.suffix), "");
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{ReplaceFileQuestion(written.string())});
        EXPECT_EQ(Messages().Messages()[0].type, unsigned{MB_YESNO | MB_ICONEXCLAMATION});
        Messages().Clear();
        Messages().QueueAnswer(IDYES);
        EXPECT_EQ(AskSaveFileName(nullptr, c.filter, c.suffix), written.string());
        EXPECT_EQ(Messages().Texts(), std::vector<std::string>{ReplaceFileQuestion(written.string())});
        EXPECT_EQ(orvane_test::ReadFileBytes(written), "old");
    }
    EXPECT_EQ(ReplaceFileQuestion("/d/x.jpg.TIF"), "/d/x.jpg.TIF already exists.\nDo you want to replace it?");
}

// A name that a file chooser gave and the save then made fit its format:
// asked about only when the extension was added (the chooser asked about
// the name it gave).
TEST(SaveFileName, AnAddedExtensionIsAskedAboutWhenItsFileExists)
{
    orvane_test::TempDir dir;
    const std::string typed = (dir / "block.xyz").string();
    const std::string written = typed + ".txt";
    EXPECT_EQ(FittedSaveName(typed, {"txt"}, "txt"), written);
    EXPECT_TRUE(Messages().Texts().empty());
    orvane_test::WriteFileBytes(written, "old");
    orvane_test::WriteFileBytes(dir / "kept.txt", "old");
    Messages().QueueAnswer(IDNO);
    EXPECT_EQ(FittedSaveName(typed, {"txt"}, "txt"), "");
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{ReplaceFileQuestion(written)});
    Messages().Clear();
    // A name that fits already was the chooser's to ask about.
    EXPECT_EQ(FittedSaveName((dir / "kept.txt").string(), {"txt"}, "txt"), (dir / "kept.txt").string());
    EXPECT_EQ(FittedSaveName("", {"txt"}, "txt"), "");
    EXPECT_TRUE(Messages().Texts().empty());
}

// The one question before several files are replaced: one is named as
// before, a few are listed, a series is named by its number and first file.
TEST(SaveFileName, OneQuestionNamesEveryFileReplaced)
{
    EXPECT_EQ(ReplaceFilesQuestion({"/d/x.txt"}), "/d/x.txt already exists.\nDo you want to replace it?");
    EXPECT_EQ(ReplaceFilesQuestion({"/d/x.BMP", "/d/x.txt"}),
              "These files already exist:\n/d/x.BMP\n/d/x.txt\nDo you want to replace them?");
    EXPECT_EQ(ReplaceFilesQuestion({"/d/s_1.TIF", "/d/s_1.txt", "/d/s_2.TIF", "/d/s_2.txt", "/d/s_3.TIF"}),
              "5 files already exist, the first of them\n/d/s_1.TIF\nDo you want to replace them?");

    orvane_test::TempDir dir;
    const std::string picture = (dir / "x.BMP").string(), side = (dir / "x.txt").string();
    EXPECT_EQ(PictureAndSideText(picture), (std::vector<std::string>{picture, side}));
    // Nothing exists: nothing asked.
    EXPECT_TRUE(MayReplaceFiles(PictureAndSideText(picture)));
    EXPECT_TRUE(Messages().Texts().empty());
    // The side text alone: asked about it alone, through the save dialog.
    orvane_test::WriteFileBytes(side, "my notes");
    const Typed typing(dir / "x.BMP");
    Messages().QueueAnswer(IDNO);
    EXPECT_EQ(AskSaveFileName(nullptr, "BMP Files (*.BMP)", "BMP", std::string(), std::string(), PictureAndSideText),
              "");
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{ReplaceFileQuestion(side)});
    Messages().Clear();
    // Both: one question naming both (each once).
    orvane_test::WriteFileBytes(picture, "old");
    Messages().QueueAnswer(IDYES);
    EXPECT_TRUE(MayReplaceFiles({picture, side, picture}));
    EXPECT_EQ(Messages().Texts(), std::vector<std::string>{ReplaceFilesQuestion({picture, side})});
    EXPECT_EQ(orvane_test::ReadFileBytes(side), "my notes");
}
