// Draws the viewer's artwork (skins, button faces, splash, icons) and writes it with its .qrc.
//
// Usage: skin_artist OUTPUT_FOLDER [ICON_FOLDER]
// Writes OUTPUT_FOLDER/bitmaps/<id>.png, OUTPUT_FOLDER/icons/<id>/<size>.png and
// OUTPUT_FOLDER/viewer_art.qrc; with ICON_FOLDER also the desktop icon theme
// files ICON_FOLDER/hicolor/<n>x<n>/apps/deskcam.png. Deterministic: the same
// fonts give the same bytes.
#include <cstdio>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include "resources/art_kit/art_kit.h"
#include "resources/viewer/artwork_layout.h"
#include "resources/viewer/window_art.h"
#include "viewer/panels/looks.h"

using namespace panels;
using namespace artwork;
using namespace art_kit;

namespace {

// Handed to SavePng as the tool's name. The usage text and the error message in main spell the
// name out themselves, so a rename has to reach them too.
constexpr const char *kTool = "skin_artist";

// The main window's skin: graphite body, title strip, picture well, button beds.
QImage MainSkin(bool alternative)
{
	// Both variants share all the drawing below; the flag decides only whether the "NO SIGNAL"
	// text is painted.
	QImage image = NewImage(kSkinWidth, kSkinHeight);
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);

	QLinearGradient body(0, 0, 0, kSkinHeight);
	body.setColorAt(0, kBodyTop);
	body.setColorAt(1, kBodyBottom);
	p.fillRect(image.rect(), body);

	// A faint sheen across the upper body.
	QRadialGradient sheen(QPointF(kSkinWidth * 0.3, 40), 420);
	// The sheen starts at alpha 18 of 255, about 7 percent, and is gone at 420 pixels from its
	// centre, so it leaves no visible edge.
	sheen.setColorAt(0, QColor(255, 255, 255, 18));
	sheen.setColorAt(1, QColor(255, 255, 255, 0));
	p.fillRect(image.rect(), sheen);

	// Title strip: the top 22 pixels drag the window.
	QLinearGradient strip(0, 0, 0, kTitleHeight);
	strip.setColorAt(0, kStripTop);
	strip.setColorAt(1, kStripBottom);
	p.fillRect(QRect(0, 0, kSkinWidth, kTitleHeight), strip);
	// Lines at whole coordinates would be smeared over two rows with antialiasing on, so it's
	// switched off for the hairlines and on again after them.
	p.setRenderHint(QPainter::Antialiasing, false);
	p.setPen(kEdgeDark);
	p.drawLine(0, kTitleHeight - 1, kSkinWidth - 1, kTitleHeight - 1);
	p.setPen(QColor(0x4a, 0x4e, 0x55));
	// The strip's last row is dark and the body's first row is lighter, which makes the strip look
	// raised. With a height of 22 these are rows 21 and 22.
	p.drawLine(0, kTitleHeight, kSkinWidth - 1, kTitleHeight);
	p.setRenderHint(QPainter::Antialiasing);

	// Accent mark and the product name in the strip.
	p.setPen(Qt::NoPen);
	p.setBrush(kAccent);
	p.drawEllipse(QRectF(22, 7, 7, 7));
	// The name starts at 34 and the subtitle at 150, in rectangles that overlap. The name
	// therefore has to stay under 116 pixels wide, or it runs into the subtitle.
	EngravedText(p, QRect(34, 0, 300, kTitleHeight - 1), Qt::AlignVCenter | Qt::AlignLeft,
	             QStringLiteral("Corvi View Panel"), Font(12, true), kLabel);
	EngravedText(p, QRect(150, 0, 300, kTitleHeight - 1), Qt::AlignVCenter | Qt::AlignLeft,
	             QStringLiteral("USB DOCUMENT CAMERA"), Font(9, false, 1.2), kEngrave);

