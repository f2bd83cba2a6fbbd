// The application-wide key and mouse filter.
#include "viewer/shell/input_filter.h"

#include <QCoreApplication>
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

bool InputFilter::eventFilter(QObject *watched, QEvent *event)
{
	// Input reaches a top-level QWindow first and is then delivered to
	// widgets; only the widget deliveries count. An event passed on may be
	// seen again as it propagates to a parent widget: a key the hook acts
	// on is swallowed at its first delivery, so it never is.
	switch (event->type()) {
	case QEvent::KeyPress:
		if (watched->isWidgetType() && !dialogKeysPassed())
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

bool InputFilter::KeyHook(QKeyEvent *)
{
	// The view modes' keys are handled here once those modes exist; until
	// then every key reaches its window.
	return false;
}

void InputFilter::MouseHook(QMouseEvent *event)
{
	if (event->type() == QEvent::MouseMove)
		lastMouse_ = event->globalPosition().toPoint();
}

} // namespace shell
