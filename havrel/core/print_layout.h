#pragma once
// Where a printed result picture goes on the page: a square of half the
// page's width, in the middle of the page, whatever the picture's aspect
// ratio. And which of the recorded print sources is printed.

// The square in device pixels of the printable area.
struct PrintedPictureRect {
    int x = 0;
    int y = 0;
    int side = 0;
};

// side = width / 2, x = (width - side) / 2, y = (height - side) / 2
// (integer divisions); `width` and `height` are the printable area's
// horizontal and vertical resolution in device pixels.
PrintedPictureRect PlacePrintedPicture(int width, int height);

// The kind printed when the print sources 1 (image) .. 6 (structure
// factor) are `present[0..5]`: the highest kind present wins; 0 when none is.
int ChoosePrintKind(const bool present[6]);
