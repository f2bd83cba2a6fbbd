// The fault and switch words and the control client that delivers one to a running camsim.
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

#include "camsim/camsim.h"
#include "camsim/socket_util.h"

namespace camsim {

namespace {

// Translates faults to and from their command words and delivers one to a running simulator over
// its control socket. One table serves both directions, so the text SendControl gets from
// FaultName is text that ParseFault accepts. Each delivery is a single exchange: connect, send one
// line, read one line back, close.
constexpr std::array<std::pair<Fault, const char *>, 11> kFaultWords { {
    { Fault::Unplug, "unplug" },
    { Fault::Replug, "replug" },
    { Fault::Stall, "stall" },
    { Fault::Unstall, "unstall" },
    { Fault::FailRequest, "fail-request" },
    { Fault::InvalidStatus, "invalid-status" },
    { Fault::ShortRead, "short-read" },
    { Fault::RecallSelectOn, "recall-select on" },
    { Fault::RecallSelectOff, "recall-select off" },
    { Fault::Status1Bit4On, "status1-bit4 on" },
    { Fault::Status1Bit4Off, "status1-bit4 off" },
} };

} // namespace

std::optional<Fault> ParseFault(std::string_view word)
{
	// The match is exact, including case and the single blank. The table's size must equal its
	// entries, as a spare element would hold a null text.
	for (const auto &[fault, text] : kFaultWords)
		if (word == text)
			return fault;
	return std::nullopt;
}

const char *FaultName(Fault fault)
{
	for (const auto &[known, text] : kFaultWords)
		if (known == fault)
			return text;
	return "?";
}

bool SendControl(const std::string &dir, std::string_view name, Fault fault, std::string *error)
{
	// Returns false so that each failing exit can report and leave in one statement; error may be
	// null.
	auto fail = [&](std::string text) {
		if (error)
			*error = std::move(text);
		return false;
	};
	const std::string camera(name);
	// The name is checked before it becomes part of a path.
	if (!detail::IsPlainName(camera))
		return fail("'" + camera + "' is not a camera name (such as LumoPel-0)");
	const std::string path = dir + "/" + camera + ".ctl";
	std::string why;
	const int fd = detail::ConnectTo(path, &why);
	if (fd < 0) {
		// Reads errno as the failed connect left it, so no other call may come between. These two
		// codes mean no socket file, or one with no listener.
		if (errno == ENOENT || errno == ECONNREFUSED)
			return fail("no camera " + camera + " is served in " + dir);
		return fail(why);
	}
	// Answers come at once; a camsim that hangs must not hang us.
	timeval timeout { 5, 0 };
	// The limit applies to each receive call, not to the whole reply.
	setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
	const std::string line = std::string(FaultName(fault)) + "\n";
	std::string reply;
	if (detail::WriteFull(fd, line.data(), line.size())) {
		char c;
		// Stops at the newline without storing it, so the reply can be compared with a bare "ok".
		while (reply.size() < 512 && detail::ReadFull(fd, &c, 1) == 1 && c != '\n')
			reply += c;
	}
	close(fd);
	if (reply == "ok")
		return true;
	if (reply.empty())
		return fail("no answer from the camsim serving " + camera + " in " + dir);
	if (reply.rfind("error: ", 0) == 0)
		reply.erase(0, 7);
	return fail(reply);
}

} // namespace camsim
