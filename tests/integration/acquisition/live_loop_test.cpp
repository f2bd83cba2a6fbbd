// The live loop against camsim in-process: the frame-slot request schedule,
// chunking over USB 1.1, failures, painting into the canvas, restarts, exit.
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "pixels/conversions.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "viewer/pipeline/acquisition.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

using namespace pipeline;
using namespace std::chrono_literals;
using devlink::cmd::kReadIris;
using devlink::cmd::kReadStatus1;
using devlink::cmd::kReadStatus2;
using devlink::cmd::kReadZoom;

namespace {

// Polls done on the calling thread every 2 ms. The condition is checked before the deadline, so
// one that already holds succeeds even with a zero timeout, and a false result means it was still
// unmet after the timeout.
bool WaitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 5s)
{
	const auto until = std::chrono::steady_clock::now() + timeout;
	while (!done()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(2ms);
	}
	return true;
}

// Records every message box; answers Ok at once.
class MessageRecorder {
public:
	MessageRecorder()
	{
		previous_ = platform::SetMessageHandler([this](const platform::Message &m) {
			std::lock_guard lock(mutex_);
			messages_.push_back(m);
			return platform::MessageResult::Ok;
		});
	}
	~MessageRecorder() { platform::SetMessageHandler(previous_); }
	std::vector<platform::Message> messages()
	{
		std::lock_guard lock(mutex_);
		return messages_;
	}
	bool Has(const std::string &caption)
	{
		for (const auto &m : messages())
			if (m.caption == caption)
				return true;
		return false;
	}
	std::string Captions()
	{
		std::string all;
		for (const auto &m : messages())
			all += m.caption + (m.fatal ? " (fatal) " : " ");
		return all;
	}

private:
	platform::MessageHandler previous_;
	std::mutex mutex_; // guards messages_
	std::vector<platform::Message> messages_;
};

// What the pipeline asked of the windows.
class HookRecorder {
public:
	// Builds hooks that record the call and touch no window. They all capture this, so the
	// recorder must outlive the Acquisition that receives them.
	PipelineHooks Make()
	{
		PipelineHooks h;
		h.enableControl = [this](Window w, int id, bool enable) {
			std::lock_guard lock(mutex_);
			enabled_[{ w, id }] = enable;
			calls_.push_back({ w, id, enable });
		};
		h.endMainDialog = [this] { Count(endDialog_); };
		h.applyLayout = [this](uint8_t view) {
			std::lock_guard lock(mutex_);
			layouts_.push_back(view);
		};
		h.refreshMainButtons = [this] { Count(refresh_); };
		h.updateStatusIndicators = [this] { Count(status_); };
		h.resetStatusCaches = [this] { Count(resetCaches_); };
		// The event is set at once, so a caller waiting for the still thread to start goes on
		// although no such thread exists here.
		h.startStillGrabber = [this](platform::AutoResetEvent &started) {
			Count(stillGrabbers_);
			started.Set();
		};
		// Copies the picture, w * height * 3 bytes, before setting started, so the caller may
		// reuse its buffer afterwards. The inner block releases mutex_ before Count locks it
		// again; one lock over both would deadlock.
		h.startStillCapture = [this](const uint8_t *pixels, int w, int height, uint8_t kind,
		                             platform::AutoResetEvent &started) {
			{
				std::lock_guard lock(mutex_);
				stillPixels_.assign(pixels, pixels + size_t(w) * height * 3);
				stillKind_ = kind;
			}
			Count(stillCaptures_);
			started.Set();
		};
		return h;
	}

	// The last state a control was set to; -1 when never touched.
	int Enabled(Window w, int id)
	{
		// Gives three answers: 1 for enabled, 0 for disabled and -1 for a control no hook call has
		// named, which lets a test check that a control was left alone.
		std::lock_guard lock(mutex_);
		auto it = enabled_.find({ w, id });
		return it == enabled_.end() ? -1 : it->second;
	}
	void ClearControls()
	{
		// Forgets earlier states, so that Enabled answers -1 again for controls the next step does
		// not touch.
		std::lock_guard lock(mutex_);
		enabled_.clear();
		calls_.clear();
	}
	std::vector<uint8_t> layouts()
	{
		std::lock_guard lock(mutex_);
		return layouts_;
	}
	std::vector<uint8_t> stillPixels()
	{
		std::lock_guard lock(mutex_);
		return stillPixels_;
	}
	uint8_t stillKind()
	{
		std::lock_guard lock(mutex_);
		return stillKind_;
	}
	int endDialog() { return Read(endDialog_); }
	int refreshes() { return Read(refresh_); }
	int statusUpdates() { return Read(status_); }
	int stillGrabbers() { return Read(stillGrabbers_); }
	int stillCaptures() { return Read(stillCaptures_); }
	int resetCaches() { return Read(resetCaches_); }

private:
	// Takes the counter by reference so that one locked increment serves the plain int counters,
	// which loop threads raise while the test reads them through Read.
	void Count(int &counter)
	{
		std::lock_guard lock(mutex_);
		++counter;
	}
	int Read(const int &counter)
	{
		std::lock_guard lock(mutex_);
		return counter;
	}

	struct Call {
		Window window;
		int id;
		bool enable;
	};
	std::mutex mutex_; // guards everything below
	// Holds the latest state per window and control id; a later call overwrites an earlier one.
	std::map<std::pair<Window, int>, bool> enabled_;
	std::vector<Call> calls_;
	std::vector<uint8_t> layouts_;
	std::vector<uint8_t> stillPixels_;
	uint8_t stillKind_ = 0;
	int endDialog_ = 0, refresh_ = 0, status_ = 0, resetCaches_ = 0;
	int stillGrabbers_ = 0, stillCaptures_ = 0;
};

