#pragma once
// The main view's multislice service: "Cluster Image Calc" (its dialog, the
// progress dialog, the run without windows, then the cluster window, its
// result window with the pattern, and the image; the engine's header is kept
// out of this one, whose includers use Qt's keywords) and the image series of the
// New Cluster flow, one member per call.

#include <map>
#include <set>
#include <memory>
#include <string>

#include "havrel/core/ui/main_view_services.h"

class CPrptView;
class CDiffView;
struct ClusterImageRecords;
struct ClusterImageSeries;

class CClusterCalcService : public MultisliceService {
public:
    CClusterCalcService();
    ~CClusterCalcService() override;
    void OnClusterImageCalc(CHavrelView& view) override;
    void CalcClusterImageSeries(CHavrelView& view) override;
    int CalcClusterImageSeries(CHavrelView& view, double dz, int slot) override;
    bool ExportCurrentImage(CHavrelView& view, int slot, const std::string& path, int format,
                            const std::string& sideTextPath) override;
    void SetCurrentImageAmorphous(CHavrelView& view, float lower, float upper, float density, float bFactor,
                                  const std::string& element, int ice) override;
    void ShowCurrentImageControl(CHavrelView& view, int slot) override;
    void CloseMainClusterWindows(CHavrelView& view) override;
    void CloseMainClusterWindowsWithFirstMember(CHavrelView& view) override;
    void KeepMainClusterWindows(CHavrelView& view) override;
    void SetSeriesMemberPart(CHavrelView& view, RunControl* part) override;
    SeriesMemberStop TakeMemberStop(CHavrelView& view) override;

    // The windows of a finished run: the cluster window in the records'
    // slot of the view and its result window with the pattern drawn. The
    // cluster window is returned (null when the records hold no result).
    static CPrptView* ShowClusterResult(CHavrelView& view, ClusterImageRecords&& records, bool raiseCluster);

private:
    struct SeriesState;
    // Every cluster window of the view closed (the series records stay).
    static void CloseClusterWindows(CHavrelView& view);
    std::map<CHavrelView*, std::unique_ptr<SeriesState>> series_;
    // Views whose cluster windows go with the next series' first member.
    std::set<CHavrelView*> closeWithFirstMember_;
    // The share of the series' progress of the members of a view's series.
    std::map<CHavrelView*, RunControl*> memberPart_;
    // How the last member of a view's series was stopped, for its series.
    std::map<CHavrelView*, SeriesMemberStop> memberStop_;
    // A member the user stopped: said at once, or kept for a series that
    // says how far it got (a member share is set).
    void MemberStopped(CHavrelView& view, SeriesMemberStop stop, const char* note);
};
