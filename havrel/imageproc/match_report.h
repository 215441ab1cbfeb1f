#pragma once
// The report of "Img Match 1D folders": every library in ranked order with
// its total match and its three best images, written as CR LF text into the
// picked folder as "Result_<stamp>.txt" (or, when that folder cannot be
// written, into a folder of the user's).

#include <string>
#include <vector>

#include "havrel/imageproc/image_matching.h"

inline constexpr const char* kMatchReportOpenFailMessage = "Can't open the File.";

// Said when no viewer could show the written report: where it is.
inline std::string MatchReportWrittenMessage(const std::string& path)
{
    return "The match report was written to " + path + " (no viewer could show it).";
}

// The local time of a report.
struct MatchReportTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
MatchReportTime Local_Report_Time();
// "year_month_day_hour_minute_second", no padding (2026_3_7_9_5_12).
std::string Match_Report_Stamp(const MatchReportTime& time);
// The path of the report: picked folder + "/Result_" + stamp + ".txt".
std::string Match_Report_Path(const std::string& pickedFolder, const std::string& stamp);
// The whole text of the report (records already sorted, `experimentName`
// the image window's name).
std::string Match_Report_Text(const std::vector<MatchRecord>& records, const std::string& experimentName,
                              const std::string& stamp);
// Said when the picked folder (a shared, read-only library) cannot take the
// report and it went to `path` instead.
inline std::string MatchReportElsewhereMessage(const std::string& pickedFolder, const std::string& path)
{
    return "The folder " + pickedFolder + " cannot be written: the match report was written to\n" + path;
}

// Writes the report (an existing file of the same name is replaced) into the
// picked folder; when that folder cannot be written, into `otherFolder`
// (unless empty), and says where. The path written, or an empty string after
// "Can't open the File." with the paths tried.
std::string Write_Match_Report(const std::vector<MatchRecord>& records, const std::string& experimentName,
                               const std::string& pickedFolder, const MatchReportTime& time,
                               const std::string& otherFolder = std::string());
