#pragma once
// The imaging records live with the application object, which keeps copies
// of them (havrel/core/imaging_records.h).
#include "havrel/core/imaging_records.h"
