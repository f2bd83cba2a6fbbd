// Unix socket helpers shared by the camera server and the control command.
#include "camsim/socket_util.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace camsim::detail {

namespace {

// On failure errno is set as well as the message, so callers can return -1 at once and still leave
// a usable errno.
bool FillAddress(const std::string &path, sockaddr_un *address, std::string *error)
{
	std::memset(address, 0, sizeof *address);
	address->sun_family = AF_UNIX;
	// The terminating zero must fit too: with the 108-byte sun_path of Linux, a path of 107 bytes
	// passes and one of 108 is refused.
	if (path.size() >= sizeof address->sun_path) {
		if (error)
			*error = "socket path too long (" + std::to_string(path.size()) +
			         " bytes, at most " + std::to_string(sizeof address->sun_path - 1) +
			         "): " + path;
		errno = ENAMETOOLONG;
		return false;
	}
	std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
	return true;
}

// Reads errno, so call it before close or anything else that may change it.
std::string ErrnoText(const std::string &what, const std::string &path)
{
	return what + " " + path + ": " + std::strerror(errno);
}

} // namespace

size_t ReadFull(int fd, void *buffer, size_t length)
{
	auto *bytes = static_cast<uint8_t *>(buffer);
	size_t done = 0;
	while (done < length) {
		const ssize_t got = recv(fd, bytes + done, length - done, 0);
		if (got < 0 && errno == EINTR)
			continue;
		if (got <= 0)
			break;
		done += static_cast<size_t>(got);
	}
	return done;
}

namespace {

// One recv that also takes the descriptors passed beside the bytes: the
// first is kept in *passed (when none is kept yet), the rest closed.
ssize_t ReceiveWithDescriptor(int fd, uint8_t *bytes, size_t length, int *passed)
{
	iovec part { bytes, length };
	alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
	msghdr message {};
	message.msg_iov = &part;
	message.msg_iovlen = 1;
	message.msg_control = control;
	message.msg_controllen = sizeof control;
	const ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
	if (got < 0)
		return got;
	for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
		if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
			continue;
		const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
		for (size_t i = 0; i < count; ++i) {
			int received;
			std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
			if (*passed < 0)
				*passed = received;
			else
				close(received);
		}
	}
	return got;
}

size_t Read(int fd, void *buffer, size_t length, std::chrono::steady_clock::time_point deadline,
            bool *timedOut, int *passed)
{
	auto *bytes = static_cast<uint8_t *>(buffer);
	size_t done = 0;
	*timedOut = false;
	while (done < length) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
		    deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0) {
			*timedOut = true;
			break;
		}
		pollfd p { fd, POLLIN, 0 };
		const int ready =
		    poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
		if (ready < 0 && errno != EINTR)
			break;
		if (ready <= 0)
			continue;
		const ssize_t got =
		    passed ? ReceiveWithDescriptor(fd, bytes + done, length - done, passed)
		           : recv(fd, bytes + done, length - done, MSG_DONTWAIT);
		if (got < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (got <= 0)
			break;
		done += static_cast<size_t>(got);
	}
	return done;
}

} // namespace

size_t ReadUntil(int fd, void *buffer, size_t length,
                 std::chrono::steady_clock::time_point deadline, bool *timedOut)
{
	return Read(fd, buffer, length, deadline, timedOut, nullptr);
}

size_t ReadUntilWithDescriptor(int fd, void *buffer, size_t length,
                               std::chrono::steady_clock::time_point deadline, bool *timedOut,
                               int *passed)
{
	*passed = -1;
	return Read(fd, buffer, length, deadline, timedOut, passed);
}

bool IsResourceShortage(int error)
{
	return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

bool WriteFull(int fd, const void *buffer, size_t length)
{
	const auto *bytes = static_cast<const uint8_t *>(buffer);
	size_t done = 0;
	while (done < length) {
		const ssize_t sent = send(fd, bytes + done, length - done, MSG_NOSIGNAL);
		if (sent < 0 && errno == EINTR)
			continue;
		// Part of the buffer may already be sent, and the count is not reported, so the caller
		// cannot resume the message.
		if (sent <= 0)
			return false;
		done += static_cast<size_t>(sent);
	}
	return true;
}

int ConnectTo(const std::string &path, std::string *error)
{
	sockaddr_un address;
	if (!FillAddress(path, &address, error))
		return -1;
	const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		if (error)
			*error = ErrnoText("cannot create a socket for", path);
		return -1;
	}
	if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
		// Building the message and closing the socket can both overwrite errno.
		const int saved = errno;
		if (error)
			*error = ErrnoText("cannot connect to", path);
		close(fd);
		errno = saved;
		return -1;
	}
	return fd;
}

int ListenAt(const std::string &path, std::string *error)
{
	// Together with the process id, this keeps concurrent calls from sharing a temporary name:
	// "/run/cam" in process 42 first gives "/run/.cam.42.0".
	static std::atomic<unsigned> counter { 0 };
	const size_t slash = path.rfind('/');
	const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
	const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
	const std::string temporary =
	    folder + "/." + base + "." + std::to_string(getpid()) + "." + std::to_string(counter++);
	sockaddr_un address;
	// The order matters: the second call overwrites address, so bind gets the temporary name. That
	// name is longer and can be refused where path itself fits.
	if (!FillAddress(path, &address, error) || !FillAddress(temporary, &address, error))
		return -1;
	const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd < 0) {
		if (error)
			*error = ErrnoText("cannot create a socket for", path);
		return -1;
	}
	// A file left by an earlier process with the same id would make bind fail.
	unlink(temporary.c_str());
	if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
		if (error)
			*error = ErrnoText("cannot bind", temporary);
		close(fd);
		return -1;
	}
	// Listening comes before the rename, so a client that finds path can connect at once. The
	// rename replaces whatever socket file was there in one step.
	if (listen(fd, 16) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
		if (error)
			*error = ErrnoText("cannot put a listening socket at", path);
		unlink(temporary.c_str());
		close(fd);
		return -1;
	}
	return fd;
}

// The probe is a real connection, which the listener sees as a client that leaves without sending.
// Any failure to connect counts as nobody listening.
bool SomeoneListens(const std::string &path)
{
	const int fd = ConnectTo(path, nullptr);
	if (fd < 0)
		return false;
	close(fd);
	return true;
}

bool IsPlainName(const std::string &name)
{
	if (name.empty() || name.size() > 59)
		return false;
	// Dots and slashes are refused, so neither ".." nor "a/b" passes; underscores are accepted.
	for (char c : name) {
		const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		                   (c >= '0' && c <= '9') || c == '-' || c == '_';
		if (!plain)
			return false;
	}
	return true;
}

} // namespace camsim::detail
