// The device link against camsim in-process: probing, speed, requests and
// their failures, queued commands, the camera-ready wait, bulk reads.
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "platform/message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace devlink;
using namespace std::chrono_literals;

namespace {

// Records every message and, optionally, holds it open until released.
class MessageRecorder {
public:
	// Installs itself as the platform's message handler for its lifetime. A recorder built while
	// another is active takes over the messages, and its destructor hands them back, so recorders
	// must be destroyed in the reverse order of construction.
	MessageRecorder()
	{
		previous_ = platform::SetMessageHandler([this](const platform::Message &m) {
			std::unique_lock lock(mutex_);
			messages_.push_back(m);
			events_.push_back("message " + m.caption);
			// Wakes WaitFor before the hold begins, so a test can see a message that is still
			// open.
			cv_.notify_all();
			// The wait releases the mutex, so Hold, Note and messages() work while the message is
			// open. The 5 s limit keeps a test that stops early without releasing the hold from
			// blocking the handler for good.
			cv_.wait_for(lock, 5s, [this] { return !hold_; });
			return platform::MessageResult::Ok;
		});
	}
	~MessageRecorder() { platform::SetMessageHandler(previous_); }

	// Also acts on a message already open: the notify makes the handler check the flag again, so
	// Hold(false) dismisses it.
	void Hold(bool hold)
	{
		std::lock_guard lock(mutex_);
		hold_ = hold;
		cv_.notify_all();
	}
	// Puts a test's own event in the same list as the messages, so their relative order can be
	// checked afterwards.
	void Note(std::string event)
	{
		std::lock_guard lock(mutex_);
		events_.push_back(std::move(event));
		cv_.notify_all();
	}
	// Counts the messages since construction, not since the last call, and returns false if fewer
	// than count arrived in time.
	bool WaitFor(size_t count, std::chrono::milliseconds timeout = 3s)
	{
		std::unique_lock lock(mutex_);
		return cv_.wait_for(lock, timeout, [&] { return messages_.size() >= count; });
	}
	// Returns a copy taken under the lock, since a worker may add a message while the test
	// examines the result.
	std::vector<platform::Message> messages()
	{
		std::lock_guard lock(mutex_);
		return messages_;
	}
	std::vector<std::string> events()
	{
		std::lock_guard lock(mutex_);
		return events_;
	}

private:
	platform::MessageHandler previous_;
	std::mutex mutex_;
	std::condition_variable cv_;
	bool hold_ = false;
	std::vector<platform::Message> messages_;
	std::vector<std::string> events_;
};

class DeviceLinkTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp writes the unique name over the X characters, so this has to be a writable array
		// and not a pointer to a literal.
		char pattern[] = "/tmp/devlink-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir_ = pattern;
		driver::SetSimulatorDirectory(dir_);
	}
	void TearDown() override
	{
		// The server goes first, because it was started on the directory that is removed below.
		server_.reset();
		driver::SetSimulatorDirectory({});
		std::filesystem::remove_all(dir_);
	}

	// Starts a fresh server on the test's directory, replacing any earlier one, so the log starts
	// anew for each call. The dir and pacing set by the caller are overwritten. The returned
	// reference is valid until the next Serve or TearDown.
	camsim::Server &Serve(camsim::ServerOptions options)
	{
		options.dir = dir_;
		options.pacing = false;
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		EXPECT_TRUE(server_->Start(&error)) << error;
		return *server_;
	}
	camsim::Server &Serve() { return Serve(camsim::ServerOptions {}); }

	// Serves the camera, finds it, asks for 512 x 384 frames and opens a
	// handle for bulk reads.
	DeviceHandle ServeFrames(DeviceLink &link)
	{
		// The order matters: the link needs a probed device before it can send the resolution
		// request or open a handle.
		Serve();
		EXPECT_TRUE(link.ProbeDevice());
		link.Request(cmd::kResolution512);
		return link.OpenDevice();
	}

	// The command words camsim received, in order.
	std::vector<uint32_t> Commands()
	{
		std::vector<uint32_t> words;
		// Bulk reads and other log entries are skipped, so tests can compare the result with an
		// exact list of words.
		for (const auto &entry : server_->Log())
			if (entry.kind == camsim::LogEntry::VendorRequest)
				words.push_back(entry.value);
		return words;
	}

	DeviceLinkOptions FastOptions()
	{
		// With a 1 ms pause the case that runs to 101 polls stays short; at 100 ms per poll it
		// would take about ten seconds.
		DeviceLinkOptions options;
		options.readyPollIntervalMs = 1;
		return options;
	}

	std::string dir_;
	std::unique_ptr<camsim::Server> server_;
	// Built before SetUp and destroyed after TearDown, so it covers the whole test body, including
	// the destruction of links local to it.
	MessageRecorder recorder_;
};

} // namespace

