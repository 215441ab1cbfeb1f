#pragma once
// The record of one image-matching result: the best three library images
// of one library with their scores and angles, and three candidate viewing
// directions, one of which is shown.

#include <string>

struct MatchRecord {
    float score[3] = {0.0f, 0.0f, 0.0f};     // highest first
    float rotAngle[3] = {0.0f, 0.0f, 0.0f};  // degrees
    float rowSum[3] = {0.0f, 0.0f, 0.0f};    // 1-D matching only
    float expAngle[3] = {0.0f, 0.0f, 0.0f};  // 1-D matching only, degrees
    float axes[3][3] = {};                   // rows x, y, z; columns candidates A, B, C
    int axisIndex = -1;                      // column shown (0..2); -1 none
    std::string name[3] = {"None", "", ""};  // file names; "None" where there is none
    std::string folder;                      // library folder (folder command only)
    float total = 0.0f;
};

// The next candidate of a double-click: the index advanced and wrapped from
// 2 to 0; false (nothing changes) without a direction or a match.
bool Advance_Match_Axis(MatchRecord& record);
