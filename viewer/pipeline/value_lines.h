// The zoom and iris value lines and the "Please Wait!" notice drawn over the
// live picture, each with its one-pixel black shadow.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>

class QPainter;

namespace pipeline {

// Which line a frame gets. Plain logic; any thread.
struct ValueLine {
	bool shown = false;
	QString text; // "Zoom Value : 1861", "Zoom Value : 1862 (Digital Zoom)", "IRIS Value : 171"
	QColor colour; // yellow (255, 255, 0) or red (255, 0, 0)
};

// The zoom line while zoomOverlay is set (a position: zoomWord at least
// 0x69800000 or its low half 0; digital above 1861 over USB 2.0, above 1769
// over USB 1.1, and then not for the low halves 1280 and 2560); else the
// iris line while irisOverlay is set (not for 1280 and 2560); else nothing.
ValueLine ChooseValueLine(bool zoomOverlay, bool irisOverlay, uint32_t zoomWord, uint32_t irisWord,
                          bool highSpeed);

// The font of every text on the picture.
QFont PictureTextFont();

// Draws text with a transparent background: black one pixel right and one
// down, then in colour with its top-left corner at (x, y). The painter must
// be active; any thread that owns it.
void DrawShadowText(QPainter &painter, int x, int y, const QString &text, const QColor &colour);

// Draws line at (x, y) when it is shown.
void DrawValueLine(QPainter &painter, int x, int y, const ValueLine &line);

// "Please Wait! Now Processing...!", in yellow.
QString PleaseWaitText();

} // namespace pipeline