	// The picture well: a sunken double bevel around the Half picture.
	const QRect picture(kHalfPicture);
	p.setRenderHint(QPainter::Antialiasing, false);
	// The well is built from the outside in: rim and bevel 8 pixels from the picture, a second
	// bevel at 7 and a third at 2. Later steps paint over earlier ones, so the order matters.
	const QRect outer = picture.adjusted(-8, -8, 8, 8);
	QLinearGradient rim(0, outer.top(), 0, outer.bottom());
	rim.setColorAt(0, QColor(0x1c, 0x1e, 0x21));
	rim.setColorAt(1, QColor(0x2c, 0x2f, 0x34));
	p.fillRect(outer, rim);
	Bevel(p, outer, false, QColor(0x55, 0x5a, 0x61), QColor(0x12, 0x13, 0x15));
	Bevel(p, outer.adjusted(1, 1, -1, -1), false, QColor(0x44, 0x48, 0x4e),
	      QColor(0x18, 0x19, 0x1c));
	const QRect inner = picture.adjusted(-2, -2, 2, 2);
	Bevel(p, inner, false, QColor(0x4a, 0x4e, 0x55), QColor(0x05, 0x05, 0x06));
	// One pixel inside the inner bevel is still one pixel outside the picture, so the dark well
	// shows as a thin line around it.
	p.fillRect(inner.adjusted(1, 1, -1, -1), kWell);

	// Quarter view sits in the middle of the same well; corner marks frame it.
	p.setPen(QColor(0x2e, 0x31, 0x36));
	const QRect q = QRect(kQuarterPicture).adjusted(-3, -3, 2, 2);
	const int m = 10;
	for (const QPoint &c : { q.topLeft(), q.topRight(), q.bottomLeft(), q.bottomRight() }) {
		// Picks the direction that leads inwards along the frame. The top right corner gets dx -1
		// and dy 1, so its two strokes run 10 pixels left and 10 pixels down.
		const int dx = c.x() == q.left() ? 1 : -1;
		const int dy = c.y() == q.top() ? 1 : -1;
		p.drawLine(c, c + QPoint(dx * m, 0));
		p.drawLine(c, c + QPoint(0, dy * m));
	}
	if (!alternative) {
		EngravedText(p, QRect(kQuarterPicture).adjusted(0, 70, 0, -70), Qt::AlignCenter,
		             QStringLiteral("NO SIGNAL"), Font(11, true, 3),
		             QColor(0x34, 0x37, 0x3c));
	}

