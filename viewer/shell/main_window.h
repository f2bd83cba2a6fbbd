// The viewer's main window: start-up in its fixed order, the skinned buttons, dragging and closing.
#pragma once

#include "platform/screen_saver.h"
#include "platform/ui_signal.h"
#include "viewer/panels/about_box.h"
#include "viewer/panels/control_panel.h"
#include "viewer/panels/image_dialog.h"
#include "viewer/panels/mini_bar.h"
#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/viewer_state.h"
#include "viewer/shell/input_filter.h"
#include "viewer/shell/option_dialog.h"
#include "viewer/shell/view_layouts.h"

#include <QDialog>
#include <QPoint>
#include <QPointer>

#include <array>
#include <memory>

class QEventLoop;
class QLabel;

namespace devlink {
class DeviceLink;
}

namespace output {
class StillOutput;
}

namespace panels {
class SkinButton;
}

namespace shell {

class PictureArea;
class SplashWindow;

// Timings the tests may shorten; the defaults are the program's own.
struct MainWindowOptions {
	int closingPauseMs = 200;    // between the exit flags and the end of the dialog
	int threadsEndWaitMs = 3000; // high speed: how long the ended dialog waits for the loop
	pipeline::AcquisitionOptions acquisition;
};

// The modal main dialog. Its exec() is the program's life; start-up runs
// before it (StartUp), the closing steps after it (ShutDown). A frameless
// window with a 1-pixel border: window places and sizes are its outer
// rectangle, control places are client coordinates (inside the border).
// Every member runs on the GUI thread unless it says otherwise.
class MainWindow : public QDialog {
public:
	MainWindow(pipeline::ViewerState &state, devlink::DeviceLink &link,
	           MainWindowOptions options = {});
	~MainWindow() override;

	// The start-up sequence, from the device probe to the first run. Shows
	// the splash while the camera is awaited. Returns false when start-up
	// ended the program: no camera ("Error (AHL00001)", shown by the link),
	// camera not ready ("Error (AWN00003)"), screen below 1024 x 768
	// ("ERROR (AWN00002)"), or the speed test failed ("Error (AHL00002)",
	// shown by the link). The window is never shown then.
	bool StartUp();

	// Runs the modal dialog unless the program was ended already (a fatal
	// failure during start-up); returns the dialog's result.
	int Run();

	// The steps after the dialog has ended: exit flags, over USB 1.1 the
	// shutdown handshake with the loop, the screen saver back on, the hooks
	// removed. Returns true when every loop thread has ended, so that the
	// state, the link and the canvas may be destroyed; false when some still
	// run and the process must end without destroying them.
	bool ShutDown();

	// Closing by 'Exit' or 'X': hide, exit flags, pause, end the dialog, and
	// at high speed send the closing command.
	void CloseProgram();

	// Ends the modal dialog with result 1 (fatal failures). Before Run() it
	// only marks the program as ended.
	void EndMainDialog();
	bool ended() const { return ended_; }

	// The view buttons and keys: stores the wanted view and, when it
	// differs from the current one, stops the loop so that the ending
	// reader switches; the caller's 'Cap' buttons are disabled.
	void RequestView(uint8_t view, ViewCaller caller = ViewCaller::MainButton);

	// 'Quick': Quick Save when nothing else holds the picture.
	void QuickSave();

	// The window layout of a view, applied by the loop through its hook.
	void ApplyLayout(uint8_t view);

	// What the pipeline's hooks do, on the GUI thread.
	void EnableControl(pipeline::Window window, int id, bool enable);
	void RefreshMainButtons();

	panels::SkinButton *button(int id) const;
	QWidget *client() const { return client_; }
	PictureArea *pictureArea() const { return picture_; }
	SplashWindow *splash() const;
	InputFilter &inputFilter() { return filter_; }
	pipeline::Acquisition *acquisition() const { return acquisition_.get(); }
	pipeline::ViewerState &state() { return state_; }

	// The child windows; null until their windows exist.
	panels::ControlPanel *controlPanel() const { return controlPanel_; }
	panels::AboutBox *aboutBox() const { return aboutBox_; }
	panels::MiniBar *miniBar() const { return miniBar_; }
	pipeline::ImageDialog *imageDialog() const { return imageDialog_; }
	OptionDialog *optionDialog() const { return optionDialog_; }
	ViewModes &viewModes() { return *views_; }

	// Queues a camera command for the loop's next frame slot.
	void QueueCommand(devlink::CommandWord word);

protected:
	void paintEvent(QPaintEvent *event) override;
	bool eventFilter(QObject *watched, QEvent *event) override;
	void closeEvent(QCloseEvent *event) override; // the window system's close: as 'Exit'
	void reject() override;                       // Escape does not end the main dialog

private:
	bool WaitForCamera();
	// Runs the event loop until EndMainDialog (a fatal failure's message
	// answered during start-up).
	void AwaitEnd();
	void ShowSplash();
	void DismissSplash();
	void CreateChildWindows();
	void CreateMiniBar();
	void DestroyChildWindows();
	void LayoutControls(int screenWidth, int screenHeight);
	void CreateAcquisition();
	void OnButton(int id);

	pipeline::ViewerState &state_;
	devlink::DeviceLink &link_;
	const MainWindowOptions options_;

	QWidget *client_ = nullptr;
	QLabel *skin_ = nullptr;
	QLabel *skin2_ = nullptr;
	QWidget *backdrop_ = nullptr;
	PictureArea *picture_ = nullptr;
	std::array<panels::SkinButton *, 11> buttons_ {};
	QPointer<SplashWindow> splash_;
	QPointer<panels::ControlPanel> controlPanel_;
	QPointer<pipeline::ImageDialog> imageDialog_;
	QPointer<OptionDialog> optionDialog_;
	QPointer<panels::AboutBox> aboutBox_;
	QPointer<panels::MiniBar> miniBar_;
	ViewModes *views_ = nullptr; // the layouts, the keys and timer 1

	InputFilter filter_;
	platform::ScreenSaver screenSaver_;
	std::unique_ptr<platform::UiSignal> statusSignal_; // wakes the indicator update
	std::unique_ptr<pipeline::Acquisition> acquisition_;
	// The still picture threads; made after the loop, which they restart
	// after a Quick Save, and destroyed before it.
	std::unique_ptr<output::StillOutput> stillOutput_;

	// The still picture thread that saves a Quick Save picture and restarts
	// the loop is wired into the pipeline's hooks.
	bool stillPictureWired_ = false;
	bool inExec_ = false;           // inside Run()
	QEventLoop *endLoop_ = nullptr; // inside AwaitEnd()
	bool ended_ = false;
	panels::WindowDrag drag_; // by the top strip of the client area
};

} // namespace shell
