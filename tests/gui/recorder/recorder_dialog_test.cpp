// The recorder's main dialog offscreen against camsim in-process: start-up
// refusals, control places and texts, the Capture checks, the estimate, the
// time limit, Stop, and closing while recording.
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "platform/message.h"
#include "platform/qt_platform.h"
#include "platform/single_instance_lock.h"
#include "recorder/frame_intake.h"
#include "recorder/recorder_checks.h"
#include "recorder/recorder_dialog.h"
#include "recorder/recording_engine.h"
#include "tests/common/message_log.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace recorder;
using namespace std::chrono_literals;

namespace {

// Polls the condition while serving the GUI thread's events, since clicks, timers and messages are
// handled on this same thread. The condition is tested before the clock, so one that already holds
// returns true without running any event. A condition that stays false returns false once more
// than ms milliseconds have passed. With a constant false it serves as a plain "run events for
// this long".
bool SpinUntil(const std::function<bool()> &done, int ms = 5000)
{
	QElapsedTimer timer;
	timer.start();
	while (!done()) {
		if (timer.elapsed() > ms)
			return false;
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
		std::this_thread::sleep_for(2ms);
	}
	return true;
}

using testing_support::MessageLog;

// A recording consumer that follows the contract, counts frames and can take
// its time to finish, as an engine completing its file does.
struct TestRecorder {
	// The counters are atomic because the tests read them while the consumer may still be running.
	// They add up over all recordings of one test and are not reset between them.
	std::atomic<int> frames { 0 };
	std::atomic<int> runs { 0 };
	std::atomic<int> completed { 0 };
	int finishMs = 0;

	// The returned function keeps a pointer to this object, so the recorder has to outlive every
	// stream that may still call it.
	ConsumerFunction Consumer()
	{
		return [this](const ConsumerContext &c) {
			++runs;
			StreamState &s = *c.stream;
			while (s.intakeActive) {
				s.frameReady.Wait();
				// The wait also ends when the intake is stopped. Without this second look the
				// wake-up for the stop would be counted as a frame.
				if (!s.intakeActive)
					break;
				++frames;
				// Hands the buffer back for the next frame. A consumer that skipped this would
				// hold the buffer after the first picture.
				s.bufferFree.Set();
			}
			// The order carries the contract: leave the stream, do the slow finishing, count it,
			// and signal the end last. Whoever has seen consumerEnded can therefore rely on
			// completed being up to date, and finishMs stretches the gap in which a dialog that
			// does not wait would be caught.
			s.ConsumerLeaving();
			std::this_thread::sleep_for(std::chrono::milliseconds(finishMs));
			++completed;
			s.consumerEnded.Set();
		};
	}
};

class RecorderDialogTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp writes the final name over the X's, so this has to be a writable array and not a
		// pointer to a literal.
		char pattern[] = "/tmp/recorder-dialog-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir_ = pattern;
		std::filesystem::create_directories(dir_ + "/run");
		std::filesystem::create_directories(dir_ + "/sim");
		std::filesystem::create_directories(dir_ + "/out");
		setenv("XDG_RUNTIME_DIR", (dir_ + "/run").c_str(), 1);
		devlink::driver::SetSimulatorDirectory(dir_ + "/sim");
	}
	void TearDown() override
	{
		// A visible dialog may still be recording, and closing then waits for the consumer. The
		// loop must run for that to finish, so up to 10 seconds are allowed before the object is
		// destroyed.
		if (dialog_ && dialog_->isVisible()) {
			dialog_->RequestClose();
			SpinUntil([&] { return !dialog_->isVisible(); }, 10000);
		}
		// The dialog goes before the server, so it does not lose its camera while it still exists.
		// It also goes while recorder_ and messages_, which its callbacks use, are alive.
		dialog_.reset();
		server_.reset();
		devlink::driver::SetSimulatorDirectory({});
		// A failed unmount leaves only a temporary mount behind.
		if (!unmount_.empty())
			(void)!std::system(unmount_.c_str());
		// Comes after the unmount commands, because a folder that is still a mount point cannot be
		// removed.
		std::filesystem::remove_all(dir_);
	}

	// The options are taken by value and the folder and model are overwritten, so callers set just
	// the faults they want. The assertion leaves this function alone, not the calling test; a
	// failed start then shows up again in StartUp.
	void Serve(camsim::ServerOptions options = {})
	{
		options.dir = dir_ + "/sim";
		options.model = camsim::Model::Recorder;
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;
	}

	// Builds the dialog without starting it, so a test can watch StartUp itself. A second call
	// replaces the earlier dialog and link.
	RecorderDialog &Open()
	{
		devlink::DeviceLinkOptions linkOptions;
		linkOptions.namePattern = devlink::kRecorderNamePattern;
		linkOptions.requestAfterReady = false;
		// Polling every millisecond keeps the camera wait short: 40 polls that are not ready cost
		// about 40 ms.
		linkOptions.readyPollIntervalMs = 1;
		link_ = std::make_shared<devlink::DeviceLink>(linkOptions);
		RecorderDialogOptions options;
		options.link = link_;
		// The choice is made here, once per dialog, so useEngine_ has to be set before Open() or
		// Started() is called.
		options.recordingConsumer =
		    useEngine_ ? ConsumerFunction(RecordingConsumer) : recorder_.Consumer();
		// One second is well inside the 5 seconds in which the lost-camera test expects the window
		// to close.
		options.readTimeoutMs = 1000;
		// Stands in for the user at the save dialog. Answers queued in choices_ are used up first,
		// one per call; after that chosenPath_ is given each time. An empty string in either place
		// means Cancel, so a test that sets neither cancels every time.
		options.chooseOutputFile = [this]() -> std::optional<QString> {
			++chooserCalls_;
			if (!choices_.empty()) {
				const std::string next = choices_.front();
				choices_.erase(choices_.begin());
				if (next.empty())
					return std::nullopt;
				return QString::fromStdString(next);
			}
			if (chosenPath_.empty())
				return std::nullopt;
			return QString::fromStdString(chosenPath_);
		};
		dialog_ = std::make_unique<RecorderDialog>(std::move(options));
		return *dialog_;
	}

	// As the program does: start-up first, the window only after it.
	RecorderDialog &Started()
	{
		Serve();
		RecorderDialog &dialog = Open();
		EXPECT_TRUE(dialog.StartUp()) << messages_.Captions();
		dialog.show();
		return dialog;
	}

	// Finds a control by its object name, which is the control's number as text. The result is
	// null when no child has both that name and that type, and most callers use it unchecked.
	template <typename T> T *Control(const char *id)
	{
		return dialog_->findChild<T *>(QString::fromLatin1(id));
	}

	// True while frames are being taken in for the preview. There is no stream before a successful
	// StartUp, and a stream that is recording or whose intake has stopped does not count, so
	// waiting for this after a click covers the whole way back to the preview.
	bool PreviewRunning()
	{
		auto stream = dialog_->stream();
		return stream && stream->running && !stream->recordingMode && stream->intakeActive;
	}

	// Clicks Capture and returns once the recorder has seen at least three frames. It counts
	// through recorder_, so it does not work with useEngine_, where that counter stays 0. The
	// counter is not reset either: a second call in one test would find the frames of the first.
	void StartRecording()
	{
		chosenPath_ = dir_ + "/out/clip.avi";
		const int before = chooserCalls_;
		Control<QPushButton>("1000")->click();
		ASSERT_TRUE(SpinUntil([&] { return chooserCalls_ > before; }))
		    << messages_.Captions();
		ASSERT_TRUE(SpinUntil([&] { return recorder_.frames > 2; }))
		    << messages_.Captions();
		ASSERT_TRUE(dialog_->recording());
	}

	std::string MountSmallFat();
	// A folder this process may not write into: a read-only mount for root
	// (whom the mode bits do not stop), else mode 0555. Empty when neither
	// can be had (skipReason_ says why).
	std::string MakeReadOnlyFolder();
	// A file this process may not write, in a folder it may write: mounted
	// read-only over itself for root, else mode 0444. Empty when neither
	// can be had.
	std::string MakeUnwritableFile();

	std::string dir_;
	std::string unmount_;    // undoes the mounts, each command ending in "; "
	// The two read-only helpers set it as well, each failure replacing the one before.
	std::string skipReason_; // why MountSmallFat gave nothing
	MessageLog messages_;
	std::unique_ptr<camsim::Server> server_;
	std::shared_ptr<devlink::DeviceLink> link_;
	std::unique_ptr<RecorderDialog> dialog_;
	// Declared after dialog_, so it would be destroyed first; TearDown resets the dialog by hand
	// before that can matter.
	TestRecorder recorder_;
	bool useEngine_ = false; // the real recording engine instead of recorder_
	// The answer once choices_ is used up; empty cancels.
	std::string chosenPath_;
	// Answers of the save dialog before chosenPath_, in turn ("" cancels).
	std::vector<std::string> choices_;
	// Counts each time the dialog asks for a file, cancelled answers included.
	int chooserCalls_ = 0;
};

