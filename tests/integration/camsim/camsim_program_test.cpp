// The camsim program started as a process: its start-up lines, its sockets, "camsim ctl" with its
// faults and status switches, and a clean end on SIGTERM or SIGINT.
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>

#include <gtest/gtest.h>

#include "raw_client.h"

// Runs the camsim binary as a child process and checks it from outside, through its printed lines,
// exit status, socket files and the replies a RawClient gets. Long-running servers are held in a
// Process, while one-shot calls such as "ctl" go through RunCamsim, which collects all output and
// then the exit status. A test reads the "serving" line before it connects, because that line
// tells it the socket exists. The fixture's temporary directory is passed as --dir to the server
// and to ctl alike, which is how ctl finds the camera.
extern char **environ;

namespace {

using namespace camsim_test;
using namespace std::chrono_literals;

bool Exists(const std::string &path)
{
	// lstat looks at the entry itself, so a symbolic link whose target is gone still counts as
	// left behind.
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// A child process with its standard output and error read through a pipe.
class Process {
public:
	explicit Process(std::vector<std::string> args)
	{
		args.insert(args.begin(), CAMSIM_PROGRAM);
		int fds[2];
		// Close-on-exec keeps these descriptors out of other children, such as a ctl run started
		// while a server is up. A stray copy of the write end would keep ReadAll from seeing the
		// end of output. The dup2 copies on 1 and 2 don't carry the flag, so the child keeps
		// those.
		if (pipe2(fds, O_CLOEXEC) != 0)
			return;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
		posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
		std::vector<char *> argv;
		// argv points into the strings of args, so args must not change between here and the
		// spawn.
		for (std::string &arg : args)
			argv.push_back(arg.data());
		argv.push_back(nullptr);
		if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
			pid_ = -1;
		posix_spawn_file_actions_destroy(&actions);
		// With the parent's write end closed, the child's copies are the last ones, and read
		// returns 0 once the child is gone.
		close(fds[1]);
		out_ = fds[0];
	}
	~Process()
	{
		// Reached with a live child when an ASSERT leaves a test early. After a successful Wait
		// pid_ is -1, so a reaped pid, which the system may have reused, is not signalled.
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			Wait();
		}
		if (out_ >= 0)
			close(out_);
	}

	bool started() const { return pid_ > 0; }
	pid_t pid() const { return pid_; }

	// The next output line, or empty when none comes within timeout.
	std::string ReadLine(std::chrono::milliseconds timeout = 5s)
	{
		// The deadline is fixed once, so output arriving in small pieces can't extend the wait.
		const auto until = std::chrono::steady_clock::now() + timeout;
		for (;;) {
			// One read may bring several lines; the rest stays in buffer_ and is served here
			// before polling again.
			const size_t end = buffer_.find('\n');
			if (end != std::string::npos) {
				std::string line = buffer_.substr(0, end);
				buffer_.erase(0, end + 1);
				return line;
			}
			const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			    until - std::chrono::steady_clock::now());
			pollfd p { out_, POLLIN, 0 };
			// An unfinished line also gives an empty result on timeout, but its text stays in
			// buffer_ for the next call.
			if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
				return {};
			char chunk[512];
			const ssize_t got = read(out_, chunk, sizeof chunk);
			if (got <= 0)
				return {};
			buffer_.append(chunk, static_cast<size_t>(got));
		}
	}
	// Everything the process writes until it ends.
	std::string ReadAll()
	{
		// Starts with what ReadLine had read but not handed out.
		std::string all = buffer_;
		buffer_.clear();
		char chunk[512];
		for (ssize_t got; (got = read(out_, chunk, sizeof chunk)) > 0;)
			all.append(chunk, static_cast<size_t>(got));
		return all;
	}
	// Exit status, or -1 for a process killed by a signal.
	int Wait()
	{
		// Gives -2 when there is no child to wait for, either because it never started or because
		// it was already reaped.
		int status = 0;
		if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_)
			return -2;
		pid_ = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

private:
	pid_t pid_ = -1;
	int out_ = -1;
	std::string buffer_;
};

struct RunResult {
	int status;
	std::string output;
};

RunResult RunCamsim(std::vector<std::string> args)
{
	Process process(std::move(args));
	// Output is drained before waiting: a child that fills the pipe blocks in write, and waiting
	// for it first would never end.
	std::string output = process.ReadAll();
	return { process.Wait(), output };
}

class CamsimProgram : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
	TempDir dir_;
};