TEST_F(DeviceLinkTest, ProbeKeepsTheHighestIndex)
{
	camsim::ServerOptions options;
	// With cameras 2 and 5 present the probe has to settle on 5, without a message about there
	// being two.
	options.indexes = { 2, 5 };
	Serve(options);
	DeviceLink link;
	ASSERT_TRUE(link.ProbeDevice());
	EXPECT_EQ(link.deviceName(), "LumoPel-5");
	EXPECT_TRUE(recorder_.messages().empty());
}

TEST_F(DeviceLinkTest, ProbeFindsOnlyItsOwnModel)
{
	camsim::ServerOptions options;
	options.model = camsim::Model::Recorder;
	Serve(options);
	// Default options look for the viewer's camera, so a recorder camera counts as no device.
	DeviceLink viewer;
	EXPECT_FALSE(viewer.ProbeDevice());

	DeviceLinkOptions recorderOptions;
	recorderOptions.namePattern = kRecorderNamePattern;
	DeviceLink recorder(recorderOptions);
	ASSERT_TRUE(recorder.ProbeDevice());
	EXPECT_EQ(recorder.deviceName(), "LumoOvt-0");
}

TEST_F(DeviceLinkTest, NoDeviceShowsAhl00001WithTextA)
{
	// Nothing is served here, so the probe searches an empty directory.
	DeviceLink link;
	bool fatal = false;
	link.SetFatalHandler([&] { fatal = true; });
	EXPECT_FALSE(link.ProbeDevice());

	const auto messages = recorder_.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].caption, "Error (AHL00001)");
	EXPECT_EQ(messages[0].text, kTextUsbProblem);
	EXPECT_EQ(messages[0].icon, platform::MessageIcon::Warning);
	// The caller ends the program; the link itself does not.
	EXPECT_FALSE(fatal);
	EXPECT_TRUE(link.deviceName().empty());
}

TEST_F(DeviceLinkTest, SpeedFollowsTheSecondPipesPacketSize)
{
	for (bool fullSpeed : { false, true }) {
		camsim::ServerOptions options;
		options.fullSpeed = fullSpeed;
		Serve(options);
		DeviceLink link;
		ASSERT_TRUE(link.ProbeDevice());
		EXPECT_EQ(link.DetectHighSpeed(nullptr),
		          fullSpeed ? LinkSpeed::Full : LinkSpeed::High);
		EXPECT_EQ(link.highSpeed(), !fullSpeed);
	}
	EXPECT_TRUE(recorder_.messages().empty());
}

TEST_F(DeviceLinkTest, SpeedOfAVanishedDeviceIsReportedNotGuessed)
{
	Serve();
	DeviceLink link;
	std::atomic<int> fatal { 0 };
	link.SetFatalHandler([&] { ++fatal; });
	ASSERT_TRUE(link.ProbeDevice());
	// Unplugged after a successful probe, so the link still has a device name but can no longer
	// read the speed from the device.
	server_->Inject("LumoPel-0", camsim::Fault::Unplug);

	EXPECT_EQ(link.DetectHighSpeed(nullptr), LinkSpeed::Unknown);
	const auto messages = recorder_.messages();
	ASSERT_EQ(messages.size(), 1u);
	EXPECT_EQ(messages[0].caption, "Error (AHL00002)");
	EXPECT_EQ(messages[0].text, kTextModeDetection);
	// Checked without waiting: the message and the fatal handler have both run by the time
	// DetectHighSpeed returns.
	EXPECT_EQ(fatal.load(), 1);
}

