// Drawing helpers shared by the artwork generators.
#include "resources/art_kit/art_kit.h"

#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRadialGradient>

namespace art_kit {

// Sizes are in pixels, not points, so the type comes out the same whatever the screen resolution.
// Spacing is extra pixels after each letter; 0 leaves the font's own spacing untouched. The size
// must be above zero, which is why faces without text, whose size may be 0, must not reach this
// call.
QFont Font(int pixels, bool bold, qreal spacing)
{
	QFont f(QStringLiteral("Liberation Sans"));
	f.setPixelSize(pixels);
	f.setBold(bold);
	f.setHintingPreference(QFont::PreferFullHinting);
	f.setStyleStrategy(QFont::PreferAntialias);
	if (spacing != 0)
		f.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
	return f;
}

// QImage leaves new pixels uninitialised, so the fill is needed for a defined picture wherever the
// caller paints nothing.
QImage NewImage(int w, int h)
{
	QImage image(w, h, QImage::Format_RGB32);
	image.fill(Qt::black);
	return image;
}

// A 1-pixel bevel: light on top and left, dark on bottom and right (raised),
// or the other way round (sunken).
void Bevel(QPainter &p, const QRect &r, bool raised, const QColor &light, const QColor &dark)
{
	p.setPen(raised ? light : dark);
	p.drawLine(r.topLeft(), r.topRight());
	p.drawLine(r.topLeft(), r.bottomLeft());
	// The second pair of lines overwrites the top-right and bottom-left corner pixels, so both
	// corners take the second colour. The lines lie inside r, because QRect's right() and bottom()
	// are its last column and row.
	p.setPen(raised ? dark : light);
	p.drawLine(r.bottomLeft(), r.bottomRight());
	p.drawLine(r.topRight(), r.bottomRight());
}

// The shadow goes down first so that the text covers all but its lower fringe. The painter keeps
// the font and pen set here; a caller that needs its own back must save and restore around the
// call.
void EngravedText(QPainter &p, const QRect &r, int flags, const QString &text, const QFont &font,
                  const QColor &colour)
{
	p.setFont(font);
	p.setPen(QColor(0, 0, 0, 160));
	p.drawText(r.translated(0, 1), flags, text);
	p.setPen(colour);
	p.drawText(r, flags, text);
}

void WindowBody(QPainter &p, const QRect &r, int titleHeight)
{
	p.save();
	QLinearGradient body(0, r.top(), 0, r.bottom());
	body.setColorAt(0, kBodyTop);
	body.setColorAt(1, kBodyBottom);
	p.fillRect(r, body);
	// The sheen is centred 30% across and 40 pixels down, and fades to nothing at 70% of the
	// width. For a 243-pixel-wide window that is x = 72.9 with a radius of 170.1.
	QRadialGradient sheen(QPointF(r.left() + r.width() * 0.3, r.top() + 40), r.width() * 0.7);
	sheen.setColorAt(0, QColor(255, 255, 255, 18));
	sheen.setColorAt(1, QColor(255, 255, 255, 0));
	p.fillRect(r, sheen);
	// A titleHeight of 0 gives a plain body without strip or groove. Otherwise the strip's last
	// row is dark and the row below it light, which reads as a groove: for a height of 22, rows 21
	// and 22 counted from the top.
	if (titleHeight > 0) {
		QLinearGradient strip(0, r.top(), 0, r.top() + titleHeight);
		strip.setColorAt(0, kStripTop);
		strip.setColorAt(1, kStripBottom);
		p.fillRect(QRect(r.left(), r.top(), r.width(), titleHeight), strip);
		p.setRenderHint(QPainter::Antialiasing, false);
		p.setPen(kEdgeDark);
		p.drawLine(r.left(), r.top() + titleHeight - 1, r.right(),
		           r.top() + titleHeight - 1);
		p.setPen(QColor(0x4a, 0x4e, 0x55));
		p.drawLine(r.left(), r.top() + titleHeight, r.right(), r.top() + titleHeight);
	}
	p.setRenderHint(QPainter::Antialiasing, false);
	// The bevel comes last, since the body, sheen and strip fills reach the window's edge and
	// would cover it.
	Bevel(p, r, true, QColor(0x60, 0x65, 0x6c), kEdgeDark);
	p.restore();
}

void Well(QPainter &p, const QRect &r)
{
	p.save();
	p.setRenderHint(QPainter::Antialiasing, false);
	p.fillRect(r, kWell);
	Bevel(p, r, false, kEdgeLight, kEdgeDark);
	p.restore();
}

// Starts from a copy of the background at place, so the pixels outside the rounded corners match
// the window when the face is laid over it. Place must be a real rectangle: QImage::copy takes a
// null one to mean the whole image.
QImage ButtonFace(const QImage &background, const QRect &place, const FaceLabel &art,
                  FaceState state)
{
	QImage image = background.copy(place);
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	// The half-pixel inset puts the 1-pixel outline on pixel centres, which keeps it sharp under
	// antialiasing. A 60 x 44 face gets an outline from 0.5 to 59.5 across and 0.5 to 43.5 down.
	const QRectF r = QRectF(image.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
	const qreal radius = place.height() >= 30 ? 4.5 : 3;

	QLinearGradient fill(0, 0, 0, place.height());
	switch (state) {
	case FaceState::Up:
	case FaceState::Focus:
		fill.setColorAt(0, kFaceTop);
		fill.setColorAt(1, kFaceBottom);
		break;
	case FaceState::Active:
		fill.setColorAt(0, kAccent.darker(115));
		fill.setColorAt(1, kAccent.darker(190));
		break;
	case FaceState::Down:
		fill.setColorAt(0, kFaceDownTop);
		fill.setColorAt(1, kFaceDownBottom);
		break;
	case FaceState::Off:
		fill.setColorAt(0, kFaceOff);
		fill.setColorAt(1, kFaceOff.darker(110));
		break;
	}
	QPainterPath body;
	body.addRoundedRect(r, radius, radius);
	p.setPen(QPen(kEdgeDark, 1));
	p.setBrush(fill);
	p.drawPath(body);

	// Highlight along the top (raised) or an inner shadow (pressed).
	QPainterPath inner;
	inner.addRoundedRect(r.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
	if (state == FaceState::Focus) {
		// The chosen mode: an accent ring inside the edge.
		p.setPen(QPen(kAccent, 1.6));
		p.setBrush(Qt::NoBrush);
		p.drawPath(inner);
	} else if (state == FaceState::Up || state == FaceState::Active) {
		p.setPen(QPen(QColor(255, 255, 255, 60), 1));
		p.setBrush(Qt::NoBrush);
		p.drawPath(inner);
	} else if (state == FaceState::Down) {
		p.setPen(QPen(QColor(0, 0, 0, 110), 1.5));
		p.setBrush(Qt::NoBrush);
		p.drawPath(inner);
	}
	// A pressed face moves its mark and label one pixel right and down, while the body stays in
	// place.
	const QPointF shift = state == FaceState::Down ? QPointF(1, 1) : QPointF(0, 0);

	// A thin coloured bar marks the button's group (bottom row only).
	if (art.accent.isValid() && place.height() >= 30) {
		QColor a = art.accent;
		if (state == FaceState::Off)
			a = kLabelOff;
		else if (state == FaceState::Down)
			a = a.lighter(120);
		p.setPen(Qt::NoPen);
		p.setBrush(a);
		// The bar is 18 wide, centred, and starts 7 pixels above the bottom edge: on a 60 x 44
		// face it spans x 21 to 39 and y 37 to 39.5.
		p.drawRoundedRect(
		    QRectF(place.width() / 2.0 - 9, place.height() - 7, 18, 2.5).translated(shift),
		    1.2, 1.2);
	}

	const QColor label = state == FaceState::Off ? kLabelOff : kLabel;
	const QColor sub = state == FaceState::Off ? kLabelOff : kLabelSub;
	p.setRenderHint(QPainter::Antialiasing);
	switch (art.glyph) {
	case Glyph::Text: {
		const QRectF box = QRectF(image.rect()).translated(shift);
		if (art.line2.isEmpty()) {
			// On tall faces a single line sits 2 pixels higher, with or without a group mark,
			// which leaves the mark its room below.
			const QRectF one = place.height() >= 30 ? box.adjusted(0, -2, 0, -2) : box;
			p.setFont(Font(art.size1, true));
			if (state != FaceState::Off) {
				p.setPen(QColor(0, 0, 0, 150));
				p.drawText(one.translated(0, 1), Qt::AlignCenter, art.line1);
			}
			p.setPen(label);
			p.drawText(one, Qt::AlignCenter, art.line1);
		} else {
			// The two boxes are fixed offsets for a 44-pixel face: the second ends at row 32,
			// clear of the group mark at 37. A face of another height needs other offsets.
			const QRectF top(box.left(), box.top() + 6, box.width(), 15);
			const QRectF bottom(box.left(), box.top() + 20, box.width(), 12);
			p.setFont(Font(art.size1, true));
			if (state != FaceState::Off) {
				p.setPen(QColor(0, 0, 0, 150));
				p.drawText(top.translated(0, 1), Qt::AlignCenter, art.line1);
			}
			p.setPen(label);
			p.drawText(top, Qt::AlignCenter, art.line1);
			p.setFont(Font(art.size2, true));
			p.setPen(sub);
			p.drawText(bottom, Qt::AlignCenter, art.line2);
		}
		break;
	}
	case Glyph::Minimize: {
		p.setPen(QPen(label, 2, Qt::SolidLine, Qt::SquareCap));
		const qreal y = place.height() - 6.0;
		p.drawLine(QPointF(4, y) + shift, QPointF(place.width() - 4.0, y) + shift);
		break;
	}
	case Glyph::Close: {
		p.setPen(QPen(state == FaceState::Down ? kWarm.lighter(130) : label, 1.6,
		              Qt::SolidLine, Qt::RoundCap));
		const QPointF c = QPointF(place.width() / 2.0, place.height() / 2.0) + shift;
		const qreal d = 3.5;
		p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
		p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
		break;
	}
	case Glyph::About: {
		const QPointF c = QPointF(place.width() / 2.0, place.height() / 2.0) + shift;
		// A factor of 100 leaves the accent as it is; 130 brightens the ring while the button is
		// pressed.
		p.setPen(QPen(kAccent.lighter(state == FaceState::Down ? 130 : 100), 1.2));
		p.setBrush(Qt::NoBrush);
		p.drawEllipse(c, 4.6, 4.6);
		p.setFont(Font(8, true));
		p.setPen(label);
		p.drawText(QRectF(c.x() - 5, c.y() - 5.5, 10, 10), Qt::AlignCenter,
		           QStringLiteral("i"));
		break;
	}
	case Glyph::Collapse:
	case Glyph::Expand: {
		// A small window with an arrow into it (collapse) or out of it (expand).
		const QPointF c = QPointF(place.width() / 2.0, place.height() / 2.0) + shift;
		p.setPen(QPen(label, 1.2));
		p.setBrush(Qt::NoBrush);
		p.drawRect(QRectF(c.x() - 4, c.y() - 4, 8, 8));
		p.setBrush(label);
		QPainterPath arrow;
		if (art.glyph == Glyph::Collapse) {
			arrow.moveTo(c + QPointF(-2.5, -1.5));
			arrow.lineTo(c + QPointF(2.5, -1.5));
			arrow.lineTo(c + QPointF(0, 2));
		} else {
			arrow.moveTo(c + QPointF(-2.5, 2));
			arrow.lineTo(c + QPointF(2.5, 2));
			arrow.lineTo(c + QPointF(0, -1.5));
		}
		arrow.closeSubpath();
		p.drawPath(arrow);
		break;
	}
	}
	// The painter would otherwise outlive the forming of the return value, so painting is ended
	// before the image is handed out.
	p.end();
	return image;
}

bool SavePng(const QImage &image, const QString &path, const char *tool)
{
	// The result is not looked at here; a folder that could not be made shows up as a failed write
	// below, which reports it and returns false.
	QDir().mkpath(QFileInfo(path).absolutePath());
	QImageWriter writer(path, "png");
	// Fixed compression and no text chunks keep the bytes reproducible. Qt's
	// PNG writer takes the compression on a scale of 0 to 100 (a 9 stores the
	// pixels almost raw); 100 is zlib's strongest, still lossless.
	writer.setCompression(100);
	if (!writer.write(image)) {
		std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, qPrintable(path),
		             qPrintable(writer.errorString()));
		return false;
	}
	return true;
}

} // namespace art_kit
