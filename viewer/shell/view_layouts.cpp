// The view modes: requests, the windowed, Full and Screen layouts, the keys and the auto-hide.
#include "viewer/shell/view_layouts.h"

#include "viewer/control_ids.h"
#include "viewer/panels/skin_button.h"
#include "viewer/shell/picture_area.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimerEvent>
#include <QWindow>

namespace shell {

namespace {

using pipeline::Window;

// While Full view waits, each tick compares the current caption height with the placed one. A
// longer pause leaves the window misplaced for longer, and the limit ends the wait when no frame
// ever appears.
constexpr int kFramePollMs = 20;
constexpr int kFramePollCount = 50; // a second for the window manager to frame the window

// The main window's styles: the thin-bordered skin window of the windowed
// and Screen views, and the ordinary captioned, sizable frame of Full view.
constexpr Qt::WindowFlags kFramelessFlags =
    Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint;
constexpr Qt::WindowFlags kFramedFlags = Qt::Dialog | Qt::WindowTitleHint |
                                         Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                                         Qt::WindowCloseButtonHint;

QRect ToQRect(const Rect &r)
{
	return QRect(r.x, r.y, r.width, r.height);
}

// Reads the origin and both flags from the state at the time of the call, so the rectangle is not
// kept anywhere here: ApplyLayout works it out again for each layout.
QRect PictureRect(uint8_t view, const pipeline::ViewerState &state)
{
	const pipeline::Placement place = pipeline::PlacementForView(
	    view, state.screenOriginX.load(), state.screenOriginY.load());
	const pipeline::StreamGeometry geometry =
	    pipeline::GeometryForView(view, state.highSpeed.load(), state.alwaysFull.load());
	return QRect(place.x, place.y, geometry.displayWidth, geometry.displayHeight);
}

} // namespace

std::vector<ControlRef> RequestDisables(ViewCaller caller, uint8_t view, bool highSpeed)
{
	const ControlRef panelCap { Window::ControlPanel, control::kCap };
	const ControlRef barCap { Window::MiniBar, control::kCap };
	switch (caller) {
	case ViewCaller::Key:
	case ViewCaller::MiniBarExit:
		return { barCap, panelCap };
	case ViewCaller::PanelHalf:
		return { { Window::ControlPanel, control::kPanelMini }, barCap, panelCap };
	case ViewCaller::MainButton:
		// A request for Full disables the panel's 'Cap' whatever highSpeed is. A request for Half
		// does so with highSpeed clear and gives an empty list with it set.
		if (view == pipeline::ViewFull || !highSpeed)
			return { panelCap };
		return {};
	}
	return {};
}

KeyAction DecideKey(const KeyFacts &f)
{
	switch (f.key) {
	case Qt::Key_Return:
	case Qt::Key_Enter:
		return f.alt && f.running ? KeyAction::RequestScreen : KeyAction::Swallow;
	case Qt::Key_Escape:
		// Tested before running, so while stillMode is set Escape can never ask for Half, even if
		// running is set too.
		if (f.stillMode) {
			return f.stillThreadActive && !f.saveRequest && !f.printRequest
			           ? KeyAction::ToggleAcquisition
			           : KeyAction::Swallow;
		}
		return f.running ? KeyAction::RequestHalf : KeyAction::Swallow;
	case Qt::Key_Space:
		return KeyAction::Swallow;
	case Qt::Key_F2:
		return KeyAction::QuickSave;
	default:
		return KeyAction::PassOn;
	}
}

ViewModes::ViewModes(pipeline::ViewerState &state, LayoutTargets targets, QObject *parent)
    : QObject(parent), state_(state), t_(std::move(targets))
{
	// The screen size is read once and all layouts use these values; without a primary screen both
	// stay 0.
	if (const QScreen *screen = QGuiApplication::primaryScreen()) {
		screenWidth_ = screen->geometry().width();
		screenHeight_ = screen->geometry().height();
	}
	if (t_.window)
		t_.window->installEventFilter(this);
}

ViewModes::~ViewModes() = default;

void ViewModes::RequestView(uint8_t view, ViewCaller caller)
{
	// Stored before the comparison and before running is cleared: a repeated request for the
	// current view still replaces an earlier wish, and a loop that sees running go false finds the
	// new view in place.
	state_.requestedView = view;
	if (state_.currentView.load() == view)
		return;
	state_.running = false;
	state_.viewSwitchPending = true;
	for (const ControlRef &c : RequestDisables(caller, view, state_.highSpeed.load()))
		Enable(c.window, c.id, false);
}

void ViewModes::PrepareCanvas(uint8_t view)
{
	if (!t_.picture)
		return;
	// Of this object's own numbers it reads only the screen size, which does not change after
	// construction, so a call from another thread does not race with a layout. On a 1920 x 1080
	// screen, Screen view gives 1928 x 1088.
	const Size size = ClientSizeForView(view, screenWidth_, screenHeight_);
	t_.picture->canvas().Resize(QSize(size.width, size.height));
}

void ViewModes::ApplyLayout(uint8_t view)
{
	switch (view) {
	case pipeline::ViewHalf:
	case pipeline::ViewQuarter:
		LayoutWindowed();
		break;
	case pipeline::ViewFull:
		LayoutFull();
		break;
	case pipeline::ViewScreen:
		LayoutScreen();
		break;
	default:
		return;
	}
	// Set only after the layout is done, and left alone for an unknown view. A resize delivered
	// during the layout is therefore still judged by the old view in eventFilter; the layout's
	// later SetClientArea call puts the client area right.
	layoutView_ = view;
	if (t_.picture)
		t_.picture->SetPictureRect(PictureRect(view, state_));
}

void ViewModes::LayoutWindowed()
{
	QDialog *w = t_.window;
	framePoll_.stop();
	w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
	Restyle(false);
	const Rect place = MainWindowRect(screenWidth_, screenHeight_);
	// The last setFixedSize left the minimum and maximum equal, and setGeometry is held to those
	// limits, so they are opened first.
	w->setMinimumSize(0, 0);
	w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
	w->setGeometry(ToQRect(place));
	w->setFixedSize(place.width, place.height);
	// Quarter shares this call because ClientSizeForView gives both windowed views the same size.
	SetClientArea(pipeline::ViewHalf);
	ShowPanels(true);
	ShowSkinAndButtons(true);
	Enable(Window::ControlPanel, control::kPanelMini, false);
	Enable(Window::ControlPanel, control::kPanelHalf, false);
	if (t_.showPanelControl)
		t_.showPanelControl(control::kPanelHalf, false);
}

void ViewModes::LayoutFull()
{
	QDialog *w = t_.window;
	w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
	Restyle(true);
	w->setMinimumSize(0, 0);
	w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
	PlaceFullView();
	// The window manager frames the window after the restyle; once its
	// frame is known the window is placed again under its real caption.
	framePolls_ = 0;
	// Starting a running QBasicTimer restarts it, so together with the cleared count every Full
	// layout gets the whole wait.
	framePoll_.start(kFramePollMs, this);
	SetClientArea(pipeline::ViewFull);
	ShowPanels(false);
	ShowSkinAndButtons(false);
	Enable(Window::ControlPanel, control::kPanelMini, true);
	Enable(Window::ControlPanel, control::kPanelHalf, true);
	if (t_.showPanelControl)
		t_.showPanelControl(control::kPanelHalf, true);
	for (QWidget *top : QApplication::topLevelWidgets())
		top->update();
}

void ViewModes::LayoutScreen()
{
	QDialog *w = t_.window;
	framePoll_.stop();
	Restyle(false);
	ShowPanels(false);
	ShowSkinAndButtons(false);
	w->setMinimumSize(0, 0);
	w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
	w->setGeometry(ToQRect(ScreenViewRect(screenWidth_, screenHeight_)));
	// The window system's full-screen state keeps desktop panels from
	// covering the picture; the window manager then sizes the window to
	// the screen.
	w->setWindowState(w->windowState() | Qt::WindowFullScreen);
	SetClientArea(pipeline::ViewScreen);
	state_.miniBarShown = true;
	state_.panelChosen = false;
	Enable(Window::ControlPanel, control::kPanelMini, true);
	Enable(Window::ControlPanel, control::kPanelHalf, true);
	if (t_.showPanelControl)
		t_.showPanelControl(control::kPanelHalf, true);
	RestartAutoHide();
}

void ViewModes::Restyle(bool framed)
{
	QDialog *w = t_.window;
	const Qt::WindowFlags flags = framed ? kFramedFlags : kFramelessFlags;
	if (w->windowFlags() == flags)
		return;
	// QWidget::setWindowFlags hides the window to make it anew, and hiding
	// a QDialog ends its exec(), which is the program's life. The native
	// window takes the new style in place instead.
	if (QWindow *handle = w->windowHandle()) {
		// Records the flags in the widget without making the window anew. The early return above
		// and CaptionHeight both read them, so they must change together with the native window's
		// flags.
		w->overrideWindowFlags(flags);
		handle->setFlags(flags);
	} else {
		w->setWindowFlags(flags);
	}
}

int ViewModes::CaptionHeight() const
{
	const QDialog *w = t_.window;
	if (!(w->windowFlags() & Qt::WindowTitleHint) ||
	    (w->windowFlags() & Qt::FramelessWindowHint))
		return 0;
	// geometry() leaves out the frame and frameGeometry() includes it. With the client top at 60
	// and the frame top at 30 the caption is 30; before the window is framed both tops agree and
	// the result is 0.
	const int top = w->geometry().top() - w->frameGeometry().top();
	return top > 0 ? top : 0;
}

void ViewModes::PlaceFullView()
{
	QDialog *w = t_.window;
	const int caption = CaptionHeight();
	const int left = w->geometry().left() - w->frameGeometry().left();
	const Rect frame = FullViewFrameRect(screenWidth_, screenHeight_, caption);
	// setGeometry places the client area, so the frame's left and top parts are added. On a 1920 x
	// 1080 screen with a caption of 30 and no side border, the frame starts at (448, 141) and the
	// client at (448, 171); with no caption yet, the client starts at (448, 156).
	w->setGeometry(frame.x + (left > 0 ? left : 0), frame.y + caption, 1024, 768);
	placedCaption_ = caption;
}

void ViewModes::SetClientArea(uint8_t view)
{
	const Size size = ClientSizeForView(view, screenWidth_, screenHeight_);
	if (t_.client) {
		// Follows the window's actual size, which the window manager may have changed, while the
		// picture area below keeps the view's nominal size.
		if (pipeline::IsFullResolutionView(view))
			t_.client->setGeometry(0, 0, t_.window->width(), t_.window->height());
		else
			t_.client->setGeometry(kBorder, kBorder, size.width, size.height);
	}
	if (t_.picture)
		t_.picture->SetArea(QRect(0, 0, size.width, size.height));
}

void ViewModes::ShowPanels(bool windowed)
{
	QWidget *panel = t_.controlPanel ? t_.controlPanel() : nullptr;
	QWidget *bar = t_.miniBar ? t_.miniBar() : nullptr;
	if (windowed) {
		if (bar)
			bar->hide();
		if (panel)
			panel->show();
	} else {
		if (panel)
			panel->hide();
		if (bar)
			bar->show();
	}
}

void ViewModes::ShowSkinAndButtons(bool windowed)
{
	if (t_.skin)
		t_.skin->setVisible(windowed);
	// This one is only hidden here; returning to the windowed layout does not show it again.
	if (t_.skin2 && !windowed)
		t_.skin2->hide();
	if (t_.backdrop)
		t_.backdrop->setVisible(!windowed);
	for (panels::SkinButton *b : t_.buttons) {
		if (b)
			b->setVisible(windowed);
	}
}

void ViewModes::Enable(pipeline::Window window, int id, bool enable)
{
	if (t_.enableControl)
		t_.enableControl(window, id, enable);
}

void ViewModes::RestartAutoHide()
{
	const int delay = autoHideDelay();
	// Restarting a running timer begins the full delay again, so repeated mouse moves keep putting
	// off the hiding.
	if (delay > 0)
		autoHide_.start(delay, this);
}

void ViewModes::StopAutoHide()
{
	autoHide_.stop();
}

bool ViewModes::KeyPressed(int key, bool alt)
{
	KeyFacts facts;
	facts.key = key;
	facts.alt = alt;
	facts.running = state_.running.load();
	facts.stillMode = state_.stillMode.load();
	facts.stillThreadActive = state_.stillThreadActive.load();
	facts.saveRequest = state_.saveRequest.load();
	facts.printRequest = state_.printRequest.load();
	switch (DecideKey(facts)) {
	case KeyAction::PassOn:
		return false;
	case KeyAction::Swallow:
		break;
	case KeyAction::RequestScreen:
		// If Screen is already current, RequestView only stores the wish, yet the key is still
		// swallowed.
		RequestView(pipeline::ViewScreen, ViewCaller::Key);
		break;
	case KeyAction::RequestHalf:
		RequestView(pipeline::ViewHalf, ViewCaller::Key);
		break;
	case KeyAction::ToggleAcquisition:
		if (toggleAcquisition)
			toggleAcquisition();
		break;
	case KeyAction::QuickSave:
		if (quickSave)
			quickSave();
		break;
	}
	return true;
}

void ViewModes::MouseMoved(const QPoint &last, const QPoint &now)
{
	if (!pipeline::IsFullResolutionView(state_.currentView.load()))
		return;
	if (!MoveCounts(last.x(), last.y(), now.x(), now.y()))
		return;
	state_.miniBarShown = true;
	RestartAutoHide();
}

void ViewModes::LeftButton(bool down)
{
	if (!pipeline::IsFullResolutionView(state_.currentView.load()))
		return;
	state_.miniBarShown = true;
	// A held button keeps the bar up however long the press lasts; the delay counts from the
	// release.
	if (down)
		StopAutoHide();
	else
		RestartAutoHide();
}

void ViewModes::timerEvent(QTimerEvent *event)
{
	if (event->timerId() == autoHide_.timerId()) {
		state_.miniBarShown = false;
		// QBasicTimer repeats until stopped, so this makes the hiding a single shot.
		autoHide_.stop();
		return;
	}
	if (event->timerId() == framePoll_.timerId()) {
		// The fiftieth tick stops the poll before comparing, so at most 49 comparisons are made. A
		// window that never gets a frame ends here.
		if (layoutView_ != pipeline::ViewFull || ++framePolls_ >= kFramePollCount) {
			framePoll_.stop();
			return;
		}
		// PlaceFullView stores the new caption, and one correction is enough, so the poll ends
		// with it.
		if (CaptionHeight() != placedCaption_) {
			PlaceFullView();
			framePoll_.stop();
		}
		return;
	}
	QObject::timerEvent(event);
}

bool ViewModes::eventFilter(QObject *watched, QEvent *event)
{
	// A Full view window that the user resizes keeps its client area
	// covering it; the picture stays at (0, 0).
	if (watched == t_.window && event->type() == QEvent::Resize && t_.client &&
	    pipeline::IsFullResolutionView(layoutView_))
		t_.client->setGeometry(0, 0, t_.window->width(), t_.window->height());
	// The resize is only observed: the event still goes on to the dialog's own handling.
	return QObject::eventFilter(watched, event);
}

} // namespace shell