TEST_F(DeviceLinkTest, RequestSendsTheWordAndReturnsTheReply)
{
	Serve();
	DeviceLink link;
	ASSERT_TRUE(link.ProbeDevice());
	const StatusWord status1 = link.Request(cmd::kReadStatus1);
	EXPECT_TRUE(IsValidStatus1(status1)) << std::hex << status1;
	EXPECT_EQ(link.lastReply(), status1);
	link.Request(cmd::kStopAdjustment);
	// Both words arrive unchanged and in call order: 0x610000 for the status read, then 0x2F0005
	// for the stop.
	EXPECT_EQ(Commands(), (std::vector<uint32_t> { 0x610000, 0x2F0005 }));
}

TEST_F(DeviceLinkTest, TwoQueuedCommandsSendOnlyTheSecond)
{
	Serve();
	DeviceLink link;
	ASSERT_TRUE(link.ProbeDevice());
	// The queue holds one command, so the stop replaces the zoom before anything is sent.
	link.QueueCommand(cmd::kZoomTele);
	link.QueueCommand(cmd::kStopAdjustment);
	// Taking the pending flag clears it, hence true and then false, but the queued word stays and
	// SendQueuedCommand can still send it.
	ASSERT_TRUE(link.TakeCommandPending());
	EXPECT_FALSE(link.TakeCommandPending());
	link.SendQueuedCommand();
	// The fire-and-forget worker does not report back; a waited request
	// queues behind it on the device lock.
	std::this_thread::sleep_for(50ms);
	link.Request(cmd::kReadStatus2);
	EXPECT_EQ(Commands(), (std::vector<uint32_t> { 0x2F0005, 0x620000 }));
}

TEST_F(DeviceLinkTest, CameraReadyWaitPolls)
{
	struct Case {
		int notReadyPolls;
		bool requestAfterReady;
		bool ready;
		size_t statusReads; // 0x610000 words camsim sees
	};
	// With 99 not-ready polls the hundredth read succeeds, which is the last chance. With 1000 the
	// wait gives up after 101 reads, and although requestAfterReady is set there is no 102nd,
	// because the extra read follows success alone.
	const Case cases[] = {
		{ 0, true, true, 2 },  // one poll, then the viewer's own read
		{ 0, false, true, 1 }, // the recorder returns at once
		{ 3, false, true, 4 }, // bit 22 clears on the fourth poll
		{ 99, false, true, 100 },
		{ 1000, true, false, 101 }, // the 101st poll fails whatever it reads
	};
	for (const Case &c : cases) {
		camsim::ServerOptions options;
		options.notReadyPolls = c.notReadyPolls;
		Serve(options);
		DeviceLinkOptions linkOptions = FastOptions();
		linkOptions.requestAfterReady = c.requestAfterReady;
		DeviceLink link(linkOptions);
		ASSERT_TRUE(link.ProbeDevice());
		EXPECT_EQ(link.WaitCameraReady(), c.ready) << c.notReadyPolls;
		// The parentheses build statusReads copies of the word; braces would make a list of two
		// numbers. The comparison also shows that the wait sends no other command.
		EXPECT_EQ(Commands(), std::vector<uint32_t>(c.statusReads, 0x610000))
		    << c.notReadyPolls;
	}
}

TEST_F(DeviceLinkTest, CameraReadyWaitSleepsAfterEveryPoll)
{
	Serve();
	DeviceLinkOptions options;
	options.requestAfterReady = false;
	DeviceLink link(options); // the real 100 ms pause
	ASSERT_TRUE(link.ProbeDevice());
	const auto start = std::chrono::steady_clock::now();
	EXPECT_TRUE(link.WaitCameraReady());
	// The wait succeeds and still takes at least one full pause, so the sleep comes after the poll
	// and is not skipped on success.
	EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
}

TEST_F(DeviceLinkTest, CameraReadyWaitFailsQuietlyWhenTheDeviceGoes)
{
	Serve();
	DeviceLink link(FastOptions());
	ASSERT_TRUE(link.ProbeDevice());
	server_->Inject("LumoPel-0", camsim::Fault::Unplug);
	// Unlike a failed Request, a failed wait leaves the reporting to its caller: the link just
	// clears deviceOk.
	EXPECT_FALSE(link.WaitCameraReady());
	EXPECT_FALSE(link.deviceOk());
	EXPECT_TRUE(recorder_.messages().empty());
}

