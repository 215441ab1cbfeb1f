#pragma once
// The gold cluster the cluster-run window tests load: 3 x 3 x 3 atoms 2.88 A
// apart, written as an .xyz file in the program's folder and read as the
// current structure (zone axis set up), with a `grid` x `grid` array at
// 300 kV and scattering factors 1.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/core/ui/program_fixture.h"

inline void LoadGoldCluster(StartedProgram& run, int grid)
{
    const std::string path = (run.dir / "gold.xyz").string();
    std::ofstream f(path);
    f << "27\ngold\n";
    for (int k = 0; k < 3; ++k)
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 3; ++i)
                f << "Au " << 2.88 * i << " " << 2.88 * j << " " << 2.88 * k << "\n";
    f.close();
    CHavrelApp& app = run.app;
    double ux = 0.0, uy = 0.0;
    EXPECT_EQ(app.ReadXyzFile(path, ux, uy), 1);
    app.SetCurrentStructureFile(path);
    EXPECT_TRUE(app.SetUpZoneAxisOrientation());
    app.defaultArraySize = 0;
    app.nx = app.ny = grid;
    app.tem.accVoltage = 300e3;
    app.CalcElectronWavelength();
    app.scatteringFactors = 1;
}
