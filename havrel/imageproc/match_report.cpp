/*
 * Writes a text report of matching results named by a local-time stamp, first into the picked
 * folder and then, when that fails, into a second folder. The stamp, path and text are built by
 * separate functions that Write_Match_Report calls in order, and a message box tells the user
 * where the file went or which attempts failed.
 */
#include "havrel/imageproc/match_report.h"

#include <ctime>

#include "havrel/core/file_util.h"
#include "havrel/core/message_sink.h"
#include "havrel/core/text_format.h"

MatchReportTime Local_Report_Time()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is the reentrant POSIX form; tm_year counts from 1900 and tm_mon from 0.
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string Match_Report_Stamp(const MatchReportTime& t)
{
    // Fields joined by underscores without zero padding, so a month of 3 prints "3".
    return StrPrintf("%d_%d_%d_%d_%d_%d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string Match_Report_Path(const std::string& pickedFolder, const std::string& stamp)
{
    std::string path = pickedFolder;
    // A missing trailing slash is added, so an empty folder yields a path starting at "/".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + "Result_" + stamp + ".txt";
}

std::string Match_Report_Text(const std::vector<MatchRecord>& records, const std::string& experimentName,
                              const std::string& stamp)
{
    std::string text;
    auto line = [&text](const std::string& s) { text += s + "\r\n"; };
    line("Year_Month_Date_Hour_Minute_Second -> " + stamp);
    line("");
    line("Experimental BMP ->  " + experimentName + ".BMP");
    line("");
    for (const MatchRecord& r : records) {
        line(r.folder);
        line("Total_Match ->  " + StrPrintf("%.4f", static_cast<double>(r.total)));
        for (int i = 0; i < 3; ++i)
            line(StrPrintf("NO%d Match -> ", i + 1) + r.name[i] + StrPrintf("  %.4f", static_cast<double>(r.score[i])));
        line("");
    }
    return text;
}

std::string Write_Match_Report(const std::vector<MatchRecord>& records, const std::string& experimentName,
                               const std::string& pickedFolder, const MatchReportTime& time,
                               const std::string& otherFolder)
{
    const std::string stamp = Match_Report_Stamp(time);
    const std::string text = Match_Report_Text(records, experimentName, stamp);
    const std::string path = Match_Report_Path(pickedFolder, stamp);
    AtomicWriteFailure failure = AtomicWriteFailure::None;
    int error = 0;
    // Written, but its folder not synced: it is there, and said to be.
    auto saved = [&](const std::string& where) {
        if (failure != AtomicWriteFailure::NotSynced)
            return false;
        AfxMessageBox(SaveFailureMessage(failure, {}, where, error));
        return true;
    };
    if (WriteFileAtomically(path, text, &failure, &error) || saved(path))
        return path;
    // Each failed path is collected with its error text for the final message.
    std::string tried = path + (error ? "\n" + ErrorText(error) : std::string());
    if (!otherFolder.empty()) {
        const std::string other = Match_Report_Path(otherFolder, stamp);
        if (WriteFileAtomically(other, text, &failure, &error)) {
            AfxMessageBox(MatchReportElsewhereMessage(pickedFolder, other));
            return other;
        }
        if (saved(other))
            return other;
        tried += "\n" + other + (error ? "\n" + ErrorText(error) : std::string());
    }
    AfxMessageBox(std::string(kMatchReportOpenFailMessage) + "\n" + tried);
    // Both attempts failed: an empty path is returned.
    return {};
}
