#pragma once
// The run entry points that the STEM panel's six run buttons call: the
// CBED runs read the panel's fields themselves, the STEM runs receive the
// scan (points per line, lines, steps in A) and the detector radii (mrad).
// Each returns 1 once the run has finished and 0 when it was refused or
// failed (after its own message). The simulator connects the panel to the
// beam parameter panel's entry points; until then this base refuses every
// run with kStemRunsNotReady. No Qt.

inline constexpr const char* kStemRunsNotReady = "STEM and CBD runs are not available yet.";

class StemRunner {
public:
    virtual ~StemRunner() = default;
    virtual int Run_CBD();
    virtual int Run_CBD_Cc();
    virtual int Run_CBD_Frozen_Phonon();
    virtual int Run_STEM(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer);
    virtual int Run_STEM_Cc(int pointsX, int pointsY, float stepX, float stepY, float inner, float outer);
    virtual int Run_STEM_Frozen_Phonon(int pointsX, int pointsY, float stepX, float stepY, float inner,
                                       float outer);
    // The simulator's current cluster window after a run (-1 none).
    virtual int CurrentClusterWindow() const { return -1; }

    // The runner used while none is connected.
    static StemRunner& Refusing();
};
