// Every window that shows a picture shows its values, whatever their size:
// each command that opens a picture window, run from the menu (or the
// window's own control) on values of about 1e-12, about 1 and about 1e12,
// opens a window whose 8-bit picture holds more than one grey level where
// its values differ, brighter where they are larger (where the window holds
// its values), and one step of the window's contrast control (the
// Fourier-transform window's "P.S.C/B", or the window's own) changes what
// it shows.

#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "havrel/imageproc/ui/impview.h"
#include "recording_message_sink.h"
#include "tests/app/picture_windows.h"

using namespace picture_windows;
using orvane_test::Messages;

namespace {

int GreyLevels(const std::vector<uint8_t>& picture)
{
    return static_cast<int>(std::set<uint8_t>(picture.begin(), picture.end()).size());
}

// The first pair of pixels whose grey levels run against their values (a
// larger value shown darker), "" when none does: the grey scale rises with
// the value.
std::string AgainstTheValues(const std::vector<double>& values, const std::vector<uint8_t>& picture)
{
    if (values.size() != picture.size())
        return "the picture has " + std::to_string(picture.size()) + " pixels for " + std::to_string(values.size()) +
               " values";
    std::vector<std::size_t> order(values.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    for (std::size_t k = 1; k < order.size(); ++k) {
        const std::size_t a = order[k - 1], b = order[k];
        if (values[a] < values[b] && picture[a] > picture[b])
                return "value " + QString::number(values[a], 'g', 6).toStdString() + " shows grey " +
                   std::to_string(picture[a]) + ", the larger " + QString::number(values[b], 'g', 6).toStdString() +
                   " grey " + std::to_string(picture[b]);
    }
    return "";
}

std::vector<PictureCase> Cases()
{
    std::vector<PictureCase> cases;
    AddImageProcPictureCases(cases);
    AddImagingPictureCases(cases);
    AddProbePictureCases(cases);
    return cases;
}

struct Param {
    std::size_t row;
    Size size;
};

std::vector<Param> Params()
{
    std::vector<Param> out;
    for (std::size_t i = 0; i < Cases().size(); ++i)
        for (Size s : {Size::Tiny, Size::Ordinary, Size::Huge})
            out.push_back({i, s});
    return out;
}

class PictureWindows : public ::testing::TestWithParam<Param> {
protected:
    void TearDown() override { ImpPrompts() = {}; }
};

} // namespace

TEST_P(PictureWindows, ShowMoreThanOneGreyLevelAndAContrastStepChangesThePicture)
{
    const PictureCase c = Cases()[GetParam().row];
    Program p;
    Messages().Clear();
    Opened o = c.open(p, GetParam().size);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_NE(o.window, nullptr) << "no window opened; messages: " << ::testing::PrintToString(Messages().Texts());
    const std::vector<uint8_t> before = o.picture();
    ASSERT_FALSE(before.empty());
    EXPECT_GT(GreyLevels(before), 1) << "the whole picture is grey " << int(before.front());
    if (o.values) {
        EXPECT_EQ(AgainstTheValues(o.values(), before), "");
    }
    if (!o.contrastStep)
        return;
    o.contrastStep();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    const std::vector<uint8_t> after = o.picture();
    EXPECT_TRUE(after != before) << "one contrast step changed no pixel";
    EXPECT_GT(GreyLevels(after), 1) << "after the step the whole picture is grey " << int(after.front());
    if (o.values) {
        EXPECT_EQ(AgainstTheValues(o.values(), after), "");
    }
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, PictureWindows, ::testing::ValuesIn(Params()),
                         [](const ::testing::TestParamInfo<Param>& info) {
                             return std::string(Cases()[info.param.row].name) + "_" + Name(info.param.size);
                         });
