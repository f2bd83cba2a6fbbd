// The image processing dialog's artwork: its background (373) and every face with its active
// variant.
#include "resources/art_kit/art_kit.h"
#include "resources/viewer/window_art.h"
#include "viewer/control_ids.h"
#include "viewer/panels/effect_looks.h"
#include "viewer/panels/image_dialog_layout.h"

#include <QPainter>

namespace artwork {

namespace {

using namespace art_kit;

// The tray under the sliders and number fields: the dialog gives those
// controls a light grey 238 ground, so the tray is that grey.
const QColor kTray(238, 238, 238);
// Dark type for the tray, because the palette's label colours are light ones meant for the dark
// body.
const QColor kTrayText(0x4a, 0x4e, 0x55);
const QRect kTrayRect(4, 66, 392, 38);

// Takes the rectangle from the dialog's own control table, so the artwork follows the layout. An
// unknown id gives a null rectangle.
QRect Place(int id)
{
	const pipeline::DipControl *c = pipeline::FindDipControl(id);
	return c ? QRect(c->rect.x, c->rect.y, c->rect.width, c->rect.height) : QRect();
}

QImage Background()
{
	QImage image = NewImage(pipeline::kDipWidth, pipeline::kDipHeight);
	QPainter p(&image);
	WindowBody(p, image.rect(), pipeline::kDipDragStripHeight);
	p.setRenderHint(QPainter::Antialiasing);
	p.setPen(Qt::NoPen);
	p.setBrush(kAccent);
	p.drawEllipse(QRectF(8, 5.5, 6, 6));
	p.setRenderHint(QPainter::Antialiasing, false);
	// The box ends one row short of the strip, which keeps the title centred above the dark line
	// WindowBody draws on the strip's last row.
	EngravedText(p, QRect(19, 0, 200, pipeline::kDipDragStripHeight - 1),
	             Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("IMAGE PROCESSING"),
	             Font(10, true, 1.2), kLabel);

	// The light tray with the names of what its controls show.
	p.fillRect(kTrayRect, kTray);
	// The bevel is drawn one pixel outside the tray, from (3, 65), so the grey area keeps its full
	// size.
	Bevel(p, kTrayRect.adjusted(-1, -1, 1, 1), false, kEdgeLight, kEdgeDark);
	const QFont label = Font(10, true);
	auto name = [&](const QRect &r, const QString &text) {
		p.setFont(label);
		p.setPen(kTrayText);
		p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, text);
	};
	const QRect box = Place(control::kDipHistogram);
	// right() is the box's last column, so adding 5 leaves four free columns: a box ending at
	// column 21 has its name start at 26.
	name(QRect(box.right() + 5, box.top(), 70, box.height()), QStringLiteral("Histogram"));
	struct Field {
		int id;
		const char *text;
	};
	for (const Field &f : { Field { control::kDipThresholdField, "Threshold" },
	                        Field { control::kDipAngleField, "Angle" },
	                        Field { control::kDipSharpnessField, "Level" } }) {
		const QRect field = Place(f.id);
		// The name's box is 48 wide and starts 51 left of the field, leaving three columns free
		// between them.
		name(QRect(field.left() - 51, field.top(), 48, field.height()),
		     QString::fromLatin1(f.text));
	}
	// Hairlines between the slider columns.
	p.setPen(QColor(0xd2, 0xd4, 0xd7));
	// Each line stops 4 pixels short of the tray's first and last rows, running from y = 70 to y =
	// 99.
	for (int x : { 102, 198, 294 })
		p.drawLine(x, kTrayRect.top() + 4, x, kTrayRect.bottom() - 4);
	p.end();
	return image;
}

struct FaceArt {
	int id;
	Glyph glyph;
	const char *text;
	int size;
};

} // namespace

// Paints the background once, hands it to the sink, then cuts the faces from that same image so
// that they blend into it.
void DrawImageDialogArt(const BitmapSink &bitmap)
{
	const QImage background = Background();
	bitmap(panels::kBitmapDipBackground, background);

	const FaceArt faces[] = {
		{ control::kDipClose, Glyph::Close, "", 0 },
		{ control::kDipNormal, Glyph::Text, "Default", 10 },
		{ control::kDipReset, Glyph::Text, "Reset", 9 },
		{ control::kDipGrey, Glyph::Text, "Grayscale", 10 },
		{ control::kDipNegative, Glyph::Text, "Negative", 10 },
		{ control::kDipBinarize, Glyph::Text, "Binarization", 10 },
		{ control::kDipEdge, Glyph::Text, "Edge Detection", 10 },
		{ control::kDipEmboss, Glyph::Text, "Emboss", 10 },
		{ control::kDipRotate, Glyph::Text, "Image Rotation", 10 },
		{ control::kDipSharpen, Glyph::Text, "Mosaic", 10 },
	};
	for (const FaceArt &f : faces) {
		// Declared inside the loop so that no face's numbers carry over to the next button.
		panels::EffectFaces looks;
		panels::EffectButtonFaces(f.id, looks);
		FaceLabel label;
		// The close face has size 0 and no text; that works because ButtonFace makes a font from
		// size1 in its text case alone.
		label.glyph = f.glyph;
		label.line1 = QString::fromLatin1(f.text);
		label.size1 = f.size;
		const QRect place = Place(f.id);
		bitmap(looks.resting, ButtonFace(background, place, label, FaceState::Up));
		bitmap(looks.pressed, ButtonFace(background, place, label, FaceState::Down));
		// A zero here means the button has no active variant, and no picture is sent for it.
		if (looks.active)
			bitmap(looks.active,
			       ButtonFace(background, place, label, FaceState::Active));
	}
}

} // namespace artwork
