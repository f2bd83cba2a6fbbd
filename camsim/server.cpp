// The camera server: one listening socket per simulated camera, a thread per connection, a control
// thread per camera, faults and the command log.
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "camsim/camera_model.h"
#include "camsim/camsim.h"
#include "camsim/frame_source.h"
#include "camsim/socket_util.h"
#include "devlink/command_set.h"
#include "devlink/driver/driver.h"

namespace camsim {

using detail::LoadLe32;
using detail::StoreLe32;
namespace driver = devlink::driver;

namespace {

// Serve checks both limits before it allocates or handles anything. Its messages spell the limits
// out as 64 bytes and 8 MiB, so they have to change together with these constants.
constexpr uint32_t kMaxInputLength = 64;
constexpr uint32_t kMaxOutputLength = 8u << 20;
constexpr uint32_t kVendorBlockBytes = 10;
constexpr uint8_t kCameraRequest = 0xB0;
// Rates of the paced link in BulkRead: 1,000,000 bytes take 25 ms at high speed and a full second
// at full speed.
constexpr double kHighSpeedBytesPerSecond = 40e6;
constexpr double kFullSpeedBytesPerSecond = 1e6;
// Control clients whose line is still coming, per camera; a new client past
// this many takes the place of the one that has waited longest.
constexpr size_t kMaxControlClients = 32;
// Also the size of the receive buffer in ServeControl, which finishes a line as soon as it reaches
// this length.
constexpr size_t kMaxControlLine = 64;
// Back-off of a listener whose accept fails for want of descriptors or memory.
constexpr auto kFirstBackoff = std::chrono::milliseconds(50);
constexpr auto kLongestBackoff = std::chrono::seconds(1);
// Complaints on stderr: a burst of this many, then this many a second.
constexpr double kComplaintBurst = 10;
constexpr double kComplaintsPerSecond = 5;

std::string HexBytes(const uint8_t *bytes, size_t count)
{
	std::string text;
	char digits[4];
	for (size_t i = 0; i < count; ++i) {
		std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
		text += digits;
	}
	return text;
}

// Rounds up, so 0.3 ms becomes 1. Rounded down, poll would return just before the deadline and the
// loop would spin with a time-out of 0 until it passed.
int Milliseconds(Clock::duration d)
{
	return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

// How long a listener leaves its socket alone after a shortage: doubled on
// every failure, back to none after an accept.
struct Backoff {
	Clock::duration step {};
	Clock::time_point until {};

	void Fail(Clock::time_point now)
	{
		// Failures in a row wait 50, 100, 200, 400, 800 and then 1000 ms each.
		step = step == Clock::duration {}
		           ? Clock::duration(kFirstBackoff)
		           : std::min<Clock::duration>(step * 2, kLongestBackoff);
		until = now + step;
	}
	void Succeed() { step = {}; }
	bool Active(Clock::time_point now) const { return now < until; }
};

std::string FormatWord(uint32_t word)
{
	char text[16];
	std::snprintf(text, sizeof text, "0x%06X", word);
	return text;
}

// The prefix of the camera's name. Start appends the index, giving for example "LumoPel-0", and
// the name is also the file name of the camera's socket.
const char *ModelPattern(Model model)
{
	return model == Model::Viewer ? "LumoPel-" : "LumoOvt-";
}

// The driver's interface information record: two bulk pipes, the command
// pipe 0 (OUT) and the frame pipe 1 (IN), both with the link's packet size.
std::vector<uint8_t> PipeInformation(bool fullSpeed)
{
	std::vector<uint8_t> record(driver::kPipeInfoBytes, 0);
	const uint16_t packet = fullSpeed ? 64 : 512;
	// Counts the header and the two entries in use. The record handed out is kPipeInfoBytes long
	// regardless, with zeros wherever nothing is set.
	const uint16_t length = driver::kPipeEntriesOffset + 2 * driver::kPipeEntryBytes;
	record[0] = static_cast<uint8_t>(length);
	record[1] = static_cast<uint8_t>(length >> 8);
	record[4] = 0xFF; // vendor-specific interface class
	StoreLe32(&record[driver::kPipeCountOffset], 2);
	// Bit 7 of a USB endpoint address gives the direction: 0x02 is OUT and 0x86 is IN. The place
	// in the array is the pipe number.
	const uint8_t endpoints[2] = { 0x02, 0x86 };
	for (int pipe = 0; pipe < 2; ++pipe) {
		uint8_t *entry =
		    &record[driver::kPipeEntriesOffset + pipe * driver::kPipeEntryBytes];
		entry[0] = static_cast<uint8_t>(packet);
		entry[1] = static_cast<uint8_t>(packet >> 8);
		entry[2] = endpoints[pipe];
		entry[3] = 0;            // interval: none for bulk pipes
		StoreLe32(entry + 4, 2); // bulk
	}
	return record;
}

} // namespace

// What a handler tells Serve. A default Answer is a refusal: the client reads status 0 and no
// bytes, and the connection stays open. With close set nothing is sent and the connection ends, as
// when a camera is pulled out.
struct Answer {
	bool close = false; // drop the connection without answering
	bool ok = false;
	std::vector<uint8_t> bytes;
};

Answer Closed()
{
	Answer answer;
	answer.close = true;
	return answer;
}

// A descriptor closed with its scope (-1: none).
struct Descriptor {
	explicit Descriptor(int f) : fd(f) {}
	~Descriptor()
	{
		if (fd >= 0)
			close(fd);
	}
	Descriptor(const Descriptor &) = delete;
	Descriptor &operator=(const Descriptor &) = delete;
	const int fd;
};

// A client's memory file, mapped for its bulk bytes.
struct SharedMemory {
	~SharedMemory() { Unmap(); }

