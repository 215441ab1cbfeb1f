#pragma once
// An independent reader for written files: python3 (with PIL where the
// script imports it) runs `script` and its output comes back; empty when
// python3 is not there or the script fails.

#include <cstdio>
#include <filesystem>
#include <string>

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

} // namespace orvane_test
