// The still threads against camsim: what the camera sees, what the still
// shows, what is saved and printed, Quick Save and its restart, a failed
// read; and a print through a real CUPS scheduler into a PDF.
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "pixels/conversions.h"
#include "platform/canvas.h"
#include "tests/common/message_log.h"
#include "tests/gui/output/output_test_support.h"
#include "viewer/output/page_setup_dialog.h"
#include "viewer/output/page_setup_layout.h"
#include "viewer/output/printing.h"
#include "viewer/output/still_output.h"
#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/still_grabber.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTransform>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace pipeline;
using namespace std::chrono_literals;

namespace {

// Filled by PrivateCups once the scheduler has started and emptied when it stops; an empty value
// makes the print test skip itself.
QString cupsFolder; // the private scheduler's folder while it runs

// Runs the Qt event loop between polls, so a condition that depends on events queued to this
// thread can come true during the wait. done() is tried before the clock is read, so it runs at
// least once. A time-out returns false and fails nothing by itself; the caller has to check.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s)
{
	const auto until = std::chrono::steady_clock::now() + timeout;
	while (!done()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		QApplication::processEvents(QEventLoop::AllEvents, 5);
		std::this_thread::sleep_for(2ms);
	}
	return true;
}

// The last enable state of each control, and the calls in order.
class Controls {
public:
	// The returned hook keeps a pointer to this object, so Controls must outlive whatever holds
	// the hook. The lock is needed because the hook can run on a still thread while a test asks
	// for the state.
	std::function<void(Window, int, bool)> Hook()
	{
		return [this](Window w, int id, bool enable) {
			std::lock_guard lock(mutex_);
			state_[{ w, id }] = enable;
		};
	}
	// Gives -1 for a control that was never set, 0 for disabled and 1 for enabled, so a check
	// against 0 or 1 also fails when the control was never touched.
	int Enabled(Window w, int id)
	{
		std::lock_guard lock(mutex_);
		auto it = state_.find({ w, id });
		return it == state_.end() ? -1 : it->second;
	}

private:
	std::mutex mutex_; // guards state_
	std::map<std::pair<Window, int>, bool> state_;
};

class StillTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(dir_.isValid());
		devlink::driver::SetSimulatorDirectory(dir_.filePath("cams").toStdString());
	}
	void TearDown() override
	{
		state_.exitRequested = true;
		state_.stillMode = false;
		state_.running = false;
		if (output_) {
			EXPECT_TRUE(output_->WaitForThreads(30000));
		}
		if (loop_) {
			// Over USB 1.1 the reader may wait for its chunk buffer: the
			// program's closing hands it over, as here.
			if (!state_.highSpeed.load())
				loop_->CloseFullSpeed();
			EXPECT_TRUE(loop_->WaitForThreads(30000));
		}
		output_.reset();
		loop_.reset();
		link_.reset();
		server_.reset();
		devlink::driver::SetSimulatorDirectory({});
	}

	// A 1024 x 768 scene as camsim's whole picture.
	std::string WriteScene()
	{
		QImage scene(1024, 768, QImage::Format_RGB888);
		// Red grows with x and green with y, each from 0 to 255, and blue alternates in squares of
		// 32 pixels, so a flipped, shifted or colour-swapped picture differs from the scene. Pixel
		// (32, 0), for example, is red 8, green 0, blue 200.
		for (int y = 0; y < 768; ++y)
			for (int x = 0; x < 1024; ++x)
				scene.setPixelColor(
				    x, y, QColor(x / 4, y / 3, (x / 32 + y / 32) % 2 ? 200 : 30));
		const QString path = dir_.filePath("scene.png");
		EXPECT_TRUE(scene.save(path));
		return path.toStdString();
	}

	// The server must be up before the probe, and the detected speed is copied into state_, where
	// the loop and the stills look for it. A stall is injected last, so the probe and the speed
	// detection still run against a working camera.
	void Serve(bool stall = false, bool fullSpeed = false)
	{
		camsim::ServerOptions options;
		options.dir = dir_.filePath("cams").toStdString();
		options.pacing = false;
		options.fullSpeed = fullSpeed;
		options.source = scene_ = WriteScene();
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;
		link_ = std::make_unique<devlink::DeviceLink>();
		ASSERT_TRUE(link_->ProbeDevice());
		link_->DetectHighSpeed(nullptr);
		state_.highSpeed = link_->highSpeed();
		if (stall)
			server_->Inject(server_->names().front(), camsim::Fault::Stall);
	}

	// The camera's picture at a size as the still thread converts it:
	// bottom-up rows of blue-green-red.
	std::vector<uint8_t> Converted(int width, int height, uint8_t effect = 0x80)
	{
		// Uses the simulator's own renderer and the program's own conversion, so the result can be
		// compared with a grabbed still byte for byte. The size is three bytes a pixel without row
		// padding: 512 x 384 gives 589,824 bytes.
		const auto frame = camsim::RenderSourceFrame(scene_, width, height, false);
		std::vector<uint8_t> pixels(size_t(width) * height * 3);
		ConvertStill(effect, pixels.data(), frame.data(), frame.size(), 128);
		return pixels;
	}
	static QImage Upright(const std::vector<uint8_t> &pixels, int width, int height)
	{
		// This image only wraps the caller's vector. The row length is passed because QImage would
		// otherwise expect rows padded to four bytes. The flip below makes a picture with its own
		// memory, so the result may outlive the vector.
		const QImage rows(pixels.data(), width, height, width * 3, QImage::Format_BGR888);
		return rows.mirrored(false, true).convertToFormat(QImage::Format_RGB888);
	}

	// Returns the log from the last request with this word onwards, that request included, or
	// nothing if it was never sent. Searching from the end leaves out what live view did earlier.
	std::vector<camsim::LogEntry> LogAfter(uint32_t word)
	{
		const auto log = server_->Log();
		auto it = std::find_if(log.rbegin(), log.rend(), [&](const camsim::LogEntry &e) {
			return e.kind == camsim::LogEntry::VendorRequest && e.value == word;
		});
		if (it == log.rend())
			return {};
		// The base of a reverse iterator points one past the element found, hence the step back: a
		// match at index 3 has its base at 4.
		return { it.base() - 1, log.end() };
	}

	// Declared first and so destroyed last: the folder exists until the server, the loop and the
	// output are gone.
	QTemporaryDir dir_;
	std::string scene_;
	std::unique_ptr<camsim::Server> server_;
	std::unique_ptr<devlink::DeviceLink> link_;
	ViewerState state_;
	// The background colour is what the tests look for to prove that nothing was painted at a
	// place.
	platform::Canvas canvas_ { QSize(1280, 1024), QColor(40, 40, 40) };
	testing_support::MessageLog messages_;
	Controls controls_;
	std::unique_ptr<Acquisition> loop_;
	std::unique_ptr<output::StillOutput> output_;
};