TEST_F(RecorderDialogTest, StartUpRefusals)
{
	struct Case {
		const char *what;
		bool holdLock;
		bool serve;
		camsim::ServerOptions options;
		const char *caption;
		platform::MessageIcon icon;
	};
	camsim::ServerOptions notReady;
	// Far more polls than StartUp waits for, whereas the 40 of the next test are still sat out.
	notReady.notReadyPolls = 1000;
	camsim::ServerOptions fullSpeed;
	fullSpeed.fullSpeed = true;
	const Case cases[] = {
		{ "another program holds the lock",
		  true,
		  true,
		  {},
		  "Error (AWN00001)",
		  platform::MessageIcon::Error },
		{ "no camera",
		  false,
		  false,
		  {},
		  "Error (AHL00001)",
		  platform::MessageIcon::Warning },
		{ "camera never ready", false, true, notReady, "Error (AWN00003)",
		  platform::MessageIcon::Warning },
		{ "full-speed link", false, true, fullSpeed, "Error (USB00001)",
		  platform::MessageIcon::Warning },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// Belongs to one turn of the loop and is acquired just in the first case, so the later
		// cases get past the lock and fail at the camera.
		platform::SingleInstanceLock other(kLockName);
		if (c.holdLock) {
			ASSERT_TRUE(other.TryAcquire());
		}
		if (c.serve)
			Serve(c.options);
		RecorderDialog &dialog = Open();
		// No window of the recorder is on screen while a refusal shows.
		std::atomic<int> windowsAtMessage { -1 };
		// The callback counts the visible top-level windows at the moment a message comes. The
		// start value of -1 tells "no message came" apart from "no window was shown", so a missing
		// message fails the check for 0 too.
		MessageLog log([&] {
			int shown = 0;
			for (QWidget *w : QApplication::topLevelWidgets())
				shown += w->isVisible() ? 1 : 0;
			windowsAtMessage = shown;
		});
		EXPECT_FALSE(dialog.StartUp());
		EXPECT_EQ(dialog.stream(), nullptr);
		EXPECT_EQ(windowsAtMessage.load(), 0);
		EXPECT_FALSE(dialog.isVisible());
		EXPECT_EQ(dialog.exitStatus(), 1);
		EXPECT_EQ(log.Count(c.caption), 1) << log.Captions();
		const auto shown = log.messages();
		// The expectations above do not end the test, and back() on an empty list would be
		// undefined.
		if (!shown.empty()) {
			EXPECT_EQ(shown.back().caption, c.caption);
			EXPECT_EQ(shown.back().icon, c.icon);
		}
		// Both go before the next case. The second case needs no camera at all, and the server of
		// the first would otherwise still offer one.
		dialog_.reset();
		server_.reset();
	}
}

