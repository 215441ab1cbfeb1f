/*
 * Keeps one process-wide copy of the service pointers, all null until set.
 */
#include "havrel/core/ui/main_view_services.h"

namespace {
MainViewServices g_services;
}

void SetMainViewServices(const MainViewServices& services) { g_services = services; }
const MainViewServices& GetMainViewServices() { return g_services; }
