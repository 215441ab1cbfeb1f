#pragma once
// Diff(MSS) and n-Diff(MSS) of a cluster window: the diffraction layer's
// side of the cluster window's commands. A run fills a diffraction record
// from the window's specimen; only a run that succeeded is shown, in a new
// diffraction window in the cluster window's first free slot.

#include <optional>

#include "havrel/multislice/ui/cluster_diffraction_service.h"

class CDiffView;

class CrystalDiffractionCommands : public ClusterDiffractionService {
public:
    void RunDiffMss(CPrptView& window) override;
    void RunAskedDiffMss(CPrptView& window, bool keepSliceRecords) override;
    void OnNDiffMss(CPrptView& window) override;

private:
    // Diff(MSS); `askedKeepRecords` set: its run asked the memory rule for
    // it already and decided whether the per-slice records are kept.
    void RunDiffMssOf(CPrptView& window, std::optional<bool> askedKeepRecords);
};

// The diffraction layer's service, for main().
ClusterDiffractionService& CrystalDiffractionService();
