#pragma once
// An independent reader for written files: python3 (with PIL where the
// script imports it) runs `script` and its output comes back; empty when
// python3 is not there or the script fails. Image files are read through PIL.

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace orvane_test {

inline std::string RunPython(const std::string& script)
{
    if (!std::filesystem::exists("/usr/bin/python3"))
        return {};
    const std::string cmd = "/usr/bin/python3 -c \"" + script + "\" 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return {};
    std::string out;
    char buf[65536];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

// Whether python3 with PIL is there.
inline bool HavePil() { return !RunPython("import PIL; print(1)").empty(); }

// An image file's pixels, top row first, as PIL reads them; `mode` gets PIL's
// mode ("L", "I;16", ...). Empty without python3 and PIL.
inline std::vector<long> ReadPixelsWithPil(const std::filesystem::path& file, std::string* mode = nullptr)
{
    std::istringstream in(RunPython("from PIL import Image; im = Image.open('" + file.string() +
                                    "'); print(im.mode, *list(im.getdata()))"));
    std::string m;
    in >> m;
    if (mode)
        *mode = m;
    std::vector<long> v;
    long x = 0;
    while (in >> x)
        v.push_back(x);
    return v;
}

} // namespace orvane_test