// The camera wait runs while the GUI thread serves its events: a timer
// keeps firing during StartUp, and no window is shown until it has passed.
TEST_F(RecorderDialogTest, CameraWaitKeepsTheGuiResponsive)
{
	camsim::ServerOptions slow;
	slow.notReadyPolls = 40;
	Serve(slow);
	RecorderDialog &dialog = Open();
	// The test runs no event loop of its own between starting the timer and StartUp, so any tick
	// counted here was served from inside StartUp.
	int ticks = 0;
	bool shownDuringWait = false;
	QTimer timer;
	QObject::connect(&timer, &QTimer::timeout, [&] {
		++ticks;
		shownDuringWait = shownDuringWait || dialog.isVisible();
	});
	timer.start(1);
	QElapsedTimer clock;
	clock.start();
	ASSERT_TRUE(dialog.StartUp()) << messages_.Captions();
	const qint64 waited = clock.elapsed();
	timer.stop();
	EXPECT_GT(ticks, 0) << "the GUI thread was blocked for " << waited << " ms";
	EXPECT_FALSE(shownDuringWait);
	EXPECT_NE(dialog.stream(), nullptr);
	EXPECT_EQ(dialog.exitStatus(), 0);
}

// A name in a missing or a read-only folder, or of a file that cannot be
// written, is refused in the save dialog, which is asked again; nothing
// starts, and cancelling brings the preview back. The refusal is the save
// dialog's own warning, naming the folder or the file.
TEST_F(RecorderDialogTest, SaveDialogRefusesMissingAndReadOnlyFolders)
{
	Started();
	const std::string readOnly = MakeReadOnlyFolder();
	const std::string taken = MakeUnwritableFile();
	// One click of Capture walks through these answers in turn. With both helpers working there
	// are four: missing folder, read-only folder, unwritable file, cancel. That makes four calls
	// of the chooser but three warnings, as the cancel gives none.
	choices_ = { dir_ + "/no-such-folder/clip.avi" };
	if (!readOnly.empty())
		choices_.push_back(readOnly + "/clip.avi");
	if (!taken.empty())
		choices_.push_back(taken);
	choices_.push_back(""); // then cancel
	const size_t asked = choices_.size();
	ASSERT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
	Control<QPushButton>("1000")->click();
	// Both parts are needed: right after the click the old preview may still count as running, and
	// the list is empty as soon as the last answer is taken.
	ASSERT_TRUE(SpinUntil([&] { return choices_.empty() && PreviewRunning(); }))
	    << messages_.Captions();
	EXPECT_EQ(chooserCalls_, int(asked));
	const auto shown = messages_.messages();
	// Has to be an assertion, since the elements are indexed below.
	ASSERT_EQ(shown.size(), asked - 1) << messages_.Captions();
	EXPECT_EQ(shown[0].caption, "Save As");
	EXPECT_EQ(shown[0].icon, platform::MessageIcon::Warning);
	// A refused folder is named by itself, without the file name, while an unwritable file is
	// named with its full path.
	EXPECT_EQ(shown[0].text, dir_ + "/no-such-folder\n경로가 없습니다.\n경로를 확인하고 다시 "
	                                "시도하십시오.");
	if (!readOnly.empty()) {
		EXPECT_EQ(shown[1].text, readOnly + "\n이 폴더에 저장할 수 있는 권한이 없습니다.\n"
		                                    "다른 폴더를 선택하십시오.");
	} else {
		std::cout << "read-only case not run: " << skipReason_ << "\n";
	}
	if (!taken.empty()) {
		// Taken from the end because its position depends on whether the read-only folder case
		// ran.
		EXPECT_EQ(shown.back().text, taken + "\n이 파일에 저장할 수 있는 권한이 없습니다.\n"
		                                     "다른 이름을 사용하십시오.");
		std::ifstream in(taken);
		EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older clip");
	} else {
		std::cout << "unwritable file case not run: " << skipReason_ << "\n";
	}
	EXPECT_EQ(recorder_.runs.load(), 0);
	EXPECT_FALSE(dialog_->recording());
	EXPECT_TRUE(dialog_->isVisible());
	EXPECT_TRUE(Control<QPushButton>("1000")->isEnabled());
	// The refusal must not create the missing folder on the way.
	EXPECT_FALSE(std::filesystem::exists(dir_ + "/no-such-folder"));
	EXPECT_EQ(dialog_->exitStatus(), 0);
}

