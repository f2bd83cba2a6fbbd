// Drives widgets as a user would: mouse presses and releases with paints in between.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWidget>

#include <functional>
#include <ostream>

// Failure messages show texts as text.
inline void PrintTo(const QString &s, std::ostream *os)
{
	*os << '"' << s.toStdString() << '"';
}

namespace dialog_driver {

// Runs the event loop (paints included) for about ms milliseconds.
inline void Settle(int ms = 20)
{
	QElapsedTimer t;
	t.start();
	do {
		QApplication::processEvents(QEventLoop::AllEvents, 5);
	} while (t.elapsed() < ms);
}

// Runs the event loop until done() holds or ms have passed.
inline bool SpinUntil(const std::function<bool()> &done, int ms = 5000)
{
	QElapsedTimer t;
	t.start();
	while (!done()) {
		if (t.elapsed() > ms)
			return false;
		QApplication::processEvents(QEventLoop::AllEvents, 5);
	}
	return true;
}

inline void Mouse(QWidget *w, QEvent::Type type, QPoint at = QPoint(-1, -1))
{
	if (at.x() < 0)
		at = w->rect().center();
	const Qt::MouseButtons buttons =
	    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
	QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, buttons,
	              Qt::NoModifier);
	QApplication::sendEvent(w, &e);
}

// A click with the button drawn pressed in between, as the window system
// gives it: press, paint, release, paint.
inline void Click(QWidget *w)
{
	Mouse(w, QEvent::MouseButtonPress);
	Settle();
	Mouse(w, QEvent::MouseButtonRelease);
	Settle();
}

} // namespace dialog_driver
