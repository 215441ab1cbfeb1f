/*
 * Builds a 12-pixel serif font drawn without smoothing, stretched by 600 over its measured average
 * width (8 px gives 75%) toward 6-pixel characters.
 */
#include "havrel/imaging/ui/label_font.h"

#include <QFontMetrics>
#include <algorithm>

QFont PatternLabelFont()
{
    QFont font;
    font.setStyleHint(QFont::Serif, QFont::NoAntialias);
    font.setFamily(font.defaultFamily());
    font.setPixelSize(12);
    const int average = QFontMetrics(font).averageCharWidth();
    if (average > 0 && average != 6)
        font.setStretch(std::clamp(600 / average, 50, 200));
    return font;
}
