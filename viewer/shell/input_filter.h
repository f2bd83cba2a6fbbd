// The viewer's keyboard and mouse hooks: one event filter on the QApplication.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QKeyEvent;
class QMouseEvent;

namespace shell {

// Sees every key and mouse event of the GUI thread before any window does.
// Installed by the main window's start-up after the camera wait and removed
// when the main window closes. GUI thread only.
//
// What the keys do (Enter, Escape, Space, F2) and what the mouse does in
// the full-resolution views belongs to the view modes, which hand their
// rules in as handlers; without them every event is passed on. The filter
// keeps the last mouse position in every view. Key repeats and releases are
// always passed on.
//
// The key hook acts only on keys whose target lies in one of the viewer's
// own windows (AddWindow), as the hook of the UI thread's own windows did:
// every other window, a message box or a file, folder, print or page setup
// dialog whoever shows it, takes its keys as any desktop dialog does. While
// a modal window other than the viewer's own is open (a message, a dialog)
// no key reaches the hook, so none starts or stops the live run.
class InputFilter : public QObject {
public:
	struct Handlers {
		// A key press (no repeat): returns true to swallow it.
		std::function<bool(int key, bool alt)> key;
		// A mouse move, with the last position seen and the new one
		// (screen coordinates).
		std::function<void(const QPoint &last, const QPoint &now)> move;
		// The left button pressed (true) or released.
		std::function<void(bool down)> leftButton;
	};

	explicit InputFilter(QObject *parent = nullptr);
	~InputFilter() override;

	// Installs the filter on the application; a second call does nothing.
	void Install();
	// Removes it; safe when not installed.
	void Remove();
	bool installed() const { return installed_; }

	// Screen coordinates of the last mouse move seen.
	QPoint lastMousePosition() const { return lastMouse_; }

	void SetHandlers(Handlers handlers) { handlers_ = std::move(handlers); }

	// A window of the viewer's own (the main window, the Control Panel, the
	// mini bar, the image processing dialog, the About box, the Option
	// dialog): the hook acts on keys aimed at it or at its widgets.
	void AddWindow(QWidget *window);
	bool ownWindow(const QWidget *window) const;

protected:
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	// Return true to swallow the key.
	bool KeyHook(QKeyEvent *event);
	void MouseHook(QMouseEvent *event);

	// Whether the key's target is for the hook: one of the own windows, and
	// no other modal window open.
	bool ForHook(QObject *watched) const;

	Handlers handlers_;
	bool installed_ = false;
	QPoint lastMouse_;
	std::vector<QPointer<QWidget>> windows_;
};

} // namespace shell
