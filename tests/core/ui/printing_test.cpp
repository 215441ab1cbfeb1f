// Print and Print Preview of result windows through Qt Print Support: the
// page is printed to PDF and rendered back (poppler's pdftoppm), and the
// picture is found as a square of half the page width in the middle.

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "havrel/core/dib.h"
#include "havrel/core/print_layout.h"
#include "havrel/core/ui/havrelview.h"
#include "havrel/core/ui/main_view_services.h"
#include "havrel/core/ui/mainfrm.h"
#include "havrel/core/ui/printjob.h"
#include "havrel/core/ui/resultview.h"
#include "havrel/res/command_ids.h"
#include "program_fixture.h"

namespace {

// A result window whose picture is filled with one grey level.
class PictureWindow : public CResultView {
public:
    // Each byte of the picture is set to `grey`, so the window prints one flat level that a
    // threshold can tell from the white page.
    PictureWindow(WindowKind kind, CHavrelView* view, int width, int height, uint8_t grey)
        : CResultView(kind, view, view)
    {
        dib.Create(width, height);
        // Stride times height covers every row with its padding, so no byte of the buffer is left
        // unset.
        std::memset(dib.GetBits(), grey, static_cast<std::size_t>(dib.Stride()) * static_cast<std::size_t>(height));
    }
    // The member buffer is handed out, so it is valid only while the window lives; each test
    // deletes its windows after the job.
    const CDIB* PrintPicture() const override { return &dib; }
    CDIB dib;
};

// An A4 page in PDF with 20 mm margins all round.
void PrintToPdf(QPrinter& printer, const std::string& path)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(path));
    // With the full page off, the page rect is the area inside the margins: 210 − 2 × 20 = 170 mm
    // wide on A4.
    printer.setFullPage(false);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageMargins(QMarginsF(20, 20, 20, 20), QPageLayout::Millimeter);
}

// A page rendered back from the PDF in grey, at 72 pixels per inch.
struct RenderedPage {
    int pages = 0;
    QImage image;
    // The bounding box of the pixels darker than `below`.
    QRect DarkBox(int below) const
    {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qGray(image.pixel(x, y)) < below)
                    box |= QRect(x, y, 1, 1);
        return box;
    }
};

RenderedPage Render(const std::string& pdf)
{
    RenderedPage page;
    QProcess info;
    info.start("pdfinfo", {QString::fromStdString(pdf)});
    // On failure the page comes back with zero pages and a null image, so the callers' image
    // checks fail instead of crashing.
    if (!info.waitForFinished(20000) || info.exitCode() != 0) {
        ADD_FAILURE() << "pdfinfo failed on " << pdf << " (poppler-utils installed?)";
        return page;
    }
    for (const QString& line : QString::fromUtf8(info.readAllStandardOutput()).split('\n'))
        if (line.startsWith("Pages:"))
            page.pages = line.mid(6).trimmed().toInt();
    const QString prefix = QString::fromStdString(pdf + ".page");
    QProcess render;
    // With -singlefile and -gray, pdftoppm writes one file named prefix plus ".pgm", which is
    // loaded below.
    render.start("pdftoppm", {"-r", "72", "-gray", "-singlefile", QString::fromStdString(pdf), prefix});
    if (!render.waitForFinished(20000) || render.exitCode() != 0) {
        ADD_FAILURE() << "pdftoppm failed on " << pdf;
        return page;
    }
    page.image.load(prefix + ".pgm");
    EXPECT_FALSE(page.image.isNull()) << "no rendered page of " << pdf;
    return page;
}