// Runs the real loop against an in-process camera. SetUp makes a private directory, Prepare serves
// a camera there, probes it and builds the loop, and Start also begins the first run. Tests then
// steer through the atomics in state_ and the loop's methods, and judge by the server's log, the
// canvas and the two recorders. TearDown ends the threads before it takes apart what they use.
class LiveLoopTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		const std::string pattern =
		    (std::filesystem::temp_directory_path() / "acquisition-XXXXXX").string();
		// mkdtemp rewrites the six X characters in place, so it needs a writable, null-terminated
		// copy of the pattern.
		std::vector<char> name(pattern.begin(), pattern.end());
		name.push_back('\0');
		ASSERT_NE(mkdtemp(name.data()), nullptr);
		dir_ = name.data();
		devlink::driver::SetSimulatorDirectory(dir_);
	}

	// Works for a loop that is running, already ended or never started. The loop goes first, then
	// the link it was built on, then the server, and the directory last.
	void TearDown() override
	{
		if (loop_) {
			// exitRequested goes up before running goes down, in the order the exit test also
			// uses, so a thread that sees the run stop can already see that the program is
			// closing.
			state_.exitRequested.store(true);
			state_.running.store(false);
			state_.stillMode.store(false);
			// Closing over USB 1.1 wakes the chunk reader, as the shell does
			// (not needed when the run has already ended).
			const bool ended = loop_->WaitForThreads(0) ||
			                   (state_.highSpeed.load() ? loop_->WaitForThreads(7000)
			                                            : loop_->CloseFullSpeed());
			// Fallback for a run that did not end in time, such as one with a stalled read.
			if (!ended && server_) {
				server_->Stop(); // a stalled read fails, its reader ends
				loop_->WaitForThreads(7000);
			}
			// Reports threads that outlived both attempts as a failure of the test that left them
			// behind.
			EXPECT_TRUE(loop_->WaitForThreads(100)) << "loop threads still running";
			loop_.reset();
		}
		link_.reset();
		server_.reset();
		devlink::driver::SetSimulatorDirectory({});
		std::filesystem::remove_all(dir_);
	}

	// Serves one camera, probes it and makes the loop, without starting it.
	void Prepare(camsim::ServerOptions options, uint8_t view = ViewHalf,
	             AcquisitionOptions loopOptions = {})
	{
		// The server gets the directory that SetUp gave to the driver; whatever the caller put in
		// dir is overwritten.
		options.dir = dir_;
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;
		link_ = std::make_unique<devlink::DeviceLink>();
		ASSERT_TRUE(link_->ProbeDevice());
		link_->DetectHighSpeed(nullptr);
		// The link speed is taken from the probed device rather than from the options, and is
		// stored before the loop is built. Both view fields get the same value, so no switch is
		// outstanding at the start.
		state_.highSpeed.store(link_->highSpeed());
		state_.currentView.store(view);
		state_.requestedView.store(view);
		loop_ = std::make_unique<Acquisition>(state_, *link_, canvas_, hooks_.Make(),
		                                      nullptr, loopOptions);
	}

	void Start(camsim::ServerOptions options, uint8_t view = ViewHalf,
	           AcquisitionOptions loopOptions = {})
	{
		Prepare(std::move(options), view, loopOptions);
		// A failed ASSERT in Prepare returns from Prepare alone. Without this check the next line
		// would use a null loop_.
		ASSERT_TRUE(loop_);
		loop_->StartFirstRun();
	}

	// Turns pacing off so that tests waiting for a number of frames need not wait for the camera's
	// frame rate.
	static camsim::ServerOptions Unpaced(bool fullSpeed = false)
	{
		camsim::ServerOptions options;
		options.pacing = false;
		options.fullSpeed = fullSpeed;
		return options;
	}

	bool WaitPainted(uint64_t frames, std::chrono::milliseconds timeout = 10s)
	{
		// Fetches the run anew at each poll, because a restart replaces it and the count then
		// begins again at zero. A missing run counts as not painted yet. Over USB 1.1 the counter
		// goes by chunks, so a half-view frame counts as 6.
		return WaitUntil(
		    [&] {
			    auto run = loop_->currentRun();
			    return run && run->framesPainted.load() >= frames;
		    },
		    timeout);
	}

	// Stops live view and waits for the run's threads to end.
	void StopAndDrain()
	{
		// The call toggles, so live view must be running beforehand; otherwise it would start a
		// run, which the next line catches.
		loop_->ToggleAcquisition();
		ASSERT_FALSE(state_.running.load());
		ASSERT_TRUE(loop_->WaitForThreads(8000));
	}

	// Vendor requests after the resolution command, and bulk read lengths.
	std::vector<uint32_t> Requests()
	{
		// Returns the vendor request words of all runs so far in log order. The resolution command
		// is among them as a run's first word, so in a test with one run the requests that go with
		// reads start at index 1.
		std::vector<uint32_t> words;
		for (const auto &e : server_->Log())
			if (e.kind == camsim::LogEntry::VendorRequest)
				words.push_back(e.value);
		return words;
	}
	std::vector<uint32_t> BulkLengths()
	{
		// Lengths are in bytes, in log order, one entry per bulk read.
		std::vector<uint32_t> lengths;
		for (const auto &e : server_->Log())
			if (e.kind == camsim::LogEntry::BulkRead)
				lengths.push_back(e.value);
		return lengths;
	}
	bool Aborted()
	{
		for (const auto &e : server_->Log())
			if (e.kind == camsim::LogEntry::Abort)
				return true;
		return false;
	}

	std::string dir_;
	std::unique_ptr<camsim::Server> server_;
	std::unique_ptr<devlink::DeviceLink> link_;
	ViewerState state_;
	// The half view, 512 by 384 at (44, 46), leaves a margin of this grey on all sides, so
	// painting outside the picture shows up.
	platform::Canvas canvas_ { QSize(600, 521), QColor(40, 40, 40) };
	MessageRecorder messages_;
	HookRecorder hooks_;
	// Declared last and therefore destroyed first: it was built on state_, *link_ and canvas_, and
	// its hooks point into hooks_.
	std::unique_ptr<Acquisition> loop_;
};