TEST_F(RecorderDialogTest, ControlsAtTheirPlacesWithStartUpTexts)
{
	RecorderDialog &dialog = Started();
	// Turns the table's dialog units into pixels for the dialog's font.
	const DialogUnits du = RecorderLayout(dialog.font());
	// Arial 9 pt (Liberation Sans) at 96 dpi: the average of the 52 letters and the height.
	const DialogUnits base = DialogUnitsFor(dialog.font());
	EXPECT_EQ(base.baseX, 7);
	EXPECT_EQ(base.baseY, 14);

	// The preview area is exactly 512 x 384 at the client origin, and no
	// control covers it.
	QWidget *preview = Control<QWidget>("1004");
	ASSERT_NE(preview, nullptr);
	EXPECT_EQ(preview->geometry(), QRect(0, 0, 512, 384));
	EXPECT_GE(dialog.width(), 512);
	EXPECT_GE(dialog.height(), 384);
	EXPECT_EQ(dialog.size(), dialog.clientSize());

	const struct {
		// Position and size in dialog units. The three disabled fields and buttons follow from the
		// start state: no time limit (1003), no caption (1016) and no recording to stop (1001).
		const char *id;
		int x, y, w, h;
		const char *text;
		bool enabled;
	} controls[] = {
		{ "1010", 12, 217, 88, 11, "동영상 캡쳐 시간 제한", true },
		{ "1017", 16, 233, 24, 9, "시간:", true },
		{ "1003", 50, 231, 24, 12, "60", false },
		{ "1018", 77, 233, 26, 9, "분", true },
		{ "1011", 17, 245, 97, 10, "예상 용량 : 298.83 Mbyte", true },
		{ "1007", 136, 215, 79, 14, "압축안함", true },
		{ "1008", 136, 229, 105, 12, "압축 (MPEG-4, 고화질)", true },
		{ "1009", 136, 241, 106, 15, "압축 (MPEG-4, 저화질)", true },
		{ "1020", 9, 266, 110, 9, "이미지 상하 뒤집기", true },
		{ "1022", 127, 266, 43, 9, "프레임 속도 : ", true },
		{ "1021", 170, 265, 16, 12, "20", true },
		{ "1006", 9, 277, 136, 12, "동영상에 현재시각을 표시합니다.", true },
		{ "1015", 9, 289, 150, 11, "동영상에 사용자 문구를 삽입합니다.", true },
		{ "1016", 13, 301, 146, 12, "", false },
		{ "1000", 169, 281, 60, 32, "캡쳐(&C)", true },
		{ "1001", 233, 281, 50, 14, "정지(&S)", false },
		{ "2", 233, 299, 50, 14, "E&xit", true },
	};
	for (const auto &c : controls) {
		SCOPED_TRACE(c.id);
		QWidget *w = Control<QWidget>(c.id);
		ASSERT_NE(w, nullptr);
		// Tops go through Top() and heights through Y(). By the usual rule of base height over 8,
		// the highest row, at 215, would land at 215 * 14 / 8 = 376 pixels, inside the 384 of the
		// preview. The next check demands that Top() puts it lower.
		EXPECT_EQ(w->geometry(), QRect(du.X(c.x), du.Top(c.y), du.X(c.w), du.Y(c.h)));
		EXPECT_GE(w->y(), 384);
		EXPECT_LE(w->geometry().right(), dialog.width());
		EXPECT_LE(w->geometry().bottom(), dialog.height());
		EXPECT_EQ(w->isEnabled(), c.enabled);
		// QWidget has no text of its own, so the three kinds of control in the table are tried in
		// turn. Another kind would leave the text empty.
		QString text;
		if (auto *label = qobject_cast<QLabel *>(w))
			text = label->text();
		else if (auto *edit = qobject_cast<QLineEdit *>(w))
			text = edit->text();
		else if (auto *button = qobject_cast<QAbstractButton *>(w))
			text = button->text();
		EXPECT_EQ(text.toStdString(), c.text);
	}
	EXPECT_TRUE(Control<QRadioButton>("1008")->isChecked());
	EXPECT_FALSE(Control<QCheckBox>("1010")->isChecked());
	// 1012 and 1013 are the two states of the lamp, and one of them shows at a time: 1012 when
	// idle, 1013 while recording.
	EXPECT_TRUE(Control<QLabel>("1012")->isVisible());
	EXPECT_FALSE(Control<QLabel>("1013")->isVisible());
	EXPECT_EQ(Control<QLabel>("1014")->text(), QStringLiteral("00:00:00"));
	EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Marten AVI Capture"));
	EXPECT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
}