	// Maps size bytes of the file fd in place of any earlier mapping; false
	// (and nothing mapped) for no file, a size of none or over the largest
	// read, a file smaller than size, or one not sealed against shrinking
	// (the client could then make the copy into it fault).
	bool Map(int fd, uint32_t size)
	{
		Unmap();
		struct stat st;
		if (fd < 0 || size == 0 || size > kMaxOutputLength || fstat(fd, &st) != 0 ||
		    !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(size))
			return false;
		const int seals = fcntl(fd, F_GET_SEALS);
		if (seals < 0 || !(seals & F_SEAL_SHRINK))
			return false;
		void *address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		if (address == MAP_FAILED)
			return false;
		data = static_cast<uint8_t *>(address);
		bytes = size;
		return true;
	}
	void Unmap()
	{
		if (data)
			munmap(data, bytes);
		data = nullptr;
		bytes = 0;
	}

	uint8_t *data = nullptr;
	uint32_t bytes = 0;
};

// One client of a camera. It lives on the heap so that its thread can keep a reference while the
// list around it changes. Serve sets done as its last step, and the listener then joins the thread
// and erases the entry.
struct Connection {
	int fd = -1; // guarded by the camera's mutex once the thread runs
	std::thread thread;
	std::atomic<bool> done { false };
};

// The server's state and the code its threads run. logMutex and complaintMutex are taken while a
// camera's mutex is held, so code holding either of them must not go on to lock a camera.
struct Server::Impl {
	struct Camera;

	explicit Impl(ServerOptions o) : options(std::move(o)) {}

	void Record(Camera &camera, LogEntry::Kind kind, uint32_t value, std::string text);
	// One line on stderr, unless too many came lately; those are counted
	// and the count is written with the next line that goes out.
	void Complain(const std::string &line);
	void Serve(Camera &camera, Connection &connection);
	Answer Handle(Camera &camera, uint32_t code, const std::vector<uint8_t> &input,
	              uint32_t outputLength, std::vector<uint8_t> &spare);
	Answer VendorRequest(Camera &camera, const std::vector<uint8_t> &input,
	                     uint32_t outputLength);
	Answer BulkRead(Camera &camera, const std::vector<uint8_t> &input, uint32_t outputLength,
	                std::vector<uint8_t> &spare);
	Answer AbortPipe(Camera &camera, const std::vector<uint8_t> &input);
	void Listen(Camera &camera);
	void ServeControl(Camera &camera);
	std::string HandleControl(Camera &camera, const std::string &line);
	// Plug, Unplug and InjectLocked expect the caller to hold the camera's mutex.
	bool Plug(Camera &camera, std::string *error);
	void Unplug(Camera &camera);
	bool InjectLocked(Camera &camera, Fault fault);
	Camera *Find(std::string_view name) const;

	ServerOptions options;
	std::shared_ptr<const Scene> scene;
	// Zero point of the seconds handed to the frame source. It is set when the Server is made, not
	// when it starts.
	Clock::time_point started = Clock::now();
	// Held by pointer because the threads keep references to their camera, which must not move
	// when the vector grows.
	std::vector<std::unique_ptr<Camera>> cameras;
	bool running = false;

	std::mutex logMutex; // guards log and logFile
	std::vector<LogEntry> log;
	FILE *logFile = nullptr;

	std::mutex complaintMutex; // guards the three below
	double complaintTokens = kComplaintBurst;
	Clock::time_point complaintRefill = Clock::now();
	uint64_t complaintsDropped = 0;
};

struct Server::Impl::Camera {
	Camera(std::string n, std::string p, std::shared_ptr<const Scene> scene)
	    : name(std::move(n)), path(std::move(p)), controlPath(path + ".ctl"),
	      frames(std::move(scene))
	{
	}

	// Members are initialised in the order they are declared, and controlPath is built from path,
	// so path has to stay in front of it.
	const std::string name, path, controlPath;
	int wakeFd = -1;        // eventfd that wakes the listener thread
	int controlWakeFd = -1; // eventfd that wakes the control thread

	// What a bulk read that opens a frame asks to be drawn.
	struct FrameOrder {
		// Copied from the model under mutex when a frame opens. The drawing then needs frameMutex
		// alone, and later requests cannot change a frame already begun.
		Look look;
		int width = 0, height = 0;
		bool fullSpeed = false;
		bool frozen = false;
		uint64_t number = 0;
		double seconds = 0;
	};

	// The pictures, apart from mutex: a frame is drawn and copied out
	// while vendor requests go on being answered, as a camera's control
	// pipe answers beside its bulk pipe. A bulk read never holds it with
	// mutex; only a request that freezes or saves the picture takes it
	// under mutex, so that no frame opens before the picture is kept.
	std::mutex frameMutex; // guards the four below
	FrameSource frames;
	std::vector<uint8_t> frame; // the frame being served
	std::vector<uint8_t> frozenFrame;
	uint64_t drawnGeneration = 0; // the frame order frame holds

	std::mutex mutex; // guards everything below
	// Woken by abort, unplug, unstall and stop; waited on by stalled,
	// paced and delayed requests.
	std::condition_variable changed;
	CameraModel model;
	// Offset of the next unread byte in the open frame. It means something only while frameOpen is
	// true; with frameOpen false the next bulk read starts a new frame at 0.
	size_t framePosition = 0;
	bool frameOpen = false;
	uint64_t frameGeneration = 0; // counts the frames opened
	FrameOrder frameOrder;        // of frameGeneration
	// Goes up when a read claims the last byte of a frame, before the copy and the pacing, so a
	// read aborted after that still counts.
	uint64_t framesServed = 0;
	// nextFrameAt is the earliest moment the next frame may open. linkFreeAt is when the simulated
	// link will have carried everything claimed so far.
	Clock::time_point nextFrameAt, linkFreeAt;

	bool plugged = false;
	bool stopping = false;
	// A waiting request remembers this number and compares it on waking. A plain look at plugged
	// would miss an unplug that a quick replug had already followed. abortGeneration works the
	// same way for aborts.
	uint64_t plugGeneration = 0;
	uint64_t abortGeneration = 0;
	bool stalled = false;
	bool failNextRequest = false;
	bool shortNextRead = false;
	int requestDelayMs = 0;

