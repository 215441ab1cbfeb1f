// How long the program goes without answering when a user starts a command:
// the program itself (its shell, main view, windows and panels, offscreen),
// each command chosen from the menu bar of the main frame (a real QAction
// trigger, routed to the active window as a menu choice is) or clicked on
// its panel, its dialogs answered as a user answers them (the dialogs' own
// hooks; boxes by the first button).
//
//   command_answers_bench [--benchmark_filter=...] [--benchmark_repetitions=N]
//
// Three clocks run from the moment the command starts until its result
// window shows (the first pass of the event loop after the command has
// returned):
//   UI stretch   the longest time between two passes of the user-interface
//                thread through its event loop (a zero-interval timer notes
//                every pass; the time before the first pass and after the
//                last one count): what the user feels as "not answering";
//   check gap    the longest time between two check points of the run (the
//                run guard's clock is read at every check point);
//   bar gap      the longest time the progress bar stood still (from the
//                command until its last progress dialog went: the result
//                windows made after the run are timed by the UI stretch).
// A table after the runs gives one row per command with the medians of the
// repetitions, where the longest UI stretch lay (the check points before it,
// the bar position through it, "end" when it came after the last check
// point) and the total, and what each result is (its grid and thickness;
// for a row with an image, the beams it was formed from and, for a TCC
// image, the beam pairs its sum went over). The goal is 0.25 s or less in
// the UI-stretch column on 8 idle cores.
//
// Inputs:
//   Si cluster   a Si sphere (diameter 40 A, [001]) in a box of 128 x 128 x
//                48 A, 1024^2, 300 kV, slices of 1.92 A: Cluster Image Calc
//                with the image as |Wave|^2 and as TCC at objective
//                aperture 2 (1/A), then on that TCC image an Image Control
//                apply (df typed, Enter), the thickness step ("<", ">") and
//                n-Images (two TCC images); the TCC image also of the same
//                sphere in a box of 200 x 200 A (finer reciprocal steps:
//                more beams in the aperture)
//   crystal      Si [110] (the shipped default crystal), 1024^2, 200 kV,
//                200 A, TCC: Crystal Image Calc, then Diff(MSS), n-Diff(MSS)
//                (100 .. 200 A in 3) and Image from its windows
//   New Cluster  the 3-D view's cut-out (64 x 64 A) of the Si crystal shown
//                24 cells each way, 1024^2, TCC at aperture 2: "TEM Imaging"
//                and the series of "Imaging Test" (2 random orientations)
//   supercell    the 3-D view tilted 10 degrees, "Super Cell: Save" with 60
//                x 60 units of 5.43 A, 40 A deep, into a file
//   STEM, CBD    the anchor input (bench/cluster/srtio3_anchor.h), 8 x 8 x
//                20 cells (STEM) or 30 cells (CBD), 1024^2 (the beam
//                panel's "1024"), the STEM panel's buttons: STEM 2 x 2
//                points, STEM Cc, STEM F.Phonon (2 configurations), CBD, CBD
//                Cc reusing the stored slices of the CBD before it, CBD Cc
//                building, CBD F.Phonon (2 configurations)
//   imported     an 8-bit lattice of 1024^2: FT/IFT, A.Corre., X.Corre.
//                (with itself), X.Angle-Corre., Rotate Image (30 degrees),
//                FT/IFT of its FT window; FT/IFT, A.Corre. and the FT
//                window's FT/IFT also at 1000^2 (the direct transform),
//                4096^2 and 8192^2 (the general-size FFT: large pictures);
//                a 512^2 one: the oversampling demonstration (20
//                iterations), Img Match 1D and 2D against a library of 6
//   CT           the CT dialog on 360 projections of 512^2: Get 2D, Get 3D
//                of 4 slices

#include "bench/command_answers/command_answers.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <thread>

using namespace command_answers;

namespace {

// ---- registration and the table ----------------------------------------------------

void Register()
{
    RegisterProbeRows();
    RegisterImagingRows();
    RegisterImageProcRows();
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

void PrintTable()
{
    std::printf("\n%-36s %-40s %9s %9s %9s %8s %4s  %s\n", "command", "input", "UI", "check", "bar", "total", "n",
                "longest UI stretch");
    for (const Row& r : Rows()) {
        std::vector<double> ui, check, bar, total;
        bool ok = true;
        for (const Figures& f : r.runs) {
            ui.push_back(f.ui);
            check.push_back(f.check);
            bar.push_back(f.bar);
            total.push_back(f.total);
            ok = ok && f.ok;
        }
        // Where the longest stretch of the run with the median stretch lay.
        std::string where;
        if (!r.runs.empty()) {
            const double m = Median(ui);
            const Figures* at = &r.runs.front();
            for (const Figures& f : r.runs)
                if (std::abs(f.ui - m) < std::abs(at->ui - m))
                    at = &f;
            char buf[160];
            std::snprintf(buf, sizeof buf, "%s, after %lld of %lld checks, bar at %d/200 (still longest at %d)",
                          at->uiAtEnd ? "at the end" : "in the run", at->uiAfterChecks, at->checks, at->uiBarAt,
                          at->barGapAt);
            where = buf;
        }
        if (!ok)
            where = "FAILED; " + where;
        if (Median(ui) > 0.25)
            where = "over 0.25 s; " + where;
        if (!r.note.empty())
            where += "; " + r.note;
        for (const std::string& m : r.messages)
            where += "; said \"" + m + "\"";
        std::printf("%-36s %-40s %9.3f %9.3f %9.3f %8.2f %4zu  %s\n", r.command.c_str(), r.input.c_str(), Median(ui),
                    Median(check), Median(bar), Median(total), r.runs.size(), where.c_str());
    }
    std::printf("(seconds, medians of n runs; %d hardware threads)\n",
                static_cast<int>(std::thread::hardware_concurrency()));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    SetMessageSink(&Messages());
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    benchmark::Shutdown();
    SetMessageSink(nullptr);
    std::error_code ec;
    fs::remove_all(Scratch(), ec);
    return 0;
}