TEST_F(RecorderDialogTest, FrameRateMustBeFiveToTwenty)
{
	Started();
	// Both ends of the range, the values just outside them, and an empty field.
	const struct {
		const char *text;
		bool accepted;
	} cases[] = {
		{ "4", false }, { "21", false }, { "", false }, { "5", true }, { "20", true }
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		ASSERT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
		// The log keeps growing over the cases, so each case compares with the counts taken just
		// before its click.
		const int refusals = messages_.Count("Error (AVI00031)");
		const int chooser = chooserCalls_;
		Control<QLineEdit>("1021")->setText(QString::fromLatin1(c.text));
		Control<QPushButton>("1000")->click();
		if (c.accepted) {
			// The save dialog comes (cancelled here) and the preview restarts.
			EXPECT_TRUE(SpinUntil([&] { return chooserCalls_ == chooser + 1; }));
			EXPECT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
			EXPECT_EQ(messages_.Count("Error (AVI00031)"), refusals);
			EXPECT_EQ(dialog_->settings()->frameRate.load(), std::atoi(c.text));
		} else {
			EXPECT_EQ(messages_.Count("Error (AVI00031)"), refusals + 1);
			// Time for a save dialog that should not come. It opens after the click has returned,
			// so checking at once would prove nothing.
			SpinUntil([] { return false; }, 100);
			EXPECT_EQ(chooserCalls_, chooser);
			EXPECT_TRUE(PreviewRunning());
			// An offscreen window may not be active, and a widget reports focus just in the active
			// window.
			EXPECT_TRUE(Control<QLineEdit>("1021")->hasFocus() ||
			            !dialog_->isActiveWindow());
		}
	}
}

TEST_F(RecorderDialogTest, CaptionOfAtMostFiftyBytes)
{
	Started();
	// Each syllable is 2 bytes in code page 949, 50 in total, but 3 bytes in UTF-8, 75 in total.
	// The first case would fail if the limit were applied to the UTF-8 length.
	QString syllables25;
	for (int i = 0; i < 25; ++i)
		syllables25 += QString::fromUtf8("한");
	const struct {
		const char *what;
		bool ticked;
		QString caption;
		bool accepted;
		// The caption expected in the settings; null means the typed text unchanged, "" means
		// nothing was copied.
		const char *kept;
	} cases[] = {
		{ "25 syllables, 50 bytes", true, syllables25, true, nullptr },
		{ "51 bytes", true, syllables25 + QStringLiteral("x"), false, nullptr },
		{ "box unticked: neither measured nor copied", false,
		  syllables25 + QStringLiteral("xyz"), true, "" },
		{ "line breaks and control characters become blanks", true,
		  QStringLiteral("one\r\ntwo\nthree\tfour\x01"
		                 "five"),
		  true, "one two three four five" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
		// Removes what the case before left, so that a caption found later was put there by this
		// click.
		dialog_->settings()->caption.clear();
		Control<QCheckBox>("1015")->setChecked(c.ticked);
		EXPECT_EQ(Control<QLineEdit>("1016")->isEnabled(), c.ticked);
		Control<QLineEdit>("1016")->setText(c.caption);
		const int refusals = messages_.Count("Error (AVI00001)");
		const int chooser = chooserCalls_;
		Control<QPushButton>("1000")->click();
		if (c.accepted) {
			EXPECT_TRUE(SpinUntil([&] { return chooserCalls_ == chooser + 1; }));
			EXPECT_EQ(messages_.Count("Error (AVI00001)"), refusals);
			const std::string want =
			    c.kept ? std::string(c.kept) : c.caption.toStdString();
			EXPECT_EQ(dialog_->settings()->caption, want);
			// The field shows what the stamp will carry.
			if (c.ticked) {
				EXPECT_EQ(Control<QLineEdit>("1016")->text().toStdString(), want);
			}
		} else {
			EXPECT_EQ(messages_.Count("Error (AVI00001)"), refusals + 1);
			EXPECT_EQ(chooserCalls_, chooser);
		}
	}
}

TEST_F(RecorderDialogTest, CompressionRadiosSetMinutesAndEstimate)
{
	Started();
	const struct {
		const char *radio;
		const char *minutes;
		const char *estimate;
		CompressionChoice choice;
	} cases[] = {
		{ "1007", "3", "예상 용량 : 1.97 Gbyte", CompressionChoice::Uncompressed },
		{ "1008", "60", "예상 용량 : 298.83 Mbyte", CompressionChoice::Mpeg4High },
		{ "1009", "60", "예상 용량 : 99.61 Mbyte", CompressionChoice::Mpeg4Low },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.radio);
		// 17 is no preset of any radio button, so the minutes found after the click were written
		// by the click.
		Control<QLineEdit>("1003")->setText(QStringLiteral("17"));
		Control<QRadioButton>(c.radio)->click();
		EXPECT_EQ(Control<QLineEdit>("1003")->text().toStdString(), c.minutes);
		EXPECT_EQ(Control<QLabel>("1011")->text().toStdString(), c.estimate);
		EXPECT_EQ(dialog_->settings()->compression.load(), c.choice);
	}
	// Typing in the minutes field recomputes it too.
	Control<QLineEdit>("1003")->setText(QStringLiteral("120"));
	// The low-quality choice of the last case is still in force: 120 * 1,700 KB = 204,000 KB, and
	// 204,000 / 1,024 = 199.22. The field is disabled without a time limit, but setText from code
	// still triggers the update.
	EXPECT_EQ(Control<QLabel>("1011")->text().toStdString(), "예상 용량 : 199.22 Mbyte");
	EXPECT_EQ(dialog_->settings()->estimateKB, 204000u);
}