TEST_F(CamsimProgram, ServesUntilSignalledAndRemovesItsSockets)
{
	// Both rounds use the same directory, so the second also needs the first to have cleaned up.
	for (const int signal : { SIGTERM, SIGINT }) {
		SCOPED_TRACE(signal);
		const std::string log = dir_ / "commands.log";
		Process camsim({ "--dir", dir_.path(), "--no-pacing", "--index", "1", "--index",
		                 "4", "--log", log });
		ASSERT_TRUE(camsim.started());
		for (const char *name : { "LumoPel-1", "LumoPel-4" }) {
			const std::string line = camsim.ReadLine();
			EXPECT_EQ(line, "serving " + std::string(name) + " at " + (dir_ / name));
			EXPECT_TRUE(Exists(dir_ / name)) << "announced before the socket exists";
		}
		EXPECT_FALSE(Exists(dir_ / "LumoPel-0")) << "--index replaces the default";

		RawClient client(dir_ / "LumoPel-4");
		ASSERT_TRUE(client.connected());
		bool ok;
		EXPECT_NE(client.Command(0x610000, &ok) & 0x00800000, 0u);
		EXPECT_TRUE(ok);
		EXPECT_EQ(client.Bulk(0x60000).bytes.size(), 0x60000u);
		std::ifstream file(log);
		std::string first, second;
		// The log is read while camsim still runs, so each line has to be in the file by the time
		// its reply has arrived. 0x60000 bytes appear there in decimal, as 393216.
		std::getline(file, first);
		std::getline(file, second);
		EXPECT_EQ(first, "0x610000");
		EXPECT_EQ(second, "bulk 393216");

		ASSERT_EQ(kill(camsim.pid(), signal), 0);
		EXPECT_EQ(camsim.Wait(), 0);
		EXPECT_TRUE(client.ClosedByPeer());
		for (const char *name :
		     { "LumoPel-1", "LumoPel-4", "LumoPel-1.ctl", "LumoPel-4.ctl" })
			EXPECT_FALSE(Exists(dir_ / name)) << name << " left behind";
	}
}

TEST_F(CamsimProgram, ControlCommandInjectsFaults)
{
	Process camsim(
	    { "--dir", dir_.path(), "--no-pacing", "--model", "recorder", "--index", "2" });
	ASSERT_TRUE(camsim.started());
	ASSERT_EQ(camsim.ReadLine(), "serving LumoOvt-2 at " + (dir_ / "LumoOvt-2"));
	const std::string device = dir_ / "LumoOvt-2";

	// The fault is set before any client connects and uses up one command: the first fails, the
	// second succeeds.
	RunResult run = RunCamsim({ "ctl", "--dir", dir_.path(), "LumoOvt-2", "fail-request" });
	EXPECT_EQ(run.status, 0) << run.output;
	RawClient client(device);
	bool ok;
	client.Command(0x610000, &ok);
	EXPECT_FALSE(ok);
	client.Command(0x610000, &ok);
	EXPECT_TRUE(ok);

	run = RunCamsim({ "ctl", "--dir", dir_.path(), "LumoOvt-2", "unplug" });
	EXPECT_EQ(run.status, 0) << run.output;
	EXPECT_FALSE(Exists(device));
	EXPECT_TRUE(client.ClosedByPeer());
	run = RunCamsim({ "ctl", "--dir", dir_.path(), "LumoOvt-2", "replug" });
	EXPECT_EQ(run.status, 0) << run.output;
	EXPECT_TRUE(client.Connect(device));

	// Status 2 marks a command line that is wrong in itself, 1 a well-formed one whose camera
	// can't be reached.
	struct Refusal {
		std::vector<std::string> args;
		int status;
		const char *mentions;
	} refusals[] = {
		{ { "ctl", "--dir", dir_.path(), "LumoOvt-2", "explode" }, 2, "explode" },
		{ { "ctl", "--dir", dir_.path(), "LumoOvt-5", "stall" }, 1, "LumoOvt-5" },
		{ { "ctl", "--dir", dir_.path(), "LumoOvt-2" }, 2, "usage" },
		{ { "ctl", "--dir", dir_ / "nowhere", "LumoOvt-2", "stall" }, 1, "LumoOvt-2" },
	};
	for (const Refusal &r : refusals) {
		run = RunCamsim(r.args);
		EXPECT_EQ(run.status, r.status) << run.output;
		EXPECT_NE(run.output.find(r.mentions), std::string::npos) << run.output;
	}

	// A second camsim for the same camera refuses to start and leaves it alone.
	run = RunCamsim({ "--dir", dir_.path(), "--model", "recorder", "--index", "2" });
	EXPECT_EQ(run.status, 1) << run.output;
	EXPECT_NE(run.output.find("already served"), std::string::npos) << run.output;
	EXPECT_TRUE(Exists(device));

	ASSERT_EQ(kill(camsim.pid(), SIGTERM), 0);
	EXPECT_EQ(camsim.Wait(), 0);
	EXPECT_FALSE(Exists(device));
}

