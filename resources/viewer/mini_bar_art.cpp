// The mini control bar's artwork: background with its "Mini Control" title strip, and every face.
#include "resources/art_kit/art_kit.h"
#include "resources/viewer/window_art.h"
#include "viewer/panels/mini_bar_looks.h"

#include <QPainter>

namespace artwork {

namespace {

using namespace art_kit;
using namespace panels;

const QColor kZoom(0x4d, 0xa3, 0xf0);  // the zoom pair
const QColor kStill(0x6f, 0xd0, 0x7a); // capture, save, print
const QColor kView(0xf0, 0x6a, 0x4d);  // back to the windowed view

QImage Background()
{
	// Just the width and height are used: the image has its own origin at 0,0, and the button
	// rectangles are applied to it in the same coordinates.
	const MiniBarRect r = kMiniBarBackgroundRect;
	QImage image = NewImage(r.width, r.height);
	QPainter p(&image);
	WindowBody(p, image.rect(), kMiniBarDragStripHeight);
	p.setRenderHint(QPainter::Antialiasing);
	p.setPen(Qt::NoPen);
	p.setBrush(kAccent);
	p.drawRoundedRect(QRectF(18, 6, 3, 6), 1.2, 1.2);
	p.setRenderHint(QPainter::Antialiasing, false);
	// The height is one less than the strip's, which keeps the strip's last row out of the
	// vertical centring.
	EngravedText(p, QRect(24, 0, 80, kMiniBarDragStripHeight - 1),
	             Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Mini Control"),
	             Font(10, true, 0.3), kLabel);
	// A faint rule between the camera row and the still rows.
	p.setPen(QColor(0, 0, 0, 70));
	// A dark row at 42 with a light row at 43 reads as a groove. Both lines leave six columns free
	// at each side, as the last column is r.width - 1.
	p.drawLine(6, 42, r.width - 7, 42);
	p.setPen(QColor(255, 255, 255, 20));
	p.drawLine(6, 43, r.width - 7, 43);
	p.end();
	return image;
}

// A label of one line. Without a colour the accent stays an invalid QColor, as for the
// "Processing..." face.
FaceLabel Text(const char *text, int size, QColor accent = QColor())
{
	FaceLabel l;
	l.line1 = QString::fromUtf8(text);
	l.size1 = size;
	l.accent = accent;
	return l;
}

// Gives the label for a button that keeps one text in its three states. The capture button changes
// its words, so DrawMiniBarArt builds its labels itself. An id without a case gets a default
// FaceLabel.
FaceLabel Label(int id)
{
	switch (id) {
	case control::kWide:
		return Text("Wide", 9, kZoom);
	case control::kTele:
		return Text("Tele", 9, kZoom);
	case control::kMiniAutoWhite:
		return Text("AWC", 9, kAccent);
	case control::kSave:
		return Text("Save", 9, kStill);
	case control::kPrint:
		return Text("Print", 9, kStill);
	case control::kMiniDip:
		return Text("DIP", 9, kStill);
	case control::kMiniExit:
		return Text("Half", 9, kView);
	// The braces end the life of l inside this case; without them the jump to default would cross
	// its initialisation, which C++ rejects.
	case control::kMiniCtrl: {
		FaceLabel l;
		l.glyph = Glyph::Expand;
		return l;
	}
	default:
		return {};
	}
}

} // namespace

void DrawMiniBarArt(const BitmapSink &bitmap)
{
	const QImage background = Background();
	bitmap(kBitmapMiniBarBackground, background);

	for (const MiniBarButton &b : kMiniBarButtons) {
		const QRect place(b.rect.x, b.rect.y, b.rect.width, b.rect.height);
		// This button has five pictures instead of three, with ids from kMiniBarCapFaces rather
		// than b.faces. The continue keeps it away from the general path below.
		if (b.kind == MiniBarClass::Capture) {
			const FaceLabel capture = Text("Capture Image", 9, kStill);
			const FaceLabel release = Text("Release Image", 9, kWarm);
			const FaceLabel busy = Text("Processing...", 9);
			bitmap(kMiniBarCapFaces.captureUp,
			       ButtonFace(background, place, capture, FaceState::Up));
			bitmap(kMiniBarCapFaces.captureDown,
			       ButtonFace(background, place, capture, FaceState::Down));
			bitmap(kMiniBarCapFaces.releaseUp,
			       ButtonFace(background, place, release, FaceState::Up));
			bitmap(kMiniBarCapFaces.releaseDown,
			       ButtonFace(background, place, release, FaceState::Down));
			bitmap(kMiniBarCapFaces.disabled,
			       ButtonFace(background, place, busy, FaceState::Off));
			continue;
		}
		const FaceLabel label = Label(b.controlId);
		bitmap(b.faces.resting, ButtonFace(background, place, label, FaceState::Up));
		bitmap(b.faces.pressed, ButtonFace(background, place, label, FaceState::Down));
		bitmap(b.faces.disabled, ButtonFace(background, place, label, FaceState::Off));
	}
}

} // namespace artwork
