#include "havrel/core/app_settings.h"

#include "havrel/core/havrel_app.h"

void CHavrelApp::InitAppDefaults(double& unitX, double& unitY)
{
    unitX = 0.0;
    unitY = 0.0;
    LoadProfileSettings(unitX, unitY);
}

void CHavrelApp::LoadProfileSettings(double& unitX, double& unitY) {}

void CHavrelApp::SaveProfileSettings() { Profile().Flush(); }