// The status switches: on from the command line, then off and on again
// through camsim ctl, each seen in the status words a client reads.
TEST_F(CamsimProgram, StatusSwitchesFromOptionsAndControl)
{
	Process camsim(
	    { "--dir", dir_.path(), "--no-pacing", "--recall-select", "--status1-bit4" });
	ASSERT_TRUE(camsim.started());
	ASSERT_EQ(camsim.ReadLine(), "serving LumoPel-0 at " + (dir_ / "LumoPel-0"));
	RawClient client(dir_ / "LumoPel-0");
	ASSERT_TRUE(client.connected());
	auto status = [&](uint32_t read) {
		bool ok = false;
		const uint32_t word = client.Command(read, &ok);
		EXPECT_TRUE(ok);
		EXPECT_NE(word & 0x800000, 0u) << std::hex << word;
		return word & 0xFFFF;
	};
	EXPECT_EQ(status(0x610000), 0x10u);
	EXPECT_EQ(status(0x620000), 0x800u);

	// The rows build on each other, and each reads both words to show that the other switch kept
	// its state. After the fourth row both are on: 0x10 and 0x800.
	struct Step {
		const char *name, *state;
		uint32_t status1, status2; // low halves afterwards
	} steps[] = {
		{ "status1-bit4", "off", 0, 0x800 }, { "recall-select", "off", 0, 0 },
		{ "status1-bit4", "on", 0x10, 0 },   { "recall-select", "on", 0x10, 0x800 },
		{ "status1-bit4", "off", 0, 0x800 },
	};
	for (const Step &s : steps) {
		SCOPED_TRACE(std::string(s.name) + " " + s.state);
		const RunResult run =
		    RunCamsim({ "ctl", "--dir", dir_.path(), "LumoPel-0", s.name, s.state });
		EXPECT_EQ(run.status, 0) << run.output;
		EXPECT_EQ(status(0x610000), s.status1);
		EXPECT_EQ(status(0x620000), s.status2);
	}
	// The viewer answers the selection with a recall.
	client.Command(0x140003);
	EXPECT_EQ(status(0x620000), 0x8000u);

	struct Refusal {
		std::vector<std::string> words;
		const char *mentions;
	} refusals[] = {
		{ { "recall-select" }, "recall-select" },
		{ { "recall-select", "maybe" }, "recall-select maybe" },
		{ { "status1-bit4", "on", "now" }, "usage" },
		{ { "stall", "on" }, "stall on" },
	};
	for (const Refusal &r : refusals) {
		std::vector<std::string> args { "ctl", "--dir", dir_.path(), "LumoPel-0" };
		args.insert(args.end(), r.words.begin(), r.words.end());
		const RunResult run = RunCamsim(args);
		EXPECT_EQ(run.status, 2) << run.output;
		EXPECT_NE(run.output.find(r.mentions), std::string::npos) << run.output;
	}
	EXPECT_EQ(status(0x620000), 0x8000u) << "a refused line changes nothing";

	const RunResult help = RunCamsim({ "--help" });
	EXPECT_EQ(help.status, 0);
	for (const char *text :
	     { "[--recall-select] [--status1-bit4]", "recall-select|status1-bit4 on|off",
	       "recall-select on|off", "status1-bit4 on|off" })
		EXPECT_NE(help.output.find(text), std::string::npos) << text << " in\n"
		                                                     << help.output;

	ASSERT_EQ(kill(camsim.pid(), SIGTERM), 0);
	EXPECT_EQ(camsim.Wait(), 0);
}

TEST_F(CamsimProgram, RefusesBadCommandLines)
{
	const std::vector<std::vector<std::string>> lines = {
		{ "--index", "32" }, { "--index", "x" }, { "--model", "projector" },
		{ "--fps", "0" },    { "--fps" },        { "--not-ready-polls", "-1" },
		{ "--frobnicate" },  { "--dir" },
	};
	for (std::vector<std::string> args : lines) {
		// --dir goes in front so that the row's words stay last; a trailing "--fps" or "--dir"
		// must still lack its value.
		args.insert(args.begin(), { "--dir", dir_.path() });
		const RunResult run = RunCamsim(args);
		EXPECT_EQ(run.status, 2) << args.back() << ": " << run.output;
		EXPECT_NE(run.output.find("usage"), std::string::npos) << run.output;
	}
	// The command line is valid here and only the picture is missing, hence status 1 rather than
	// 2, with no socket left.
	const RunResult run = RunCamsim({ "--dir", dir_.path(), "--source", dir_ / "missing.png" });
	EXPECT_EQ(run.status, 1) << run.output;
	EXPECT_NE(run.output.find("missing.png"), std::string::npos) << run.output;
	EXPECT_FALSE(Exists(dir_ / "LumoPel-0"));
}

} // namespace