TEST_F(DeviceLinkTest, FailedRequestsReportAndEndTheProgram)
{
	struct Case {
		bool queued;
		camsim::Fault fault;
		const char *caption;
	};
	// The caption tells both facts apart: the number gives the path, 3 for queued and 4 for
	// waited, and the letters give the cause, AEP for a failed request and AHL for a missing
	// device.
	const Case cases[] = {
		{ true, camsim::Fault::FailRequest, "Error (AEP00003)" },
		{ true, camsim::Fault::Unplug, "Error (AHL00003)" },
		{ false, camsim::Fault::FailRequest, "Error (AEP00004)" },
		{ false, camsim::Fault::Unplug, "Error (AHL00004)" },
	};
	for (const Case &c : cases) {
		// A recorder for each case takes over from the fixture's, so messages[0] belongs to this
		// case and not to an earlier one.
		MessageRecorder recorder;
		Serve();
		DeviceLink link;
		std::atomic<int> fatal { 0 };
		link.SetFatalHandler([&] { ++fatal; });
		ASSERT_TRUE(link.ProbeDevice());
		// Gives the link a known last reply, which a failed request returns in place of a new one.
		const StatusWord before = link.Request(cmd::kReadStatus1);
		server_->Inject("LumoPel-0", c.fault);

		if (c.queued) {
			link.QueueCommand(cmd::kLampOn);
			link.SendQueuedCommand();
		} else {
			EXPECT_EQ(link.Request(cmd::kReadStatus2), before) << c.caption;
		}
		// A queued command fails on its worker after SendQueuedCommand has returned, so the
		// message has to be waited for.
		ASSERT_TRUE(recorder.WaitFor(1)) << c.caption;
		const auto messages = recorder.messages();
		EXPECT_EQ(messages[0].caption, c.caption);
		EXPECT_EQ(messages[0].text, kTextUsbProblem);
		EXPECT_EQ(messages[0].icon, platform::MessageIcon::Warning);
		// The fatal handler runs after the message is dismissed, so the count may lag behind it;
		// this allows up to a second.
		for (int i = 0; i < 100 && fatal.load() == 0; ++i)
			std::this_thread::sleep_for(10ms);
		EXPECT_EQ(fatal.load(), 1) << c.caption;
	}
}

// A fatal failure is said once, by whoever has it first, and ends the link's
// requests: with the camera back, nothing more goes out or is said.
TEST_F(DeviceLinkTest, OneFatalFailureEndsEveryRequest)
{
	for (const bool workerFirst : { true, false }) {
		SCOPED_TRACE(workerFirst ? "a request's failure first"
		                         : "a reported failure first");
		MessageRecorder recorder;
		Serve();
		DeviceLink link;
		std::atomic<int> fatal { 0 };
		link.SetFatalHandler([&] { ++fatal; });
		ASSERT_TRUE(link.ProbeDevice());
		const StatusWord last = link.Request(cmd::kReadStatus1);
		if (workerFirst) {
			server_->Inject("LumoPel-0", camsim::Fault::Unplug);
			// Found ending as soon as the caller wakes.
			EXPECT_EQ(link.Request(cmd::kReadStatus2), last);
			// The failed state is set before the caller wakes, so it holds here even if the
			// message has not been shown yet.
			EXPECT_TRUE(link.failed());
			ASSERT_TRUE(recorder.WaitFor(1));
			for (int i = 0; i < 100 && fatal.load() == 0; ++i)
				std::this_thread::sleep_for(10ms);
			// False tells the caller that another failure was reported first and that it has
			// nothing to show.
			EXPECT_FALSE(link.ReportFatal(nullptr, "Error (ABK00005)"));
			// The camera is back, so the silence checked below comes from the link's own state and
			// not from a missing device.
			server_->Inject("LumoPel-0", camsim::Fault::Replug);
		} else {
			EXPECT_TRUE(link.ReportFatal(nullptr, "Error (ABK00005)"));
			EXPECT_TRUE(link.failed());
		}
		// Baseline for the log: the words sent before the failure are in it, and nothing may be
		// added from here on.
		const size_t logged = server_->Log().size();
		for (int i = 0; i < 5; ++i) {
			// A refused request still returns the last good reply, so callers never see an
			// invented status word.
			EXPECT_EQ(link.Request(cmd::kReadStatus1), last);
			link.QueueCommand(cmd::kLampOn);
			link.SendQueuedCommand();
		}
		EXPECT_EQ(link.RequestQuiet(cmd::kReadStatus1), last);
		EXPECT_FALSE(link.deviceOk());
		EXPECT_FALSE(link.ReportFatal(nullptr, "Error (ABK00005)"));
		std::this_thread::sleep_for(
		    100ms); // a fire-and-forget worker would have reached camsim
		EXPECT_EQ(server_->Log().size(), logged) << "a request went out after the failure";

		const auto messages = recorder.messages();
		ASSERT_EQ(messages.size(), 1u);
		EXPECT_EQ(messages[0].caption,
		          workerFirst ? "Error (AHL00004)" : "Error (ABK00005)");
		EXPECT_TRUE(messages[0].fatal);
		EXPECT_EQ(messages[0].text, kTextUsbProblem);
		// ReportFatal shows the message but does not call the fatal handler, so the count stays 0
		// when the test reports first; a failing request calls it once.
		EXPECT_EQ(fatal.load(), workerFirst ? 1 : 0)
		    << "the reporter ends the program itself";
	}
}

