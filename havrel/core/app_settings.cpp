#include "havrel/core/app_settings.h"

#include "havrel/core/havrel_app.h"

void CHavrelApp::InitAppDefaults(double& unitX, double& unitY)
{
    unitX = 0.0;
    unitY = 0.0;
    LoadProfileValues();
}

void CHavrelApp::LoadProfileValues() {}

void CHavrelApp::SaveProfileValues() { Profile().Flush(); }