// ---------------------------------------------------------------------------
// Through the loop and the still output, as the main window wires them.

TEST_F(StillTest, HalfWithAlwaysFullStillAndQuickSave)
{
	Serve();
	// With alwaysFull the still is read at 1024 x 768 although the view is half size, so the
	// picture shown and the picture saved differ in size below.
	state_.alwaysFull = true;
	state_.currentView = ViewHalf;
	PipelineHooks hooks;
	hooks.enableControl = controls_.Hook();
	// The loop needs this hook when it is built, but the output needs the finished loop. The
	// lambda therefore looks up output_ when called, and output_ must be set before acquisition is
	// stopped for a still.
	hooks.startStillGrabber = [this](platform::AutoResetEvent &e) {
		output_->StartStillGrabber(e);
	};
	loop_ = std::make_unique<Acquisition>(state_, *link_, canvas_, hooks);
	const QString folder = dir_.filePath("QuickCap");
	output::StillOutputHooks still;
	still.enableControl = controls_.Hook();
	still.quickSaveFolder = [folder] { return folder; };
	output_ =
	    std::make_unique<output::StillOutput>(state_, *link_, canvas_, *loop_, nullptr, still);
	// A fixed clock makes the Quick Save file name predictable: 20070302_090503.jpg.
	output_->SetLocalTime([] { return QDateTime(QDate(2007, 3, 2), QTime(9, 5, 3)); });
	std::atomic<int> painted { 0 };
	std::atomic<int> redText { 0 };
	output_->SetStillPainted([&] {
		++painted;
		if (!state_.quickSaveActive.load())
			return;
		// A strip 5 pixels inside the picture's top left corner, where the notice is drawn. Pure
		// red pixels are counted and the highest count is kept, so a later pass without the notice
		// cannot hide it.
		const QImage shot = canvas_.Snapshot().copy(44 + 5, 46 + 5, 140, 20);
		int red = 0;
		for (int y = 0; y < shot.height(); ++y)
			for (int x = 0; x < shot.width(); ++x)
				red += shot.pixelColor(x, y) == QColor(255, 0, 0);
		redText = std::max(redText.load(), red);
	});

	loop_->StartFirstRun();
	ASSERT_TRUE(WaitUntil([&] {
		auto r = loop_->currentRun();
		return r && r->framesPainted >= 3;
	}));
	loop_->ToggleAcquisition(); // Cap
	// Six passes leave enough status requests in the log for the four that the timing check needs.
	ASSERT_TRUE(WaitUntil([&] { return painted >= 6; }));

	// The camera saw the full resolution word, one whole-picture read, then
	// a status request about every 60 ms.
	const auto log = LogAfter(0x310000);
	ASSERT_FALSE(log.empty());
	int reads = 0;
	std::vector<std::chrono::steady_clock::time_point> status;
	for (const auto &e : log) {
		if (e.kind == camsim::LogEntry::BulkRead) {
			++reads;
			// 1,572,864 is 1024 x 768 x 2, the whole picture at two bytes a pixel. A half-size
			// read would be a quarter of that.
			EXPECT_EQ(e.value, 1572864u);
		} else if (e.kind == camsim::LogEntry::VendorRequest && e.value != 0x310000) {
			EXPECT_EQ(e.value, 0x610000u) << e.text;
			status.push_back(e.at);
		}
	}
	EXPECT_EQ(reads, 1);
	ASSERT_GE(status.size(), 4u);
	// Starts at 1 because each gap needs a predecessor. The lower limit sits 5 ms under the
	// nominal 60; the upper one is generous so that a busy machine does not fail the test.
	for (size_t i = 1; i < status.size(); ++i) {
		const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
		    status[i] - status[i - 1]);
		EXPECT_GE(gap.count(), 55);
		EXPECT_LE(gap.count(), 200);
	}
	EXPECT_EQ(controls_.Enabled(Window::ControlPanel, control::kCap), 1);
	EXPECT_EQ(controls_.Enabled(Window::MiniBar, control::kSave), 1);
	EXPECT_EQ(controls_.Enabled(Window::ControlPanel, control::kPrint), 1);

	// Shown scaled into 512 x 384 at (44, 46).
	const QImage full = Upright(Converted(1024, 768), 1024, 768);
	const QImage shown = canvas_.Snapshot().copy(44, 46, 512, 384);
	EXPECT_LT(output_test::MeanDifference(shown, full.scaled(512, 384, Qt::IgnoreAspectRatio,
	                                                         Qt::SmoothTransformation)),
	          8.0);
	// Column 556 is the first one right of the scaled picture. Background there shows that the
	// full 1024 pixels were not painted unscaled.
	EXPECT_EQ(canvas_.Snapshot().pixelColor(44 + 512, 46 + 100), QColor(40, 40, 40));

	// Cap again: live.
	loop_->ToggleAcquisition();
	ASSERT_TRUE(state_.running.load());
	ASSERT_TRUE(output_->WaitForThreads(3000));
	ASSERT_TRUE(WaitUntil([&] {
		auto r = loop_->currentRun();
		return r && r->framesPainted >= 2;
	}));

	// Quick Save from live view: one JPEG of the whole picture, then live
	// view again by itself.
	auto before = loop_->currentRun();
	// Both flags go up before the toggle: the painted callback above reads the first, and the fall
	// of the second tells the test that saving is over.
	state_.quickSaveActive = true;
	state_.quickSaveBusy = true;
	loop_->ToggleAcquisition();
	ASSERT_TRUE(WaitUntil([&] { return !state_.quickSaveBusy.load(); }));
	ASSERT_TRUE(WaitUntil([&] {
		auto r = loop_->currentRun();
		return r != before && r->framesPainted >= 2;
	}));
	EXPECT_TRUE(state_.running.load());
	EXPECT_FALSE(state_.quickSaveActive.load());
	EXPECT_GT(redText.load(), 20) << "\"Quick Saving...!\" in red over the still";
	const QString file = folder + "/20070302_090503.jpg";
	// Fourteen characters take in the space after 768, so a longer number starting with 768 would
	// not match.
	EXPECT_EQ(output_test::Identify(file).left(14), "JPEG 1024 768 ")
	    << output_test::Identify(file).toStdString();
	// JPEG is lossy, so a small mean difference is allowed instead of equal pixels.
	EXPECT_LT(output_test::MeanDifference(output_test::Decode(file, 1024, 768), full), 3.0);
	// The still may be painted several times before live view returns; exactly one file shows that
	// the passes did not each save.
	EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
	EXPECT_TRUE(messages_.messages().empty()) << messages_.Captions();
}

