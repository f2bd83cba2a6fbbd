// Skinned buttons: builds the draw notification at each paint and paints the chosen look.
#include "viewer/panels/skin_button.h"

#include <QEvent>
#include <QPainter>

#include "resources/viewer/viewer_resources.h"

namespace panels {

// Draws buttons from bitmaps that a chooser callback picks. A paint, or an enabled change on a
// visible button, builds a notification from the present state and the state recorded last time,
// asks the chooser, records the answer and emits Drawn. A look of 0 leaves shownLook_ alone, so
// the earlier face is painted again.
bool PaintSkinnedButton(QPainter &painter, const QPoint &topLeft, const QSize &size, Look look)
{
	if (look == 0 || size.isEmpty())
		return false;
	const QImage bitmap = viewer_resources::Bitmap(look);
	if (bitmap.isNull())
		return false;
	const QPainter::CompositionMode mode = painter.compositionMode();
	// Source mode replaces the pixels, alpha included, where the default mode would blend with
	// what lies beneath.
	painter.setCompositionMode(QPainter::CompositionMode_Source);
	painter.drawImage(QRect(topLeft, size), bitmap, QRect(QPoint(0, 0), size));
	painter.setCompositionMode(mode);
	return true;
}

SkinButton::SkinButton(int controlId, const QString &caption, LookChooser chooser, QWidget *parent)
    : QAbstractButton(parent), controlId_(controlId), chooser_(std::move(chooser))
{
	setText(caption);
	setAccessibleName(caption);
	setFocusPolicy(Qt::StrongFocus);
}

void SkinButton::Place(int x, int y, int width, int height)
{
	setGeometry(x, y, width, height);
}

QSize SkinButton::sizeHint() const
{
	return size().isEmpty() ? QSize(60, 44) : size();
}

DrawNotification SkinButton::Notification() const
{
	DrawNotification n;
	n.controlId = controlId_;
	const bool down = isDown();
	const bool focus = hasFocus();
	// Down is tested before focus, so a press that also brings focus counts as a selection change;
	// painted_ keeps the first notification at draw entire.
	if (painted_ && down != lastDown_)
		n.action = kActionSelectionChanged;
	else if (painted_ && focus != lastFocus_)
		n.action = kActionFocusChanged;
	else
		n.action = kActionDrawEntire;
	if (down)
		n.state |= kStateSelected;
	if (!isEnabled())
		n.state |= kStateDisabled;
	if (focus)
		n.state |= kStateFocus;
	return n;
}

void SkinButton::changeEvent(QEvent *event)
{
	QAbstractButton::changeEvent(event);
	if (event->type() != QEvent::EnabledChange || !isVisible() || !chooser_)
		return;
	// The state is recorded as in a paint, so the paint that update() schedules compares against
	// this one.
	last_ = Notification();
	last_.action = kActionDrawEntire;
	painted_ = true;
	lastDown_ = (last_.state & kStateSelected) != 0;
	lastFocus_ = (last_.state & kStateFocus) != 0;
	lastLook_ = chooser_(last_);
	if (lastLook_ > 0)
		shownLook_ = lastLook_;
	update();
	emit Drawn(last_, lastLook_);
}

void SkinButton::paintEvent(QPaintEvent *)
{
	last_ = Notification();
	painted_ = true;
	lastDown_ = (last_.state & kStateSelected) != 0;
	lastFocus_ = (last_.state & kStateFocus) != 0;
	lastLook_ = chooser_ ? chooser_(last_) : 0;
	if (lastLook_ > 0)
		shownLook_ = lastLook_;
	if (shownLook_ > 0) {
		QPainter painter(this);
		// A face that cannot be painted is forgotten, so a later look of 0 does not try it again.
		if (!PaintSkinnedButton(painter, QPoint(0, 0), size(), shownLook_))
			shownLook_ = 0;
	}
	emit Drawn(last_, lastLook_);
}

} // namespace panels
