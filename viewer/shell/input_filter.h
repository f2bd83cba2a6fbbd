// The viewer's keyboard and mouse hooks: one event filter on the QApplication.
#pragma once

#include <QObject>
#include <QPoint>

#include <functional>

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

	// While one of the still output's dialogs (save, page setup, print) is
	// open, every key reaches it as in any dialog: the hook is skipped.
	// GUI thread; held around the dialog's exec().
	class DialogKeys {
	public:
		DialogKeys() { ++openDialogs_; }
		~DialogKeys() { --openDialogs_; }
		DialogKeys(const DialogKeys &) = delete;
		DialogKeys &operator=(const DialogKeys &) = delete;
	};
	static bool dialogKeysPassed() { return openDialogs_ > 0; }

protected:
	bool eventFilter(QObject *watched, QEvent *event) override;

private:
	// Return true to swallow the key.
	bool KeyHook(QKeyEvent *event);
	void MouseHook(QMouseEvent *event);

	Handlers handlers_;
	bool installed_ = false;
	QPoint lastMouse_;
	static inline int openDialogs_ = 0; // DialogKeys alive, GUI thread only
};

} // namespace shell