TEST_F(StillTest, FullSpeedHalfWithAlwaysFullKeepsAndSavesTheWholePicture)
{
	Serve(false, true);
	ASSERT_FALSE(state_.highSpeed.load());
	state_.alwaysFull = true;
	state_.currentView = ViewHalf;
	PipelineHooks hooks;
	hooks.enableControl = controls_.Hook();
	hooks.startStillCapture = [this](const uint8_t *pixels, int w, int h, uint8_t kind,
	                                 platform::AutoResetEvent &e) {
		output_->StartStillCapture(pixels, w, h, kind, e);
	};
	loop_ = std::make_unique<Acquisition>(state_, *link_, canvas_, hooks);
	output::StillOutputHooks still;
	still.enableControl = controls_.Hook();
	output_ =
	    std::make_unique<output::StillOutput>(state_, *link_, canvas_, *loop_, nullptr, still);
	std::atomic<int> painted { 0 };
	output_->SetStillPainted([&] { ++painted; });
	// A frame over USB 1.1 is a 1024 x 768 picture in chunks: slow under the
	// thread sanitizer on a loaded machine.
	loop_->StartFirstRun();
	ASSERT_TRUE(WaitUntil(
	    [&] {
		    auto r = loop_->currentRun();
		    return r && r->framesPainted >= 2;
	    },
	    60s));
	state_.printRequest = true; // before the stop: dropped
	loop_->ToggleAcquisition();
	ASSERT_TRUE(WaitUntil([&] { return painted >= 3; }, 60s));
	EXPECT_FALSE(state_.printRequest.load());
	EXPECT_EQ(controls_.Enabled(Window::ControlPanel, control::kSave), 1);
	EXPECT_EQ(controls_.Enabled(Window::MiniBar, control::kPrint), 1);

	// Shown scaled into 512 x 384 at (44, 46); the scene upright.
	QImage scene(QString::fromStdString(scene_));
	scene = scene.convertToFormat(QImage::Format_RGB888);
	const QImage shown = canvas_.Snapshot().copy(44, 46, 512, 384);
	EXPECT_LT(output_test::MeanDifference(shown.copy(0, 40, 512, 344),
	                                      scene.scaled(512, 384).copy(0, 40, 512, 344)),
	          12.0);

	// Save through the dialog: the whole 1024 x 768 picture.
	const QString target = dir_.filePath("full.bmp");
	output_test::DialogDriver driver({ [&](QWidget *modal) {
		auto *dialog = qobject_cast<QFileDialog *>(modal);
		if (!dialog)
			return false;
		auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
		edit->setText(target);
		QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
		return true;
	} });
	state_.saveRequest = true;
	ASSERT_TRUE(WaitUntil([&] { return !state_.saveRequest.load(); }, 60s));
	EXPECT_TRUE(driver.done()) << driver.seen().join(", ").toStdString();
	EXPECT_EQ(output_test::Identify(target).section(' ', 1), "1024 768 8")
	    << output_test::Identify(target).toStdString();
	const QImage saved = output_test::Decode(target, 1024, 768);
	EXPECT_LT(
	    output_test::MeanDifference(saved.copy(0, 80, 1024, 688), scene.copy(0, 80, 1024, 688)),
	    10.0)
	    << "the plain colour picture, upright";
	EXPECT_TRUE(messages_.messages().empty()) << messages_.Captions();
	loop_->ToggleAcquisition(); // live again
	EXPECT_TRUE(output_->WaitForThreads(20000));
}

