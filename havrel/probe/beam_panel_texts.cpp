#include "havrel/probe/beam_panel_texts.h"

#include "havrel/core/leading_number.h"
#include "havrel/core/text_format.h"
#include "havrel/probe/probe_optics.h"
#include "havrel/probe/ronchigram_host.h"

namespace {

// A field and the member it holds.
struct FieldMember {
    int field;
    float ProbeParameters::*member;
    bool azimuth;
};

constexpr FieldMember kAberrationFields[] = {
    {kFieldA2, &ProbeParameters::m_A2, false}, {kFieldA2Az, &ProbeParameters::m_A2Az, true},
    {kFieldA3, &ProbeParameters::m_A3, false}, {kFieldA3Az, &ProbeParameters::m_A3Az, true},
    {kFieldB2, &ProbeParameters::m_B2, false}, {kFieldB2Az, &ProbeParameters::m_B2Az, true},
    {kFieldS3, &ProbeParameters::m_S3, false}, {kFieldS3Az, &ProbeParameters::m_S3Az, true},
    {kFieldA4, &ProbeParameters::m_A4, false}, {kFieldA4Az, &ProbeParameters::m_A4Az, true},
    {kFieldA5, &ProbeParameters::m_A5, false}, {kFieldA5Az, &ProbeParameters::m_A5Az, true},
    {kFieldB4, &ProbeParameters::m_B4, false}, {kFieldB4Az, &ProbeParameters::m_B4Az, true},
    {kFieldD4, &ProbeParameters::m_D4, false}, {kFieldD4Az, &ProbeParameters::m_D4Az, true},
    {kFieldT6, &ProbeParameters::m_T6, false}, {kFieldT6Az, &ProbeParameters::m_T6Az, true},
    {kFieldA6, &ProbeParameters::m_A6, false}, {kFieldA6Az, &ProbeParameters::m_A6Az, true},
    {kFieldC5, &ProbeParameters::m_C5, false},
};

} // namespace

void BeamPanelTexts::Show(const ProbeParameters& p)
{
    texts_[kFieldDf] = StrPrintf("%.2lf", static_cast<double>(p.m_df));
    texts_[kFieldCs] = StrPrintf("%.5lf", static_cast<double>(p.m_Cs) / 1e7);
    texts_[kFieldHalfAngle] = StrPrintf("%.2lf", static_cast<double>(p.m_alpha));
    for (const FieldMember& f : kAberrationFields)
        texts_[f.field] = StrPrintf(f.azimuth ? "%.0lf" : "%.2lf", static_cast<double>(p.*f.member));
}

void BeamPanelTexts::Apply(ProbeParameters& p) const
{
    p.m_df = static_cast<float>(LeadingDouble(Get(kFieldDf)));
    p.m_Cs = static_cast<float>(LeadingDouble(Get(kFieldCs)) * 1e7);
    p.m_alpha = static_cast<float>(LeadingDouble(Get(kFieldHalfAngle)));
    for (const FieldMember& f : kAberrationFields)
        p.*f.member = static_cast<float>(LeadingDouble(Get(f.field)));
    Set_Pixel_Size(p, p.m_pixel > 0.0f ? p.m_pixel : Calc_Sampling_Length(p));
    Reduce_Aberration_Coefficients(p);
}

std::string BeamPanelTexts::Get(int field) const
{
    const auto it = texts_.find(field);
    return it == texts_.end() ? std::string() : it->second;
}
