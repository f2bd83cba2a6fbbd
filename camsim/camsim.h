// The camera simulator: simulated cameras served on Unix sockets, in-process
// (tests) or from the camsim program.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace camsim {

enum class Model {
	Viewer,   // "LumoPel-N"
	Recorder, // "LumoOvt-N"
};

struct ServerOptions {
	std::string dir; // empty: the driver's simulator folder
	Model model = Model::Viewer;
	std::vector<int> indexes { 0 }; // 0..31
	bool fullSpeed = false;         // pipe 2 maximum packet 64 instead of 512
	bool pacing = true;             // about 40 MB/s high speed, 1 MB/s full speed
	double fps = 30;                // sensor frame cap (lifted with pacing off)
	int notReadyPolls = 0;          // StatusWord1 bit 22 set for the first K polls
	std::string source;             // PNG or JPEG that becomes the whole scene
	std::string logPath;            // command log file, one line per request
	bool recallSelection = false;   // start asking for a recall: StatusWord2 bit 11
	bool status1Bit4 = false;       // start with StatusWord1 bit 4 set
	bool keepLog = true;            // Log() keeps every entry (the program, serving for
	                                // hours, writes logPath only)
	// A device connection that sends no request for this long is closed
	// (the sim transport then connects afresh); so is one whose client
	// does not take an answer for as long.
	int idleTimeoutMs = 60000;
	// A request, or a control line, must arrive whole within this from its
	// first byte (control: from the connection); else it is dropped as
	// malformed.
	int requestTimeoutMs = 5000;
};

// Faults and status switches injected into a running camera. The control
// socket of a camera (NAME.ctl beside its device socket) stays while it is
// unplugged.
enum class Fault {
	Unplug, // close every connection, remove the socket; opens then fail
	Replug, // bring the socket back: a fresh camera with no fault left over,
	        // not ready again for its first polls, its settings kept
	Stall, // bulk reads do not answer until aborted (fail), unstalled
	       // (answered) or unplugged (connection closed)
	Unstall,
	FailRequest,   // the next vendor request fails and changes nothing
	InvalidStatus, // the four status reads come back with bit 23 clear until
	               // replug or until a second InvalidStatus
	ShortRead,     // the next bulk read returns fewer bytes than asked (at
	               // least one fewer, about half) and the rest of that frame is lost
	// The camera asks for a picture to recall (StatusWord2 bit 11) until a
	// recall answers it, Free, or off; it survives a replug.
	RecallSelectOn,
	RecallSelectOff,
	// StatusWord1 bit 4 set or clear; it survives a replug.
	Status1Bit4On,
	Status1Bit4Off,
};

// "unplug", "replug", ..., "recall-select on", as on the command line (the
// words of a switch joined by one blank); nullopt for anything else.
std::optional<Fault> ParseFault(std::string_view word);
const char *FaultName(Fault fault);

// One line of the command log.
struct LogEntry {
	enum Kind { VendorRequest, BulkRead, Abort } kind;
	uint32_t value;                           // the command word, or the bulk length
	std::string text;                         // the log line as written, e.g. "0x2F0005"
	std::string camera;                       // the device name that received it
	std::chrono::steady_clock::time_point at; // when it arrived
};

// Renders what the camera would send for a width x height frame (as Cr, Y0,
// Cb, Y1 groups, in the line order of the given link speed) from a picture
// file, exactly as a camera serving --source would in its default state.
// Empty on a bad file or an odd or empty size. Any thread.
std::vector<uint8_t> RenderSourceFrame(const std::string &picture, int width, int height,
                                       bool fullSpeed);

// Serves the cameras of one model, one Unix stream socket per camera named
// as the device in options.dir, one connection per open handle. Requests are
// {u32 code, u32 input length, u32 output length, input}, answers {u32 ok,
// u32 bytes returned, bytes}; a malformed request closes its connection and
// writes a line to stderr (at most a few such lines a second). Control
// connections (NAME.ctl) are served on a thread apart from the device
// connections, so a slow control client never delays a device. Every member
// may be called from any thread except the server's own.
class Server {
public:
	explicit Server(ServerOptions options);
	~Server(); // stops
	Server(const Server &) = delete;
	Server &operator=(const Server &) = delete;

	// Creates the folder when missing and the sockets (each appears only
	// once it accepts; a stale one is replaced) and starts serving on
	// threads of its own. False with *error set on failure: bad options, an
	// unreadable source picture or log, a camera already served by a live
	// camsim, a folder it cannot write; nothing is left serving then.
	bool Start(std::string *error = nullptr);
	// Closes every connection, ends the threads and removes the sockets.
	void Stop();

	// Device names served ("LumoPel-0", ...).
	std::vector<std::string> names() const;

	// Injects a fault into camera name; false for an unknown name or a
	// replug whose socket cannot be made.
	bool Inject(std::string_view name, Fault fault);
	// Delays every vendor request answer (tests of requests in flight).
	void SetRequestDelayMs(std::string_view name, int ms);

	// What the camera has received, oldest first; every camera served.
	// Empty unless options.keepLog.
	std::vector<LogEntry> Log() const;
	void ClearLog();

	// Frames served whole by bulk reads so far (a short read's frame does
	// not count).
	uint64_t framesServed(std::string_view name) const;

private:
	struct Impl;
	std::unique_ptr<Impl> impl_;
};

// The control client of "camsim ctl": sends fault (or switch) to a running
// camsim's camera name in dir. False with *error set when it cannot be delivered.
bool SendControl(const std::string &dir, std::string_view name, Fault fault, std::string *error);

} // namespace camsim