TEST_F(RecorderDialogTest, ZeroMinuteLimitEndsAtTheFirstTick)
{
	Started();
	Control<QCheckBox>("1010")->setChecked(true);
	EXPECT_TRUE(Control<QLineEdit>("1003")->isEnabled());
	Control<QLineEdit>("1003")->setText(QStringLiteral("0"));
	chosenPath_ = dir_ + "/out/zero.avi";
	Control<QPushButton>("1000")->click();
	ASSERT_TRUE(SpinUntil([&] { return recorder_.runs == 1; })) << messages_.Captions();
	// Nobody presses Stop here; the message can come just from the limit running out.
	ASSERT_TRUE(SpinUntil([&] { return messages_.Count("Capture Process") == 1; }, 3000))
	    << messages_.Captions();
	EXPECT_EQ(recorder_.completed.load(), 1);
	EXPECT_FALSE(dialog_->recording());
	EXPECT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
	EXPECT_TRUE(Control<QPushButton>("1000")->isEnabled());
	EXPECT_FALSE(Control<QPushButton>("1001")->isEnabled());
	EXPECT_TRUE(Control<QLabel>("1012")->isVisible());
	// The fields come back according to their boxes: the time limit is still ticked, the caption
	// box is not.
	EXPECT_TRUE(Control<QLineEdit>("1003")->isEnabled());
	EXPECT_FALSE(Control<QLineEdit>("1016")->isEnabled());
}

TEST_F(RecorderDialogTest, StopCompletesTheRecordingAndRestartsThePreview)
{
	Started();
	// Keeps the consumer busy after Stop, so a message sent too early would find completed still
	// at 0.
	recorder_.finishMs = 300;
	StartRecording();
	// While recording every setting is locked and the lamp is red.
	for (const char *id : { "1000", "1006", "1015", "1010", "1007", "1008", "1009", "1003",
	                        "1016", "1021", "1020" })
		EXPECT_FALSE(Control<QWidget>(id)->isEnabled()) << id;
	EXPECT_TRUE(Control<QPushButton>("1001")->isEnabled());
	EXPECT_TRUE(Control<QLabel>("1013")->isVisible());
	EXPECT_FALSE(Control<QLabel>("1012")->isVisible());
	EXPECT_EQ(dialog_->stream()->recordingMode.load(), 1);
	EXPECT_EQ(dialog_->settings()->outputPath, chosenPath_);

	Control<QPushButton>("1001")->click();
	// The clock is reset within the click, without waiting for the consumer.
	EXPECT_EQ(Control<QLabel>("1014")->text(), QStringLiteral("00:00:00"));
	ASSERT_TRUE(SpinUntil([&] { return messages_.Count("Capture Process") == 1; }))
	    << messages_.Captions();
	// "Saved" is said only once the consumer has finished.
	EXPECT_EQ(recorder_.completed.load(), 1);
	EXPECT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
	EXPECT_TRUE(Control<QPushButton>("1000")->isEnabled());
	EXPECT_FALSE(Control<QPushButton>("1001")->isEnabled());
	EXPECT_FALSE(Control<QLabel>("1013")->isVisible());
	EXPECT_FALSE(Control<QLineEdit>("1003")->isEnabled()); // the time-limit box is off
	EXPECT_EQ(recorder_.runs.load(), 1);
}

TEST_F(RecorderDialogTest, TooLittleFreeSpaceRefusesTheRecording)
{
	// A small file system of our own, whose free space nothing else changes.
	const std::string folder = MountSmallFat();
	if (folder.empty())
		GTEST_SKIP() << skipReason_;
	Started();
	struct statvfs info {};
	ASSERT_EQ(statvfs(folder.c_str(), &info), 0);
	const uint64_t freeKB = uint64_t(info.f_bavail) * info.f_frsize / 1024;
	// The second case uses freeKB / 1700 - 1 minutes in unsigned arithmetic. At least two minutes
	// of space keep that at 1 or more, so it can neither be a limit of zero nor wrap round.
	ASSERT_GE(freeKB, 2 * 1700u);

	Control<QCheckBox>("1010")->setChecked(true);
	// Clicked before the minutes are typed, because the radio button writes its own preset into
	// that field.
	Control<QRadioButton>("1009")->click(); // 1,700 KB a minute
	struct Case {
		const char *what;
		uint64_t minutes;
		bool refused;
	};
	// Just above the free space, and below it.
	const Case cases[] = {
		{ "estimate just above the free space", freeKB / 1700 + 1, true },
		{ "estimate below the free space", freeKB / 1700 - 1, false },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
		Control<QLineEdit>("1003")->setText(QString::number(c.minutes));
		const int refusals = messages_.Count("Error (AVI00002)");
		chosenPath_ = folder + "/space.avi";
		const int runs = recorder_.runs;
		Control<QPushButton>("1000")->click();
		if (c.refused) {
			// The refusal comes after the file has been chosen, not within the click, so it has to
			// be waited for.
			ASSERT_TRUE(SpinUntil(
			    [&] { return messages_.Count("Error (AVI00002)") == refusals + 1; }));
			EXPECT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
			EXPECT_EQ(recorder_.runs.load(), runs);
			EXPECT_FALSE(dialog_->recording());
		} else {
			ASSERT_TRUE(SpinUntil([&] { return recorder_.runs == runs + 1; }))
			    << messages_.Captions();
			EXPECT_EQ(messages_.Count("Error (AVI00002)"), refusals);
			Control<QPushButton>("1001")->click();
			ASSERT_TRUE(SpinUntil([&] { return !dialog_->recording(); }));
		}
	}
}

TEST_F(RecorderDialogTest, NoFreeSpaceCheckWithoutTimeLimit)
{
	Started();
	// The click sets the minutes to 3, so the huge number must be typed after it.
	Control<QRadioButton>("1007")->click();
	// An estimate no disk has, ignored because the time limit is off.
	Control<QLineEdit>("1003")->setText(QStringLiteral("999999999"));
	StartRecording();
	EXPECT_EQ(messages_.Count("Error (AVI00002)"), 0);
	EXPECT_EQ(messages_.Count("Infomation"), 0); // the temporary folder is not FAT
}