// ---------------------------------------------------------------------------
// StillGrabber on its own, with what it hands on recorded.

class GrabberTest : public StillTest {
protected:
	// A record of one hook call. The pixels are copied inside the hook, so a test can check them
	// after the grabber thread has ended.
	struct Handed {
		std::vector<uint8_t> pixels; // the kit bitmap's rows (top first) or the print's
		int width = 0, height = 0;
		uint8_t kind = 0;
		int atPass = 0;
		bool buttonsOff = false;
	};

	StillContext Context()
	{
		StillContext c(state_, *link_, canvas_);
		c.enableControl = controls_.Hook();
		c.endMainDialog = [this] { ++endDialog_; };
		c.stillPainted = [this] { ++passes_; };
		c.saveKitPicture = [this](const KitBitmap &kit, uint8_t kind, bool) {
			std::lock_guard lock(mutex_);
			saved_.pixels.assign(kit.Pixels(),
			                     kit.Pixels() + size_t(kit.width()) * kit.height() * 3);
			saved_.width = kit.width();
			saved_.height = kit.height();
			saved_.kind = kind;
			// passes_ counts finished paintings, so 1 here means that the save was served right
			// after the first one.
			saved_.atPass = passes_;
			// Sampled inside the hook because the buttons are enabled again once the save is over,
			// when a test could no longer see that they had been off.
			saved_.buttonsOff =
			    controls_.Enabled(Window::MiniBar, control::kCap) == 0 &&
			    controls_.Enabled(Window::ControlPanel, control::kSave) == 0;
			++saves_;
			return 1;
		};
		c.printPicture = [this](const uint8_t *pixels, uint8_t kind) {
			std::lock_guard lock(mutex_);
			// The print hook gets no size, so the length to copy has to be derived from the kind.
			const QSize size = output::PictureSizeForKind(kind);
			printed_.pixels.assign(pixels,
			                       pixels + size_t(size.width()) * size.height() * 3);
			printed_.kind = kind;
			++prints_;
			return 1;
		};
		// A short time-out lets the stalled read fail after half a second and keeps that test
		// quick.
		c.timings.bulkTimeoutMs = 500;
		return c;
	}

