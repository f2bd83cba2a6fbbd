// The placement arithmetic of printing and of the sample page.
#include "viewer/output/print_layout.h"

namespace output {

namespace {

// Column and row of a position 1 .. 9 as 0, 1 or 2.
int Column(int position)
{
	return (position - 1) % 3;
}
int Row(int position)
{
	return (position - 1) / 3;
}

// Part 0 is flush with the start, 1 centred, 2 flush with the end. A size larger than room
// overhangs: with room 100 and size 120, centring begins 10 before start.
int Place(int part, int start, int room, int size)
{
	switch (part) {
	case 0:
		return start;
	case 1:
		return start + (room - size) / 2;
	default:
		return start + room - size;
	}
}

} // namespace

PrintLayout &ProgramPrintLayout()
{
	static PrintLayout layout;
	return layout;
}

PagePlacement PlacePicture(const PrintLayout &layout, const PageMargins &m, int dw, int dh)
{
	PagePlacement p;
	const int pw = layout.paperWidth;
	const int ph = layout.paperHeight;
	// Below 100 the divisions by pw / 100 and ph / 100 would divide by zero.
	if (pw < 100 || ph < 100)
		return p;
	// printWidth is in whole millimetres, so the paper is taken in them too: 180 mm with dw 4800
	// on 21000 gives 180 * 4800 / 210 = 4114.
	p.width = layout.printWidth * dw / (pw / 100);
	p.height = layout.printHeight * dh / (ph / 100);
	p.left = m.left * dw / pw;
	p.top = m.top * dh / ph;
	p.right = (pw - m.right) * dw / pw;
	p.bottom = (ph - m.bottom) * dh / ph;
	// A position out of range falls back to the centre.
	const int position = layout.position >= 1 && layout.position <= 9 ? layout.position : 5;
	p.x = Place(Column(position), p.left, p.right - p.left, p.width);
	p.y = Place(Row(position), p.top, p.bottom - p.top, p.height);
	return p;
}

PreviewPlacement ComputePrintPreview(const PrintLayout &layout, int ew, int eh)
{
	PreviewPlacement p;
	const int sw = layout.previewArea.width();
	const int sh = layout.previewArea.height();
	const int pw = layout.paperWidth / 100;
	const int ph = layout.paperHeight / 100;
	if (sw <= 0 || sh <= 0 || pw <= 0 || ph <= 0)
		return p;
	const int l = layout.marginLeft, t = layout.marginTop;
	const int r = layout.marginRight, b = layout.marginBottom;
	const bool fit = layout.fitToPage != 0;
	const bool keep = layout.keepAspect != 0;

	if (layout.paperWidth < layout.paperHeight) {
		p.x0 = sw * l / pw;
		p.y0 = sh * t / ph;
		p.aw = sw - sw * r / pw - p.x0;
		p.ah = sh - sh * b / ph - p.y0;
		if (fit) {
			// Upright A4 with sw 150 and margins of 5: p.aw is 150 - 3 - 3 = 144, p.h 108, and
			// printWidth below 210 * 144 / 150 = 201.
			p.w = p.aw;
			p.h = keep ? 3 * p.aw / 4 : p.ah;
		} else {
			// With keep set, only the typed width counts here; in landscape only the typed height
			// does.
			p.w = sw * ew / pw;
			p.h = keep ? 3 * p.w / 4 : sh * eh / ph;
		}
		p.printWidth = pw * p.w / sw;
		p.printHeight = ph * p.h / sh;
	} else {
		p.x0 = sh * b / pw;
		p.y0 = sw * l / ph;
		p.aw = sh - sh * t / pw - p.x0;
		p.ah = sw - sw * r / ph - p.y0;
		if (fit) {
			p.h = p.ah;
			p.w = keep ? 4 * p.ah / 3 : p.aw;
		} else {
			p.h = sw * eh / ph;
			p.w = keep ? 4 * p.h / 3 : sh * ew / pw;
		}
		p.printWidth = pw * p.w / sh;
		p.printHeight = ph * p.h / sw;
	}
	const int position = layout.position >= 1 && layout.position <= 9 ? layout.position : 5;
	p.x = Place(Column(position), p.x0, p.aw, p.w);
	p.y = Place(Row(position), p.y0, p.ah, p.h);
	p.valid = true;
	return p;
}

} // namespace output