// A real FAT file system, when this machine lets the test make and mount one.
// An 8 MB FAT file system mounted in the test folder (unmounted at the end of
// the test): its free space stays put while the rest of the disk changes.
// Empty with skipReason_ set when it cannot be made here.
std::string RecorderDialogTest::MountSmallFat()
{
	const std::string image = dir_ + "/fat.img", mount = dir_ + "/fat";
	std::filesystem::create_directories(mount);
	// -C creates the image file, with its size in blocks of 1,024 bytes. The paths go to the shell
	// unquoted, which works because dir_ holds no blanks or special characters.
	const std::string make = "mkfs.vfat -C " + image + " 8192 >/dev/null 2>&1";
	// FUSE first (no loop devices or vfat module needed), then the kernel.
	const std::string fuse = "fusefat -o rw+ " + image + " " + mount + " >/dev/null 2>&1";
	// FAT stores no owners, so the uid option makes the files belong to the user running the test.
	const std::string loop = "mount -o loop,uid=" + std::to_string(getuid()) + " " + image +
	                         " " + mount + " >/dev/null 2>&1";
	if (std::system(make.c_str()) != 0) {
		skipReason_ = "mkfs.vfat is not available to make a FAT image";
		return {};
	}
	const bool byFuse = std::system(fuse.c_str()) == 0;
	// The kernel mount is tried just when FUSE has failed and the process is root.
	if (!byFuse && (geteuid() != 0 || std::system(loop.c_str()) != 0)) {
		skipReason_ =
		    "a FAT image cannot be mounted here (needs fusefat, or root and loop devices)";
		return {};
	}
	// Appended, as one test may use several mounts. The "; " lets the next command run even when
	// this one fails.
	unmount_ += (byFuse ? "fusermount -u " : "umount ") + mount + " >/dev/null 2>&1; ";
	return mount;
}

std::string RecorderDialogTest::MakeReadOnlyFolder()
{
	const std::string folder = dir_ + "/read-only";
	std::filesystem::create_directories(folder);
	if (geteuid() == 0) {
		const std::string mount =
		    "mount -t tmpfs -o ro,size=64k tmpfs " + folder + " >/dev/null 2>&1";
		if (std::system(mount.c_str()) != 0) {
			skipReason_ = "a read-only tmpfs cannot be mounted here";
			return {};
		}
		// Noted after the mount has succeeded; on failure there is nothing to undo.
		unmount_ += "umount " + folder + " >/dev/null 2>&1; ";
	} else {
		// The folder stays empty, so its own mode does not stop TearDown from removing it; that
		// takes write access to dir_.
		std::filesystem::permissions(folder, std::filesystem::perms(0555));
	}
	return folder;
}

std::string RecorderDialogTest::MakeUnwritableFile()
{
	const std::string file = dir_ + "/taken.avi";
	{
		// The inner block closes the stream, so the text is in the file before it is mounted over
		// or made read-only.
		std::ofstream out(file);
		out << "an older clip";
	}
	if (geteuid() == 0) {
		// Two steps, because a bind mount takes over the flags of its source and becomes read-only
		// by the remount.
		const std::string mount = "mount --bind " + file + " " + file +
		                          " >/dev/null 2>&1 && mount -o remount,bind,ro " + file +
		                          " >/dev/null 2>&1";
		// Noted before the command runs, unlike in MakeReadOnlyFolder: the bind may succeed and
		// the remount fail, and then there is a mount to undo. If nothing was mounted, umount just
		// fails quietly.
		unmount_ += "umount " + file + " >/dev/null 2>&1; ";
		if (std::system(mount.c_str()) != 0) {
			skipReason_ = "a file cannot be mounted read-only here";
			return {};
		}
	} else {
		std::filesystem::permissions(file, std::filesystem::perms(0444));
	}
	return file;
}

TEST_F(RecorderDialogTest, FatVolumeShowsTheFileSizeWarning)
{
	const std::string mount = MountSmallFat();
	if (mount.empty())
		GTEST_SKIP() << skipReason_;
	// The folder around the mount gives the opposite answer, so the function looks at the file
	// system of the path itself.
	EXPECT_FALSE(HasFatFileLimit(dir_));
	ASSERT_TRUE(HasFatFileLimit(mount));

	Started();
	chosenPath_ = mount + "/clip.avi";
	Control<QPushButton>("1000")->click();
	ASSERT_TRUE(SpinUntil([&] { return recorder_.runs == 1; })) << messages_.Captions();
	// Checked without waiting: the warning must have come before the recording started.
	ASSERT_EQ(messages_.Count("Infomation"), 1);
	const auto shown = messages_.messages();
	// The count of 1 asserted above guarantees a match, so the iterator may be used unchecked.
	const auto info = std::find_if(shown.begin(), shown.end(), [](const platform::Message &m) {
		return m.caption == "Infomation";
	});
	EXPECT_EQ(info->icon, platform::MessageIcon::Information);
	EXPECT_EQ(
	    info->text,
	    "사용자의 파일시스템이 FAT32 입니다. 한개 파일의 용량은 4 GB를 넘을 수 없습니다.    \n"
	    "(압축안함 : 최대 6분, 고화질 : 최대 12시간, 저화질 : 최대 40시간)");
	Control<QPushButton>("1001")->click();
	ASSERT_TRUE(SpinUntil([&] { return !dialog_->recording(); }));
}

