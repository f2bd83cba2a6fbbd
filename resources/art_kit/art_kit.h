// Drawing helpers shared by the artwork generators: one palette, type, bevels and button faces.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

namespace art_kit {

// One palette for every window.
inline const QColor kBodyTop(0x3b, 0x3f, 0x45);
inline const QColor kBodyBottom(0x22, 0x24, 0x28);
inline const QColor kStripTop(0x2a, 0x2d, 0x32);
inline const QColor kStripBottom(0x1b, 0x1d, 0x20);
inline const QColor kEdgeDark(0x0e, 0x0f, 0x11);
inline const QColor kEdgeLight(0x5c, 0x61, 0x68);
inline const QColor kWell(0x0b, 0x0c, 0x0d);
inline const QColor kFaceTop(0x5b, 0x60, 0x68);
inline const QColor kFaceBottom(0x3a, 0x3e, 0x44);
inline const QColor kFaceDownTop(0x26, 0x29, 0x2d);
inline const QColor kFaceDownBottom(0x36, 0x39, 0x3e);
inline const QColor kFaceOff(0x35, 0x38, 0x3d);
inline const QColor kLabel(0xec, 0xee, 0xf0);
inline const QColor kLabelSub(0x9f, 0xc9, 0xf2);
inline const QColor kLabelOff(0x6a, 0x6e, 0x74);
inline const QColor kAccent(0x4d, 0xa3, 0xf0);
inline const QColor kWarm(0xf0, 0x6a, 0x4d);
inline const QColor kEngrave(0x8a, 0x90, 0x98);

// Liberation Sans at a pixel size, fully hinted and antialiased.
QFont Font(int pixels, bool bold, qreal spacing = 0);

// A w x h RGB32 image filled with black.
QImage NewImage(int w, int h);

// A 1-pixel bevel: light on top and left, dark on bottom and right (raised),
// or the other way round (sunken).
void Bevel(QPainter &p, const QRect &r, bool raised, const QColor &light, const QColor &dark);

// Text with a soft shadow one pixel below, as engraved in the body.
void EngravedText(QPainter &p, const QRect &r, int flags, const QString &text, const QFont &font,
                  const QColor &colour);

// The body of a skinned window: the graphite gradient with a faint sheen, the
// title strip of titleHeight pixels at the top and an outer raised bevel.
void WindowBody(QPainter &p, const QRect &r, int titleHeight);

// A sunken, dark well (picture places, indicator beds).
void Well(QPainter &p, const QRect &r);

// The visual states a face is drawn in: resting, pressed, disabled, the
// focus face of a mode button (an accent ring), and the active variant of an
// effect button (accent fill).
enum class FaceState { Up, Down, Off, Focus, Active };

enum class Glyph { Text, Minimize, Close, About, Collapse, Expand };

// What a face shows: a glyph or one or two lines of text, with an optional
// group mark.
struct FaceLabel {
	Glyph glyph = Glyph::Text;
	QString line1;
	QString line2;
	int size1 = 11; // pixel sizes of the two lines
	int size2 = 9;
	QColor accent = QColor(); // group mark under the label, or invalid for none
};

// A push-button face drawn over background at place, exactly place's size.
QImage ButtonFace(const QImage &background, const QRect &place, const FaceLabel &label,
                  FaceState state);

// Writes image as PNG with fixed compression and no text chunks, so that the
// same fonts give the same bytes; makes the folder. Reports a failure on
// standard error under the tool's name.
bool SavePng(const QImage &image, const QString &path, const char *tool);

} // namespace art_kit