	// Runs StillGrabber until done() or the time-out, then ends the still.
	void Grab(const std::function<bool()> &done, const std::function<void()> &afterPasses = {})
	{
		StillContext c = Context();
		platform::AutoResetEvent started;
		// Raised before the thread starts, because this flag keeps the still going; clearing it
		// below is what lets join() return.
		state_.stillMode = true;
		passes_ = 0;
		std::thread grabber([&] { StillGrabber(c, started); });
		// Not an ASSERT: returning here would destroy a thread that has not been joined, which
		// ends the process, and c and started would go while the thread still uses them.
		EXPECT_TRUE(started.Wait(2000));
		if (afterPasses) {
			// Two passes make sure that the request arrives while the still is shown, since a
			// print asked for earlier is dropped.
			WaitUntil([&] { return passes_ >= 2; });
			afterPasses();
		}
		WaitUntil(done);
		state_.stillMode = false;
		grabber.join();
	}

	std::mutex mutex_; // guards saved_ and printed_
	Handed saved_, printed_;
	std::atomic<int> saves_ { 0 }, prints_ { 0 }, passes_ { 0 }, endDialog_ { 0 };
};

TEST_F(GrabberTest, ScreenViewHandsOnKind17AndServesAPendingSaveFirst)
{
	Serve();
	state_.currentView = ViewScreen;
	state_.screenOriginX = 128;
	state_.screenOriginY = 128;
	state_.saveRequest = true;  // asked for before the stop: served
	state_.printRequest = true; // asked for before the stop: dropped
	// Waiting for three passes leaves time for a second save or the dropped print to appear, which
	// makes the exact counts below meaningful.
	Grab([&] { return saves_ >= 1 && passes_ >= 3; });
	EXPECT_EQ(saves_, 1);
	EXPECT_EQ(prints_, 0);
	EXPECT_EQ(saved_.kind, 17);
	EXPECT_EQ(saved_.atPass, 1) << "served in the first pass";
	EXPECT_TRUE(saved_.buttonsOff) << "Cap, Save and Print off while saving";
	EXPECT_FALSE(state_.saveRequest.load());
	EXPECT_EQ(controls_.Enabled(Window::MiniBar, control::kCap), 1);
	EXPECT_EQ(controls_.Enabled(Window::ControlPanel, control::kSave), 1);

	Grab([&] { return prints_ >= 1; }, [&] { state_.printRequest = true; });
	EXPECT_EQ(printed_.kind, 17);
	EXPECT_FALSE(state_.printRequest.load());
	// Painted at the Screen origin.
	const QImage shot = canvas_.Snapshot();
	// (138, 138) lies 10 pixels inside the picture, while column 127 is the last one left of it
	// and must still show the background.
	EXPECT_NE(shot.pixelColor(128 + 10, 128 + 10), QColor(40, 40, 40));
	EXPECT_EQ(shot.pixelColor(127, 128 + 10), QColor(40, 40, 40));
}