TEST_F(RecorderDialogTest, ClosingWhileRecordingCompletesTheRecordingFirst)
{
	Started();
	// Long enough that the dialog is still visible right after RequestClose, which returns without
	// waiting for the consumer.
	recorder_.finishMs = 600;
	StartRecording();
	dialog_->RequestClose();
	// The dialog stays until the consumer has finished its work.
	EXPECT_TRUE(dialog_->isVisible());
	ASSERT_TRUE(SpinUntil([&] { return !dialog_->isVisible(); }, 5000));
	EXPECT_EQ(recorder_.completed.load(), 1);
	EXPECT_TRUE(dialog_->stream()->finished());
	EXPECT_EQ(dialog_->stream()->shuttingDown.load(), 1);
	// Closing completes the file but does not announce it, unlike Stop.
	EXPECT_EQ(messages_.Count("Capture Process"), 0);
	EXPECT_EQ(dialog_->exitStatus(), 0);
}

// The real engine cannot start the conversion (a file limit below the size of
// the AVI header): its message comes, "saved" never does, and the dialog is
// back in the preview with its settings free; the next recording works.
TEST_F(RecorderDialogTest, ConversionThatWillNotStartReturnsToThePreview)
{
	// Set before Started(), because Open() picks the consumer.
	useEngine_ = true;
	Started();
	Control<QRadioButton>("1007")->click();
	ASSERT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
	rlimit saved {};
	getrlimit(RLIMIT_FSIZE, &saved);
	// Exceeding the file size limit raises SIGXFSZ, which ends the process by default. Ignored, it
	// lets the write fail with an error that the engine can report.
	signal(SIGXFSZ, SIG_IGN);
	// Just the soft limit is lowered. The hard limit stays, so the old value can be restored
	// without privileges.
	const rlimit limit { 1024, saved.rlim_max };
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	chosenPath_ = dir_ + "/out/refused.avi";
	Control<QPushButton>("1000")->click();
	// The result is kept and asserted after the limit is restored. Asserting here would leave the
	// test with the limit still set for the whole process and every later test.
	const bool reported = SpinUntil([&] { return messages_.Count("Error (AVI00024)") == 1; });
	setrlimit(RLIMIT_FSIZE, &saved);
	ASSERT_TRUE(reported) << messages_.Captions();

	ASSERT_TRUE(SpinUntil([&] { return !dialog_->recording() && PreviewRunning(); }))
	    << messages_.Captions();
	EXPECT_EQ(messages_.Count("Capture Process"), 0);
	EXPECT_TRUE(dialog_->isVisible());
	EXPECT_TRUE(Control<QPushButton>("1000")->isEnabled());
	EXPECT_FALSE(Control<QPushButton>("1001")->isEnabled());
	EXPECT_TRUE(Control<QLabel>("1012")->isVisible());
	EXPECT_FALSE(Control<QLabel>("1013")->isVisible());
	EXPECT_EQ(Control<QLabel>("1014")->text(), QStringLiteral("00:00:00"));
	// 1003 and 1016 are left out, as they stay disabled while their boxes are unticked.
	for (const char *id : { "1006", "1015", "1010", "1007", "1008", "1009", "1021", "1020" })
		EXPECT_TRUE(Control<QWidget>(id)->isEnabled()) << id;

	chosenPath_ = dir_ + "/out/written.avi";
	Control<QPushButton>("1000")->click();
	ASSERT_TRUE(SpinUntil([&] {
		// The engine's own count is used, since recorder_ takes no part in this test.
		return dialog_->recording() && EngineStatistics().frames > 2;
	})) << messages_.Captions();
	Control<QPushButton>("1001")->click();
	ASSERT_TRUE(SpinUntil([&] { return messages_.Count("Capture Process") == 1; }))
	    << messages_.Captions();
	// Still the one from the first attempt; the second recording added none.
	EXPECT_EQ(messages_.Count("Error (AVI00024)"), 1);
	// More than two frames were counted before Stop, and uncompressed each takes kPictureBytes, so
	// with the headers the file must be larger than three pictures.
	EXPECT_GT(std::filesystem::file_size(chosenPath_), 3 * kPictureBytes);
}

TEST_F(RecorderDialogTest, CameraLostWhilePreviewingClosesTheProgram)
{
	Started();
	ASSERT_TRUE(SpinUntil([&] { return PreviewRunning(); }));
	// The camera stays present but stops delivering, so the loss has to be noticed by the dialog's
	// reads.
	ASSERT_TRUE(server_->Inject(server_->names().at(0), camsim::Fault::Stall));
	ASSERT_TRUE(SpinUntil([&] { return !dialog_->isVisible(); }, 5000)) << messages_.Captions();
	EXPECT_EQ(messages_.Count("Error (ABK00005)"), 1);
	// An ordinary close leaves 0; the caller of the program can tell the lost camera by the 1.
	EXPECT_EQ(dialog_->exitStatus(), 1);
}

} // namespace

int main(int argc, char **argv)
{
	// Test discovery runs the program without the test's environment.
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
	// Comes after the variable is set, because Qt loads its platform plugin in this constructor.
	// It has to exist before the first widget and lasts until all tests have run.
	QApplication app(argc, argv);
	platform::InstallQtPlatform();
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