struct Printing : ::testing::Test, StartedProgram {
    void SetUp() override
    {
        ASSERT_TRUE(started);
        // The print dialog answers "print" to the file of the next job.
        SetPrintDialogRunner([this](QPrinter& printer, QWidget*) {
            ++dialogs;
            PrintToPdf(printer, NextPdf());
            return printOk;
        });
    }
    void TearDown() override
    {
        // Empty runners are set back, so no later test calls a lambda that holds this fixture.
        SetPrintDialogRunner({});
        SetPrintPreviewRunner({});
    }
    // `jobs` is raised before the name is made, so the first job is job1.pdf and LastPdf then
    // names the latest job's file.
    std::string NextPdf() { return (dir / ("job" + std::to_string(++jobs) + ".pdf")).string(); }
    std::string LastPdf() const { return (dir / ("job" + std::to_string(jobs) + ".pdf")).string(); }
    PictureWindow* Open(WindowKind kind, int w, int h, uint8_t grey)
    {
        auto* win = new PictureWindow(kind, &View(), w, h, grey);
        View().ShowResultWindow(win, "picture", QPoint(10, 10), QSize(64, 64));
        return win;
    }

    int jobs = 0;
    int dialogs = 0;
    bool printOk = true;
};

} // namespace

TEST(PrintLayout, HalfThePageWidthInTheMiddle)
{
    // side = 4961 / 2 = 2480 (rounded down); x = (4961 − 2480) / 2 = 1240; y = (7016 − 2480) / 2 =
    // 2268.
    const PrintedPictureRect r = PlacePrintedPicture(4961, 7016);
    EXPECT_EQ(r.side, 2480);
    EXPECT_EQ(r.x, 1240);
    EXPECT_EQ(r.y, 2268);
    bool none[6] = {};
    // With no flag set the kind is 0; with the first and sixth set, the sixth (6) is chosen.
    EXPECT_EQ(ChoosePrintKind(none), 0);
    bool imageAndMap[6] = {true, false, false, false, false, true};
    EXPECT_EQ(ChoosePrintKind(imageAndMap), 6);
}

TEST_F(Printing, ADiffractionPatternPrintsAsACentredSquareOfHalfThePageWidth)
{
    auto* diff = Open(WindowKind::Diffraction, 512, 256, 0);
    ASSERT_TRUE(Frame().Dispatch(ID_FILE_PRINT));
    EXPECT_EQ(dialogs, 1);
    const RenderedPage page = Render(LastPdf());
    EXPECT_EQ(page.pages, 1);
    ASSERT_FALSE(page.image.isNull());
    // A4 at 72 pixels per inch; the printable width is 170 mm.
    EXPECT_NEAR(page.image.width(), 595, 1);
    EXPECT_NEAR(page.image.height(), 842, 1);
    // Half of the 170 mm printable width is 85 mm, about 240.9 pixels.
    const double side = 85.0 / 25.4 * 72.0;
    const QRect box = page.DarkBox(128);
    EXPECT_NEAR(box.width(), side, 2.0);
    EXPECT_NEAR(box.height(), side, 2.0);
    // The margins are equal on all sides, so the printable area's centre is the page's centre.
    EXPECT_NEAR(box.left() + box.width() / 2.0, page.image.width() / 2.0, 1.5);
    EXPECT_NEAR(box.top() + box.height() / 2.0, page.image.height() / 2.0, 1.5);
    // The job is over: no print source is left.
    for (int k = 1; k <= kPrintSourceCount; ++k)
        EXPECT_EQ(View().PrintSource(k), nullptr);
    delete diff;
}

TEST_F(Printing, PrintFromTheMainViewGivesAnEmptyPage)
{
    app.ActivateView(&View());
    ASSERT_TRUE(Frame().Dispatch(ID_FILE_PRINT));
    EXPECT_EQ(dialogs, 1);
    const RenderedPage page = Render(LastPdf());
    EXPECT_EQ(page.pages, 1);
    // A threshold of 250 finds even faint marks; the page must stay wholly white.
    EXPECT_TRUE(page.DarkBox(250).isEmpty());
}