	// Beds of the two button groups with their engraved group names.
	struct Group {
		// The left value is the x of the group's first button; the right value is x plus width of
		// its last, so it lies one column past that button.
		int left, right;
		const char *name;
	};
	// Buttons 0 to 3 form the first group and 4 to 6 the second. The indices are fixed, so adding
	// or reordering entries in kBottomButtons means adjusting them here.
	const int firstRight = kBottomButtons[3].x + kBottomButtonWidth;
	const int secondLeft = kBottomButtons[4].x;
	const int secondRight = kBottomButtons[6].x + kBottomButtonWidth;
	const Group groups[] = { { kBottomButtons[0].x, firstRight, "VIEW" },
		                 { secondLeft, secondRight, "FUNCTION" } };
	for (const Group &g : groups) {
		// Leaves 5 pixels around the buttons. For a group from 100 to 200 the bed starts at 95 and
		// is 110 wide, so it ends at 205.
		const QRect bed(g.left - 5, kBottomButtonY - 5, g.right - g.left + 10,
		                kBottomButtonHeight + 10);
		p.setRenderHint(QPainter::Antialiasing);
		QPainterPath path;
		path.addRoundedRect(QRectF(bed).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
		p.setPen(QPen(QColor(0x4c, 0x51, 0x58), 1));
		p.setBrush(QColor(0x1d, 0x1f, 0x23));
		p.drawPath(path);
		QPainterPath shade;
		shade.addRoundedRect(QRectF(bed).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
		p.setPen(QPen(QColor(0x10, 0x11, 0x13), 1));
		p.setBrush(Qt::NoBrush);
		p.drawPath(shade);
		p.setRenderHint(QPainter::Antialiasing, false);
		// The name stands above the bed: its rectangle starts 15 rows higher and is 13 high, which
		// leaves two rows between them.
		EngravedText(p, QRect(bed.left() + 2, bed.top() - 15, bed.width(), 13),
		             Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(g.name),
		             Font(9, true, 1.5), kEngrave);
	}

	// Between the groups: the maker's mark, a lens ring over the name.
	p.setRenderHint(QPainter::Antialiasing);
	// Dividing by 2.0 keeps a half pixel when the gap between the groups has an odd width, so the
	// ring stays centred.
	const QPointF mark((firstRight + secondLeft) / 2.0, kBottomButtonY + 14.0);
	p.setPen(QPen(QColor(0x10, 0x11, 0x13), 1));
	// The gradient's centre lies up and left of the lens centre, which looks like light falling
	// from that side.
	QRadialGradient lens(mark + QPointF(-1.5, -1.5), 8);
	lens.setColorAt(0, QColor(0x7c, 0xbd, 0xf7));
	lens.setColorAt(0.5, QColor(0x2a, 0x5f, 0x91));
	lens.setColorAt(1, QColor(0x12, 0x22, 0x33));
	p.setBrush(lens);
	p.drawEllipse(mark, 7, 7);
	p.setPen(QPen(QColor(0x6a, 0x70, 0x78), 1));
	p.setBrush(Qt::NoBrush);
	p.drawEllipse(mark, 9.5, 9.5);
	p.setRenderHint(QPainter::Antialiasing, false);
	EngravedText(p, QRect(int(mark.x()) - 30, int(mark.y()) + 13, 60, 12), Qt::AlignCenter,
	             QStringLiteral("CORVI"), Font(9, true, 2), kEngrave);

	// Outer frame of the body.
	p.setRenderHint(QPainter::Antialiasing, false);
	// Drawn last because the gradients and the strip's lines reach the image border and would
	// otherwise cover the frame.
	Bevel(p, image.rect(), true, QColor(0x60, 0x65, 0x6c), kEdgeDark);
	p.end();
	return image;
}

// The splash: the product picture shown while the camera starts.
QImage Splash()
{
	QImage image = NewImage(kSplashWidth, kSplashHeight);
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	QLinearGradient bg(0, 0, kSplashWidth, kSplashHeight);
	bg.setColorAt(0, QColor(0x30, 0x34, 0x3a));
	bg.setColorAt(1, QColor(0x15, 0x17, 0x1a));
	p.fillRect(image.rect(), bg);
	QRadialGradient halo(QPointF(360, 150), 230);
	halo.setColorAt(0, QColor(0x4d, 0xa3, 0xf0, 70));
	halo.setColorAt(1, QColor(0x4d, 0xa3, 0xf0, 0));
	p.fillRect(image.rect(), halo);

	// A document camera: base with a page, an arm, a head with its lamp cone.
	p.save();
	// The camera is drawn in its own coordinates, so this one shift moves it as a whole: the lens
	// at 138,92 lands at 388,132. The restore below returns to image coordinates for the texts.
	p.translate(250, 40);
	QPolygonF cone;
	// The light widens from 20 pixels at the head to 170 at the base. It's painted first so that
	// the base, page and head cover its ends.
	cone << QPointF(128, 92) << QPointF(148, 92) << QPointF(210, 232) << QPointF(40, 232);
	QLinearGradient light(0, 92, 0, 232);
	light.setColorAt(0, QColor(0xc8, 0xe4, 0xff, 90));
	light.setColorAt(1, QColor(0xc8, 0xe4, 0xff, 10));
	p.setPen(Qt::NoPen);
	p.setBrush(light);
	p.drawPolygon(cone);
	QLinearGradient metal(0, 0, 0, 260);
	metal.setColorAt(0, QColor(0xb9, 0xbe, 0xc5));
	metal.setColorAt(1, QColor(0x6c, 0x72, 0x7a));
	p.setBrush(metal);
	p.setPen(QPen(QColor(0x10, 0x11, 0x13), 1.5));
	p.drawRoundedRect(QRectF(10, 228, 230, 22), 8, 8); // base
	p.setBrush(QColor(0xf4, 0xf1, 0xe8));
	p.setPen(Qt::NoPen);
	QPolygonF page;
	page << QPointF(60, 226) << QPointF(190, 226) << QPointF(178, 236) << QPointF(72, 236);
	p.drawPolygon(page);
	p.setBrush(metal);
	p.setPen(QPen(QColor(0x10, 0x11, 0x13), 1.5));
	p.drawRoundedRect(QRectF(22, 60, 14, 172), 5, 5); // column
	QPainterPath arm;
	arm.moveTo(29, 70);
	arm.cubicTo(60, 40, 100, 50, 130, 70);
	p.setBrush(Qt::NoBrush);
	// The same path is stroked twice, 12 wide in dark and then 9 wide in light grey, which leaves
	// a dark rim of 1.5 pixels on each side like the outlines of the other parts.
	p.setPen(QPen(QColor(0x10, 0x11, 0x13), 12, Qt::SolidLine, Qt::RoundCap));
	p.drawPath(arm);
	p.setPen(QPen(QColor(0xa5, 0xab, 0xb3), 9, Qt::SolidLine, Qt::RoundCap));
	p.drawPath(arm);
	p.setBrush(metal);
	p.setPen(QPen(QColor(0x10, 0x11, 0x13), 1.5));
	p.drawRoundedRect(QRectF(112, 62, 52, 30), 7, 7); // head
	p.setBrush(QColor(0x1b, 0x2a, 0x3a));
	p.drawEllipse(QPointF(138, 92), 9, 5); // lens
	p.setBrush(QColor(0x4d, 0xa3, 0xf0));
	p.setPen(Qt::NoPen);
	p.drawEllipse(QPointF(155, 70), 2.5, 2.5);
	p.restore();

	p.setPen(kLabel);
	p.setFont(Font(34, true, 0.5));
	p.drawText(QRect(34, 92, 300, 44), Qt::AlignLeft | Qt::AlignVCenter,
	           QStringLiteral("Corvi"));
	p.setFont(Font(34, false, 0.5));
	p.setPen(kLabelSub);
	p.drawText(QRect(34, 132, 300, 44), Qt::AlignLeft | Qt::AlignVCenter,
	           QStringLiteral("View Panel"));
	p.setPen(kEngrave);
	p.setFont(Font(12, true, 2.2));
	p.drawText(QRect(36, 180, 300, 20), Qt::AlignLeft | Qt::AlignVCenter,
	           QStringLiteral("USB DOCUMENT CAMERA"));
	p.setPen(kAccent);
	p.drawRect(QRect(36, 206, 40, 1));

	p.setPen(QColor(0x8a, 0x90, 0x98));
	p.setFont(Font(11, false));
	p.drawText(QRect(36, 290, 300, 18), Qt::AlignLeft | Qt::AlignVCenter,
	           QStringLiteral("Starting the camera..."));
	p.drawText(QRect(300, 290, 170, 18), Qt::AlignRight | Qt::AlignVCenter,
	           QStringLiteral("Version 1.0"));

	p.setRenderHint(QPainter::Antialiasing, false);
	Bevel(p, image.rect(), true, QColor(0x60, 0x65, 0x6c), kEdgeDark);
	p.end();
	return image;
}

// The program icon at one size: a camera pictogram on a rounded tile.
QImage ProgramIcon(int size)
{
	// The format has an alpha channel so that the area outside the rounded tile stays see-through.
	// A new QImage has undefined contents, so it must be filled before painting.
	QImage image(size, size, QImage::Format_ARGB32);
	image.fill(Qt::transparent);
	QPainter p(&image);
	p.setRenderHint(QPainter::Antialiasing);
	// All coordinates below are in a 64-unit square. At size 16 the factor is 0.25, and the tile
	// from 2 to 62 covers 0.5 to 15.5.
	p.scale(size / 64.0, size / 64.0);
	QLinearGradient tile(0, 0, 0, 64);
	tile.setColorAt(0, QColor(0x46, 0x4b, 0x52));
	tile.setColorAt(1, QColor(0x1e, 0x20, 0x24));
	p.setPen(QPen(QColor(0x0e, 0x0f, 0x11), 1.2));
	p.setBrush(tile);
	p.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
	QPolygonF cone;
	cone << QPointF(38, 24) << QPointF(44, 24) << QPointF(54, 50) << QPointF(22, 50);
	p.setPen(Qt::NoPen);
	p.setBrush(QColor(0xc8, 0xe4, 0xff, 80));
	p.drawPolygon(cone);
	p.setBrush(QColor(0xf4, 0xf1, 0xe8));
	p.drawRect(QRectF(24, 47, 28, 4));
	p.setBrush(QColor(0xb9, 0xbe, 0xc5));
	p.drawRoundedRect(QRectF(10, 50, 46, 6), 2.5, 2.5);
	p.drawRoundedRect(QRectF(13, 18, 5, 33), 2, 2);
	QPainterPath arm;
	arm.moveTo(15.5, 20);
	arm.cubicTo(24, 12, 32, 13, 40, 18);
	p.setBrush(Qt::NoBrush);
	p.setPen(QPen(QColor(0xb9, 0xbe, 0xc5), 4, Qt::SolidLine, Qt::RoundCap));
	p.drawPath(arm);
	p.setPen(Qt::NoPen);
	p.setBrush(QColor(0x4d, 0xa3, 0xf0));
	p.drawRoundedRect(QRectF(33, 15, 16, 10), 3, 3);
	p.end();
	return image;
}

} // namespace

int main(int argc, char **argv)
{
	// Must be set before the application object is created, as Qt picks its platform plugin there.
	// The offscreen plugin lets the tool run on a build machine without a display.
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QGuiApplication app(argc, argv);
	if (argc < 2) {
		std::fprintf(stderr, "usage: skin_artist OUTPUT_FOLDER [ICON_FOLDER]\n");
		return 2;
	}
	const QString out = QString::fromLocal8Bit(argv[1]);
	// Keeps the paths in the order of writing, which is also their order in the .qrc.
	std::vector<QString> files;
	bool ok = true;
	// The sink shared by the three Draw functions and the main window's artwork. The save stands
	// left of "&& ok", so it still runs after an earlier failure; the other way round, the first
	// failed file would stop all later ones from being written.
	auto bitmap = [&](int id, const QImage &image) {
		const QString name = QStringLiteral("bitmaps/%1.png").arg(id);
		// Faces are 24-bit: drop the alpha channel the painting used.
		ok = SavePng(image.convertToFormat(QImage::Format_RGB888), out + '/' + name,
		             kTool) &&
		     ok;
		files.push_back(name);
	};

	// Kept in a variable because the main window's button faces further down are built from this
	// skin.
	const QImage skin = MainSkin(false);
	bitmap(kBitmapMainSkin, skin);
	bitmap(kBitmapMainSkinAlt, MainSkin(true));
	bitmap(kBitmapSplash, Splash());
	DrawControlPanelArt(bitmap);
	DrawImageDialogArt(bitmap);
	DrawMiniBarArt(bitmap);

	for (const ButtonArt &art : MainButtonArt()) {
		Faces faces;
		// MainButtonFaces reports here whether the button has a disabled picture; the Off face is
		// drawn only then.
		bool hasDisabled = false;
		MainButtonFaces(art.controlId, faces, hasDisabled);
		bitmap(faces.resting, ButtonFace(skin, art.place, art.label(), FaceState::Up));
		bitmap(faces.pressed, ButtonFace(skin, art.place, art.label(), FaceState::Down));
		if (hasDisabled)
			bitmap(faces.disabled,
			       ButtonFace(skin, art.place, art.label(), FaceState::Off));
	}

	for (int size : kIconSizes) {
		const QString name = QStringLiteral("icons/%1/%2.png").arg(kIconProgram).arg(size);
		const QImage icon = ProgramIcon(size);
		// Saved as painted, without the conversion to RGB888 that the bitmaps get, because the
		// icon needs its transparent corners.
		ok = SavePng(icon, out + '/' + name, kTool) && ok;
		files.push_back(name);
		if (argc > 2) {
			// Both %2 marks take the size, so 48 gives hicolor/48x48/apps/deskcam.png. These
			// copies aren't added to files and so stay out of the .qrc.
			const QString theme = QStringLiteral("%1/hicolor/%2x%2/apps/deskcam.png")
			                          .arg(QString::fromLocal8Bit(argv[2]))
			                          .arg(size);
			ok = SavePng(icon, theme, kTool) && ok;
		}
	}

	// Written last, when the list of files is complete.
	QFile qrc(out + QStringLiteral("/viewer_art.qrc"));
	if (!qrc.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
		std::fprintf(stderr, "skin_artist: cannot write %s\n", qPrintable(qrc.fileName()));
		return 1;
	}
	QTextStream s(&qrc);
	// The names are listed relative to the output folder because rcc resolves them from the place
	// of the .qrc. They hold only fixed words, digits, slashes and dots, so they need no XML
	// escaping.
	s << "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/viewer\">\n";
	for (const QString &f : files)
		s << "  <file>" << f << "</file>\n";
	s << "</qresource>\n</RCC>\n";
	// Any failed save gives status 1, even though the list has been written in full; status 2 is
	// used for a missing argument.
	return ok ? 0 : 1;
}
