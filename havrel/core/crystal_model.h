#pragma once
// The crystal model held by the application object. (Filled in with the
// crystal-model work.)

struct CrystalModel {
    // 1: the model is a cluster of atoms; 0: a crystal.
    int clusterFlag = 0;
};
