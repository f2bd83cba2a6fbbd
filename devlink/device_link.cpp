// The device link: one state record per process, vendor requests serialised
// by the device lock (waited ones on their caller, queued ones on parked
// workers), bulk jobs and the camera-ready wait.
#include "devlink/device_link.h"

#include "devlink/worker_pool.h"
#include "platform/message.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

namespace devlink {

const char *const kTextUsbProblem = "USB통신에 문제가 발생하여 프로그램을 종료합니다.\n"
                                    "USB케이블이 빠졌거나 세트 전원이 꺼져있는지 확인해보세요!  ";
const char *const kTextModeDetection = "USB통신에 문제가 발생하여 프로그램을 종료합니다.\n"
                                       "USB2.0/USB1.1 모드 검출에 실패하였습니다!    ";

std::array<uint8_t, 10> MakeVendorRequestBlock(CommandWord word)
{
	const uint16_t value = CommandValue(word);
	const uint16_t index = CommandIndex(word);
	return {
		1,    // direction: device to host
		2,    // request type: vendor
		0,    // recipient: device
		0,    // reserved bits
		0xB0, // request
		0,    // padding
		static_cast<uint8_t>(value & 0xFF),
		static_cast<uint8_t>(value >> 8),
		static_cast<uint8_t>(index & 0xFF),
		static_cast<uint8_t>(index >> 8),
	};
}

StatusWord AssembleStatusWord(const uint8_t reply[4])
{
	return static_cast<StatusWord>(reply[0]) << 24 | static_cast<StatusWord>(reply[1]) << 16 |
	       static_cast<StatusWord>(reply[2]) << 8 | static_cast<StatusWord>(reply[3]);
}

struct DeviceLink::State {
	explicit State(DeviceLinkOptions opts) : options(std::move(opts)) {}

	const DeviceLinkOptions options;

	mutable std::mutex mutex; // guards deviceName, fatalHandler, owner
	std::string deviceName;
	std::function<void()> fatalHandler;
	QWidget *owner = nullptr;

	// Held by a vendor request from before it opens the device until after
	// it has closed it; requests queue in the order they reach it.
	platform::AutoResetEvent deviceLock { true };
	// Queued commands handed to a worker that has not yet reached the lock:
	// a waited request lets them go first, as their slots came first.
	std::atomic<int> queuedAhead { 0 };

	std::atomic<CommandWord> queuedCommand { 0 };
	std::atomic<bool> commandPending { false };
	std::atomic<StatusWord> lastReply { 0 };
	std::atomic<bool> deviceOk { true };
	std::atomic<bool> highSpeed { true };
	// Set by the first fatal failure: the program is ending and no vendor
	// request goes out any more.
	std::atomic<bool> failed { false };

	std::string Name() const
	{
		std::lock_guard lock(mutex);
		return deviceName;
	}

	DeviceHandle Open(const std::string &name) const
	{
		if (name.empty())
			return nullptr;
		return DeviceHandle(driver::OpenDevice(name));
	}

	QWidget *Owner(QWidget *window) const
	{
		std::lock_guard lock(mutex);
		return window ? window : owner;
	}

	// A failure message on window (else the link's owner), not fatal.
	void Report(QWidget *window, const char *caption, const char *text)
	{
		platform::ShowMessage(Owner(window), text, caption, platform::MessageIcon::Warning);
	}

	// The link's fatal failure: true for the one caller that marks it first.
	bool MarkFailed() { return !failed.exchange(true); }

	// The message of the first fatal failure; returns once it is answered.
	void ShowFatal(QWidget *window, const char *caption, const char *text)
	{
		platform::ShowFatalMessage(Owner(window), text, caption,
		                           platform::MessageIcon::Warning);
	}

	// What this program does after a fatal failure's message.
	void EndProgram()
	{
		std::function<void()> handler;
		{
			std::lock_guard lock(mutex);
			handler = fatalHandler;
		}
		if (handler)
			handler();
	}