TEST_F(GrabberTest, EdgesAreSavedThePlainGreyPictureIsPrinted)
{
	Serve();
	state_.currentView = ViewHalf;
	state_.EffectCode = pixels::kEffectEdge;
	state_.saveRequest = true;
	Grab([&] { return saves_ >= 1; });
	// A print asked for while the still is shown.
	Grab([&] { return prints_ >= 1; }, [&] { state_.printRequest = true; });
	const std::vector<uint8_t> grey = Converted(512, 384, pixels::kEffectEdge);
	EXPECT_EQ(printed_.kind, 2);
	EXPECT_EQ(printed_.pixels, grey) << "the print has no kit effect";

	// The expected picture takes the same kit load and edge step as the saved one, starting from
	// the plain grey pixels, so the bytes can be compared exactly.
	KitBitmap edges;
	ASSERT_EQ(LoadFromPixels(edges, grey.data(), 512, 384), kKitSuccess);
	DetectEdges(edges, 70);
	ASSERT_EQ(saved_.width, 512);
	EXPECT_EQ(saved_.pixels,
	          std::vector<uint8_t>(edges.Pixels(), edges.Pixels() + 512 * 384 * 3));
	// Edges: most of the flat scene is black, unlike the grey picture.
	const auto black = std::count(saved_.pixels.begin(), saved_.pixels.end(), 0);
	// Counts colour bytes, not pixels: more than 294,912 of the 589,824 must be 0.
	EXPECT_GT(black, long(saved_.pixels.size() / 2));
}

TEST_F(GrabberTest, AFailedReadEndsTheProgram)
{
	Serve(true);
	state_.currentView = ViewHalf;
	// Set beforehand to show that a failed read also clears the flag; a Quick Save would otherwise
	// stay busy for good.
	state_.quickSaveBusy = true;
	Grab([&] { return endDialog_ >= 1; });
	EXPECT_EQ(endDialog_, 1);
	EXPECT_TRUE(state_.usbFailure.load());
	EXPECT_EQ(messages_.Count("Error (ABK00005)"), 1) << messages_.Captions();
	EXPECT_EQ(messages_.messages().front().icon, platform::MessageIcon::Warning);
	EXPECT_EQ(passes_, 0);
	EXPECT_FALSE(state_.quickSaveBusy.load());
	bool aborted = false;
	for (const auto &e : server_->Log())
		aborted |= e.kind == camsim::LogEntry::Abort;
	EXPECT_TRUE(aborted) << "pipe 1 aborted through a second handle";
}