std::string Hex(uint32_t word)
{
	// Six digits is a minimum width: 0x310001 prints as it is, and an eight-digit word such as
	// 0x69800000 is not cut.
	return QString::asprintf("0x%06X", word).toStdString();
}

// ---------------------------------------------------------------------------
// USB 2.0 frame slots.

struct ScheduleCase {
	bool zoomOverlay;
	bool irisOverlay;
	uint32_t primaryRead;   // what PrimaryReader's slot reads
	uint32_t secondaryRead; // what SecondaryReader's slot reads
};

void PrintTo(const ScheduleCase &c, std::ostream *os)
{
	*os << "zoomOverlay " << c.zoomOverlay << ", irisOverlay " << c.irisOverlay;
}

// Each case sets the overlay flags before the loop starts, so the expected words hold from the
// first slot on.
class HighSpeedSchedule : public LiveLoopTest,
                          public ::testing::WithParamInterface<ScheduleCase> {};

TEST_P(HighSpeedSchedule, ReadersAlternateTheirStatusReads)
{
	const ScheduleCase c = GetParam();
	state_.zoomOverlay.store(c.zoomOverlay);
	state_.irisOverlay.store(c.irisOverlay);
	Start(Unpaced());
	ASSERT_TRUE(WaitPainted(12));
	StopAndDrain();

	const auto words = Requests();
	// Twelve painted frames need twelve reads with a request each, plus the resolution command: at
	// least 13 words. ASSERT also protects the index 0 below.
	ASSERT_GE(words.size(), 13u);
	EXPECT_EQ(words[0], devlink::cmd::kResolution512) << Hex(words[0]);
	// Reads alternate strictly, primary first, one request per read.
	for (size_t i = 1; i < words.size(); ++i) {
		// Index 0 is the resolution, so odd indexes belong to the primary reader and even ones to
		// the secondary: words 1, 2, 3 are primary, secondary, primary.
		const uint32_t expected = (i % 2 == 1) ? c.primaryRead : c.secondaryRead;
		EXPECT_EQ(words[i], expected) << "request " << i << " was " << Hex(words[i]);
	}
	const auto lengths = BulkLengths();
	EXPECT_EQ(lengths.size(), words.size() - 1);
	// 0x60000 is 393216 bytes, which is 512 * 384 * 2: over USB 2.0 one read fetches a whole
	// frame.
	for (uint32_t n : lengths)
		EXPECT_EQ(n, 0x60000u);

	// The replies were kept where the renderers and panels look.
	if (c.primaryRead == kReadZoom)
		EXPECT_GE(state_.ZoomWord.load(), 0x69800000u);
	else
		EXPECT_TRUE(devlink::IsValidStatus1(state_.StatusWord1.load()));
	// Just the upper half is compared, since the lower half carries the iris value, which the test
	// leaves open.
	if (c.secondaryRead == kReadIris)
		EXPECT_EQ(state_.IrisWord.load() >> 16, 0x6580u);
	else
		EXPECT_TRUE(devlink::IsValidStatus2(state_.StatusWord2.load()));
	EXPECT_TRUE(messages_.messages().empty());
}

// The four combinations show that the overlays act independently: zoom changes the primary slot
// and iris the secondary one.
INSTANTIATE_TEST_SUITE_P(Overlays, HighSpeedSchedule,
                         ::testing::Values(ScheduleCase { false, false, kReadStatus1,
                                                          kReadStatus2 },
                                           ScheduleCase { true, false, kReadZoom, kReadStatus2 },
                                           ScheduleCase { false, true, kReadStatus1, kReadIris },
                                           ScheduleCase { true, true, kReadZoom, kReadIris }));

TEST_F(LiveLoopTest, SafeModePausesThePipeAfterEveryRead)
{
	// However fast the camera sends, each read is followed by 75 ms in
	// which no read starts.
	state_.safeMode.store(true);
	Start(Unpaced());
	ASSERT_TRUE(WaitPainted(6));
	StopAndDrain();

	std::vector<std::chrono::steady_clock::time_point> reads;
	for (const auto &e : server_->Log())
		if (e.kind == camsim::LogEntry::BulkRead)
			reads.push_back(e.at);
	// Six reads give five gaps to measure. The loop checks a lower bound alone, so a slow machine
	// cannot fail it.
	ASSERT_GE(reads.size(), 6u);
	for (size_t i = 1; i < reads.size(); ++i)
		EXPECT_GE(reads[i] - reads[i - 1], 75ms) << "before read " << i;
}

