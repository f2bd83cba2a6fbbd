// Skinned buttons: an owner-drawn push button that shows the look its window chooses.
#pragma once

#include <functional>

#include <QAbstractButton>

#include "viewer/panels/looks.h"

class QPainter;

namespace panels {

// A window's look chooser: called on the GUI thread at every paint of one of
// its buttons; returns the look to show (0: nothing is drawn). Choosers that
// keep state (hold buttons, the Cap button's still look) capture their window.
using LookChooser = std::function<Look(const DrawNotification &)>;

// Paints look over a button whose top-left corner is at topLeft in painter's
// coordinates: a plain copy of a size-sized rectangle from the bitmap's
// origin. Returns false, drawing nothing, when the look is 0 or its bitmap
// does not load. GUI thread (any thread that may paint with QtGui). Keeps no
// state and reports nothing to the user.
bool PaintSkinnedButton(QPainter &painter, const QPoint &topLeft, const QSize &size, Look look);

// An owner-drawn push button. Its caption is never shown; it exists as the
// accessible name. At each paint it builds the draw notification:
//   action: selection changed when its down state changed since its last
//   paint, focus changed when only its focus changed, else draw entire;
//   state: selected = down, disabled, focus;
// asks its chooser for the look and paints it with PaintSkinnedButton. A look
// of 0 draws nothing new: the button goes on showing the face it painted last,
// as a screen that keeps its pixels would (Qt repaints the whole button). Clicks
// come out as QAbstractButton::clicked; a hold button's window watches
// pressed/released through its chooser (the notifications) as well.
// GUI thread only.
class SkinButton : public QAbstractButton {
	Q_OBJECT
public:
	SkinButton(int controlId, const QString &caption, LookChooser chooser,
	           QWidget *parent = nullptr);

	int controlId() const { return controlId_; }
	void SetLookChooser(LookChooser chooser) { chooser_ = std::move(chooser); }

	// Places the button in its parent's client pixels (x, y, width, height).
	void Place(int x, int y, int width, int height);

	// The notification of the last paint, the look the chooser gave for it and
	// the face on screen now (tests).
	const DrawNotification &LastNotification() const { return last_; }
	Look LastLook() const { return lastLook_; }
	Look ShownLook() const { return shownLook_; }

	QSize sizeHint() const override;

signals:
	// After each paint, with the notification and the look shown.
	void Drawn(panels::DrawNotification notification, panels::Look look);

protected:
	void paintEvent(QPaintEvent *event) override;
	// A visible button is drawn at once when it is enabled or disabled, as
	// an owner-drawn button is: its chooser sees that notification even when
	// the change is undone before the next paint.
	void changeEvent(QEvent *event) override;

private:
	// Builds the notification from the state now and the state at the last paint.
	DrawNotification Notification() const;

	int controlId_;
	LookChooser chooser_;
	bool painted_ = false;
	bool lastDown_ = false;
	bool lastFocus_ = false;
	DrawNotification last_;
	Look lastLook_ = 0;
	Look shownLook_ = 0;
};

} // namespace panels