TEST_F(DeviceLinkTest, QuietRequestFailureOnlyClearsDeviceOk)
{
	Serve();
	DeviceLink link;
	bool fatal = false;
	link.SetFatalHandler([&] { fatal = true; });
	ASSERT_TRUE(link.ProbeDevice());
	const StatusWord before = link.RequestQuiet(cmd::kReadStatus1);
	EXPECT_TRUE(link.deviceOk());
	server_->Inject("LumoPel-0", camsim::Fault::FailRequest);
	// The quiet form keeps the earlier reply just as Request does, so deviceOk is the caller's
	// sign that the value is old.
	EXPECT_EQ(link.RequestQuiet(cmd::kReadStatus2), before);
	EXPECT_FALSE(link.deviceOk());
	EXPECT_FALSE(fatal);
	EXPECT_TRUE(recorder_.messages().empty());
}

TEST_F(DeviceLinkTest, UnplugDuringAWaitedRequestWakesTheCallerFirst)
{
	Serve();
	DeviceLink link;
	std::atomic<bool> fatal { false };
	link.SetFatalHandler([&] {
		recorder_.Note("fatal");
		fatal = true;
	});
	ASSERT_TRUE(link.ProbeDevice());
	const StatusWord last = link.Request(cmd::kReadStatus1);

	// The request stays in flight for 300 ms and the unplug comes after about 100 ms, so it hits a
	// request that is already being waited for.
	server_->SetRequestDelayMs("LumoPel-0", 300);
	recorder_.Hold(true); // the user has not dismissed the message yet
	StatusWord got = 0;
	std::thread caller([&] {
		got = link.Request(cmd::kReadStatus2);
		recorder_.Note("caller woke");
	});
	std::this_thread::sleep_for(100ms);
	server_->Inject("LumoPel-0", camsim::Fault::Unplug);

	caller.join(); // returns while the message is held open
	EXPECT_EQ(got, last);
	ASSERT_TRUE(recorder_.WaitFor(1));
	// Gives a fatal call that wrongly ignores the open message time to show up before the check.
	std::this_thread::sleep_for(50ms);
	EXPECT_FALSE(fatal.load()) << "the program must end only after the message";
	recorder_.Hold(false);
	for (int i = 0; i < 100 && !fatal.load(); ++i)
		std::this_thread::sleep_for(10ms);
	ASSERT_TRUE(fatal.load());

	// The caller returned while the message was still held open, and the
	// program ended only after it was dismissed.
	const auto events = recorder_.events();
	ASSERT_EQ(events.size(), 3u);
	// The caller and the message run on different threads, so either may be noted first; what is
	// fixed is that fatal comes last.
	EXPECT_TRUE((events[0] == "caller woke" && events[1] == "message Error (AEP00004)") ||
	            (events[1] == "caller woke" && events[0] == "message Error (AEP00004)"))
	    << events[0] << ", " << events[1];
	EXPECT_EQ(events[2], "fatal");
}

