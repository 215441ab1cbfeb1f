/*
 * Centres a square of half the page width for printing, and picks the highest print kind present.
 */
#include "havrel/core/print_layout.h"

PrintedPictureRect PlacePrintedPicture(int width, int height)
{
    PrintedPictureRect r;
    r.side = width / 2;
    r.x = (width - r.side) / 2;
    r.y = (height - r.side) / 2;
    return r;
}

int ChoosePrintKind(const bool present[6])
{
    int kind = 0;
    for (int k = 1; k <= 6; ++k)
        if (present[k - 1])
            kind = k;
    return kind;
}
