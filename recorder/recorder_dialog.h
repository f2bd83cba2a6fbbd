// The recorder's main dialog: start-up checks, preview and recording streams,
// the Capture and Stop flows, the two timers, the size estimate and shutdown.
#pragma once

#include "platform/single_instance_lock.h"
#include "recorder/recorder_state.h"

#include <QBasicTimer>
#include <QDialog>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QGroupBox;

namespace devlink {
class DeviceLink;
}
namespace platform {
class Canvas;
class ScreenSaver;
} // namespace platform

namespace recorder {

constexpr const char *kLockName = "Pardo_USBVIEWER";
constexpr const char *kProgramTitle = "Marten AVI Capture";
constexpr const char *kAboutLine = "Marten AVI Capture 1.0.2.5";

// Dialog base units of a font as the dialog manager computes them: the
// average width of "A".."Z" "a".."z" rounded, and the font's height.
struct DialogUnits {
	int baseX;
	int baseY;
	// Added to every control's top below the preview (see RecorderLayout).
	int offsetY = 0;
	int X(int units) const { return (units * baseX + 2) / 4; }
	int Y(int units) const { return (units * baseY + 4) / 8; }
	int Top(int units) const { return Y(units) + offsetY; }
};
DialogUnits DialogUnitsFor(const QFont &font);
// The main dialog's units: those of its font, and the controls moved down by
// as much as the 512 x 384 preview would cover them (at 96 dpi Arial 9 pt
// has a base height of 14, which puts the frames 24 pixels under the picture).
DialogUnits RecorderLayout(const QFont &font);

// Where the dialog gets what it does not decide itself. Tests replace the
// file chooser and shorten the bulk-read time-out; the program uses defaults.
struct RecorderDialogOptions {
	// The process's link, made with the recorder's name pattern; it must
	// outlive the dialog.
	std::shared_ptr<devlink::DeviceLink> link;
	// The consumer of recording streams (the recording engine). Empty: the
	// recording streams run the preview consumer and write nothing.
	ConsumerFunction recordingConsumer;
	// The save dialog; returns the chosen path, or nothing when cancelled.
	// Empty: the QFileDialog of the Capture flow.
	std::function<std::optional<QString>()> chooseOutputFile;
	int readTimeoutMs = 5000;
};

class RecorderDialog : public QDialog {
public:
	explicit RecorderDialog(RecorderDialogOptions options, QWidget *parent = nullptr);
	~RecorderDialog() override;

	// The start-up sequence: lock, probe, camera-ready wait, speed, preview.
	// Runs before the dialog is shown: the camera wait runs on a helper
	// thread while this thread turns a local event loop, so the program
	// stays responsive, and every refusal ("Error (AWN00001)", "Error
	// (AHL00001)", "Error (AWN00003)", "Error (USB00001)") is shown with no
	// recorder window on screen. Returns whether the preview started; the
	// program then runs the dialog, else it ends with exitStatus(). GUI
	// thread, once, after construction.
	bool StartUp();

	// The flows behind the buttons and timers; GUI thread.
	void Capture();
	void Stop();
	// Shutdown: stops the stream (a recording is completed first), then ends
	// the dialog. Also what posted close requests call.
	void RequestClose();

	// A termination signal (SIGTERM, SIGINT, SIGHUP): open message boxes and
	// the save dialog are dismissed, then the program closes as Exit does,
	// so a recording is completed as Stop completes it. During start-up the
	// camera wait is let finish and nothing is started. GUI thread.
	void EndOnSignal();

	// The program's exit status: 1 after a fatal failure (a start-up refusal
	// or a worker's close request after its message), 0 otherwise.
	int exitStatus() const { return *failed_ ? 1 : 0; }

	// What tests and the e2e run inspect.
	const std::shared_ptr<RecorderSettings> &settings() const { return settings_; }
	const std::shared_ptr<platform::Canvas> &canvas() const { return canvas_; }
	std::shared_ptr<StreamState> stream() const { return stream_; }
	bool recording() const { return recording_; }
	// The client size the dialog units give (at least the preview area).
	QSize clientSize() const { return clientSize_; }

protected:
	void paintEvent(QPaintEvent *event) override;
	void timerEvent(QTimerEvent *event) override;
	void closeEvent(QCloseEvent *event) override;
	void contextMenuEvent(QContextMenuEvent *event) override;
	void reject() override;

private:
	void BuildControls();
	void UpdateSizeEstimate();
	void StartStream(bool recordingMode);
	void StartPreview();
	// Stops the current stream and calls next on the GUI thread once both of
	// its threads have returned, or after limitMs; the event loop runs meanwhile.
	void StopStreamThen(bool clearIntakeActive, int limitMs, std::function<void()> next);
	void ContinueCapture();
	// Stop and the time limit: ends the recording stream, and once the file is
	// complete shows "Capture Process" and restarts the preview.
	void FinishRecording();
	// The engine could not start the conversion (it has shown why): the
	// recording ends without a "saved" message and the preview comes back.
	void RecordingNotStarted();
	void EnableSettings(bool enabled);
	void ShowLamp(bool recordingLamp);
	void ArmTimeLimit();
	void ShowAbout();
	void FailStartUp();
	// The save dialog until it gives a name in a usable folder or is
	// cancelled; a name in a missing or read-only folder is refused there.
	std::optional<QString> ChooseOutputFile();
	void DismissDialogs();

	RecorderDialogOptions options_;
	std::shared_ptr<RecorderSettings> settings_;
	std::shared_ptr<platform::Canvas> canvas_;
	std::shared_ptr<RecorderWindow> window_;
	std::shared_ptr<StreamState> stream_;
	std::unique_ptr<platform::ScreenSaver> screenSaver_;
	platform::SingleInstanceLock lock_ { kLockName };
	QSize clientSize_;

	QWidget *preview_ = nullptr;
	QCheckBox *timeLimit_ = nullptr;
	QLineEdit *minutes_ = nullptr;
	QLabel *estimate_ = nullptr;
	QRadioButton *uncompressed_ = nullptr;
	QRadioButton *high_ = nullptr;
	QRadioButton *low_ = nullptr;
	QLabel *idleLamp_ = nullptr;
	QLabel *recordingLamp_ = nullptr;
	QLabel *elapsed_ = nullptr;
	QCheckBox *flip_ = nullptr;
	QLineEdit *frameRate_ = nullptr;
	QCheckBox *stampTime_ = nullptr;
	QCheckBox *stampCaption_ = nullptr;
	QLineEdit *caption_ = nullptr;
	QPushButton *capture_ = nullptr;
	QPushButton *stop_ = nullptr;
	QPushButton *exit_ = nullptr;

	// Timer 1 ends the recording at a deadline; it is re-armed in steps short
	// enough for a timer's range, so any minutes count ends on time.
	QBasicTimer timeLimitTimer_;
	std::chrono::steady_clock::time_point timeLimitDeadline_;
	QBasicTimer elapsedTimer_; // timer 2, 1,000 ms

	bool startedUp_ = false;
	bool startingUp_ = false; // the camera wait of StartUp is running
	// Set by fatal failures, also from workers (which may outlive the dialog).
	std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
	bool recording_ = false;
	bool busy_ = false;    // a stream is being wound down between two steps
	bool closing_ = false; // shutdown has begun
	bool closedThroughCancel_ = false;
};

} // namespace recorder
