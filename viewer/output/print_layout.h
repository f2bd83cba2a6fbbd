// The print settings shared by printing and the page setup dialog, and their arithmetic.
#pragma once

#include <QRect>

#include <cstdint>

namespace output {

// Program-wide print settings. position lives for the program's run; the
// page setup dialog sets the rest afresh each time it opens. Touched by the
// still thread and, while that thread waits in a dialog, the GUI thread.
struct PrintLayout {
	int position = 5;   // 1 top left ... 5 centre ... 9 bottom right
	int fitToPage = 1;  // 1: fill the width between the margins; 0: the size typed
	int keepAspect = 1; // 1: height follows width (or width height) at 4 : 3
	int marginLeft = 5; // whole millimetres, as the preview uses them
	int marginTop = 5;
	int marginRight = 5;
	int marginBottom = 5;
	int printWidth = 0; // millimetres, set by the preview
	int printHeight = 0;
	int paperWidth = 0; // hundredths of a millimetre, in the chosen orientation
	int paperHeight = 0;
	QRect previewArea;                // the sample page's client rectangle
	const uint8_t *picture = nullptr; // bottom-up 24-bit pixels
	uint8_t resolutionKind = 2;       // low four bits: 1, 2 or 4
};

// The one instance of the program.
PrintLayout &ProgramPrintLayout();

// Margins of the page setup, in hundredths of a millimetre.
struct PageMargins {
	int left = 500;
	int top = 500;
	int right = 500;
	int bottom = 500;
};

// Where PrintPages puts the picture, in the printer's device pixels (origin
// at the printable area's top left).
struct PagePlacement {
	int x = 0;
	int y = 0;
	int width = 0;
	int height = 0;
	int left = 0; // the margin lines
	int top = 0;
	int right = 0;
	int bottom = 0;
};

// The picture's place on the page: its size from the print width and height
// in millimetres scaled by the printable size dw x dh over the paper size
// (hundredths of a millimetre), the margin lines likewise, then the position
// in the 3 x 3 grid. Integer arithmetic truncating toward zero. A paper
// under 1 mm gives an empty placement.
PagePlacement PlacePicture(const PrintLayout &layout, const PageMargins &margins, int dw, int dh);

// What the sample page shows, in the preview area's pixels (relative to its
// top left), and the print size it stands for.
struct PreviewPlacement {
	bool valid = false; // false: a paper or preview area of no size
	int x0 = 0;         // the area inside the margins
	int y0 = 0;
	int aw = 0;
	int ah = 0;
	int x = 0; // the picture
	int y = 0;
	int w = 0;
	int h = 0;
	int printWidth = 0; // millimetres
	int printHeight = 0;
};

// The preview of the layout's paper, margins, size mode and position in its
// preview area; widthEdit and heightEdit are the typed millimetres (read only
// when fitToPage is 0). Portrait when the paper is narrower than high, else
// landscape, whose paper width lies along the area's height.
PreviewPlacement ComputePrintPreview(const PrintLayout &layout, int widthEdit, int heightEdit);

} // namespace output
