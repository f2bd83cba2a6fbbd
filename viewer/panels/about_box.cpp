// The About box and the zoom and iris motion timers.
#include "viewer/panels/about_box.h"

#include "resources/viewer/viewer_resources.h"
#include "viewer/panels/looks.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimerEvent>
#include <cstdio>

namespace panels {

namespace {

// Shows the frameless About box and runs the two timers that let the zoom and iris overlays linger
// after their buttons are released. The box lays out its icon, text lines and button in dialog
// units measured from its own font. It is hidden rather than destroyed, so the timers it owns keep
// working while it is out of sight. The hold calls write the overlay flags in the shared viewer
// state, and timerEvent clears them when the delay has passed.
constexpr const char *kProductLine = "Corvi LumoPel USB Viewer";
constexpr const char *kRightsLine = "Copyright (C) 2026 Corvi";
constexpr const char *kVersionLine = "Version 1.7.0.0 Standard Edition";

// The pixels of a dialog unit for a font: a quarter of the average width of
// the 52 letters horizontally, an eighth of the line height vertically.
QSizeF DialogUnit(const QFont &font)
{
	const QFontMetricsF metrics(font);
	const qreal average = metrics.horizontalAdvance(QStringLiteral(
	                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
	                      52.0;
	// An average letter width of 6 and a line height of 16 give a unit of 1.5 x 2 pixels, and the
	// 220 x 51 box then measures 330 x 102.
	return { average / 4.0, metrics.height() / 8.0 };
}

QRect Units(const QSizeF &unit, int x, int y, int w, int h)
{
	// Each value is rounded on its own from the exact unit, so rounding errors do not add up
	// across the box.
	return QRect(qRound(x * unit.width()), qRound(y * unit.height()), qRound(w * unit.width()),
	             qRound(h * unit.height()));
}

} // namespace

MotionTimers::MotionTimers(pipeline::ViewerState &state, QObject *parent)
    : QObject(parent), state_(state)
{
}

void MotionTimers::ZoomHold(bool pressed)
{
	if (pressed) {
		// Cancels the fall still pending from an earlier release, which would otherwise clear the
		// overlay while the button is held.
		zoomTimer_.stop();
		state_.zoomOverlay = true;
		state_.irisOverlay = false;
	} else {
		// Starting a running QBasicTimer restarts it, so after several releases the delay counts
		// from the last one.
		zoomTimer_.start(delayMs_, Qt::PreciseTimer, this);
	}
}

void MotionTimers::IrisHold(bool pressed)
{
	if (pressed) {
		irisTimer_.stop();
		state_.irisOverlay = true;
		state_.zoomOverlay = false;
	} else {
		irisTimer_.start(delayMs_, Qt::PreciseTimer, this);
	}
}

void MotionTimers::timerEvent(QTimerEvent *event)
{
	if (event->timerId() == zoomTimer_.timerId()) {
		state_.zoomOverlay = false;
		// A QBasicTimer repeats until it is stopped; this makes it fire once per release.
		zoomTimer_.stop();
	} else if (event->timerId() == irisTimer_.timerId()) {
		state_.irisOverlay = false;
		irisTimer_.stop();
	}
}

QString BuildLine()
{
	// "Mmm dd yyyy hh:mm:ss", as the compiler gives its date and time.
	char line[128];
	std::snprintf(line, sizeof line, "Build Time: %s %s", __DATE__, __TIME__);
	return QString::fromLatin1(line);
}

AboutBox::AboutBox(pipeline::ViewerState &state, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), timers_(state, this), drag_(this, 0)
{
	setObjectName("aboutBox");
	setWindowTitle(QStringLiteral("About"));
	setModal(false);

	QFont font(QStringLiteral("Liberation Sans"));
	font.setPointSize(9);
	setFont(font);
	const QSizeF unit = DialogUnit(font);
	setFixedSize(Units(unit, 0, 0, 220, 51).size());
	QPalette palette = this->palette();
	palette.setColor(QPalette::Window, QColor(0xf4, 0xf5, 0xf7));
	setPalette(palette);
	setAutoFillBackground(true);

	auto *icon = new QLabel(this);
	icon->setGeometry(Units(unit, 8, 8, 21, 20));
	icon->setPixmap(viewer_resources::Icon(kIconProgram).pixmap(32, 32));
	icon->setAlignment(Qt::AlignCenter);
	// Lets presses on the icon through to the box, so it can be dragged there too.
	icon->setAttribute(Qt::WA_TransparentForMouseEvents);

	auto text = [&](const QString &s, const QRect &place, bool bold) {
		auto *label = new QLabel(s, this);
		QFont f = font;
		f.setBold(bold);
		label->setFont(f);
		label->setGeometry(place);
		label->setAttribute(Qt::WA_TransparentForMouseEvents);
		return label;
	};
	text(QString::fromUtf8(kProductLine), Units(unit, 38, 4, 130, 9), true);
	text(QString::fromUtf8(kVersionLine), Units(unit, 38, 14, 130, 9), false);
	text(QString::fromUtf8(kRightsLine), Units(unit, 38, 24, 130, 9), false);
	// Set once, at creation: the same text every time the box is shown.
	build_ = text(BuildLine(), Units(unit, 38, 36, 130, 9), false);
	build_->setObjectName("buildLine");

	auto *ok = new QPushButton(QStringLiteral("OK"), this);
	ok->setObjectName("ok");
	ok->setGeometry(Units(unit, 171, 32, 42, 14));
	ok->setDefault(true);
	connect(ok, &QPushButton::clicked, this, &QWidget::hide);
}

void AboutBox::ShowCentred()
{
	// Centred the first time only: later shows keep the place the user
	// dragged it to.
	const QScreen *screen = placed_ ? nullptr : QGuiApplication::primaryScreen();
	if (screen) {
		const QRect s = screen->geometry();
		// On a 1920 pixel wide screen that begins at 0, a 330 pixel wide box is placed at x = 795.
		move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
		placed_ = true;
	}
	show();
	raise();
}

void AboutBox::paintEvent(QPaintEvent *)
{
	QPainter painter(this);
	painter.setPen(QColor(0x70, 0x74, 0x7a));
	// A one-pixel pen draws the right and bottom lines one pixel beyond the rectangle's size, so
	// it is shrunk to keep them inside the box.
	painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void AboutBox::mousePressEvent(QMouseEvent *event)
{
	if (!drag_.Handle(event))
		QDialog::mousePressEvent(event);
}

void AboutBox::mouseMoveEvent(QMouseEvent *event)
{
	if (!drag_.Handle(event))
		QDialog::mouseMoveEvent(event);
}

void AboutBox::mouseReleaseEvent(QMouseEvent *event)
{
	if (!drag_.Handle(event))
		QDialog::mouseReleaseEvent(event);
}

void AboutBox::reject()
{
	hide();
}

} // namespace panels