TEST_F(DeviceLinkTest, StalledBulkReadIsAbortedAfterItsTimeOut)
{
	DeviceLink link;
	DeviceHandle handle = ServeFrames(link);
	ASSERT_TRUE(handle);

	auto completion = std::make_shared<platform::AutoResetEvent>();
	auto buffer = std::make_shared<std::vector<uint8_t>>(kGeometry512.frameBytes);

	// A good read first: the whole frame arrives.
	auto job = std::make_shared<IoctlJob>();
	job->device = handle;
	job->output = buffer->data();
	job->outputLength = kGeometry512.frameBytes;
	// Shares ownership of the buffer that output points into, so the memory outlives the test's
	// own reference while a read is outstanding.
	job->outputOwner = buffer;
	job->completion = completion;
	DeviceLink::StartIoctlJob(job);
	ASSERT_TRUE(completion->Wait(kBulkReadTimeoutMs));
	EXPECT_EQ(job->result.load(), 1);
	EXPECT_EQ(job->bytesReturned.load(), kGeometry512.frameBytes);

	server_->Inject("LumoPel-0", camsim::Fault::Stall);
	// A new job is needed, as the first one's result is already 1 and the check below relies on it
	// still being 0.
	job = std::make_shared<IoctlJob>();
	job->device = handle;
	job->output = buffer->data();
	job->outputLength = kGeometry512.frameBytes;
	job->outputOwner = buffer;
	job->completion = completion;
	// A weak reference shows when the worker lets go of the job without keeping it alive.
	std::weak_ptr<IoctlJob> watch = job;
	DeviceLink::StartIoctlJob(job);

	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(completion->Wait(kBulkReadTimeoutMs));
	// Guards against a read that fails at once: the completion must stay unset for at least 4.9 s.
	EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
	EXPECT_EQ(job->result.load(), 0);

	// The starter gives up its references; the worker keeps job and buffer.
	job.reset();
	buffer.reset();
	EXPECT_FALSE(watch.expired());

	EXPECT_TRUE(link.AbortPipe());
	ASSERT_TRUE(completion->Wait(2000)) << "the abort must end the outstanding read";
	// The worker may drop its reference slightly after signalling completion, so the expiry is
	// polled for instead of checked once.
	for (int i = 0; i < 100 && !watch.expired(); ++i)
		std::this_thread::sleep_for(10ms);
	EXPECT_TRUE(watch.expired());
}

// What the follow-on of a bulk read saw, on the worker that ran it.
struct FollowOnProbe {
	std::shared_ptr<IoctlJob> next;
	std::atomic<int> calls { 0 };
	std::thread::id worker;
	int resultSeen = -1;
	bool completionSetBefore = true;
};

// Returns the job to run next on this worker, or null to end the chain. The context is a raw
// pointer, so the probe must outlive the call.
std::shared_ptr<IoctlJob> ProbeFollowOn(IoctlJob &done, void *context)
{
	auto &probe = *static_cast<FollowOnProbe *>(context);
	probe.worker = std::this_thread::get_id();
	probe.resultSeen = done.result.load();
	probe.completionSetBefore = done.completion->TryWait();
	probe.calls.fetch_add(1);
	// The move leaves next empty, so one probe hands out its job once.
	return std::move(probe.next);
}

