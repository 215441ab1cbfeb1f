#pragma once
// A save run through the save dialog, a name typed that the save makes fit
// its format, while a file of the final name exists: the user is asked about
// that file once; No leaves it byte for byte (and writes nothing under the
// name typed), Yes replaces it. The question covers every file the save
// writes that exists: the picture and its side text, every frame of a series.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "havrel/core/message_sink.h"
#include "havrel/core/ui/save_file_dialog.h"
#include "recording_message_sink.h"
#include "temp_dir.h"

namespace orvane_test {

// `companions`: the other files the save writes beside it (its side text);
// those that exist are asked about in the same one question and kept by No.
inline void ExpectAskedAboutTheFileWritten(const std::filesystem::path& typed, const std::filesystem::path& written,
                                           const std::function<void()>& save,
                                           const std::vector<std::filesystem::path>& companions = {})
{
    SCOPED_TRACE(written.string());
    SetSaveDialogTyping([typed](QWidget*, const std::string&, const std::string&, const std::string&) {
        return typed.string();
    });
    std::vector<std::string> asked{written.string()};
    for (const std::filesystem::path& c : companions)
        asked.push_back(c.string());
    WriteFileBytes(written, "the old file");
    const std::vector<std::string> question{ReplaceFilesQuestion(ExistingFiles(asked))};
    std::vector<std::string> before;
    for (const std::string& path : ExistingFiles(asked))
        before.push_back(ReadFileBytes(path));
    Messages().Clear();
    Messages().QueueAnswer(IDNO);
    save();
    EXPECT_EQ(Messages().Texts(), question);
    std::vector<std::string> after;
    for (const std::string& path : ExistingFiles(asked))
        after.push_back(ReadFileBytes(path));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(std::filesystem::exists(typed));

    Messages().Clear();
    Messages().QueueAnswer(IDYES);
    save();
    SetSaveDialogTyping({});
    EXPECT_EQ(Messages().Texts(), question);
    EXPECT_NE(ReadFileBytes(written), "the old file");
    EXPECT_FALSE(std::filesystem::exists(typed));
}

// A save through the save dialog (the name `typed`) while `existing`, some
// of the files it writes, exist and `created`, the others, do not: one
// question before anything is written, naming exactly the existing ones; No
// leaves them byte for byte and writes none of the others; Yes replaces them
// all and writes the others.
inline void ExpectOneQuestionAboutTheFilesReplaced(const std::filesystem::path& typed,
                                                   const std::vector<std::filesystem::path>& existing,
                                                   const std::vector<std::filesystem::path>& created,
                                                   const std::function<void()>& save)
{
    SCOPED_TRACE(typed.string());
    SetSaveDialogTyping([typed](QWidget*, const std::string&, const std::string&, const std::string&) {
        return typed.string();
    });
    std::vector<std::string> names;
    for (const std::filesystem::path& path : existing) {
        WriteFileBytes(path, "notes of the user: " + path.filename().string());
        names.push_back(path.string());
    }
    for (const std::filesystem::path& path : created)
        std::filesystem::remove(path);
    const std::vector<std::string> question{ReplaceFilesQuestion(names)};
    Messages().Clear();
    Messages().QueueAnswer(IDNO);
    save();
    EXPECT_EQ(Messages().Texts(), question);
    for (const std::filesystem::path& path : existing)
        EXPECT_EQ(ReadFileBytes(path), "notes of the user: " + path.filename().string()) << path;
    for (const std::filesystem::path& path : created)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;

    Messages().Clear();
    Messages().QueueAnswer(IDYES);
    save();
    SetSaveDialogTyping({});
    EXPECT_EQ(Messages().Texts(), question);
    for (const std::filesystem::path& path : existing)
        EXPECT_NE(ReadFileBytes(path), "notes of the user: " + path.filename().string()) << path;
    for (const std::filesystem::path& path : created)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

} // namespace orvane_test
