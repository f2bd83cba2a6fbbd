// The Control Panel's artwork: background with its title strip and group labels, faces, indicators
// and messages.
#include "resources/art_kit/art_kit.h"
#include "resources/viewer/window_art.h"
#include "viewer/control_ids.h"
#include "viewer/panels/panel_layout.h"
#include "viewer/panels/panel_looks.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace artwork {

namespace {

using namespace art_kit;
using namespace panels;

const QColor kLit(0x7c, 0xe0, 0x8a);    // an indicator that is on
const QColor kLcd(0xff, 0xc8, 0x5a);    // the message line's text
const QColor kHold(0x4d, 0xa3, 0xf0);   // zoom, iris, focus, colour
const QColor kMemory(0xb2, 0x8c, 0xf0); // image memory and presets
const QColor kStill(0x6f, 0xd0, 0x7a);  // capture, save, print

// Buttons are searched before bitmaps, so an id found in both tables gets its button's rectangle.
// An id in neither gives a null rectangle, which QImage::copy would take as the whole image, so
// the ids drawn below need an entry in one of the tables.
QRect Place(int id)
{
	for (const PanelPlace &p : kPanelButtons) {
		if (p.id == id)
			return QRect(p.rect.x, p.rect.y, p.rect.width, p.rect.height);
	}
	for (const PanelPlace &p : kPanelBitmaps) {
		if (p.id == id)
			return QRect(p.rect.x, p.rect.y, p.rect.width, p.rect.height);
	}
	return {};
}

// A group frame: an engraved caption over a faint sunken outline.
void Group(QPainter &p, const QRect &r, const QString &caption)
{
	p.save();
	p.setRenderHint(QPainter::Antialiasing);
	p.setPen(QPen(QColor(0, 0, 0, 90), 1));
	p.setBrush(QColor(0, 0, 0, 28));
	p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
	// A faint light line one pixel inside the dark one gives the sunken look; its radius is one
	// smaller, so the two curves stay parallel.
	p.setPen(QPen(QColor(255, 255, 255, 22), 1));
	p.setBrush(Qt::NoBrush);
	p.drawRoundedRect(QRectF(r).adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
	p.setRenderHint(QPainter::Antialiasing, false);
	// The caption takes an 11-row line, 2 pixels down and 6 in from both sides: the group at (5,
	// 41) that is 108 wide has its caption box at (11, 43), 96 wide.
	EngravedText(p, QRect(r.x() + 6, r.y() + 2, r.width() - 12, 11),
	             Qt::AlignLeft | Qt::AlignVCenter, caption, Font(8, true, 1.2), kEngrave);
	p.restore();
}

// The later pictures are cut from this image, so whatever is painted here also shows around the
// faces, indicator plates and messages. Order matters: the body fills the whole image and must
// come before the strip's title, the group frames and the two beds.
QImage Background()
{
	QImage image = NewImage(243, 522);
	QPainter p(&image);
	WindowBody(p, image.rect(), kPanelDragStripHeight);

	// Title strip: mark and name.
	p.setRenderHint(QPainter::Antialiasing);
	p.setPen(Qt::NoPen);
	p.setBrush(kAccent);
	p.drawRoundedRect(QRectF(20, 8, 4, 7), 1.5, 1.5);
	p.setRenderHint(QPainter::Antialiasing, false);
	EngravedText(p, QRect(28, 1, 140, 20), Qt::AlignLeft | Qt::AlignVCenter,
	             QStringLiteral("Control Panel"), Font(11, true, 0.4), kLabel);

	// The frames are placed by fixed numbers and do not follow kPanelButtons; when buttons move in
	// the layout, their frame has to be moved here too.
	Group(p, QRect(5, 41, 108, 95), QStringLiteral("ZOOM  ·  FOCUS"));
	Group(p, QRect(124, 41, 108, 123), QStringLiteral("IRIS  ·  COLOR"));
	Group(p, QRect(5, 144, 108, 64), QStringLiteral("AUTO"));
	Group(p, QRect(124, 165, 108, 43), QStringLiteral("LAMP"));
	// One row taller than its buttons (229 .. 272), so that its bottom edge
	// shows between them and the indicator row.
	Group(p, QRect(4, 213, 235, 61), QStringLiteral("CAMERA"));
	Group(p, QRect(4, 331, 139, 110), QStringLiteral("MEMORY"));
	Group(p, QRect(144, 331, 97, 111), QStringLiteral("PRESET"));
	Group(p, QRect(3, 452, 237, 58), QStringLiteral("STILL"));

	// Beds of the indicator row and the message line.
	Well(p, QRect(0, 274, 243, 26));
	// Message() copies exactly this rectangle as its ground, so the two must change together. The
	// bed covers rows 300 to 325, directly below the indicator bed's 274 to 299.
	Well(p, QRect(0, 300, 243, 26));
	p.end();
	return image;
}

// Builds the caption that ButtonFace draws for a control. An id without a case keeps an empty text
// label and so gets a blank face. The Capture button does not come through here;
// DrawControlPanelArt gives it its captions.
FaceLabel Label(int id)
{
	FaceLabel l;
	// Leaving out the colour passes an invalid QColor, which ButtonFace takes as no group mark. A
	// valid colour shows only on faces at least 30 pixels high.
	auto text = [&](const char *line1, int size, QColor accent = QColor()) {
		l.line1 = QString::fromUtf8(line1);
		l.size1 = size;
		l.accent = accent;
	};
	switch (id) {
	case control::kTele:
		text("Tele", 11, kHold);
		break;
	case control::kWide:
		text("Wide", 11, kHold);
		break;
	case control::kIrisMinus:
		text("IRIS-", 10, kHold);
		break;
	case control::kIrisPlus:
		text("IRIS+", 10, kHold);
		break;
	case control::kNear:
		text("Near", 10);
		break;
	case control::kFar:
		text("Far", 10);
		break;
	case control::kBlueMinus:
		text("Blue-", 10);
		break;
	case control::kBluePlus:
		text("Blue+", 10);
		break;
	case control::kRedMinus:
		text("Red-", 10);
		break;
	case control::kRedPlus:
		text("Red+", 10);
		break;
	case control::kImageSave:
		text("I-sav", 10, kMemory);
		break;
	case control::kRecall:
		text("I-rcl", 10, kMemory);
		break;
	case control::kDivide2:
		text("Div2", 10, kMemory);
		break;
	case control::kPresetExecute:
		text("Pexe", 10, kMemory);
		break;
	case control::kPresetSave:
		text("Psav", 10, kMemory);
		break;
	case control::kAutoFocus:
		text("AF", 12, kAccent);
		break;
	case control::kAutoWhite:
		text("AWC", 11, kAccent);
		break;
	case control::kLampOn:
		text("ON", 10);
		break;
	case control::kLampOff:
		text("OFF", 10);
		break;
	case control::kNega:
		text("Nega", 10, kEngrave);
		break;
	case control::kAper:
		text("Aper.", 10, kEngrave);
		break;
	case control::kFreeze:
		text("Fz.", 11, kEngrave);
		break;
	case control::kNtsc:
		text("Hz", 11, kEngrave);
		break;
	case control::kInput:
		text("Ext.", 10, kEngrave);
		break;
	case control::kRotate:
		text("Rot.", 10, kEngrave);
		break;
	case control::kFree:
		text("Free", 10, kMemory);
		break;
	case control::kShift:
		text("Shift", 10, kMemory);
		break;
	case control::kDivide9:
		text("Div9", 10, kMemory);
		break;
	case control::kSave:
		text("Save", 11, kStill);
		break;
	case control::kPrint:
		text("Print", 11, kStill);
		break;
	case control::kPanelDip:
		text("DIP", 11, kStill);
		break;
	case control::kPanelHalf:
		text("HALF", 9);
		break;
	case control::kPanelClose:
		l.glyph = Glyph::Close;
		break;
	case control::kPanelMini:
		l.glyph = Glyph::Collapse;
		break;
	default:
		// The eight number keys must have consecutive ids, as the digit is the distance from the
		// first plus one: kNumberKey1 + 4 is labelled "5".
		if (id >= control::kNumberKey1 && id < control::kNumberKey1 + 8)
			l.line1 = QString::number(id - control::kNumberKey1 + 1), l.size1 = 11;
		break;
	}
	return l;
}

// An indicator plate: a small lamp and its word, lit or grey.
QImage Indicator(const QImage &background, const QRect &place, const QString &word, bool lit)
{
	QImage image = background.copy(place);
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	const QRectF r = QRectF(image.rect()).adjusted(2.5, 3.5, -2.5, -3.5);
	p.setPen(QPen(kEdgeDark, 1));
	p.setBrush(lit ? QColor(0x1d, 0x2a, 0x22) : QColor(0x1a, 0x1c, 0x1f));
	p.drawRoundedRect(r, 3, 3);
	// The lamp's centre is 7 pixels inside the plate's left edge, which is itself 2.5 in, so it
	// lies at x = 9.5.
	const QPointF lamp(r.left() + 7, r.center().y());
	if (lit) {
		// The glow is painted before the lamp so that the lamp's dot stays crisp on top. It
		// reaches 6 pixels, here to x = 15.5, where its colour has faded to full transparency.
		QRadialGradient glow(lamp, 6);
		glow.setColorAt(0, kLit.lighter(140));
		glow.setColorAt(1, QColor(kLit.red(), kLit.green(), kLit.blue(), 0));
		p.setPen(Qt::NoPen);
		p.setBrush(glow);
		p.drawEllipse(lamp, 6, 6);
	}
	p.setPen(QPen(lit ? kLit.darker(140) : QColor(0x30, 0x33, 0x37), 1));
	p.setBrush(lit ? kLit : QColor(0x3a, 0x3d, 0x42));
	p.drawEllipse(lamp, 2.6, 2.6);
	p.setRenderHint(QPainter::Antialiasing, false);
	// Words of more than six letters start smaller and without extra spacing: "FREEZE" gets 9
	// pixels, "APERTURE" 7.
	QFont font = Font(word.size() > 6 ? 7 : 9, true, word.size() > 6 ? 0 : 0.3);
	QRectF box = r.adjusted(11, 0, 0, 0);
	// A word that would meet the lamp's glow (a short plate's) is centred in
	// the room past the glow instead, set tight, and smaller if need be.
	const qreal clear = lamp.x() + 8;
	// The font is captured by reference, so a call after a change of spacing or size measures the
	// changed font.
	auto advance = [&] { return QFontMetricsF(font).horizontalAdvance(word); };
	// Tests the left edge of the centred word against x = 17.5, two pixels past the glow. On a
	// plate 60 wide the box runs from 13.5 to 57.5 with its centre at 35.5; a word 40 wide would
	// start at 15.5, so the box becomes 17.5 to 55.5 and the word must fit 38.
	if (box.center().x() - advance() / 2 < clear) {
		box.setLeft(clear);
		box.setRight(r.right() - 2);
		font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
		// Shrinking stops at 6 pixels even if the word is still wider than the box. pixelSize()
		// can be relied on because Font() sets the size in pixels; for a point-sized font it would
		// be -1.
		while (advance() > box.width() && font.pixelSize() > 6)
			font.setPixelSize(font.pixelSize() - 1);
	}
	p.setFont(font);
	p.setPen(lit ? QColor(0xe8, 0xf6, 0xea) : kLabelOff);
	p.drawText(box, Qt::AlignCenter, word);
	p.end();
	return image;
}

// One message of the message line, in the line's amber type.
QImage Message(const QImage &background, const QString &text)
{
	QImage image = background.copy(QRect(0, 300, 243, 26));
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	// The inset leaves a margin of the bed visible around the plate: of the 243 x 26 copy, the
	// plate covers x 2.5 to 240.5 and y 3.5 to 22.5.
	const QRectF r = QRectF(image.rect()).adjusted(2.5, 3.5, -2.5, -3.5);
	p.setPen(QPen(kEdgeDark, 1));
	p.setBrush(QColor(0x16, 0x13, 0x0c));
	p.drawRoundedRect(r, 3, 3);
	// An empty text leaves the bare plate, the picture of a message line with nothing to say.
	if (!text.isEmpty()) {
		p.setFont(Font(10, true, 0.2));
		p.setPen(QColor(0, 0, 0, 160));
		p.drawText(r.translated(0, 1), Qt::AlignCenter, text);
		p.setPen(kLcd);
		p.drawText(r, Qt::AlignCenter, text);
	}
	p.end();
	return image;
}

// A replacement for the left part of the title strip. The copy starts at (18, 1), just left of the
// accent mark at x = 20, and its filled plate covers the mark and the normal title with a title of
// its own.
QImage Usb11Strip(const QImage &background)
{
	QImage image = background.copy(QRect(18, 1, 126, 19));
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	p.setPen(QPen(kEdgeDark, 1));
	p.setBrush(QColor(0x4a, 0x2f, 0x1c));
	p.drawRoundedRect(QRectF(image.rect()).adjusted(0.5, 1.5, -0.5, -1.5), 3, 3);
	p.setFont(Font(10, true, 0.2));
	p.setPen(QColor(0xff, 0xd9, 0xa8));
	p.drawText(QRectF(image.rect()), Qt::AlignCenter, QStringLiteral("Control Panel - USB1.1"));
	p.end();
	return image;
}

} // namespace

// Sends the sink the background first, then the button faces, indicator plates, messages and the
// USB 1.1 title. Faces are cut from a widened copy of the background; the rest come from the
// background itself, as they lie within its 243 columns.
void DrawControlPanelArt(const BitmapSink &bitmap)
{
	const QImage background = Background();
	bitmap(kBitmapPanelBackground, background);

	// Faces of buttons outside the visible area ('Rot.') are drawn on the body.
	QImage source = NewImage(320, 522);
	{
		// The plain body fills all 320 columns, then the finished background covers the first 243.
		// Without the wider image, a face further right would be cut from beyond the edge, where
		// QImage::copy gives black. The block ends the painter before source is copied from.
		QPainter p(&source);
		WindowBody(p, source.rect(), 0);
		p.drawImage(0, 0, background);
	}

	for (const PanelButton &b : PanelButtons()) {
		const QRect place = Place(b.controlId);
		// This button's caption changes with what it will do next, so it has two up and down pairs
		// and a disabled face with a caption of its own. They go to kPanelCapFaces, not to the
		// button's own faces.
		if (b.kind == PanelClass::Capture) {
			FaceLabel capture { Glyph::Text, QStringLiteral("Capture"),
				            QString(),   11,
				            9,           kStill };
			FaceLabel release { Glyph::Text, QStringLiteral("Release"),
				            QString(),   11,
				            9,           kWarm };
			FaceLabel busy { Glyph::Text, QStringLiteral("Process.."), QString(), 10, 9,
				         QColor() };
			bitmap(kPanelCapFaces.captureUp,
			       ButtonFace(source, place, capture, FaceState::Up));
			bitmap(kPanelCapFaces.captureDown,
			       ButtonFace(source, place, capture, FaceState::Down));
			bitmap(kPanelCapFaces.releaseUp,
			       ButtonFace(source, place, release, FaceState::Up));
			bitmap(kPanelCapFaces.releaseDown,
			       ButtonFace(source, place, release, FaceState::Down));
			bitmap(kPanelCapFaces.disabled,
			       ButtonFace(source, place, busy, FaceState::Off));
			// Skips the general part below, which would draw the button again with a caption from
			// Label().
			continue;
		}
		const FaceLabel label = Label(b.controlId);
		bitmap(b.faces.resting, ButtonFace(source, place, label, FaceState::Up));
		bitmap(b.faces.pressed, ButtonFace(source, place, label, FaceState::Down));
		bitmap(b.faces.disabled, ButtonFace(source, place, label, FaceState::Off));
		// A focus value of zero marks a button without a focus face, so no accent-ring picture is
		// made for it.
		if (b.faces.focus)
			bitmap(b.faces.focus, ButtonFace(source, place, label, FaceState::Focus));
	}

	struct Plate {
		Look bitmap;
		int id;
		const char *word;
		bool lit;
	};
	// The looks named Black are the lit plates and those named Grey the unlit ones. Both states
	// have a control id of their own, and the plate is cut at that control's place, so an id must
	// match its bitmap. "INTERNAL" and "EXTERNAL" have a lit plate alone.
	const Plate plates[] = {
		{ kBitmapFreezeGrey, control::kFreezeGrey, "FREEZE", false },
		{ kBitmapFreezeBlack, control::kFreezeBlack, "FREEZE", true },
		{ kBitmapApertureGrey, control::kApertureGrey, "APERTURE", false },
		{ kBitmapApertureBlack, control::kApertureBlack, "APERTURE", true },
		{ kBitmapInternal, control::kInternal, "INTERNAL", true },
		{ kBitmapExternal, control::kExternal, "EXTERNAL", true },
		{ kBitmapLampBlack, control::kLampBlack, "LAMP", true },
		{ kBitmapLampGrey, control::kLampGrey, "LAMP", false },
	};
	for (const Plate &plate : plates)
		bitmap(plate.bitmap, Indicator(background, Place(plate.id),
		                               QString::fromUtf8(plate.word), plate.lit));

	struct Line {
		Look bitmap;
		const char *text;
	};
	// The angle and degree signs are outside ASCII, so the texts have to be read as UTF-8; the
	// Latin-1 conversion used for the image dialog's labels would garble them.
	const Line lines[] = {
		{ kBitmapMessageEmpty, "" },
		{ kBitmapRotation90, "System Image Rotation : ∠90°" },
		{ kBitmapRotation180, "System Image Rotation : ∠180°" },
		{ kBitmapRotation270, "System Image Rotation : ∠270°" },
		{ kBitmapPromptPresetExecute, "Preset EXE, Select Number :" },
		{ kBitmapPromptPresetSave, "Preset Save, Select Number :" },
		{ kBitmapPromptImageSave, "Image Save, Select Number :" },
		{ kBitmapPromptImageRecall, "Image Recall, Select Number :" },
		{ kBitmapPromptImageDivide, "Image Divde, Select Number :" },
		{ kBitmapRecalled, "The Image is recalled from the Memory" },
		{ kBitmapDivided, "The Image is divided & recalled" },
	};
	for (const Line &line : lines)
		bitmap(line.bitmap, Message(background, QString::fromUtf8(line.text)));

	bitmap(kBitmapPanelUsb11, Usb11Strip(background));
}

} // namespace artwork
