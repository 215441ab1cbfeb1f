/*
 * Keeps the one installed service in a file-local pointer: setting it replaces the pointer, and
 * getting it returns the pointer or null.
 */
#include "havrel/multislice/ui/cluster_diffraction_service.h"

namespace {
ClusterDiffractionService* g_service = nullptr;
}

void SetClusterDiffractionService(ClusterDiffractionService* service) { g_service = service; }
ClusterDiffractionService* GetClusterDiffractionService() { return g_service; }
