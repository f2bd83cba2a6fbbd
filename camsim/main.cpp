// camsim: serves simulated cameras until SIGTERM or SIGINT, or delivers a fault or a status switch
// to a running one ("camsim ctl").
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "camsim/camsim.h"
#include "devlink/driver/driver.h"

#if defined(__SANITIZE_THREAD__)
// OpenCV's image codecs start GDAL once on first use, and GDAL takes two of
// its own mutexes in both orders on that one thread; GDAL is built without
// ThreadSanitizer, so that report is not ours.
extern "C" const char *__tsan_default_suppressions()
{
	// ThreadSanitizer reads this as type:pattern, so lock-order reports whose stack touches
	// libgdal.so are dropped, while data races there and lock-order reports elsewhere still
	// appear.
	return "deadlock:libgdal.so\n";
}
#endif

namespace {

const char kUsage[] =
    "usage: camsim [--dir DIR] [--model viewer|recorder] [--index N]... [--full-speed]\n"
    "              [--no-pacing] [--fps F] [--not-ready-polls K] [--source PICTURE] [--log FILE]\n"
    "              [--recall-select] [--status1-bit4]\n"
    "       camsim ctl [--dir DIR] NAME "
    "unplug|replug|stall|unstall|fail-request|invalid-status|short-read\n"
    "       camsim ctl [--dir DIR] NAME recall-select|status1-bit4 on|off\n";

// Printed by --help alone; a wrong command line gets just the shorter kUsage.
const char kFaultHelp[] =
    "faults of camsim ctl:\n"
    "  unplug          close every connection and remove the camera's socket\n"
    "  replug          bring the camera back, with every fault cleared\n"
    "  stall           bulk reads wait until aborted, unstalled or unplugged\n"
    "  unstall         let stalled and later bulk reads go on\n"
    "  fail-request    the next vendor request fails\n"
    "  invalid-status  status words lose their valid bit; again to end it\n"
    "  short-read      the next bulk read returns fewer bytes than asked\n"
    "status switches of camsim ctl (and the options that start a camera with them on):\n"
    "  recall-select on|off  StatusWord2 bit 11: the camera shows every memory slot and\n"
    "                        waits for a recall (0x140001..8), which ends it, as Free does\n"
    "                        (--recall-select)\n"
    "  status1-bit4 on|off   StatusWord1 bit 4, which locks the viewer's image memory\n"
    "                        buttons (--status1-bit4)\n";

// The result is the exit status: 2 for a wrong command line, where a failure to start or to
// deliver a fault gives 1.
int Usage(const std::string &problem)
{
	std::fprintf(stderr, "camsim: %s\n%s", problem.c_str(), kUsage);
	return 2;
}

// Reads the argument of option argv[*i] ("--dir DIR" or "--dir=DIR").
bool TakeValue(int argc, char **argv, int *i, const std::string &option, std::string *value)
{
	// A false result means "some other option", so callers chain these calls in else-if. True
	// means the option was recognised, even when its value is missing or, as with "--dir=", empty;
	// callers must check for both.
	const std::string arg = argv[*i];
	if (arg.rfind(option + "=", 0) == 0) {
		*value = arg.substr(option.size() + 1);
		return true;
	}
	// The spelling must match exactly: "--directory" is not taken for "--dir".
	if (arg != option)
		return false;
	if (*i + 1 >= argc) {
		*value = "\x01"; // marks a missing value
		return true;
	}
	*value = argv[++*i];
	return true;
}

// Takes a decimal number that fills the whole text and lies within both limits; on failure *out
// keeps its old value. The "\x01" of a missing value fails here too, because strtol stops at it,
// so callers need no check of their own.
bool ParseInt(const std::string &text, long minimum, long maximum, int *out)
{
	char *end = nullptr;
	// strtol sets errno on overflow but does not clear it on success, so an old error would
	// otherwise reject a good number.
	errno = 0;
	const long value = std::strtol(text.c_str(), &end, 10);
	if (text.empty() || *end != '\0' || errno != 0 || value < minimum || value > maximum)
		return false;
	*out = static_cast<int>(value);
	return true;
}

int RunControl(int argc, char **argv)
{
	std::string dir = devlink::driver::SimulatorDirectory();
	std::vector<std::string> words;
	// Starts after the program name and "ctl". Options and words may come in any order.
	for (int i = 2; i < argc; ++i) {
		std::string value;
		if (TakeValue(argc, argv, &i, "--dir", &value)) {
			if (value == "\x01")
				return Usage("--dir needs a folder");
			dir = value;
		} else if (std::string(argv[i]).rfind("--", 0) == 0) {
			return Usage(std::string("unknown option ") + argv[i]);
		} else {
			words.push_back(argv[i]);
		}
	}
	if (words.size() != 2 && words.size() != 3)
		return Usage("ctl takes a camera name and a fault, or a switch and on or off");
	// A switch travels as its two words joined by one blank.
	const std::string what = words.size() == 2 ? words[1] : words[1] + " " + words[2];
	const auto fault = camsim::ParseFault(what);
	if (!fault)
		return Usage("unknown fault or switch '" + what + "'");
	std::string error;
	// Just a Refused folder stops the command here, whereas Server::Start goes on with nothing but
	// Usable.
	if (devlink::driver::CheckSimulatorDirectory(dir, false, &error) ==
	    platform::PrivateDirectoryState::Refused) {
		std::fprintf(stderr, "camsim ctl: %s\n", error.c_str());
		return 1;
	}
	if (!camsim::SendControl(dir, words[0], *fault, &error)) {
		std::fprintf(stderr, "camsim ctl: %s\n", error.c_str());
		return 1;
	}
	return 0;
}

int RunServer(int argc, char **argv)
{
	camsim::ServerOptions options;
	// The first --index replaces the default list and later ones add to it: "--index 3 --index 5"
	// serves 3 and 5, not the default as well.
	bool indexGiven = false;
	for (int i = 1; i < argc; ++i) {
		const std::string arg = argv[i];
		std::string value;
		// Captures value by reference, so it sees what TakeValue stores further down.
		auto missing = [&] { return value == "\x01"; };
		if (arg == "--help" || arg == "-h") {
			std::fputs(kUsage, stdout);
			std::fputs(kFaultHelp, stdout);
			return 0;
		} else if (arg == "--full-speed") {
			options.fullSpeed = true;
		} else if (arg == "--no-pacing") {
			options.pacing = false;
		} else if (arg == "--recall-select") {
			options.recallSelection = true;
		} else if (arg == "--status1-bit4") {
			options.status1Bit4 = true;
		} else if (TakeValue(argc, argv, &i, "--dir", &value)) {
			if (missing() || value.empty())
				return Usage("--dir needs a folder");
			options.dir = value;
		} else if (TakeValue(argc, argv, &i, "--model", &value)) {
			if (value == "viewer")
				options.model = camsim::Model::Viewer;
			else if (value == "recorder")
				options.model = camsim::Model::Recorder;
			else
				return Usage("--model is viewer or recorder");
		} else if (TakeValue(argc, argv, &i, "--index", &value)) {
			int index;
			// An index given twice passes here; Server::Start refuses it, with exit status 1
			// instead of 2.
			if (!ParseInt(value, 0, 31, &index))
				return Usage("--index takes a number from 0 to 31");
			if (!indexGiven)
				options.indexes.clear();
			indexGiven = true;
			options.indexes.push_back(index);
		} else if (TakeValue(argc, argv, &i, "--fps", &value)) {
			char *end = nullptr;
			const double fps = std::strtod(value.c_str(), &end);
			// Written as !(fps > 0) so that "nan", which strtod accepts, is refused as well; "inf"
			// fails the upper limit.
			if (missing() || value.empty() || *end != '\0' || !(fps > 0) || fps > 1000)
				return Usage("--fps takes a rate above 0 and at most 1000");
			options.fps = fps;
		} else if (TakeValue(argc, argv, &i, "--not-ready-polls", &value)) {
			if (!ParseInt(value, 0, 1000000, &options.notReadyPolls))
				return Usage("--not-ready-polls takes a count of 0 or more");
		} else if (TakeValue(argc, argv, &i, "--source", &value)) {
			if (missing() || value.empty())
				return Usage("--source needs a PNG or JPEG file");
			options.source = value;
		} else if (TakeValue(argc, argv, &i, "--log", &value)) {
			if (missing() || value.empty())
				return Usage("--log needs a file");
			options.logPath = value;
		} else {
			return Usage("unknown argument " + arg);
		}
	}

	// The signals are taken by sigwait below; every thread started from
	// here on inherits the blocked mask.
	sigset_t stopSignals;
	sigemptyset(&stopSignals);
	sigaddset(&stopSignals, SIGTERM);
	sigaddset(&stopSignals, SIGINT);
	sigaddset(&stopSignals, SIGHUP);
	// Must come before server.Start, which creates the threads. An unblocked signal could end the
	// process by its default action, and Stop would not get to remove the socket files.
	pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

	// Nothing reads the in-memory log here: --log is the program's log.
	options.keepLog = false;
	camsim::Server server(options);
	std::string error;
	if (!server.Start(&error)) {
		std::fprintf(stderr, "camsim: %s\n", error.c_str());
		return 1;
	}
	// The server holds its own copy of the options and fills in an empty folder there, so the
	// default has to be worked out again for the message.
	const std::string dir =
	    options.dir.empty() ? devlink::driver::SimulatorDirectory() : options.dir;
	for (const std::string &name : server.names())
		std::printf("serving %s at %s/%s\n", name.c_str(), dir.c_str(), name.c_str());
	// Into a pipe or file stdout is fully buffered, and the program now waits in sigwait; without
	// the flush a script waiting for these lines would not see them.
	std::fflush(stdout);

	int signal = 0;
	// sigwait returns an error number on failure, so the loop tries again until a signal is taken.
	// Which of the three came makes no difference.
	while (sigwait(&stopSignals, &signal) != 0) {
	}
	server.Stop();
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	// "ctl" counts only as the first argument; after an option, RunServer refuses it as an unknown
	// argument.
	if (argc >= 2 && std::string(argv[1]) == "ctl")
		return RunControl(argc, argv);
	return RunServer(argc, argv);
}