// ---------------------------------------------------------------------------
// Printing for real: PrintPicture through both dialogs into the PDF queue of
// the private CUPS scheduler.

// The private scheduler for one test, its queue made from ppd; Qt's print
// support asks CUPS_SERVER, and nothing in this process has printed before.
class PrivateCups {
public:
	explicit PrivateCups(const QString &ppd) : dir_(QDir::tempPath() + "/still-cups-XXXXXX")
	{
		if (QStandardPaths::findExecutable("cupsd", { "/usr/sbin", "/usr/bin" }).isEmpty())
			return;
		QFile::setPermissions(dir_.path(),
		                      QFileDevice::ReadOwner | QFileDevice::WriteOwner |
		                          QFileDevice::ExeOwner | QFileDevice::ReadGroup |
		                          QFileDevice::ExeGroup | QFileDevice::ReadOther |
		                          QFileDevice::ExeOther);
		QProcess start;
		start.start(PRIVATE_CUPS, { "start", dir_.path(), ppd });
		if (start.waitForFinished(30000) && start.exitCode() == 0) {
			cupsFolder = dir_.path();
			qputenv("CUPS_SERVER", (dir_.path() + "/cups.sock").toLocal8Bit());
		}
	}
	~PrivateCups()
	{
		if (cupsFolder.isEmpty())
			return;
		QProcess stop;
		stop.start(PRIVATE_CUPS, { "stop", cupsFolder });
		stop.waitForFinished(10000);
		cupsFolder.clear();
	}

private:
	QTemporaryDir dir_;
};

// The unprintable borders of A4 in borders.ppd, in points, the paper upright.
constexpr double kBorderLeft = 20, kBorderTop = 45, kBorderRight = 40, kBorderBottom = 30;
constexpr double kA4Width = 595, kA4Height = 842; // points

