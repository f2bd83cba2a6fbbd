// The device link: finding the camera, its speed, vendor requests, bulk reads,
// aborting the frame pipe and the camera-ready wait.
#pragma once

#include "devlink/command_set.h"
#include "devlink/driver/driver.h"
#include "platform/auto_reset_event.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace devlink {

// The two message texts of the link's failures (UTF-8, trailing blanks kept).
extern const char *const kTextUsbProblem;    // cable unplugged or camera off
extern const char *const kTextModeDetection; // USB2.0/USB1.1 mode detection failed

constexpr const char *kViewerNamePattern = "LumoPel-%d";
constexpr const char *kRecorderNamePattern = "LumoOvt-%d";
constexpr int kMaxDeviceIndex = 31;
constexpr int kBulkReadTimeoutMs = 5000;

// The 10-byte input of the vendor request control, little-endian.
std::array<uint8_t, 10> MakeVendorRequestBlock(CommandWord word);
// r0 << 24 | r1 << 16 | r2 << 8 | r3.
StatusWord AssembleStatusWord(const uint8_t reply[4]);

using DeviceHandle = std::shared_ptr<driver::Handle>;

// One bulk transfer handed to a worker. Shared between the starter and the
// worker: the starter may stop waiting (time-out), and the worker still
// writes bytesReturned and result into a live record and reads into a live
// buffer, because both are kept alive by the shared pointers here.
struct IoctlJob {
	DeviceHandle device;
	uint32_t controlCode = driver::kBulkRead;
	uint32_t input = driver::kFramePipe; // the pipe number, 4 bytes
	void *output = nullptr;
	uint32_t outputLength = 0;
	std::shared_ptr<void> outputOwner;                    // keeps output alive for the worker
	std::shared_ptr<platform::AutoResetEvent> completion; // may be null
	std::atomic<uint32_t> bytesReturned { 0 };
	std::atomic<int> result { 0 }; // nonzero when the driver call succeeded

	// Optional, for a job started by StartIoctlJob: called on the worker
	// once the driver call has returned and the result is stored, before
	// the completion event is set. It may hand back another job to run next
	// on the same worker, so that one transfer follows another with no gap;
	// null for none. The call is skipped when followOnOwner has gone, and
	// the owner is held while it runs.
	using FollowOn = std::shared_ptr<IoctlJob> (*)(IoctlJob &done, void *context);
	FollowOn followOn = nullptr;
	void *followOnContext = nullptr;
	std::weak_ptr<void> followOnOwner;

	// Set by StartIoctlJob and taken by its worker: the running worker owns
	// one reference to the job until the driver call has returned.
	std::shared_ptr<IoctlJob> self_;
};

// What DetectHighSpeed found.
enum class LinkSpeed {
	High,    // second pipe's maximum packet size is 512
	Full,    // 64 (or anything other than 512)
	Unknown, // the device did not open, the control failed or fewer than
	         // two pipes were reported: reported, never guessed
};

struct DeviceLinkOptions {
	// "LumoPel-%d" (viewer) or "LumoOvt-%d" (recorder).
	std::string namePattern = kViewerNamePattern;
	// The viewer follows a successful camera wait with one Request(0x610000).
	bool requestAfterReady = true;
	// Pause after every camera-ready poll.
	int readyPollIntervalMs = 100;
};

// The process's link to its camera. Thread-safe as described per operation;
// the device lock serialises every vendor request of the process.
class DeviceLink {
public:
	explicit DeviceLink(DeviceLinkOptions options = {});
	~DeviceLink();
	DeviceLink(const DeviceLink &) = delete;
	DeviceLink &operator=(const DeviceLink &) = delete;

	// What follows a fatal request failure's message in this program: the
	// viewer ends its main dialog, the recorder posts a close request. Runs
	// on the failing worker after the message was dismissed, for the link's
	// first fatal failure only (see ReportFatal). Set it before any request;
	// any thread.
	void SetFatalHandler(std::function<void()> handler);
	// The owner window of the link's messages (may stay null).
	void SetMessageOwner(QWidget *owner);

	// Opens the device by name; null when it does not open. Any thread.
	DeviceHandle OpenDevice(const std::string &name) const;
	// Opens the device found by ProbeDevice.
	DeviceHandle OpenDevice() const { return OpenDevice(deviceName()); }

	// Tries indexes 0..31 and keeps the highest that opens. On none shows
	// "Error (AHL00001)" and returns false. UI thread at start-up.
	bool ProbeDevice();

	// Reads the pipe information. "Error (AHL00002)" (text B) and the fatal
	// handler when the device does not open, the control fails or fewer than
	// two pipes are reported; then Unknown. Stores highSpeed. UI thread.
	LinkSpeed DetectHighSpeed(QWidget *owner);

	// Stores the word and sets commandPending; a newer word replaces one not
	// yet sent. No I/O. Any thread (the UI thread's buttons).
	void QueueCommand(CommandWord word);
	// Clears commandPending and returns whether it was set; the loop calls
	// SendQueuedCommand when it was.
	bool TakeCommandPending();
	bool commandPending() const;
	CommandWord queuedCommand() const;
	// Starts the fire-and-forget worker with the queued word; does not wait.
	// Failures: "Error (AHL00003)" / "Error (AEP00003)", then the fatal handler.
	void SendQueuedCommand();

	// Sends the word at once, on the calling thread, and waits without
	// time-out. Returns this reply, or the last reply after a failure
	// ("Error (AHL00004)" / "Error (AEP00004)" shown by a worker once the
	// caller has returned, then the fatal handler). Any thread but a
	// worker's.
	StatusWord Request(CommandWord word);
	// As Request, silently: a failure clears deviceOk.
	StatusWord RequestQuiet(CommandWord word);

	// Performs job's control on the calling thread, stores the result and
	// signals the completion event. Runs on its own worker thread. The
	// follow-on is not called.
	static void RunIoctlJob(IoctlJob &job);
	// Starts RunIoctlJob on a parked worker at the highest priority; the
	// worker then runs the job's follow-on and whatever job it hands back.
	static void StartIoctlJob(std::shared_ptr<IoctlJob> job);

	// A fatal failure of this program (a failed bulk read, say), reported once
	// per link: the first caller shows its message (warning icon, text as
	// given, fatal: no other message follows it) and gets true once it is
	// answered, then ends the program itself; the fatal handler is not
	// called. Every later caller, and the link's own workers after it, show
	// nothing: false at once. From the first fatal failure on (this one or a
	// request worker's) no vendor request goes out: Request and RequestQuiet
	// return the last reply at once (RequestQuiet clearing deviceOk), and
	// SendQueuedCommand sends nothing. Any thread.
	bool ReportFatal(QWidget *owner, const char *caption, const char *text = kTextUsbProblem);
	// Whether a fatal failure was reported: the program is ending.
	bool failed() const;

	// Opens a second handle and aborts pipe 1, which fails the outstanding
	// bulk read of every handle of the camera. Returns false when the open or
	// the control failed. Any thread.
	bool AbortPipe() const;

	// Polls 0x610000 quietly until bit 22 is clear, at most 100 polls, with
	// a pause after each. Returns true when the camera reported ready. UI
	// thread at start-up.
	bool WaitCameraReady();

	std::string deviceName() const;
	StatusWord lastReply() const;
	bool deviceOk() const;
	bool highSpeed() const;

	// The link's state lives in a shared record so that a worker never
	// outlives what it touches, even if the link is destroyed first. Opaque
	// outside device_link.cpp.
	struct State;

private:
	std::shared_ptr<State> state_;
};

} // namespace devlink
