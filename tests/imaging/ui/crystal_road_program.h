#pragma once
// The program with the imaging service for the crystal road ("Cystal  Image
// Calc": structure-factor map, cluster window, pattern, image window) on a
// 64 x 64 grid, its main frame shown at the size given; the n-Images box
// answered as a test asks.

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "havrel/imaging/defocus_series.h"
#include "havrel/imaging/ui/crystal_diffraction_commands.h"
#include "havrel/imaging/ui/diffview.h"
#include "havrel/imaging/ui/dlgnimg.h"
#include "havrel/imaging/ui/imagingservice.h"
#include "havrel/imaging/ui/imgview.h"
#include "havrel/res/command_ids.h"
#include "tests/core/ui/program_fixture.h"

struct CrystalRoadProgram {
    CrystalRoadProgram(int frameWidth, int frameHeight, int imageWindowSize) : run({.services = Services(imaging)})
    {
        SetClusterDiffractionService(&CrystalDiffractionService());
        run.Frame().resize(frameWidth, frameHeight);
        run.Frame().show();
        app.nx = app.ny = 64;
        app.imageWindowSize = imageWindowSize;
        app.diffWindowSize = 256;
    }
    ~CrystalRoadProgram()
    {
        ReplaceNImgDialogForTests({});
        SetClusterDiffractionService(nullptr);
    }
    CrystalRoadProgram(const CrystalRoadProgram&) = delete;
    CrystalRoadProgram& operator=(const CrystalRoadProgram&) = delete;

    static MainViewServices Services(CImagingService& imaging)
    {
        MainViewServices s;
        s.imaging = &imaging;
        return s;
    }
    // The first image window opened, or null.
    CImgView* Image()
    {
        for (QMdiSubWindow* sub : run.View().subWindowList(QMdiArea::CreationOrder))
            if (auto* w = dynamic_cast<CImgView*>(sub->widget()))
                return w;
        return nullptr;
    }
    // The n-Images box answered with this series (begin, end and step in A,
    // the image size or dwell time), the previous images kept, nothing saved.
    void AnswerNImages(double begin, double end, double inc, int sizeOrDwell)
    {
        ReplaceNImgDialogForTests([=](CDlgNImg& d) {
            d.m_begin = begin;
            d.m_end = end;
            d.m_inc = inc;
            d.m_imageSize = sizeOrDwell;
            d.m_deletePrevious = 0;
            d.m_saveMode = kSeriesSaveNone;
            return IDOK;
        });
    }
    // The whole road from the main view; its image window made active.
    CImgView* Road()
    {
        if (!run.Frame().Dispatch(ID_CALC_CRYSTAL_IMAGE))
            return nullptr;
        CImgView* img = Image();
        if (img)
            app.ActivateView(img);
        return img;
    }

    // The road's pattern with three image windows (the road's and an
    // n-Images series of two beside it), the pattern made active; null when
    // the road failed.
    CDiffView* PatternWithThreeImages()
    {
        CImgView* img = Road();
        CDiffView* diff = img ? img->DiffView() : nullptr;
        if (!diff)
            return nullptr;
        AnswerNImages(0.0, 100.0, 100.0, 64);
        app.ActivateView(diff);
        return run.Frame().Dispatch(ID_CALC_N_IMAGES) ? diff : nullptr;
    }

    CImagingService imaging;
    StartedProgram run;
    CHavrelApp& app = run.app;
};

// The names of the files in `dir`, sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The image windows of a pattern, in slot order.
inline std::vector<QPointer<CImgView>> ImageWindows(CDiffView& diff)
{
    std::vector<QPointer<CImgView>> out;
    for (int i = 0; i < ImageWindowSlots::kSlots; ++i)
        if (CImgView* w = diff.ImageView(i))
            out.emplace_back(w);
    return out;
}
