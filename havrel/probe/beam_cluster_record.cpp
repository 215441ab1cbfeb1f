/*
 * Fills the records of a simulator slot: it allocates the slot's four grid arrays, keeps a run's
 * potentials in the slot's specimen, and copies the probe optics, beam, chromatic and scan values
 * into the run record. Update_Window_Scale reads gridN, set by Copy_Scan_To_Window, and lambda,
 * set by Copy_Beam_To_Window, together with the scan and axis steps, so those copies must come
 * first.
 */
#include "havrel/probe/beam_cluster_record.h"

#include <new>
#include <utility>

bool BeamClusterRecord::AllocArrays()
{
    // A zero dimension gives empty arrays and true.
    const size_t count = static_cast<size_t>(m_nx) * static_cast<size_t>(m_ny);
    try {
        m_gratingRe.assign(count, 0.0f);
        m_gratingIm.assign(count, 0.0f);
        m_propRe.assign(count, 0.0f);
        m_propIm.assign(count, 0.0f);
    } catch (const std::bad_alloc&) {
        m_gratingRe = {};
        m_gratingIm = {};
        m_propRe = {};
        m_propIm = {};
        return false;
    }
    return true;
}

void Keep_Run_Potentials(BeamClusterRecord& w, std::vector<float> re, std::vector<float> im, int n, double a,
                         double b)
{
    // A zero or negative n gives count 0 and returns before anything is touched.
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) * static_cast<std::size_t>(n) : 0;
    // The !(x > 0.0) form also rejects NaN box sides.
    if (count == 0 || re.size() != count || !(a > 0.0) || !(b > 0.0))
        return;
    if (im.size() != count)
        im.assign(count, 0.0f);
    ClusterSpecimen& s = w.m_specimen;
    s.ownerKind = 1;
    s.slot = w.m_slot;
    s.isCluster = w.m_isCluster;
    s.nx = s.ny = n;
    s.dz = w.m_dz;
    s.name = w.m_name;
    // Rectangular axes give reciprocal lengths 1/a and 1/b with gamma* at 90 degrees; a = 20 A
    // gives |g1| = 0.05 1/A.
    s.g1.length = 1.0 / a;
    s.g2.length = 1.0 / b;
    s.cosGammaStar = 0.0;
    s.sinGammaStar = 1.0;
    s.potRe = std::move(re);
    s.potIm = std::move(im);
    w.m_dibRe.Create(n, n);
    w.m_dibIm.Create(n, n);
}

void Copy_Optics_To_Window(const ProbeParameters& p, BeamRunRecord& r)
{
    const float values[24] = {p.m_df,  p.m_Cs,   p.m_C5, p.m_Cc,   p.m_A2, p.m_A2Az, p.m_A3, p.m_A3Az,
                              p.m_A4,  p.m_A4Az, p.m_A5, p.m_A5Az, p.m_A6, p.m_A6Az, p.m_B2, p.m_B2Az,
                              p.m_S3,  p.m_S3Az, p.m_D4, p.m_D4Az, p.m_T6, p.m_T6Az, p.m_B4, p.m_B4Az};
    // The order is fixed: entries 0..3 take df, Cs, C5 and Cc, then amplitude/azimuth pairs
    // follow, widened from float to double.
    for (int i = 0; i < 24; ++i)
        r.m_probeAberr[i] = values[i];
}

void Copy_Beam_To_Window(const ProbeParameters& p, BeamRunRecord& r)
{
    r.m_tem.voltage = p.m_voltage;
    r.m_tem.lambda = p.m_lambda;
    r.m_tem.Cs = p.m_Cs;
    r.m_tem.defocus = p.m_df;
    r.m_tem.condenserAperture = p.m_alpha;
    r.m_tem.ppPhase = p.m_ppPhase;
    r.m_tem.ppRadius = p.m_ppRadius;
}

void Copy_Chromatic_To_Window(const ProbeParameters& p, BeamRunRecord& r)
{
    r.m_tem.Cc = p.m_Cc;
    r.m_tem.energySpread = p.m_dE;
    // Recording the chromatic values also resets runKind to the plain-run value 0.
    r.m_stemRun.runKind = 0;
}

void Clear_Chromatic_In_Window(BeamRunRecord& r)
{
    r.m_tem.Cc = 0.0;
    r.m_tem.energySpread = 0.0;
}

void Copy_Scan_To_Window(const StemScanSettings& s, int n, BeamRunRecord& r)
{
    BeamScanRecord& m = r.m_stemRun;
    m.detInner = s.detInner;
    m.detOuter = s.detOuter;
    m.sliceDz = s.sliceDz;
    m.scanX = s.scanX;
    m.scanY = s.scanY;
    m.entranceX = s.entranceX;
    m.entranceY = s.entranceY;
    m.detShiftX = s.detShiftX;
    m.detShiftY = s.detShiftY;
    m.gridN = n;
    m.mag = s.mag;
    m.bright = s.bright;
    m.tiltAmp = s.tiltAmp;
    m.tiltAzm = s.tiltAzm;
}

void Set_Run_Kind_Plain(BeamRunRecord& r) { r.m_stemRun.runKind = 0; }

void Set_Run_Kind_FrozenPhonon(BeamRunRecord& r, int configurations) { r.m_stemRun.runKind = configurations; }

void Update_Window_Scale(BeamRunRecord& r, double mag)
{
    const double n = r.m_stemRun.gridN;
    const double s = r.m_scanStep;
    const double lambda = r.m_tem.lambda;
    const double k = r.m_axisYStep;
    // Grid 256, scan step 0.5 A and Mag 2 give realScale 0.25; grid 128 gives 0.5. A zero grid or
    // Mag leaves both scales unchanged, and k = 0 leaves recipScale unchanged.
    if (n <= 0.0 || mag == 0.0)
        return;
    r.m_stemRun.realScale = static_cast<float>(static_cast<float>(s / mag) * (256.0 / n));
    if (k != 0.0)
        r.m_stemRun.recipScale = static_cast<float>(lambda * k * 1000.0 / mag) * (256.0 / n) * (0.04 / k);
}