TEST_F(LiveLoopTest, QueuedCommandTakesTheSlotOfOneStatusRead)
{
	Start(Unpaced());
	ASSERT_TRUE(WaitPainted(4));
	// Two words queued before a slot: the newer replaces the older.
	link_->QueueCommand(devlink::cmd::kLampOn);
	link_->QueueCommand(devlink::cmd::kAutoWhiteBalance);
	// The pending flag drops when the word has been taken. The four further frames then put
	// ordinary status reads after it in the log.
	ASSERT_TRUE(WaitUntil([&] { return !link_->commandPending(); }));
	const uint64_t painted = loop_->currentRun()->framesPainted.load();
	ASSERT_TRUE(WaitPainted(painted + 4));
	StopAndDrain();

	const auto words = Requests();
	int commands = 0;
	size_t at = 0;
	for (size_t i = 1; i < words.size(); ++i) {
		EXPECT_NE(words[i], devlink::cmd::kLampOn) << "the replaced word went out";
		if (words[i] == devlink::cmd::kAutoWhiteBalance) {
			++commands;
			at = i;
			continue;
		}
		// The parity rule continues across the command because it replaced a read instead of being
		// inserted. If it went out as word 6, in place of kReadStatus2, word 7 is still
		// kReadStatus1; an inserted word would shift all later ones.
		const uint32_t expected = (i % 2 == 1) ? kReadStatus1 : kReadStatus2;
		EXPECT_EQ(words[i], expected) << "request " << i << " was " << Hex(words[i]);
	}
	EXPECT_EQ(commands, 1);
	EXPECT_GT(at, 0u);
	// Still one request per bulk read: the command replaced a status read.
	EXPECT_EQ(BulkLengths().size(), words.size() - 1);
}

// ---------------------------------------------------------------------------
// USB 1.1 chunks.

struct ChunkCase {
	uint8_t view;
	bool alwaysFull;
	uint32_t resolution;
	// chunkBytes * chunksPerFrame is the frame size at two bytes per pixel: 32768 * 3 = 256 * 192
	// * 2, 65536 * 6 = 512 * 384 * 2 and 65536 * 24 = 1024 * 768 * 2.
	uint32_t chunkBytes;
	uint32_t chunksPerFrame;
};

void PrintTo(const ChunkCase &c, std::ostream *os)
{
	*os << "view " << int(c.view) << (c.alwaysFull ? ", AlwaysFull" : "");
}

class FullSpeedChunks : public LiveLoopTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(FullSpeedChunks, ChunksAndTheirEvenOddRequests)
{
	const ChunkCase c = GetParam();
	state_.alwaysFull.store(c.alwaysFull);
	Start(Unpaced(true), c.view);
	// A little more than one frame, then a stop in the middle of a frame.
	ASSERT_TRUE(WaitPainted(c.chunksPerFrame + 1, 20s));
	// The stop falls inside the second frame. With 6 chunks per frame it comes after at least 7
	// painted chunks, and the reader goes on to the end of that frame, so the log holds a multiple
	// of 6.
	StopAndDrain();

	const auto words = Requests();
	ASSERT_GE(words.size(), 2u);
	EXPECT_EQ(words[0], c.resolution) << Hex(words[0]);
	const auto lengths = BulkLengths();
	for (uint32_t n : lengths)
		EXPECT_EQ(n, c.chunkBytes);
	// The stop let the frame complete.
	EXPECT_EQ(lengths.size() % c.chunksPerFrame, 0u) << lengths.size() << " chunks read";
	// Each chunk read carries one request, and the resolution command is the extra word.
	ASSERT_EQ(words.size() - 1, lengths.size());
	for (size_t i = 1; i < words.size(); ++i) {
		// The parity restarts with each frame. With 3 chunks the words run Status2, Status1,
		// Status2 and then Status2 again, so an odd chunk count puts two equal requests side by
		// side.
		const uint32_t chunk = (i - 1) % c.chunksPerFrame;
		EXPECT_EQ(words[i], chunk % 2 == 0 ? kReadStatus2 : kReadStatus1)
		    << "chunk " << chunk << " sent " << Hex(words[i]);
	}
	// Over USB 1.1 a stop hands the finished frame to startStillCapture; over USB 2.0 the tests
	// see startStillGrabber called instead.
	EXPECT_EQ(hooks_.stillCaptures(), 1);
	EXPECT_TRUE(messages_.messages().empty());
}

// The second case shows what alwaysFull does: the quarter view is read with the resolution word
// and the 24 chunks of the screen view.
INSTANTIATE_TEST_SUITE_P(Views, FullSpeedChunks,
                         ::testing::Values(ChunkCase { ViewQuarter, false, 0x310002, 32768, 3 },
                                           ChunkCase { ViewQuarter, true, 0x310000, 65536, 24 },
                                           ChunkCase { ViewHalf, false, 0x310001, 65536, 6 },
                                           ChunkCase { ViewScreen, false, 0x310000, 65536, 24 }));

// The pairing differs from USB 2.0: here zoom takes the place of kReadStatus2 in the even chunks,
// and iris that of kReadStatus1 in the odd ones. The quarter view has 3 chunks, so a frame asks
// zoom, iris, zoom.
TEST_F(LiveLoopTest, ChunkRequestsFollowTheOverlays)
{
	state_.zoomOverlay.store(true);
	state_.irisOverlay.store(true);
	Start(Unpaced(true), ViewQuarter);
	ASSERT_TRUE(WaitPainted(6));
	StopAndDrain();
	const auto words = Requests();
	for (size_t i = 1; i < words.size(); ++i)
		EXPECT_EQ(words[i], (i - 1) % 3 % 2 == 0 ? kReadZoom : kReadIris) << i;
}