	// -1 while unplugged. controlFd stays open meanwhile, since that is where a replug arrives.
	int listenFd = -1;
	int controlFd = -1;
	// Unplug runs on other threads while the listener may be polling the socket. If it were closed
	// there, its number could be given to a new descriptor that the listener would then use.
	std::vector<int> retiredFds; // closed by the listener thread
	std::list<std::unique_ptr<Connection>> connections;
	std::thread listener;
	std::thread controller; // serves controlFd's clients

	// The eventfd stays readable until it is read, so a wake-up sent before the listener reaches
	// poll is not lost.
	void Wake() const
	{
		const uint64_t one = 1;
		[[maybe_unused]] ssize_t ignored = write(wakeFd, &one, sizeof one);
	}
	void WakeControl() const
	{
		const uint64_t one = 1;
		[[maybe_unused]] ssize_t ignored = write(controlWakeFd, &one, sizeof one);
	}
};

void Server::Impl::Complain(const std::string &line)
{
	std::lock_guard lock(complaintMutex);
	const auto now = Clock::now();
	// A token bucket: it refills by 5 a second up to 10, and each line costs one. Once it is
	// empty, a line gets through about every 0.2 s.
	complaintTokens = std::min(
	    kComplaintBurst,
	    complaintTokens + kComplaintsPerSecond *
	                          std::chrono::duration<double>(now - complaintRefill).count());
	complaintRefill = now;
	if (complaintTokens < 1) {
		++complaintsDropped;
		return;
	}
	complaintTokens -= 1;
	if (complaintsDropped)
		std::fprintf(stderr, "camsim: %llu more such lines not shown\n",
		             static_cast<unsigned long long>(complaintsDropped));
	complaintsDropped = 0;
	std::fprintf(stderr, "%s\n", line.c_str());
}

void Server::Impl::Record(Camera &camera, LogEntry::Kind kind, uint32_t value, std::string text)
{
	std::lock_guard lock(logMutex);
	if (logFile) {
		// Must come before the push below, which moves text away. The flush lets someone follow
		// the file while the server runs.
		std::fprintf(logFile, "%s\n", text.c_str());
		std::fflush(logFile);
	}
	if (options.keepLog)
		log.push_back(LogEntry { kind, value, std::move(text), camera.name, Clock::now() });
}

// Reads cameras without a lock. Start fills that vector and Stop empties it, so lookups must not
// overlap those calls.
Server::Impl::Camera *Server::Impl::Find(std::string_view name) const
{
	for (const auto &camera : cameras)
		if (camera->name == name)
			return camera.get();
	return nullptr;
}

Answer Server::Impl::VendorRequest(Camera &camera, const std::vector<uint8_t> &input,
                                   uint32_t outputLength)
{
	std::unique_lock lock(camera.mutex);
	const uint64_t plug = camera.plugGeneration;
	// The wait gives up the mutex, so bulk reads and other clients go on. An abort also wakes it,
	// but the predicate sends it back to sleep until the delay ends, the camera is unplugged or
	// the server stops.
	if (camera.requestDelayMs > 0) {
		const auto until = Clock::now() + std::chrono::milliseconds(camera.requestDelayMs);
		camera.changed.wait_until(
		    lock, until, [&] { return camera.stopping || camera.plugGeneration != plug; });
	}
	if (camera.stopping || camera.plugGeneration != plug)
		return Closed();

	Answer answer;
	// The size is tested first, which keeps the indexing below within the block. Anything that
	// does not match is refused without being logged and without using up a pending fail-request.
	const bool wellFormed = input.size() == kVendorBlockBytes && outputLength == 4 &&
	                        input[0] == 1 && input[1] == 2 && input[4] == kCameraRequest;
	if (!wellFormed)
		return answer;
	// value and index arrive low byte first: 34 12 is 0x1234. The reply further down goes out high
	// byte first: 0x00140001 is sent as 00 14 00 01.
	const uint16_t value = static_cast<uint16_t>(input[6] | input[7] << 8);
	const uint16_t index = static_cast<uint16_t>(input[8] | input[9] << 8);
	const devlink::CommandWord word = devlink::MakeCommand(value, index);
	Record(camera, LogEntry::VendorRequest, word, FormatWord(word));
	// Strikes once, after the word was logged and before the model sees it, so a failed request
	// shows in the log but changes nothing in the camera.
	if (camera.failNextRequest) {
		camera.failNextRequest = false;
		return answer;
	}

	const auto now = Clock::now();
	const CameraModel::Effect effect = camera.model.Apply(word, now);
	// framePosition counts bytes of the old frame size and would be wrong in a frame of the new
	// one.
	if (effect.resolutionChanged)
		camera.frameOpen = false;
	if (effect.memorySaved || effect.freezeStarted) {
		// Takes frameMutex while holding mutex. This cannot deadlock with BulkRead, which lets go
		// of each of the two before it takes the other.
		std::lock_guard frameLock(camera.frameMutex);
		if (effect.memorySaved)
			camera.frames.SaveMemory(effect.memorySaved, camera.model.LookAt(now));
		// The picture last sent is the one that stays.
		if (effect.freezeStarted)
			camera.frozenFrame = camera.frame;
	}
	answer.ok = true;
	answer.bytes = { static_cast<uint8_t>(effect.reply >> 24),
		         static_cast<uint8_t>(effect.reply >> 16),
		         static_cast<uint8_t>(effect.reply >> 8),
		         static_cast<uint8_t>(effect.reply) };
	return answer;
}

// Works in four steps: wait until a frame may be read, claim a range of it under mutex, draw and
// copy under frameMutex, then wait out the transfer time under mutex. Claiming before copying
// gives reads that run side by side consecutive pieces of the frame.
Answer Server::Impl::BulkRead(Camera &camera, const std::vector<uint8_t> &input,
                              uint32_t outputLength, std::vector<uint8_t> &spare)
{
	std::unique_lock lock(camera.mutex);
	Record(camera, LogEntry::BulkRead, outputLength, "bulk " + std::to_string(outputLength));
	Answer answer;
	if (input.size() != 4 || LoadLe32(input.data()) != driver::kFramePipe || outputLength == 0)
		return answer;

	const uint64_t plug = camera.plugGeneration;
	const uint64_t abort = camera.abortGeneration;
	const bool fullSpeed = options.fullSpeed;
	const bool pacing = options.pacing;
	auto interrupted = [&] {
		return camera.stopping || camera.plugGeneration != plug ||
		       camera.abortGeneration != abort;
	};

	// Wait while stalled, and at the start of a frame for the sensor's next one.
	for (;;) {
		// Everything is checked anew after each wake-up, since changed is shared: a read let go by
		// unstall may still have to wait for the next frame.
		if (interrupted())
			break;
		if (camera.stalled) {
			camera.changed.wait(lock);
			continue;
		}
		// Only a read that opens a frame waits for the sensor; reads in the middle of one go on at
		// once. An fps of 0 or less means no such wait.
		if (!camera.frameOpen && pacing && options.fps > 0 &&
		    Clock::now() < camera.nextFrameAt) {
			camera.changed.wait_until(lock, camera.nextFrameAt);
			continue;
		}
		break;
	}
	// An unplugged camera drops the connection, while an abort is answered with a failure and
	// leaves it open. Neither has moved framePosition at this point.
	if (camera.stopping || camera.plugGeneration != plug)
		return Closed();
	if (camera.abortGeneration != abort)
		return answer;

	const auto now = Clock::now();
	const int width = camera.model.width(), height = camera.model.height();
	const size_t frameBytes = static_cast<size_t>(width) * height * 2;
	if (!camera.frameOpen) {
		Camera::FrameOrder &order = camera.frameOrder;
		order.look = camera.model.LookAt(now);
		order.width = width;
		order.height = height;
		order.fullSpeed = fullSpeed;
		order.frozen = camera.model.frozen();
		order.number = camera.framesServed;
		order.seconds = std::chrono::duration<double>(now - started).count();
		++camera.frameGeneration;
		camera.frameOpen = true;
		camera.framePosition = 0;
		// Counted from now and not from the previous due time, so a client that was away for a
		// while gets no burst of overdue frames. At 25 fps the next one opens 40 ms from here at
		// the earliest.
		if (options.fps > 0)
			camera.nextFrameAt =
			    now + std::chrono::duration_cast<Clock::duration>(
			              std::chrono::duration<double>(1.0 / options.fps));
	}
	// Copied while the mutex is held, because another read may open a newer frame and overwrite
	// frameOrder as soon as it is released.
	const uint64_t generation = camera.frameGeneration;
	const Camera::FrameOrder order = camera.frameOrder;

	// A read does not run on into the next frame. A 1024 x 768 frame has 1,572,864 bytes: with
	// reads of 1,048,576 the first gets that many, and the second gets 524,288 and ends the frame.
	size_t count = std::min<size_t>(outputLength, frameBytes - camera.framePosition);
	bool endsFrame = count == frameBytes - camera.framePosition;
	if (camera.shortNextRead) {
		// A transfer cut short: the rest of this frame is lost.
		camera.shortNextRead = false;
		// Keeps the result below what was asked even when little is wanted: 512 bytes asked in
		// mid-frame give 511, halved to 255, and 1 byte asked gives 0.
		count = std::min<size_t>(count, outputLength - 1);
		if (count > 1)
			count /= 2;
		endsFrame = true;
	}
	const size_t from = camera.framePosition;
	camera.framePosition += count;
	if (endsFrame) {
		if (camera.framePosition == frameBytes)
			++camera.framesServed;
		camera.frameOpen = false;
	}
	lock.unlock();

	{
		std::lock_guard frameLock(camera.frameMutex);
		// The first read of a frame to get here draws it. A read of an
		// older frame overtaken by a newer one gets what is left of it.
		if (camera.drawnGeneration < generation) {
			const size_t bytes = static_cast<size_t>(order.width) * order.height * 2;
			// The size differs when the resolution changed during the freeze, or when nothing had
			// been drawn before it. The picture is then drawn once at the new size and kept as the
			// frozen one.
			if (order.frozen && camera.frozenFrame.size() == bytes) {
				camera.frame = camera.frozenFrame;
			} else {
				camera.frames.Render(order.look, order.width, order.height,
				                     order.fullSpeed, order.number, order.seconds,
				                     &camera.frame);
				if (order.frozen)
					camera.frozenFrame = camera.frame;
			}
			camera.drawnGeneration = generation;
		}
		// A newer and smaller frame may have replaced the one this range was claimed in. An offset
		// past its end then gives no bytes instead of reading beyond the buffer.
		const size_t available =
		    from < camera.frame.size() ? camera.frame.size() - from : 0;
		const uint8_t *first = camera.frame.data() + (available ? from : 0);
		// The connection's buffer from its last read: no allocation per frame.
		answer.bytes.swap(spare);
		answer.bytes.assign(first, first + std::min(count, available));
	}

	if (pacing) {
		lock.lock();
		const double rate = fullSpeed ? kFullSpeedBytesPerSecond : kHighSpeedBytesPerSecond;
		// Reads queue up on the link: two of 400,000 bytes claimed together at high speed end
		// after 10 and 20 ms. now was taken before the drawing, so drawing time counts as part of
		// the transfer.
		const auto start = std::max(now, camera.linkFreeAt);
		const auto finish = start + std::chrono::duration_cast<Clock::duration>(
		                                std::chrono::duration<double>(count / rate));
		camera.linkFreeAt = finish;
		camera.changed.wait_until(lock, finish, interrupted);
		if (camera.stopping || camera.plugGeneration != plug)
			return Closed();
		if (camera.abortGeneration != abort)
			return Answer {};
	}
	answer.ok = true;
	return answer;
}

Answer Server::Impl::AbortPipe(Camera &camera, const std::vector<uint8_t> &input)
{
	std::lock_guard lock(camera.mutex);
	Record(camera, LogEntry::Abort, driver::kFramePipe, "abort");
	if (input.size() != 4 || LoadLe32(input.data()) != driver::kFramePipe)
		return Answer {};
	// Makes every bulk read now waiting, whether stalled, paced or before a frame, return a
	// failure. Reads that come later remember the new number and are not affected.
	++camera.abortGeneration;
	// The camera drops what it had queued; the next read starts a frame.
	camera.frameOpen = false;
	camera.changed.notify_all();
	return Answer { false, true, {} };
}

Answer Server::Impl::Handle(Camera &camera, uint32_t code, const std::vector<uint8_t> &input,
                            uint32_t outputLength, std::vector<uint8_t> &spare)
{
	switch (code) {
	case driver::kGetPipeInfo:
		// The client must send no input and leave room for the whole record; a shorter one is not
		// handed out.
		if (!input.empty() || outputLength < driver::kPipeInfoBytes)
			return Answer {};
		return Answer { false, true, PipeInformation(options.fullSpeed) };
	case driver::kVendorRequest:
		return VendorRequest(camera, input, outputLength);
	case driver::kBulkRead:
		return BulkRead(camera, input, outputLength, spare);
	case driver::kAbortPipe:
		return AbortPipe(camera, input);
	default:
		return Answer {};
	}
}

void Server::Impl::Serve(Camera &camera, Connection &connection)
{
	const int fd = connection.fd;
	const auto idle = std::chrono::milliseconds(std::max(1, options.idleTimeoutMs));
	const auto whole = std::chrono::milliseconds(std::max(1, options.requestTimeoutMs));
	std::vector<uint8_t> spare; // the bulk answers' storage, kept between reads
	SharedMemory shared;        // where this client takes its bulk bytes, if anywhere
	for (;;) {
		uint8_t header[12];
		bool timedOut = false;
		// A client that sends nothing for long is gone or stuck: its
		// connection goes. Once a request starts, the rest of it must come
		// soon. A memory file handed over comes with a request's first byte.
		int passed = -1;
		size_t got = detail::ReadUntilWithDescriptor(fd, header, 1, Clock::now() + idle,
		                                             &timedOut, &passed);
		const Descriptor passedFile(passed);
		if (got == 0)
			break; // closed or idle between requests
		const auto deadline = Clock::now() + whole;
		got += detail::ReadUntil(fd, header + 1, sizeof header - 1, deadline, &timedOut);
		std::string fault;
		std::string what;
		std::vector<uint8_t> input;
		uint32_t inputLength = 0, outputLength = 0, code = 0;
		if (got < sizeof header) {
			// Only what arrived is shown.
			what =
			    std::to_string(got) + " of 12 header bytes: " + HexBytes(header, got);
			fault = timedOut ? "request not complete within " +
			                       std::to_string(options.requestTimeoutMs) + " ms"
			                 : "connection closed in the middle of a request";
		} else {
			code = LoadLe32(header);
			inputLength = LoadLe32(header + 4);
			outputLength = LoadLe32(header + 8);
			char fields[96];
			std::snprintf(fields, sizeof fields, "code 0x%X, input %u, output %u", code,
			              inputLength, outputLength);
			what = fields;
			if (inputLength > kMaxInputLength) {
				fault = "input longer than 64 bytes";
			} else if (outputLength > kMaxOutputLength) {
				fault = "output longer than 8 MiB";
			} else {
				input.resize(inputLength);
				const size_t arrived = detail::ReadUntil(
				    fd, input.data(), inputLength, deadline, &timedOut);
				if (arrived != inputLength) {
					what +=
					    ", " + std::to_string(arrived) + " input bytes arrived";
					fault =
					    timedOut
					        ? "request not complete within " +
					              std::to_string(options.requestTimeoutMs) +
					              " ms"
					        : "connection closed in the middle of a request";
				}
			}
		}
		if (!fault.empty()) {
			Complain("camsim: " + camera.name + ": malformed request (" + what +
			         "): " + fault + "; connection closed");
			break;
		}
		Answer answer;
		bool inShared = false;
		if (code == driver::kSimShareMemory) {
			answer.ok =
			    inputLength == 4 && shared.Map(passedFile.fd, LoadLe32(input.data()));
		} else if (code == driver::kSimBulkReadShared) {
			// Read as the socket's bulk read, then moved into the client's
			// memory: every fault of the read stays as it is.
			if (outputLength <= shared.bytes) {
				answer =
				    Handle(camera, driver::kBulkRead, input, outputLength, spare);
				if (!answer.bytes.empty())
					std::memcpy(shared.data, answer.bytes.data(),
					            answer.bytes.size());
				inShared = true;
			}
		} else {
			answer = Handle(camera, code, input, outputLength, spare);
		}
		if (answer.close)
			break;
		uint8_t reply[8];
		StoreLe32(reply, answer.ok ? 1 : 0);
		StoreLe32(reply + 4, static_cast<uint32_t>(answer.bytes.size()));
		if (inShared) {
			if (!detail::WriteFull(fd, reply, sizeof reply))
				break;
			spare.swap(answer.bytes);
			continue;
		}
		// A client that does not take its answer for the idle time is
		// dropped by the send time-out set at accept.
		if (!detail::WriteFull(fd, reply, sizeof reply) ||
		    !detail::WriteFull(fd, answer.bytes.data(), answer.bytes.size()))
			break;
		if (answer.bytes.capacity() > spare.capacity())
			spare.swap(answer.bytes);
	}
	std::lock_guard lock(camera.mutex);
	close(connection.fd);
	connection.fd = -1;
	connection.done = true;
}

// Takes the line without its line break and returns the complete reply. It also serves an
// unplugged camera, as replug requires.
std::string Server::Impl::HandleControl(Camera &camera, const std::string &line)
{
	if (const auto fault = ParseFault(line)) {
		std::unique_lock lock(camera.mutex);
		return InjectLocked(camera, *fault) ? "ok\n"
		                                    : std::string("error: ") + FaultName(*fault) +
		                                          " failed on " + camera.name + "\n";
	}
	return "error: unknown fault '" + line +
	       "' (unplug, replug, stall, unstall, fail-request, invalid-status, "
	       "short-read, recall-select on|off, status1-bit4 on|off)\n";
}

void Server::Impl::Listen(Camera &camera)
{
	Backoff backoff;
	const timeval sendTimeout { options.idleTimeoutMs / 1000,
		                    (options.idleTimeoutMs % 1000) * 1000 };
	for (;;) {
		int listenFd;
		{
			std::lock_guard lock(camera.mutex);
			if (camera.stopping)
				break;
			for (int fd : camera.retiredFds)
				close(fd);
			camera.retiredFds.clear();
			for (auto it = camera.connections.begin();
			     it != camera.connections.end();) {
				if ((*it)->done) {
					(*it)->thread.join();
					it = camera.connections.erase(it);
				} else {
					++it;
				}
			}
			listenFd = camera.listenFd;
		}
		const auto now = Clock::now();
		const bool accepting = listenFd >= 0 && !backoff.Active(now);
		pollfd fds[2] = { { camera.wakeFd, POLLIN, 0 }, { listenFd, POLLIN, 0 } };
		const int wait =
		    listenFd >= 0 && !accepting ? Milliseconds(backoff.until - now) : -1;
		if (poll(fds, accepting ? 2 : 1, wait) < 0) {
			if (errno == EINTR)
				continue;
			std::fprintf(stderr, "camsim: %s: poll: %s\n", camera.name.c_str(),
			             std::strerror(errno));
			break;
		}
		if (fds[0].revents) {
			uint64_t count;
			[[maybe_unused]] ssize_t ignored =
			    read(camera.wakeFd, &count, sizeof count);
			continue; // the sockets may have changed
		}
		if (!accepting || !(fds[1].revents & POLLIN))
			continue;
		const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
		if (fd < 0) {
			if (detail::IsResourceShortage(errno)) {
				// The client stays queued until descriptors are free again.
				Complain("camsim: " + camera.name +
				         ": cannot accept a connection: " + std::strerror(errno) +
				         "; retrying");
				backoff.Fail(Clock::now());
			}
			continue;
		}
		setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
		// Room for a whole frame, as a camera's own buffer: the answer goes
		// out in one go, and the reader is not the one who has to wake this
		// thread for every part of it (the system's limit where the forced
		// size is not allowed).
		const int sendBuffer = 4 << 20;
		if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &sendBuffer, sizeof sendBuffer) != 0)
			setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
		std::lock_guard lock(camera.mutex);
		if (!camera.plugged || camera.stopping || camera.listenFd != listenFd) {
			close(fd);
			continue;
		}
		auto connection = std::make_unique<Connection>();
		connection->fd = fd;
		Connection *raw = connection.get();
		try {
			raw->thread = std::thread([this, &camera, raw] { Serve(camera, *raw); });
		} catch (const std::system_error &error) {
			// No thread for it: the client is turned away, and the
			// listener waits a while before it takes the next one.
			close(fd);
			Complain("camsim: " + camera.name +
			         ": cannot serve a connection: " + error.what() + "; retrying");
			backoff.Fail(Clock::now());
			continue;
		}
		backoff.Succeed();
		camera.connections.push_back(std::move(connection));
	}
}

