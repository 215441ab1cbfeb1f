#pragma once
// What the first start writes into an empty profile: every key whose
// fallback applied, with the fallback's text. `dataDir` is the program's
// data folder.

#include <map>
#include <string>
#include <utility>

namespace orvane_test {

using ProfileContents = std::map<std::pair<std::string, std::string>, std::string>;

inline ProfileContents FirstStartProfile(const std::string& dataDir)
{
    return {
        {{"Space Group", "Path"}, dataDir + "/Spg"},
        {{"TEM", "kV"}, "200"},
        {{"TEM", "Ap"}, "2.0"},
        {{"TEM", "Cs"}, "0.0"},
        {{"TEM", "Cc"}, "1.3"},
        {{"TEM", "df"}, "0.0"},
        {{"TEM", "Alp"}, "0.1"},
        {{"TEM", "de"}, "0.3"},
        {{"Crystal", "Path"}, dataDir + "/Crystal/"},
        {{"Crystal", "File"}, "Si.txt"},
        {{"Crystal", "u"}, "1"},
        {{"Crystal", "v"}, "1"},
        {{"Crystal", "w"}, "0"},
        {{"Crystal", "Thickness"}, "50"},
        {{"Disp", "Diff  Window"}, "512"},
        {{"Disp", "Image Mag"}, "8.0"},
        {{"Amorphous", "ice_density"}, "0.95"},
        {{"Amorphous", "ice_b_factor"}, "2.0"},
        {{"Amorphous", "ice_element"}, "O"},
    };
}

} // namespace orvane_test