// A job's pages come out upright A4; a landscape page lies on it turned a
// quarter turn counter-clockwise (the PPD's Plus90), its top on the paper's
// left edge. Each print is measured on the page turned back upright: the
// picture's box must lie where the placement arithmetic puts it inside the
// printable area of that orientation, whose borders differ on every side.
TEST(StillPrint, PicturesLandInsideThePrintableAreaOfEitherOrientation)
{
	PrivateCups cups(BORDERS_PPD);
	if (cupsFolder.isEmpty())
		GTEST_SKIP() << "cupsd is not installed";
	testing_support::MessageLog messages;
	std::vector<uint8_t> pixels(512 * 384 * 3);
	for (size_t i = 0; i < pixels.size(); i += 3) {
		pixels[i] = 160; // a dark blue picture
		pixels[i + 1] = 40;
		pixels[i + 2] = 20;
	}
	struct Case {
		bool landscape;
		int position;
		int copies;
	};
	const Case cases[] = { { false, 9, 3 }, { true, 1, 1 }, { true, 9, 1 } };
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << (c.landscape ? "landscape" : "portrait")
		                                << " position " << c.position);
		const QString pdf = cupsFolder + "/out/job.pdf";
		QFile::remove(pdf);
		output::ProgramPrintLayout().position = c.position;
		QString offered;
		output_test::DialogDriver driver({
		    [&](QWidget *modal) {
			    if (modal->windowTitle() != "Corvi Print Page Setup")
				    return false;
			    offered = modal
			                  ->findChild<QComboBox *>(
			                      QString::number(output::page_setup::kPaperSize))
			                  ->currentText();
			    modal
			        ->findChild<QRadioButton *>(
			            QString::number(c.landscape ? output::page_setup::kLandscape
			                                        : output::page_setup::kPortrait))
			        ->click();
			    modal
			        ->findChild<QRadioButton *>(
			            QString::number(output::page_setup::kSpecifiedSize))
			        ->click();
			    auto *w = modal->findChild<QLineEdit *>(
			        QString::number(output::page_setup::kWidth));
			    w->setFocus();
			    w->selectAll();
			    QTest::keyClicks(w, "100");
			    QTimer::singleShot(0, modal,
			                       [modal] { QTest::keyClick(modal, Qt::Key_Return); });
			    return true;
		    },
		    [&](QWidget *modal) {
			    auto *dialog = qobject_cast<QPrintDialog *>(modal);
			    if (!dialog)
				    return false;
			    if (auto *copies = dialog->findChild<QSpinBox *>("copies"))
				    copies->setValue(c.copies);
			    QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
			    return true;
		    },
		});
		const int result = output_test::RunOnWorker(
		    [&] { return output::PrintPicture(nullptr, pixels.data(), 2); }, 30000);
		EXPECT_TRUE(driver.done()) << driver.seen().join(", ").toStdString();
		EXPECT_EQ(result, 1);
		EXPECT_EQ(offered.toStdString(), "A4")
		    << "the queue's default, not its borderless A4";
		EXPECT_TRUE(messages.messages().empty()) << messages.Captions();
		ASSERT_TRUE(WaitUntil([&] { return output_test::PdfPages(pdf) == c.copies; }, 30s))
		    << "pages: " << output_test::PdfPages(pdf);

		// The printable area of the page as printed, from the PPD alone.
		const double left = c.landscape ? kBorderBottom : kBorderLeft;
		const double top = c.landscape ? kBorderLeft : kBorderTop;
		const double right = c.landscape ? kBorderTop : kBorderRight;
		const double bottom = c.landscape ? kBorderRight : kBorderBottom;
		const double pageWidth = c.landscape ? kA4Height : kA4Width;
		const double pageHeight = c.landscape ? kA4Width : kA4Height;
		const int dpi = QPrinter(QPrinter::HighResolution).resolution();
		const int dw = qRound((pageWidth - left - right) * dpi / 72);
		const int dh = qRound((pageHeight - top - bottom) * dpi / 72);
		const output::PrintLayout &layout = output::ProgramPrintLayout();
		EXPECT_EQ(layout.paperWidth, c.landscape ? 29700 : 21000);
		const output::PagePlacement want =
		    output::PlacePicture(layout, output::PageMargins {}, dw, dh);
		// Expected box at the raster's resolution.
		constexpr int kRaster = 150;
		const auto at = [&](double points, int devicePixels) {
			return (points * dpi / 72 + devicePixels) * kRaster / dpi;
		};
		const double x0 = at(left, want.x), y0 = at(top, want.y);
		const double x1 = at(left, want.x + want.width), y1 = at(top, want.y + want.height);
		for (int page = 1; page <= c.copies; ++page) {
			QImage shown = output_test::RasterisePage(pdf, page, kRaster);
			ASSERT_FALSE(shown.isNull()) << "page " << page;
			ASSERT_LT(shown.width(), shown.height()) << "the paper comes out upright";
			if (c.landscape)
				shown = shown.transformed(QTransform().rotate(90));
			const QRect box = output_test::InkBox(shown);
			// Within 2 pixels (0.34 mm): the raster's rounding and the
			// picture's smoothed edge; the borders differ by 21 or more.
			EXPECT_NEAR(box.left(), x0, 2) << "page " << page;
			EXPECT_NEAR(box.top(), y0, 2) << "page " << page;
			EXPECT_NEAR(box.right() + 1, x1, 2) << "page " << page;
			EXPECT_NEAR(box.bottom() + 1, y1, 2) << "page " << page;
		}
		if (::testing::Test::HasFailure())
			QFile::copy(pdf, QDir::tempPath() + "/still-print-failed.pdf");
		if (c.position == 9) {
			// On the corner of the right and bottom margin lines.
			EXPECT_EQ(want.x + want.width, want.right);
			EXPECT_EQ(want.y + want.height, want.bottom);
		}
	}
}

} // namespace

int main(int argc, char **argv)
{
	// Listing the tests at build time runs without the test environment.
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	// Qt picks its platform plugin here, so the variable must be set before. A value set by the
	// caller is kept.
	QApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