// The control connections of one camera, each one line in ("stall\n") and
// one line out ("ok" or "error: ..."), read as they drip in, side by side. A
// line that has come whole by its accept is answered at once, and a slow
// client never keeps a new one waiting.
void Server::Impl::ServeControl(Camera &camera)
{
	struct Client {
		int fd;
		std::string line;
		Clock::time_point deadline;
	};
	std::vector<Client> clients;
	Backoff backoff;
	auto finish = [&](Client &client, const std::string &reply) {
		// A reply of one short line fits the socket's buffer; a client
		// that has gone does not stop the others.
		[[maybe_unused]] ssize_t ignored =
		    send(client.fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
		close(client.fd);
		client.fd = -1;
	};
	// Reads what the client has sent; answers it once its line is whole.
	auto take = [&](Client &client) {
		char chunk[kMaxControlLine];
		const ssize_t got =
		    recv(client.fd, chunk, kMaxControlLine - client.line.size(), MSG_DONTWAIT);
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			return;
		// The line ends at its line break, at its 64th byte, or where the
		// client stopped sending.
		const std::string_view text(chunk, got > 0 ? static_cast<size_t>(got) : 0);
		const size_t end = text.find('\n');
		client.line.append(text.substr(0, end));
		if (got <= 0 || end != std::string_view::npos ||
		    client.line.size() >= kMaxControlLine)
			finish(client, HandleControl(camera, client.line));
	};
	const auto whole = std::chrono::milliseconds(std::max(1, options.requestTimeoutMs));
	for (;;) {
		{
			std::lock_guard lock(camera.mutex);
			if (camera.stopping)
				break;
		}
		const auto now = Clock::now();
		const bool accepting = !backoff.Active(now);
		std::vector<pollfd> fds = { { camera.controlWakeFd, POLLIN, 0 },
			                    { accepting ? camera.controlFd : -1, POLLIN, 0 } };
		Clock::time_point wake = accepting ? Clock::time_point::max() : backoff.until;
		for (const Client &client : clients) {
			fds.push_back({ client.fd, POLLIN, 0 });
			wake = std::min(wake, client.deadline);
		}
		const int wait =
		    wake == Clock::time_point::max() ? -1 : std::max(0, Milliseconds(wake - now));
		if (poll(fds.data(), fds.size(), wait) < 0) {
			if (errno == EINTR)
				continue;
			std::fprintf(stderr, "camsim: %s: poll: %s\n", camera.name.c_str(),
			             std::strerror(errno));
			break;
		}
		if (fds[0].revents) {
			uint64_t count;
			[[maybe_unused]] ssize_t ignored =
			    read(camera.controlWakeFd, &count, sizeof count);
			continue;
		}
		for (size_t i = 0; i < clients.size(); ++i) {
			Client &client = clients[i];
			if (fds[i + 2].revents)
				take(client);
			else if (Clock::now() >= client.deadline)
				finish(client, "error: no complete line within " +
				                   std::to_string(options.requestTimeoutMs) +
				                   " ms\n");
		}
		clients.erase(std::remove_if(clients.begin(), clients.end(),
		                             [](const Client &c) { return c.fd < 0; }),
		              clients.end());
		if (!accepting || !(fds[1].revents & POLLIN))
			continue;
		const int fd =
		    accept4(camera.controlFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		if (fd < 0) {
			if (detail::IsResourceShortage(errno)) {
				Complain("camsim: " + camera.name +
				         ": cannot accept a control connection: " +
				         std::strerror(errno) + "; retrying");
				backoff.Fail(Clock::now());
			}
			continue;
		}
		backoff.Succeed();
		Client client { fd, {}, Clock::now() + whole };
		take(client);
		if (client.fd < 0)
			continue;
		if (clients.size() >= kMaxControlClients) {
			// Deadlines grow with the accept time: the first is the oldest.
			finish(clients.front(), "error: too many control clients waiting\n");
			clients.erase(clients.begin());
		}
		clients.push_back(std::move(client));
	}
	for (Client &client : clients)
		close(client.fd);
}

// The caller holds the mutex. On failure the camera stays as it was, with the reason in *error.
// The wake-up makes the listener pick up the new socket.
bool Server::Impl::Plug(Camera &camera, std::string *error)
{
	const int fd = detail::ListenAt(camera.path, error);
	if (fd < 0)
		return false;
	camera.listenFd = fd;
	camera.plugged = true;
	camera.Wake();
	return true;
}

// The caller holds the mutex. Calling it for an unplugged camera does no harm, which Stop relies
// on.
void Server::Impl::Unplug(Camera &camera)
{
	if (camera.listenFd >= 0) {
		unlink(camera.path.c_str());
		camera.retiredFds.push_back(camera.listenFd);
		camera.listenFd = -1;
	}
	camera.plugged = false;
	++camera.plugGeneration;
	camera.frameOpen = false;
	// Shut down but not closed: each descriptor belongs to its Serve thread, whose blocked read or
	// write ends now and which then closes it.
	for (auto &connection : camera.connections)
		if (connection->fd >= 0)
			shutdown(connection->fd, SHUT_RDWR);
	camera.changed.notify_all();
	camera.Wake();
}

bool Server::Impl::InjectLocked(Camera &camera, Fault fault)
{
	if (camera.stopping)
		return false; // a replug now would leave a socket behind
	switch (fault) {
	case Fault::Unplug:
		if (camera.plugged)
			Unplug(camera);
		return true;
	case Fault::Replug: {
		// On a camera that is plugged in, replug changes nothing; a stall stays in force.
		if (camera.plugged)
			return true;
		// A camera plugged in again starts afresh: no fault left over, and
		// not ready again for its first polls.
		camera.stalled = false;
		// Only the faults are cleared. The recall-select and status1-bit4 switches keep their
		// setting across a replug.
		camera.failNextRequest = false;
		camera.shortNextRead = false;
		camera.model.SetInvalidStatus(false);
		camera.model.SetNotReadyPolls(options.notReadyPolls);
		std::string error;
		if (!Plug(camera, &error)) {
			std::fprintf(stderr, "camsim: %s: replug failed: %s\n", camera.name.c_str(),
			             error.c_str());
			return false;
		}
		return true;
	}
	case Fault::Stall:
		camera.stalled = true;
		return true;
	case Fault::Unstall:
		camera.stalled = false;
		camera.changed.notify_all();
		return true;
	case Fault::FailRequest:
		camera.failNextRequest = true;
		return true;
	case Fault::InvalidStatus:
		// A second invalid-status switches it off again.
		camera.model.SetInvalidStatus(!camera.model.invalidStatus());
		return true;
	case Fault::ShortRead:
		camera.shortNextRead = true;
		return true;
	case Fault::RecallSelectOn:
	case Fault::RecallSelectOff:
		camera.model.SetRecallSelection(fault == Fault::RecallSelectOn);
		return true;
	case Fault::Status1Bit4On:
	case Fault::Status1Bit4Off:
		camera.model.SetStatus1Bit4(fault == Fault::Status1Bit4On);
		return true;
	}
	return false;
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Server::~Server()
{
	Stop();
}

bool Server::Start(std::string *error)
{
	auto fail = [&](std::string text) {
		if (error)
			*error = std::move(text);
		Stop();
		return false;
	};
	if (impl_->running)
		return fail("already started");
	ServerOptions &options = impl_->options;
	if (options.dir.empty())
		options.dir = driver::SimulatorDirectory();
	if (options.indexes.empty())
		return fail("no camera index given");
	for (size_t i = 0; i < options.indexes.size(); ++i) {
		const int index = options.indexes[i];
		if (index < 0 || index > 31)
			return fail("camera index " + std::to_string(index) + " outside 0..31");
		if (std::count(options.indexes.begin(), options.indexes.end(), index) > 1)
			return fail("camera index " + std::to_string(index) + " given twice");
	}
	// The per-user folder in the temporary directory is made private, and
	// refused when another user made it.
	std::string refusal;
	if (driver::CheckSimulatorDirectory(options.dir, true, &refusal) !=
	    platform::PrivateDirectoryState::Usable)
		return fail(refusal);
	if (mkdir(options.dir.c_str(), 0700) != 0 && errno != EEXIST)
		return fail("cannot create " + options.dir + ": " + std::strerror(errno));

	impl_->scene =
	    options.source.empty() ? Scene::Synthetic() : Scene::FromPicture(options.source);
	if (!impl_->scene)
		return fail("cannot read the picture " + options.source +
		            " (PNG or JPEG expected)");

	for (int index : options.indexes) {
		const std::string name = ModelPattern(options.model) + std::to_string(index);
		auto camera =
		    std::make_unique<Impl::Camera>(name, options.dir + "/" + name, impl_->scene);
		camera->model.SetNotReadyPolls(options.notReadyPolls);
		camera->model.SetRecallSelection(options.recallSelection);
		camera->model.SetStatus1Bit4(options.status1Bit4);
		if (detail::SomeoneListens(camera->path) ||
		    detail::SomeoneListens(camera->controlPath))
			return fail(name + " is already served at " + camera->path);
		impl_->cameras.push_back(std::move(camera));
	}
	if (!options.logPath.empty()) {
		impl_->logFile = std::fopen(options.logPath.c_str(), "w");
		if (!impl_->logFile)
			return fail("cannot write the log " + options.logPath + ": " +
			            std::strerror(errno));
	}
	impl_->running = true;
	for (auto &camera : impl_->cameras) {
		std::string why;
		camera->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		if (camera->wakeFd < 0)
			return fail(std::string("cannot create an event: ") + std::strerror(errno));
		camera->controlWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		if (camera->controlWakeFd < 0)
			return fail(std::string("cannot create an event: ") + std::strerror(errno));
		camera->controlFd = detail::ListenAt(camera->controlPath, &why);
		if (camera->controlFd < 0)
			return fail(why);
		{
			std::lock_guard lock(camera->mutex);
			if (!impl_->Plug(*camera, &why))
				return fail(why);
		}
		Impl::Camera *raw = camera.get();
		camera->listener = std::thread([this, raw] { impl_->Listen(*raw); });
		camera->controller = std::thread([this, raw] { impl_->ServeControl(*raw); });
	}
	return true;
}

// Ends each camera's threads in the order controller, listener, connections, and closes the
// descriptors they poll only after that. It copes with a camera that Start left half made, and a
// second call finds nothing to do.
void Server::Stop()
{
	for (auto &camera : impl_->cameras) {
		{
			std::lock_guard lock(camera->mutex);
			// Set before Unplug in the same locked step, so that a replug arriving now is refused
			// by InjectLocked.
			camera->stopping = true;
			impl_->Unplug(*camera);
			if (camera->controlFd >= 0)
				unlink(camera->controlPath.c_str());
		}
		if (camera->controlWakeFd >= 0)
			camera->WakeControl();
		if (camera->controller.joinable())
			camera->controller.join();
		if (camera->listener.joinable())
			camera->listener.join();
		// The connections were shut down; their threads end on their own.
		std::list<std::unique_ptr<Connection>> connections;
		{
			// Taken out of the camera so that the joins run without the mutex: each connection
			// thread needs it to finish, and joining while holding it would deadlock. With the
			// listener gone, nothing adds to the list any more.
			std::lock_guard lock(camera->mutex);
			connections.swap(camera->connections);
		}
		for (auto &connection : connections)
			if (connection->thread.joinable())
				connection->thread.join();
		// The listener, which otherwise closes these, has ended, so the socket that Unplug retired
		// above is closed here.
		for (int fd : camera->retiredFds)
			close(fd);
		camera->retiredFds.clear();
		if (camera->controlFd >= 0)
			close(camera->controlFd);
		camera->controlFd = -1;
		if (camera->wakeFd >= 0)
			close(camera->wakeFd);
		camera->wakeFd = -1;
		if (camera->controlWakeFd >= 0)
			close(camera->controlWakeFd);
		camera->controlWakeFd = -1;
	}
	impl_->cameras.clear();
	impl_->running = false;
	std::lock_guard lock(impl_->logMutex);
	// Closed after every thread that records has been joined. The entries in memory stay, so Log
	// still returns them after Stop.
	if (impl_->logFile)
		std::fclose(impl_->logFile);
	impl_->logFile = nullptr;
}

std::vector<std::string> Server::names() const
{
	std::vector<std::string> out;
	for (const auto &camera : impl_->cameras)
		out.push_back(camera->name);
	return out;
}

// Does the same as a control client's command. False means that no camera has this name, that the
// server is stopping or that a replug failed.
bool Server::Inject(std::string_view name, Fault fault)
{
	Impl::Camera *camera = impl_->Find(name);
	if (!camera)
		return false;
	std::lock_guard lock(camera->mutex);
	return impl_->InjectLocked(*camera, fault);
}

void Server::SetRequestDelayMs(std::string_view name, int ms)
{
	// An unknown name is ignored and a negative delay counts as none. A request already waiting
	// keeps the delay it started with.
	if (Impl::Camera *camera = impl_->Find(name)) {
		std::lock_guard lock(camera->mutex);
		camera->requestDelayMs = std::max(0, ms);
	}
}

std::vector<LogEntry> Server::Log() const
{
	std::lock_guard lock(impl_->logMutex);
	return impl_->log;
}

void Server::ClearLog()
{
	std::lock_guard lock(impl_->logMutex);
	impl_->log.clear();
}

uint64_t Server::framesServed(std::string_view name) const
{
	Impl::Camera *camera = impl_->Find(name);
	if (!camera)
		return 0;
	std::lock_guard lock(camera->mutex);
	return camera->framesServed;
}

// Draws frame 0 of a picture under the default look, with no server involved. The result is empty
// when the picture cannot be read or a size is not positive; width must also be even, because
// pixels are packed in pairs.
std::vector<uint8_t> RenderSourceFrame(const std::string &picture, int width, int height,
                                       bool fullSpeed)
{
	const auto scene = Scene::FromPicture(picture);
	if (!scene || width <= 0 || height <= 0 || width % 2 != 0)
		return {};
	FrameSource source(scene);
	std::vector<uint8_t> frame;
	source.Render(Look {}, width, height, fullSpeed, 0, 0.0, &frame);
	return frame;
}

} // namespace camsim
