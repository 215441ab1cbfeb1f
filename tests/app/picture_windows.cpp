/*
 * Helpers shared by the picture-window cases. They make a window active and choose a menu command,
 * and they flatten a CDIB's 8-bit rows into bytes. They also pack a window with closures that read
 * its picture, its values and one contrast step. The test calls these closures later, so each read
 * sees the window as it is then, including after a contrast step.
 */
#include "tests/app/picture_windows.h"

#include <QLineEdit>
#include <QTest>

#include "havrel/core/dib.h"
#include "havrel/imageproc/ui/cbdialog.h"
#include "havrel/imageproc/ui/ftview.h"
#include "havrel/res/command_ids.h"
#include "tests/core/ui/menu_items.h"

namespace picture_windows {

std::vector<uint8_t> Bytes(const CDIB& d)
{
    std::vector<uint8_t> out;
    // Each row copies Width bytes from its start and skips the rest of the Stride; a width of 5
    // with a stride of 8 gives 5 bytes per row.
    for (int y = 0; y < d.Height(); ++y)
        out.insert(out.end(), d.GetBits() + static_cast<std::size_t>(y) * d.Stride(),
                   d.GetBits() + static_cast<std::size_t>(y) * d.Stride() + d.Width());
    return out;
}

bool Choose(Program& p, QWidget* w, int id)
{
    // The command acts on the active view, so the window is activated before the menu bar is
    // searched.
    p.app.ActivateView(dynamic_cast<CView*>(w));
    return ChooseFromMenuBar(*p.run.Frame().menuBar(), id);
}

Opened Shown(QWidget* w, std::function<const CDIB*()> dib)
{
    Opened o;
    o.window = w;
    if (w)
        o.picture = [dib] {
            const CDIB* d = dib();
            return d ? Bytes(*d) : std::vector<uint8_t>();
        };
    return o;
}

Opened Shown(Program& p, FtView* w)
{
    Opened o;
    o.window = w;
    if (!w)
        return o;
    o.picture = [w] { return Bytes(w->Picture()); };
    o.values = [w] {
        std::vector<double> v(w->data.Size());
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = ShownValue(w->data, i);
        return v;
    };
    // A window showing kFtRealImage data gets no contrast step, so the test stops after checking
    // its picture.
    if (w->DataKind() != kFtRealImage)
        o.contrastStep = [&p, w] {
            ASSERT_TRUE(Choose(p, w, ID_PROCESS_PSC_B));
            CBDialog* cb = w->CbDialog();
            ASSERT_TRUE(cb && cb->isVisible());
            QLineEdit* contrast = cb->Field(CBDialog::IDC_CONTRAST);
            contrast->setFocus();
            QTest::keyClick(contrast, Qt::Key_Up);
        };
    return o;
}

FtView* FtOf(Program& p, QWidget* w)
{
    return w && Choose(p, w, ID_PROCESS_FT_IFT) ? dynamic_cast<FtView*>(p.run.Active()) : nullptr;
}

void Scale(std::vector<float>& values, double factor)
{
    for (float& v : values)
        v = static_cast<float>(v * factor);
}

} // namespace picture_windows