TEST_F(DeviceLinkTest, AFollowOnReadRunsOnTheSameWorkerBeforeTheFirstCompletes)
{
	DeviceLink link;
	DeviceHandle handle = ServeFrames(link);
	ASSERT_TRUE(handle);

	const uint32_t bytes = kGeometry512.frameBytes;
	// Stands for the object the follow-on belongs to. Jobs must not keep it alive, or the reset
	// further down would have no effect.
	auto owner = std::make_shared<int>(0);
	// Each job gets its own buffer and completion, so the two reads can be waited for and checked
	// separately.
	auto makeJob = [&](FollowOnProbe *probe) {
		auto buffer = std::make_shared<std::vector<uint8_t>>(bytes);
		auto job = std::make_shared<IoctlJob>();
		job->device = handle;
		job->output = buffer->data();
		job->outputLength = bytes;
		job->outputOwner = buffer;
		job->completion = std::make_shared<platform::AutoResetEvent>();
		job->followOn = ProbeFollowOn;
		job->followOnContext = probe;
		job->followOnOwner = owner;
		return job;
	};
	FollowOnProbe firstProbe, secondProbe;
	auto first = makeJob(&firstProbe);
	auto second = makeJob(&secondProbe);
	// The chain is first, then second; secondProbe.next stays null, so the worker stops after two
	// reads.
	firstProbe.next = second;

	DeviceLink::StartIoctlJob(first);
	ASSERT_TRUE(first->completion->Wait(kBulkReadTimeoutMs));
	ASSERT_TRUE(second->completion->Wait(kBulkReadTimeoutMs));
	EXPECT_EQ(first->bytesReturned.load(), bytes);
	EXPECT_EQ(second->bytesReturned.load(), bytes);
	EXPECT_EQ(second->result.load(), 1);
	EXPECT_EQ(firstProbe.calls.load(), 1);
	EXPECT_EQ(secondProbe.calls.load(), 1);
	// Called with the result stored, before the completion; the next job
	// ran on the same worker.
	EXPECT_EQ(firstProbe.resultSeen, 1);
	EXPECT_FALSE(firstProbe.completionSetBefore);
	EXPECT_FALSE(secondProbe.completionSetBefore);
	EXPECT_EQ(firstProbe.worker, secondProbe.worker);
	EXPECT_NE(firstProbe.worker, std::this_thread::get_id());
	size_t reads = 0;
	for (const auto &entry : server_->Log())
		reads += entry.kind == camsim::LogEntry::BulkRead;
	EXPECT_EQ(reads, 2u);

	// A follow-on whose owner has gone is not called; the synchronous run
	// never calls one.
	FollowOnProbe goneProbe;
	auto gone = makeJob(&goneProbe);
	// Released after the job is built but before it starts, so the owner is already gone when the
	// read finishes.
	owner.reset();
	DeviceLink::StartIoctlJob(gone);
	ASSERT_TRUE(gone->completion->Wait(kBulkReadTimeoutMs));
	EXPECT_EQ(gone->result.load(), 1);
	auto synchronous = makeJob(&goneProbe);
	// A live owner again, so a missing call can be put down to the synchronous path and not to an
	// expired owner.
	owner = std::make_shared<int>(0);
	synchronous->followOnOwner = owner;
	// Runs on the calling thread, so the result can be read straight away without waiting for the
	// completion.
	DeviceLink::RunIoctlJob(*synchronous);
	EXPECT_EQ(synchronous->result.load(), 1);
	EXPECT_EQ(goneProbe.calls.load(), 0);
}

TEST_F(DeviceLinkTest, RequestsAfterAReplugReachTheCameraAgain)
{
	// Connections of finished requests are kept for the next open; one that
	// died with an unplug must not stand in for the camera after a replug.
	Serve();
	DeviceLink link;
	ASSERT_TRUE(link.ProbeDevice());
	// Several finished requests, so that there are connections to keep when the camera is
	// unplugged.
	for (int i = 0; i < 3; ++i)
		EXPECT_TRUE(IsValidStatus1(link.RequestQuiet(cmd::kReadStatus1)));
	EXPECT_TRUE(link.deviceOk());

	server_->Inject("LumoPel-0", camsim::Fault::Unplug);
	// This request is the one that finds the camera gone; its return value is just the old reply,
	// so deviceOk is checked instead.
	link.RequestQuiet(cmd::kReadStatus1);
	EXPECT_FALSE(link.deviceOk());

	server_->Inject("LumoPel-0", camsim::Fault::Replug);
	// A new link starts with no earlier reply, so a valid status below must have come from the
	// camera.
	DeviceLink again;
	ASSERT_TRUE(again.ProbeDevice());
	EXPECT_TRUE(IsValidStatus2(again.RequestQuiet(cmd::kReadStatus2)));
	EXPECT_TRUE(again.deviceOk());
	// The log confirms it from the other side: 0x620000 is the last word camsim received.
	EXPECT_EQ(Commands().back(), 0x620000u);
}
