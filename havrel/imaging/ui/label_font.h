#pragma once
// The font of the labels on the diffraction and Fhkl pictures.

#include <QFont>

// 12 pixels high, characters about 6 pixels wide, a proportional serif face,
// drawn without smoothing so that the picture holds only the background,
// the marks and the label colour.
QFont PatternLabelFont();
