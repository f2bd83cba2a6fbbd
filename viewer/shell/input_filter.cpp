// The application-wide key and mouse filter.
#include "viewer/shell/input_filter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace shell {

InputFilter::InputFilter(QObject *parent) : QObject(parent) {}

InputFilter::~InputFilter()
{
	Remove();
}

void InputFilter::Install()
{
	if (installed_ || !QCoreApplication::instance())
		return;
	QCoreApplication::instance()->installEventFilter(this);
	installed_ = true;
}

void InputFilter::Remove()
{
	if (!installed_)
		return;
	if (QCoreApplication *app = QCoreApplication::instance())
		app->removeEventFilter(this);
	installed_ = false;
}

void InputFilter::AddWindow(QWidget *window)
{
	if (window && !ownWindow(window))
		windows_.emplace_back(window);
}

bool InputFilter::ownWindow(const QWidget *window) const
{
	if (!window)
		return false;
	for (const QPointer<QWidget> &own : windows_) {
		if (own == window)
			return true;
	}
	return false;
}

bool InputFilter::ForHook(QObject *watched) const
{
	if (!watched->isWidgetType() || !ownWindow(static_cast<QWidget *>(watched)->window()))
		return false;
	const QWidget *modal = QApplication::activeModalWidget();
	return !modal || ownWindow(modal);
}

bool InputFilter::eventFilter(QObject *watched, QEvent *event)
{
	// Input reaches a top-level QWindow first and is then delivered to
	// widgets; only the widget deliveries count. An event passed on may be
	// seen again as it propagates to a parent widget: a key the hook acts
	// on is swallowed at its first delivery, so it never is.
	switch (event->type()) {
	case QEvent::KeyPress:
		if (ForHook(watched))
			return KeyHook(static_cast<QKeyEvent *>(event));
		break;
	case QEvent::MouseMove:
	case QEvent::MouseButtonPress:
	case QEvent::MouseButtonRelease:
		if (watched->isWidgetType())
			MouseHook(static_cast<QMouseEvent *>(event));
		break;
	default:
		break;
	}
	return false;
}

bool InputFilter::KeyHook(QKeyEvent *event)
{
	if (event->isAutoRepeat() || !handlers_.key)
		return false;
	return handlers_.key(event->key(), event->modifiers() & Qt::AltModifier);
}

void InputFilter::MouseHook(QMouseEvent *event)
{
	switch (event->type()) {
	case QEvent::MouseMove: {
		const QPoint now = event->globalPosition().toPoint();
		if (handlers_.move)
			handlers_.move(lastMouse_, now);
		lastMouse_ = now;
		break;
	}
	case QEvent::MouseButtonPress:
	case QEvent::MouseButtonRelease:
		if (event->button() == Qt::LeftButton && handlers_.leftButton)
			handlers_.leftButton(event->type() == QEvent::MouseButtonPress);
		break;
	default:
		break;
	}
}

} // namespace shell
