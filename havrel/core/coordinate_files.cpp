// Readers of the .xyz and .car coordinate files. Not available yet: every
// such file is reported as unreadable (the caller shows "Can't open the
// File." as well). The coordinate-file work replaces these two functions.

#include "havrel/core/havrel_app.h"
#include "havrel/core/message_sink.h"

int CHavrelApp::ReadXyzFile(const std::string& path, double& unitX, double& unitY)
{
    LogLine("coordinate files are not readable yet: " + path);
    AfxMessageBox("Can't open the File.");
    return 0;
}

int CHavrelApp::ReadCarFile(const std::string& path)
{
    LogLine("coordinate files are not readable yet: " + path);
    AfxMessageBox("Can't open the File.");
    return 0;
}