TEST_F(LiveLoopTest, CapIsEnabledAfterTheFirstWholeFrameUnlessASwitchIsPending)
{
	// Prepare rather than Start, because the pending flag has to be up before the first reader
	// runs.
	Prepare(Unpaced(true), ViewQuarter);
	// A switch asked for before the first frame completes keeps Cap off.
	state_.viewSwitchPending.store(true);
	loop_->ToggleAcquisition(); // the start path, as Cap or Esc take it
	EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kCap), 0);
	// framesRead counts chunks here, so 6 means two whole quarter-view frames. Cap would have been
	// enabled by then if the pending switch did not hold it back.
	ASSERT_TRUE(WaitUntil([&] { return loop_->currentRun()->framesRead.load() >= 6; }));
	EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kCap), 0);
	EXPECT_EQ(hooks_.Enabled(Window::MiniBar, control::kCap), 0);
	// Cleared before the stop, because a run that ends with a switch pending applies the layout
	// and restarts instead of stopping.
	state_.viewSwitchPending.store(false);
	StopAndDrain();

	loop_->ToggleAcquisition();
	EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kCap), 0);
	ASSERT_TRUE(
	    WaitUntil([&] { return hooks_.Enabled(Window::ControlPanel, control::kCap) == 1; }));
	EXPECT_EQ(hooks_.Enabled(Window::MiniBar, control::kCap), 1);
	// Three chunks make the first whole frame, so Cap did not come on earlier than that.
	EXPECT_GE(loop_->currentRun()->framesRead.load(), 3u);
}

// ---------------------------------------------------------------------------
// Failures.

struct StallCase {
	bool fullSpeed;
	// Goes into bulkTimeoutMs and is also the lower bound for the time until the message appears.
	int timeoutMs;
	const char *caption;
};

void PrintTo(const StallCase &c, std::ostream *os)
{
	*os << c.caption;
}

class BulkStall : public LiveLoopTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(BulkStall, ReportsTheFailedReadAndEndsTheProgram)
{
	const StallCase c = GetParam();
	AcquisitionOptions options;
	options.bulkTimeoutMs = c.timeoutMs;
	Start(Unpaced(c.fullSpeed), ViewHalf, options);
	ASSERT_TRUE(WaitPainted(3));
	const auto stalledAt = std::chrono::steady_clock::now();
	ASSERT_TRUE(server_->Inject("LumoPel-0", camsim::Fault::Stall));

	ASSERT_TRUE(WaitUntil([&] { return messages_.Has(c.caption); }, 15s));
	// The read in flight when the stall comes may have started a moment
	// before it: its time-out runs from its own start.
	const auto elapsed = std::chrono::steady_clock::now() - stalledAt;
	EXPECT_GE(elapsed, std::chrono::milliseconds(c.timeoutMs - 100));
	EXPECT_LT(elapsed, std::chrono::milliseconds(c.timeoutMs + 2500));
	ASSERT_TRUE(WaitUntil([&] { return hooks_.endDialog() == 1; }));

	const auto messages = messages_.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].text, devlink::kTextUsbProblem);
	EXPECT_EQ(messages[0].icon, platform::MessageIcon::Warning);
	EXPECT_TRUE(state_.usbFailure.load());
	EXPECT_FALSE(state_.running.load());
	EXPECT_TRUE(Aborted()) << "pipe 1 was not aborted";
	// Every thread of the run ended, the abandoned read included.
	EXPECT_TRUE(loop_->WaitForThreads(3000));
}

INSTANTIATE_TEST_SUITE_P(Links, BulkStall,
                         ::testing::Values(StallCase { false, 5000, "Error (ABK00005)" },
                                           StallCase { true, 1000, "Error (ABK00006)" }));

// The parameter is true for USB 1.1 and false for USB 2.0.
class LinkSpeedTest : public LiveLoopTest, public ::testing::WithParamInterface<bool> {};

// Gives the cases readable names; GoogleTest accepts letters, digits and underscores in them, so
// there is no dot or space.
std::string SpeedName(const ::testing::TestParamInfo<bool> &info)
{
	return info.param ? "FullSpeed" : "HighSpeed";
}

// The camera gone at the start of a run: its resolution request is the
// link's fatal failure, said once; the reader stops there, says nothing of
// its own (the program is ending) and nothing reaches the camera again, even
// once it is back and live view is stopped and started.
TEST_P(LinkSpeedTest, CameraGoneAtTheStartOfARunIsOneFatalFailure)
{
	const bool fullSpeed = GetParam();
	Prepare(Unpaced(fullSpeed));
	ASSERT_TRUE(server_->Inject("LumoPel-0", camsim::Fault::Unplug));
	loop_->StartFirstRun();
	ASSERT_TRUE(WaitUntil([&] { return messages_.Has("Error (AHL00004)"); }));
	ASSERT_TRUE(loop_->WaitForThreads(3000));
	EXPECT_TRUE(link_->failed());
	EXPECT_EQ(messages_.messages().size(), 1u) << messages_.Captions();
	EXPECT_TRUE(state_.running.load()) << "no flag changes";
	EXPECT_FALSE(state_.usbFailure.load());
	EXPECT_EQ(loop_->currentRun()->framesRead.load(), 0u);
	EXPECT_EQ(hooks_.endDialog(), 0) << "the link's own failure is the link's to end";

	ASSERT_TRUE(server_->Inject("LumoPel-0", camsim::Fault::Replug));
	ASSERT_TRUE(WaitUntil([&] { return link_->OpenDevice() != nullptr; }));
	const size_t logged = server_->Log().size();
	loop_->ToggleAcquisition();
	loop_->ToggleAcquisition();
	ASSERT_TRUE(loop_->WaitForThreads(3000));
	EXPECT_EQ(server_->Log().size(), logged) << "a request or read went out after the failure";
	EXPECT_EQ(messages_.messages().size(), 1u) << messages_.Captions();
}