	// A fatal failure of a request worker: the message, then the end of the
	// program (the first failure only).
	void ReportWorkerFailure(bool first, const char *caption)
	{
		if (!first)
			return;
		ShowFatal(nullptr, caption, kTextUsbProblem);
		EndProgram();
	}
};

namespace {

enum class WorkerKind { FireAndForget, ReplyBearing, Quiet };

// Skipped: a fatal failure came first, nothing was sent.
enum class Outcome { Replied, OpenFailed, ControlFailed, Skipped };

// Steps common to all request workers: lock, open, control, close, unlock.
Outcome IssueVendorRequest(DeviceLink::State &state, CommandWord word, StatusWord *reply,
                           bool queued = false)
{
	if (!queued) {
		for (int ahead; (ahead = state.queuedAhead.load()) > 0;)
			state.queuedAhead.wait(ahead);
	}
	state.deviceLock.Wait();
	if (queued) {
		state.queuedAhead.fetch_sub(1);
		state.queuedAhead.notify_all();
	}
	if (state.failed.load()) {
		state.deviceLock.Set();
		return Outcome::Skipped;
	}

	Outcome outcome = Outcome::OpenFailed;
	// Opened for this request alone, as a unique handle: nothing to share.
	const std::string name = state.Name();
	if (auto handle = name.empty() ? nullptr : driver::OpenDevice(name)) {
		const auto block = MakeVendorRequestBlock(word);
		uint8_t bytes[4] = {};
		uint32_t returned = 0;
		// A reply shorter than its 4 bytes is as useless as none.
		if (handle->Control(driver::kVendorRequest, block.data(), block.size(), bytes,
		                    sizeof(bytes), &returned) &&
		    returned == sizeof(bytes)) {
			*reply = AssembleStatusWord(bytes);
			outcome = Outcome::Replied;
		} else {
			outcome = Outcome::ControlFailed;
		}
	}

	state.deviceLock.Set();
	return outcome;
}

// What a waited request leaves to a worker: the failure message, shown
// once the caller has its reply (and the fatal handler after it).
struct FailureReport {
	std::shared_ptr<DeviceLink::State> state;
	const char *caption;
};

void FailureReportWorker(void *argument)
{
	std::unique_ptr<FailureReport> report(static_cast<FailureReport *>(argument));
	report->state->ReportWorkerFailure(true, report->caption);
}

struct QueuedJob {
	std::shared_ptr<DeviceLink::State> state;
	CommandWord word;
};

void FireAndForgetWorker(void *argument)
{
	std::unique_ptr<QueuedJob> job(static_cast<QueuedJob *>(argument));
	StatusWord ignored = 0;
	switch (IssueVendorRequest(*job->state, job->word, &ignored, true)) {
	case Outcome::Replied:
	case Outcome::Skipped:
		break;
	case Outcome::OpenFailed:
		job->state->ReportWorkerFailure(job->state->MarkFailed(), "Error (AHL00003)");
		break;
	case Outcome::ControlFailed:
		job->state->ReportWorkerFailure(job->state->MarkFailed(), "Error (AEP00003)");
		break;
	}
}

// The driver call of a job; with followOn, the job's follow-on before the
// completion event. Returns the job to run next.
std::shared_ptr<IoctlJob> RunJob(IoctlJob &job, bool followOn)
{
	uint32_t returned = 0;
	const bool ok =
	    job.device && job.device->Control(job.controlCode, &job.input, sizeof(job.input),
	                                      job.output, job.outputLength, &returned);
	job.bytesReturned.store(returned);
	job.result.store(ok ? 1 : 0);
	std::shared_ptr<IoctlJob> next;
	if (followOn && job.followOn) {
		if (std::shared_ptr<void> owner = job.followOnOwner.lock())
			next = job.followOn(job, job.followOnContext);
	}
	if (job.completion)
		job.completion->Set();
	return next;
}

void IoctlWorker(void *argument)
{
	// The job keeps itself alive for the worker; release it only at the end.
	auto *job = static_cast<IoctlJob *>(argument);
	std::shared_ptr<IoctlJob> keep = std::move(job->self_);
	while (keep)
		keep = RunJob(*keep, true);
}

} // namespace

DeviceLink::DeviceLink(DeviceLinkOptions options)
    : state_(std::make_shared<State>(std::move(options)))
{
}

DeviceLink::~DeviceLink() = default;

void DeviceLink::SetFatalHandler(std::function<void()> handler)
{
	std::lock_guard lock(state_->mutex);
	state_->fatalHandler = std::move(handler);
}

void DeviceLink::SetMessageOwner(QWidget *owner)
{
	std::lock_guard lock(state_->mutex);
	state_->owner = owner;
}

DeviceHandle DeviceLink::OpenDevice(const std::string &name) const
{
	return state_->Open(name);
}

std::string DeviceLink::deviceName() const
{
	return state_->Name();
}

bool DeviceLink::ProbeDevice()
{
	std::string found;
	// Every index is tried and the highest that opens wins.
	for (int index = 0; index <= kMaxDeviceIndex; ++index) {
		char name[64];
		std::snprintf(name, sizeof(name), state_->options.namePattern.c_str(), index);
		if (state_->Open(name))
			found = name;
	}

	if (found.empty()) {
		state_->Report(nullptr, "Error (AHL00001)", kTextUsbProblem);
		return false;
	}

	std::lock_guard lock(state_->mutex);
	state_->deviceName = found;
	return true;
}

LinkSpeed DeviceLink::DetectHighSpeed(QWidget *owner)
{
	LinkSpeed speed = LinkSpeed::Unknown;
	if (DeviceHandle handle = OpenDevice()) {
		uint8_t info[driver::kPipeInfoBytes] = {};
		uint32_t returned = 0;
		const bool ok = handle->Control(driver::kGetPipeInfo, nullptr, 0, info,
		                                sizeof(info), &returned);
		handle.reset();

		// The second pipe's entry must be there to be read: a failed control
		// or fewer than two pipes leave the speed unknown.
		constexpr uint32_t secondEntry =
		    driver::kPipeEntriesOffset + driver::kPipeEntryBytes;
		uint32_t pipes = 0;
		if (ok && returned >= secondEntry + 2) {
			pipes = info[driver::kPipeCountOffset] |
			        info[driver::kPipeCountOffset + 1] << 8 |
			        info[driver::kPipeCountOffset + 2] << 16 |
			        static_cast<uint32_t>(info[driver::kPipeCountOffset + 3]) << 24;
		}
		if (pipes >= 2) {
			const uint16_t maxPacket = info[secondEntry] | info[secondEntry + 1] << 8;
			speed = maxPacket == 512 ? LinkSpeed::High : LinkSpeed::Full;
		}
	}

	state_->highSpeed.store(speed == LinkSpeed::High);
	if (speed == LinkSpeed::Unknown &&
	    ReportFatal(owner, "Error (AHL00002)", kTextModeDetection))
		state_->EndProgram();
	return speed;
}

void DeviceLink::QueueCommand(CommandWord word)
{
	// The word is stored before the flag is set; the loop clears the flag
	// before it reads the word.
	state_->queuedCommand.store(word);
	state_->commandPending.store(true);
}

bool DeviceLink::TakeCommandPending()
{
	return state_->commandPending.exchange(false);
}

bool DeviceLink::commandPending() const
{
	return state_->commandPending.load();
}

CommandWord DeviceLink::queuedCommand() const
{
	return state_->queuedCommand.load();
}

void DeviceLink::SendQueuedCommand()
{
	if (state_->failed.load())
		return;
	state_->queuedAhead.fetch_add(1);
	RunOnWorker(FireAndForgetWorker, new QueuedJob { state_, state_->queuedCommand.load() });
}

namespace {

// A waited request, on the calling thread: the caller would only wait for
// a worker doing the same steps, and a status read per frame then costs no
// hand-over between threads. Requests still queue at the device lock in
// the order they reach it. A failure's message goes to a worker, so that
// the caller has its reply at once, as from a worker of its own.
StatusWord WaitedRequest(const std::shared_ptr<DeviceLink::State> &state, CommandWord word,
                         WorkerKind kind)
{
	if (state->failed.load()) {
		if (kind == WorkerKind::Quiet)
			state->deviceOk.store(false);
		return state->lastReply.load();
	}
	StatusWord reply = 0;
	const Outcome outcome = IssueVendorRequest(*state, word, &reply);
	if (outcome == Outcome::Replied) {
		state->lastReply.store(reply);
		return reply;
	}
	if (kind == WorkerKind::Quiet) {
		state->deviceOk.store(false);
		return state->lastReply.load();
	}
	// Skipped: a fatal failure came first and has its message already.
	if (outcome != Outcome::Skipped && state->MarkFailed())
		RunOnWorker(FailureReportWorker,
		            new FailureReport { state, outcome == Outcome::OpenFailed
		                                           ? "Error (AHL00004)"
		                                           : "Error (AEP00004)" });
	return state->lastReply.load();
}

} // namespace

StatusWord DeviceLink::Request(CommandWord word)
{
	return WaitedRequest(state_, word, WorkerKind::ReplyBearing);
}

StatusWord DeviceLink::RequestQuiet(CommandWord word)
{
	return WaitedRequest(state_, word, WorkerKind::Quiet);
}

void DeviceLink::RunIoctlJob(IoctlJob &job)
{
	RunJob(job, false);
}

void DeviceLink::StartIoctlJob(std::shared_ptr<IoctlJob> job)
{
	IoctlJob *raw = job.get();
	raw->self_ = std::move(job);
	RunOnWorker(IoctlWorker, raw);
}

bool DeviceLink::ReportFatal(QWidget *owner, const char *caption, const char *text)
{
	if (!state_->MarkFailed())
		return false;
	state_->ShowFatal(owner, caption, text);
	return true;
}

bool DeviceLink::failed() const
{
	return state_->failed.load();
}

bool DeviceLink::AbortPipe() const
{
	DeviceHandle handle = OpenDevice();
	if (!handle)
		return false;
	const uint32_t pipe = driver::kFramePipe;
	return handle->Control(driver::kAbortPipe, &pipe, sizeof(pipe), nullptr, 0, nullptr);
}

bool DeviceLink::WaitCameraReady()
{
	bool ok = true;
	for (int polls = 0;;) {
		const StatusWord reply = RequestQuiet(cmd::kReadStatus1);
		bool last = (reply & status1::kNotReady) == 0;
		++polls;
		if (!state_->deviceOk.load() || polls > 100) {
			ok = false;
			last = true;
		}
		std::this_thread::sleep_for(
		    std::chrono::milliseconds(state_->options.readyPollIntervalMs));
		if (last)
			break;
	}

	if (ok && state_->options.requestAfterReady)
		Request(cmd::kReadStatus1);
	return ok;
}

StatusWord DeviceLink::lastReply() const
{
	return state_->lastReply.load();
}

bool DeviceLink::deviceOk() const
{
	return state_->deviceOk.load();
}

bool DeviceLink::highSpeed() const
{
	return state_->highSpeed.load();
}

} // namespace devlink