TEST_F(Printing, AfterAPreviewTheNextPrintShowsTheImageNotTheMap)
{
    auto* map = Open(WindowKind::StructureFactor, 128, 128, 0);
    int previews = 0;
    SetPrintPreviewRunner([&](QPrinter& printer, QWidget*, const PrintPagesFunction& paint) {
        ++previews;
        // While the preview paints, the structure-factor map is recorded as source 6.
        EXPECT_EQ(View().PrintSource(6), map);
        PrintToPdf(printer, NextPdf());
        paint(printer);
    });
    ASSERT_TRUE(Frame().Dispatch(ID_FILE_PRINT_PREVIEW));
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(dialogs, 0);
    const RenderedPage preview = Render(LastPdf());
    EXPECT_FALSE(preview.DarkBox(128).isEmpty());
    // Source 6 is cleared once the preview ends, so the next print cannot draw the map again.
    EXPECT_EQ(View().PrintSource(6), nullptr);

    auto* image = Open(WindowKind::Image, 64, 64, 200);
    ASSERT_TRUE(Frame().Dispatch(ID_FILE_PRINT));
    const RenderedPage page = Render(LastPdf());
    ASSERT_FALSE(page.image.isNull());
    EXPECT_TRUE(page.DarkBox(128).isEmpty()) << "the map was printed again";
    // The page centre lies inside the printed square, so it shows the image's grey of 200.
    EXPECT_NEAR(qGray(page.image.pixel(page.image.width() / 2, page.image.height() / 2)), 200, 3);
    delete image;
    delete map;
}

TEST_F(Printing, CancelInThePrintDialogPrintsNothingAndEndsTheJob)
{
    auto* diff = Open(WindowKind::Diffraction, 32, 32, 0);
    printOk = false;
    ASSERT_TRUE(Frame().Dispatch(ID_FILE_PRINT));
    EXPECT_EQ(dialogs, 1);
    // Only the file name was set before the cancel, so no PDF is on disk.
    EXPECT_FALSE(std::filesystem::exists(LastPdf()));
    EXPECT_EQ(View().PrintSource(5), nullptr);
    delete diff;
}

TEST_F(Printing, TheHighestSourcePresentIsDrawnOnThePage)
{
    // Two sources recorded at once: image (1) and diffraction (5).
    auto* image = Open(WindowKind::Image, 16, 16, 200);
    auto* diff = Open(WindowKind::Diffraction, 16, 8, 0);
    View().SetPrintSource(image);
    // Image (1) and diffraction (5) are both recorded; the black pixels below show that 5 is
    // drawn.
    View().SetPrintSource(diff);
    // Side 200 is half of 400; x = (400 − 200) / 2 = 100 and y = (300 − 200) / 2 = 50, so the
    // square spans 100..299 by 50..249.
    QImage page(400, 300, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter dc(&page);
        View().OnPrint(dc);
    }
    // side 200 at (100, 50); the pattern is stretched to the square.
    EXPECT_EQ(qGray(page.pixel(100, 50)), 0);
    EXPECT_EQ(qGray(page.pixel(299, 249)), 0);
    EXPECT_EQ(qGray(page.pixel(99, 50)), 255);
    EXPECT_EQ(qGray(page.pixel(300, 249)), 255);
    EXPECT_EQ(qGray(page.pixel(100, 49)), 255);
    EXPECT_EQ(qGray(page.pixel(100, 250)), 255);
    // Ending the job clears the recorded sources.
    View().OnEndPrinting();
    EXPECT_EQ(View().PrintSource(1), nullptr);
    delete diff;
    delete image;
}

TEST_F(Printing, ThePreviewWindowDrawsThePageUntilItIsClosed)
{
    auto* diff = Open(WindowKind::Diffraction, 32, 32, 0);
    View().Printer().setOutputFormat(QPrinter::PdfFormat);
    bool shown = false;
    // The timer fires inside the preview's modal loop; rejecting the dialog ends that loop, so
    // Dispatch returns. A failing ASSERT here returns only from the lambda, and `shown` stays
    // false.
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(preview, nullptr);
        shown = true;
        preview->reject();
    });
    ASSERT_TRUE(Frame().Dispatch(ID_FILE_PRINT_PREVIEW));
    EXPECT_TRUE(shown);
    EXPECT_EQ(View().PrintSource(5), nullptr);
    delete diff;
}