// Cap twice in quick succession: the old run stops for good even though
// running is set again before its readers look.
TEST_P(LinkSpeedTest, QuickStopAndStartLeavesOneRunReading)
{
	Start(Unpaced(GetParam()));
	ASSERT_TRUE(WaitPainted(3));
	// Kept so that the old run's counters can still be read after the second run has taken its
	// place.
	const auto first = loop_->currentRun();
	loop_->ToggleAcquisition();
	loop_->ToggleAcquisition();
	const auto second = loop_->currentRun();
	ASSERT_NE(first, second);
	ASSERT_TRUE(WaitUntil([&] { return second->framesPainted.load() >= 10; }));
	// Taken after the new run has painted 10 frames, which gives a read of the old run that was
	// still in flight time to finish. The new run must then read 10 more while this number stands
	// still.
	const uint64_t firstReads = first->framesRead.load();
	const uint64_t secondReads = second->framesRead.load();
	ASSERT_TRUE(WaitUntil([&] { return second->framesRead.load() >= secondReads + 10; }));
	EXPECT_EQ(first->framesRead.load(), firstReads) << "the old run still reads";
	EXPECT_TRUE(state_.running.load());
	EXPECT_EQ(second->paintOrderErrors.load(), 0u);
}

TEST_P(LinkSpeedTest, ExitWhileRunningEndsEveryThread)
{
	const bool fullSpeed = GetParam();
	camsim::ServerOptions options;
	options.fullSpeed = fullSpeed; // paced, so that reads are in flight
	Start(options);
	ASSERT_TRUE(WaitPainted(2));
	// What closing does, in its order.
	state_.exitRequested.store(true);
	state_.running.store(false);
	state_.stillMode.store(false);
	if (fullSpeed) {
		EXPECT_TRUE(loop_->CloseFullSpeed());
	} else {
		// Over USB 2.0 waiting is enough, and the ended run leaves the shutdown event set. Over
		// USB 1.1 CloseFullSpeed has to wake the chunk reader first.
		EXPECT_TRUE(loop_->WaitForThreads(3000));
		EXPECT_TRUE(loop_->shutdownEvent().TryWait());
	}
	// An exit must not be taken for a stop to a still picture, on either link.
	EXPECT_EQ(hooks_.stillGrabbers() + hooks_.stillCaptures(), 0);
	EXPECT_TRUE(messages_.messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Links, LinkSpeedTest, ::testing::Values(false, true), SpeedName);

// ---------------------------------------------------------------------------
// The painted picture.

struct PictureCase {
	bool fullSpeed;
	uint8_t effect; // over USB 2.0; USB 1.1 always converts plain colour
	const char *name;
};

void PrintTo(const PictureCase &c, std::ostream *os)
{
	*os << c.name;
}

class PaintedPicture : public LiveLoopTest, public ::testing::WithParamInterface<PictureCase> {
protected:
	// A scene whose rows and columns are all different, darker at the top.
	std::string WriteSource()
	{
		// The size equals the half view, so no scaling blurs the comparison. Green rises from 0 in
		// row 0 to 255 in row 383, red goes from 0 to 255 across the columns, and blue repeats
		// along the diagonals.
		QImage scene(512, 384, QImage::Format_RGB888);
		for (int y = 0; y < scene.height(); ++y)
			for (int x = 0; x < scene.width(); ++x)
				scene.setPixelColor(x, y,
				                    QColor(x / 2, y * 255 / 383, (x + y) % 256));
		// dir_ exists since SetUp, and the file has to be written before the server starts with it
		// as its source.
		const std::string path = dir_ + "/scene.png";
		EXPECT_TRUE(scene.save(QString::fromStdString(path)));
		return path;
	}
};

TEST_P(PaintedPicture, IsTheConvertedFrameUprightAtTheViewOrigin)
{
	const bool fullSpeed = GetParam().fullSpeed;
	// Rotate with the slider at 180 turns by 0 degrees: still a kit frame,
	// painted at the kit bitmap's own size, so the same picture.
	state_.EffectCode.store(GetParam().effect);
	state_.rotationSetting.store(180);
	camsim::ServerOptions options = Unpaced(fullSpeed);
	options.source = WriteSource();
	Start(options, ViewHalf);
	// Over USB 1.1 eight chunks cover the 6 of one whole frame and reach into the next.
	ASSERT_TRUE(WaitPainted(fullSpeed ? 8 : 4));
	StopAndDrain();
	const QImage shot = canvas_.Snapshot();

	// What the camera sent, converted: the first line received is the
	// bottom row over USB 2.0 and the top row over USB 1.1.
	const auto frame = camsim::RenderSourceFrame(options.source, 512, 384, fullSpeed);
	// The camera sends two bytes per pixel, and the converted picture has three.
	ASSERT_EQ(frame.size(), 512u * 384 * 2);
	std::vector<uint8_t> converted(512 * 384 * 3);
	pixels::ConvertColour(converted.data(), frame.data(), frame.size());

	const QImage source(QString::fromStdString(options.source));
	ASSERT_FALSE(source.isNull());
	// Over USB 1.1 the stop leaves "Please Wait!" over the top rows.
	const int firstRow = fullSpeed ? 30 : 0;
	int mismatches = 0, farFromScene = 0;
	for (int r = firstRow; r < 384; ++r) {
		const int line = fullSpeed ? r : 383 - r;
		for (int c = 0; c < 512; ++c) {
			// The converted bytes lie as blue, green, red, hence the reversed indexes when the
			// QColor is made.
			const uint8_t *bgr = &converted[(size_t(line) * 512 + c) * 3];
			const QColor got = shot.pixelColor(44 + c, 46 + r);
			if (got != QColor(bgr[2], bgr[1], bgr[0]))
				++mismatches;
			const QColor want = source.pixelColor(c, r);
			// Green alone tells up from down, as it depends on the row alone. An upside-down
			// picture would be off by 255 in row 0, while 24 leaves room for the loss in the
			// camera's colour format.
			if (std::abs(got.green() - want.green()) > 24)
				++farFromScene;
		}
	}
	EXPECT_EQ(mismatches, 0);
	EXPECT_EQ(farFromScene, 0) << "the scene is not upright";
	// Nothing painted outside the picture (the value line is off).
	EXPECT_EQ(shot.pixelColor(43, 46), QColor(40, 40, 40));
	EXPECT_EQ(shot.pixelColor(44, 45), QColor(40, 40, 40));
	EXPECT_EQ(shot.pixelColor(44 + 512, 46 + 383), QColor(40, 40, 40));

	if (fullSpeed) {
		// The notice of a stopping run, and the still picture handed on.
		int yellow = 0;
		for (int r = 46 + 6; r < 46 + 26; ++r)
			for (int c = 53; c < 300; ++c)
				yellow += shot.pixelColor(c, r) == QColor(255, 255, 0);
		EXPECT_GT(yellow, 50);
		const auto still = hooks_.stillPixels();
		// Asserted first, because the comparison below walks 512 * 3 bytes of both buffers.
		ASSERT_EQ(still.size(), converted.size());
		EXPECT_EQ(hooks_.stillKind(), ViewHalf);
		// The still's bottom row is the last line received.
		EXPECT_TRUE(
		    std::equal(still.begin(), still.begin() + 512 * 3, converted.end() - 512 * 3));
	}
	EXPECT_EQ(hooks_.refreshes(), 1);
	EXPECT_GT(hooks_.statusUpdates(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Links, PaintedPicture,
    ::testing::Values(PictureCase { false, pixels::kEffectNormal, "HighSpeed" },
                      PictureCase { false, pixels::kEffectRotate, "HighSpeedRotate0" },
                      PictureCase { true, pixels::kEffectNormal, "FullSpeed" }),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(LiveLoopTest, FramesArePaintedInReadOrderWithEveryEffect)
{
	Start(Unpaced());
	// Effects are changed while the run goes on, and each must let three more frames through
	// before the next is set.
	for (uint8_t effect : { 0x80, 0x90, 0x40, 0x50, 0x20, 0x60, 1, 2, 3, 4 }) {
		state_.EffectCode.store(effect);
		const uint64_t painted = loop_->currentRun()->framesPainted.load();
		ASSERT_TRUE(WaitPainted(painted + 3)) << "effect " << int(effect);
	}
	StopAndDrain();
	const auto run = loop_->currentRun();
	EXPECT_EQ(run->paintOrderErrors.load(), 0u);
	// When the run stops, at most two frames may have been read without being painted.
	EXPECT_GE(run->framesPainted.load() + 2, run->framesRead.load());
	EXPECT_EQ(hooks_.stillGrabbers(), 1);
	EXPECT_TRUE(messages_.messages().empty());
}

TEST_F(LiveLoopTest, ZoomLineOverTheLivePicture)
{
	state_.zoomOverlay.store(true);
	Start(Unpaced());
	ASSERT_TRUE(WaitPainted(4));
	StopAndDrain();
	// camsim starts fully wide: "Zoom Value : 0000" in yellow at (53, 411).
	EXPECT_EQ(state_.ZoomWord.load(), 0x69800000u);
	const QImage shot = canvas_.Snapshot();
	int yellow = 0;
	for (int y = 411; y < 431; ++y)
		for (int x = 53; x < 300; ++x)
			yellow += shot.pixelColor(x, y) == QColor(255, 255, 0);
	// The exact count depends on the font, so the limit merely tells drawn text from none.
	EXPECT_GT(yellow, 50);
}

// ---------------------------------------------------------------------------
// Restarts and exit.

TEST_F(LiveLoopTest, StopStartAndAViewSwitch)
{
	Start(Unpaced());
	ASSERT_TRUE(WaitPainted(3));
	const auto first = loop_->currentRun();

	// A view switch: the ending reader applies the layout and restarts.
	state_.requestedView.store(ViewQuarter);
	state_.viewSwitchPending.store(true);
	// Lowered last: the ending reader looks at the requested view and the pending flag once it
	// sees the run stop, so both must be in place by then.
	state_.running.store(false);
	ASSERT_TRUE(WaitUntil([&] { return loop_->currentRun() != first; }));
	ASSERT_TRUE(WaitPainted(3));
	EXPECT_EQ(hooks_.layouts(), std::vector<uint8_t> { ViewQuarter });
	EXPECT_EQ(state_.currentView.load(), ViewQuarter);
	EXPECT_FALSE(state_.viewSwitchPending.load());
	// 0x18000 is 98304 bytes, or 256 * 192 * 2, which shows that the new run took the quarter
	// view's geometry.
	EXPECT_EQ(loop_->currentRun()->geometry.frameBytes, 0x18000u);
	// A view switch restarts directly, without passing through a still.
	EXPECT_EQ(hooks_.stillGrabbers(), 0);

	// Cap: stop to a still, then back to live view.
	StopAndDrain();
	EXPECT_TRUE(state_.stillMode.load());
	EXPECT_TRUE(state_.stillThreadActive.load());
	EXPECT_EQ(hooks_.stillGrabbers(), 1);
	EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kCap), 0);
	EXPECT_EQ(hooks_.Enabled(Window::Main, control::kFull), 0);
	const auto stopped = loop_->currentRun();
	loop_->ToggleAcquisition();
	EXPECT_TRUE(state_.running.load());
	EXPECT_FALSE(state_.stillMode.load());
	// Over USB 2.0 Cap is on as soon as the call returns; over USB 1.1 it waits for the first
	// whole frame.
	EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kCap), 1);
	EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kSave), 0);
	// Without this wait WaitPainted could be satisfied by the frames of the stopped run.
	ASSERT_TRUE(WaitUntil([&] { return loop_->currentRun() != stopped; }));
	ASSERT_TRUE(WaitPainted(3));

	// Every run sent its resolution first.
	std::vector<uint32_t> resolutions;
	// The upper half 0x31 picks the resolution words out of the status reads between them.
	for (uint32_t w : Requests())
		if ((w >> 16) == 0x31)
			resolutions.push_back(w);
	EXPECT_EQ(resolutions, (std::vector<uint32_t> { 0x310001, 0x310002, 0x310002 }));
	// One reset for each of the three runs: the first, the one after the switch and the one after
	// the still.
	EXPECT_EQ(hooks_.resetCaches(), 3);
	// The buttons are refreshed once per program run, not per run.
	EXPECT_EQ(hooks_.refreshes(), 1);
}

