#pragma once
// A save run through the save dialog, a name typed that the save makes fit
// its format, while a file of the final name exists: the user is asked about
// that file once; No leaves it byte for byte (and writes nothing under the
// name typed), Yes replaces it.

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

inline void ExpectAskedAboutTheFileWritten(const std::filesystem::path& typed, const std::filesystem::path& written,
                                           const std::function<void()>& save)
{
    SCOPED_TRACE(written.string());
    SetSaveDialogTyping([typed](QWidget*, const std::string&, const std::string&, const std::string&) {
        return typed.string();
    });
    const std::vector<std::string> question{ReplaceFileQuestion(written.string())};
    WriteFileBytes(written, "the old file");
    Messages().Clear();
    Messages().QueueAnswer(IDNO);
    save();
    EXPECT_EQ(Messages().Texts(), question);
    EXPECT_EQ(ReadFileBytes(written), "the old file");
    EXPECT_FALSE(std::filesystem::exists(typed));

    Messages().Clear();
    Messages().QueueAnswer(IDYES);
    save();
    SetSaveDialogTyping({});
    EXPECT_EQ(Messages().Texts(), question);
    EXPECT_NE(ReadFileBytes(written), "the old file");
    EXPECT_FALSE(std::filesystem::exists(typed));
}

} // namespace orvane_test
