// The mini control bar: layout, buttons, dragging.
#include "viewer/panels/mini_bar.h"

#include "resources/viewer/viewer_resources.h"
#include "viewer/control_ids.h"
#include "viewer/panels/skin_button.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace panels {

// Builds the mini control bar and turns its clicks into link calls or request flags in the shared
// ViewerState. Each button has two paths: drawing runs the shared look chooser, which can also act
// through the hold links, and clicking runs OnButton. Mouse events on the client area pass through
// eventFilter to the drag helper, and show and hide events keep an atomic visibility flag current
// for other threads.
MiniBar::MiniBar(pipeline::ViewerState &state, MiniBarLinks links, QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), state_(state), links_(std::move(links)),
      drag_(this, kMiniBarDragStripHeight)
{
	setObjectName("miniBar");
	setWindowTitle(QStringLiteral("Mini Control"));

	// Used only when Qt reports no primary screen.
	int screenWidth = 1024;
	if (const QScreen *s = QGuiApplication::primaryScreen())
		screenWidth = s->geometry().width();
	const MiniBarRect place = MiniBarWindowRect(screenWidth);
	setGeometry(place.x, place.y, place.width, place.height);
	setFixedSize(place.width, place.height);

	client_ = new QWidget(this);
	client_->setObjectName("client");
	// The offset of 1 leaves the top and left border lines drawn by paintEvent uncovered.
	client_->setGeometry(1, 1, kMiniBarBackgroundRect.width, kMiniBarBackgroundRect.height);
	client_->installEventFilter(this);

	background_ = new QLabel(client_);
	background_->setObjectName(QStringLiteral("bitmap%1").arg(control::kMiniBackground));
	background_->setGeometry(kMiniBarBackgroundRect.x, kMiniBarBackgroundRect.y,
	                         kMiniBarBackgroundRect.width, kMiniBarBackgroundRect.height);
	background_->setPixmap(
	    QPixmap::fromImage(viewer_resources::Bitmap(kBitmapMiniBarBackground)));
	// The label lies over client_, so mouse events must pass through it to have client_ as their
	// direct target, where the event filter feeds drag_.
	background_->setAttribute(Qt::WA_TransparentForMouseEvents);

	const LookChooser chooser = [this](const DrawNotification &n) {
		// Reads stillMode at every draw, so a mode change needs no new chooser.
		return MiniBarButtonLook(n, state_.stillMode.load(), looks_, links_.hold);
	};
	for (const MiniBarButton &b : kMiniBarButtons) {
		// client_ owns the button as its Qt parent; buttons_ only refers to it.
		auto *button =
		    new SkinButton(b.controlId, QString::fromUtf8(b.caption), chooser, client_);
		button->setObjectName(QStringLiteral("button%1").arg(b.controlId));
		button->Place(b.rect.x, b.rect.y, b.rect.width, b.rect.height);
		const int id = b.controlId;
		connect(button, &QAbstractButton::clicked, this, [this, id] { OnButton(id); });
		buttons_[id] = button;
	}

	// These calls must follow the loop, because EnableControl ignores an id that is not yet in
	// buttons_.
	EnableControl(control::kSave, false);
	EnableControl(control::kPrint, false);
	EnableControl(control::kMiniDip, true);
}

MiniBar::~MiniBar() = default;

void MiniBar::EnableControl(int id, bool enable)
{
	SkinButton *b = button(id);
	if (!b || b->isEnabled() == enable)
		return;
	// The button's chooser sees the change at once (SkinButton).
	b->setEnabled(enable);
}

SkinButton *MiniBar::button(int id) const
{
	const auto it = buttons_.find(id);
	return it == buttons_.end() ? nullptr : it->second;
}

void MiniBar::OnButton(int id)
{
	switch (id) {
	case control::kCap:
		if (links_.toggleAcquisition)
			links_.toggleAcquisition();
		break;
	case control::kSave:
		if (links_.stopAutoHide)
			links_.stopAutoHide();
		// Only raises the request; no saving happens in this method.
		state_.saveRequest = true;
		break;
	case control::kPrint:
		if (links_.stopAutoHide)
			links_.stopAutoHide();
		state_.printRequest = true;
		break;
	case control::kMiniAutoWhite:
		if (links_.hold.queue)
			links_.hold.queue(devlink::cmd::kAutoWhiteBalance);
		break;
	case control::kMiniDip:
		if (links_.showImageDialog)
			links_.showImageDialog();
		break;
	case control::kMiniExit:
		if (links_.requestHalf)
			links_.requestHalf();
		break;
	case control::kMiniCtrl:
		state_.panelChosen = true;
		// Hiding a visible bar runs hideEvent at once, so the visibility flag is already false
		// when showControlPanel is called.
		hide();
		if (links_.showControlPanel)
			links_.showControlPanel();
		break;
	default:
		break; // 'Wide' and 'Tele' act through their notifications
	}
}

void MiniBar::paintEvent(QPaintEvent *)
{
	// The thin border around the background.
	QPainter painter(this);
	painter.setPen(QColor(0x10, 0x10, 0x12));
	// A 1-pixel outline reaches one pixel past the rectangle's width and height, hence the -1: at
	// width 108 the right line falls on x = 107, the last column.
	painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void MiniBar::showEvent(QShowEvent *event)
{
	shown_->store(true);
	QWidget::showEvent(event);
}

void MiniBar::hideEvent(QHideEvent *event)
{
	shown_->store(false);
	QWidget::hideEvent(event);
}

bool MiniBar::eventFilter(QObject *watched, QEvent *event)
{
	// Returning true consumes what the drag handled, so client_ does not receive it.
	if (watched == client_ && drag_.Handle(event))
		return true;
	return QWidget::eventFilter(watched, event);
}

} // namespace panels