// ---------------------------------------------------------------------------
// EnableCameraControls.

TEST_F(LiveLoopTest, CameraControlRules)
{
	struct Case {
		bool highSpeed, locked, altered, split, dialogShown, enable;
		// Expected results as Enabled reports them: 1 on, 0 off, -1 not touched.
		int rotate, free, shift, panelDip, quick;
	};
	const Case cases[] = {
		// locked: the memory buttons keep their state
		{ true, true, true, true, false, true, -1, -1, -1, 1, 1 },
		{ true, false, false, false, false, true, 1, 0, 0, 1, 1 },
		{ true, false, true, true, false, true, 1, 1, 1, 1, 1 },
		{ true, false, true, true, false, false, 0, 0, 0, 0, 0 },
		// the image processing dialog open: DIP untouched
		{ true, false, false, false, true, true, 1, 0, 0, -1, 1 },
		// USB 1.1: Quick and DIP always off
		{ false, false, false, false, false, true, 1, 0, 0, 0, 0 },
	};
	// The loop is built but not started, so no reader thread changes the controls while the cases
	// are checked.
	Prepare(Unpaced());
	for (const Case &c : cases) {
		hooks_.ClearControls();
		state_.highSpeed.store(c.highSpeed);
		state_.memoryFeatureLock.store(c.locked);
		state_.cameraViewAltered.store(c.altered);
		state_.splitViewActive.store(c.split);
		state_.imageDialogShown.store(c.dialogShown);
		loop_->EnableCameraControls(c.enable);
		SCOPED_TRACE(::testing::Message() << "high " << c.highSpeed << " locked "
		                                  << c.locked << " enable " << c.enable);
		// The bool compares as 0 or 1, so a control that was never touched, at -1, fails in either
		// case.
		EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kTele), c.enable);
		EXPECT_EQ(hooks_.Enabled(Window::MiniBar, control::kMiniExit), c.enable);
		EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kRotate), c.rotate);
		EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kFree), c.free);
		EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kShift), c.shift);
		EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kPanelDip), c.panelDip);
		EXPECT_EQ(hooks_.Enabled(Window::Main, control::kQuick), c.quick);
		// The eight number keys are switched off in all cases, even those that enable the other
		// controls.
		for (int key = 0; key < 8; ++key)
			EXPECT_EQ(hooks_.Enabled(Window::ControlPanel, control::kNumberKey1 + key),
			          0);
	}
}

} // namespace

int main(int argc, char **argv)
{
	// Fonts for the text drawn on the picture; no window is ever shown.
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	// Qt reads the platform variable when the application is built, so it has to be set above. Qt
	// removes its own arguments from argv first, and GoogleTest then takes its flags from the
	// rest.
	QGuiApplication app(argc, argv);
	// camsim's scene and the kit's effects on the calling thread: no
	// helper pool competing with the loop's own threads.
	cv::setNumThreads(0);
	::testing::InitGoogleTest(&argc, argv);
	// Runs while app is still alive, which the text drawing needs for its fonts.
	return RUN_ALL_TESTS();
}
