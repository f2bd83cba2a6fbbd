// The sim transport: a Unix stream connection to a camsim socket per handle.
// A closed handle's connection is kept for the next open of the same camera,
// so that a vendor request per frame costs neither a connect nor an allocation.
// Frame-sized bulk reads take their bytes from memory shared with camsim: the
// answer then wakes the reader once, and no socket buffer carries the frame.
#include "devlink/driver/driver.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace devlink::driver {

namespace {

// Request {u32 code, u32 input length, u32 output length, input};
// answer {u32 ok, u32 bytes returned, output}. Host byte order is
// little-endian on every platform we build for.
constexpr uint32_t kMaxInput = 64;
constexpr uint32_t kMaxOutput = 8u << 20;
constexpr size_t kPathBytes = sizeof(sockaddr_un::sun_path);

// Moves length bytes through fn (send or recv) until done; false on an error
// or a closed peer.
template <typename Step> bool Transfer(size_t length, Step step)
{
	size_t done = 0;
	while (done < length) {
		const ssize_t n = step(done, length - done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += static_cast<size_t>(n);
	}
	return true;
}

bool WriteAll(int fd, const void *data, size_t length)
{
	const auto *p = static_cast<const uint8_t *>(data);
	return Transfer(
	    length, [&](size_t at, size_t left) { return ::send(fd, p + at, left, MSG_NOSIGNAL); });
}

bool ReadAll(int fd, void *data, size_t length)
{
	auto *p = static_cast<uint8_t *>(data);
	return Transfer(length, [&](size_t at, size_t left) {
		for (;;) {
			const ssize_t n = ::recv(fd, p + at, left, MSG_DONTWAIT);
			if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
				return n;
			// Waited in poll, not in recv: a reader asleep in recv is
			// also woken when camsim takes the request just sent (the
			// socket has room again), only to sleep once more; poll
			// wakes for the answer alone.
			pollfd ready { fd, POLLIN, 0 };
			if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
				return ssize_t { -1 };
		}
	});
}

// Idle connections by socket path. An idle connection that shows anything to
// read (data it should not have, or the peer's close) is dead and dropped.
class IdleConnections {
public:
	IdleConnections() { idle_.reserve(kMaxIdle); }

	int Take(const char *path)
	{
		std::lock_guard lock(mutex_);
		for (size_t i = idle_.size(); i-- > 0;) {
			if (std::strcmp(idle_[i].path, path) != 0)
				continue;
			const int fd = idle_[i].fd;
			idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
			pollfd p { fd, POLLIN, 0 };
			if (::poll(&p, 1, 0) == 0)
				return fd;
			::close(fd);
		}
		return -1;
	}

	void Give(const char *path, int fd)
	{
		std::lock_guard lock(mutex_);
		if (idle_.size() >= kMaxIdle) {
			::close(idle_.front().fd);
			idle_.erase(idle_.begin());
		}
		Entry entry {};
		std::memcpy(entry.path, path, kPathBytes);
		entry.fd = fd;
		idle_.push_back(entry);
	}

private:
	static constexpr size_t kMaxIdle = 8;
	struct Entry {
		char path[kPathBytes];
		int fd;
	};
	std::mutex mutex_; // guards idle_
	std::vector<Entry> idle_;
};

IdleConnections &Idle()
{
	// Leaked on purpose: handles may close during static destruction.
	static IdleConnections *idle = new IdleConnections;
	return *idle;
}

// Bulk reads at least this long go through memory shared with camsim.
constexpr uint32_t kSharedReadBytes = 64u << 10;

class SimHandle final : public Handle {
public:
	SimHandle(int fd, const char *path) : fd_(fd) { std::memcpy(path_, path, kPathBytes); }
	~SimHandle() override
	{
		// camsim keeps a connection's memory until the connection goes.
		if (broken_ || shared_)
			::close(fd_);
		else
			Idle().Give(path_, fd_);
		if (shared_)
			munmap(shared_, sharedBytes_);
	}

	// Handles come and go with every request: recycle their memory.
	static void *operator new(size_t size);
	static void operator delete(void *memory);

	bool Control(uint32_t code, const void *input, uint32_t inputLength, void *output,
	             uint32_t outputLength, uint32_t *bytesReturned) override
	{
		if (bytesReturned)
			*bytesReturned = 0;
		if (broken_ || inputLength > kMaxInput || outputLength > kMaxOutput ||
		    (inputLength && !input) || (outputLength && !output))
			return false;

		const bool inShared =
		    code == kBulkRead && outputLength >= kSharedReadBytes && Share(outputLength);
		uint32_t answer[2];
		if (!Exchange(inShared ? kSimBulkReadShared : code, input, inputLength,
		              outputLength, -1, answer))
			return false;
		// More bytes than asked for is a broken peer, not a reply.
		if (answer[1] > outputLength)
			return Break();
		if (inShared && answer[1])
			std::memcpy(output, shared_, answer[1]);
		else if (answer[1] && !ReadAll(fd_, output, answer[1]))
			return Break();

		if (bytesReturned)
			*bytesReturned = answer[1];
		return answer[0] == 1;
	}

private:
	// Sends a request (with file beside it unless -1) and takes its answer's
	// head; false, the connection broken, when either fails.
	bool Exchange(uint32_t code, const void *input, uint32_t inputLength, uint32_t outputLength,
	              int file, uint32_t (&answer)[2])
	{
		uint8_t request[12 + kMaxInput];
		const uint32_t header[3] = { code, inputLength, outputLength };
		std::memcpy(request, header, sizeof(header));
		if (inputLength)
			std::memcpy(request + 12, input, inputLength);
		if (file >= 0 ? !SendWithFile(request, 12 + inputLength, file)
		              : !WriteAll(fd_, request, 12 + inputLength))
			return Break();
		if (!ReadAll(fd_, answer, sizeof(answer)))
			return Break();
		return true;
	}

	bool SendWithFile(const uint8_t *bytes, size_t length, int file)
	{
		iovec part { const_cast<uint8_t *>(bytes), length };
		alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
		msghdr message {};
		message.msg_iov = &part;
		message.msg_iovlen = 1;
		message.msg_control = control;
		message.msg_controllen = sizeof control;
		cmsghdr *c = CMSG_FIRSTHDR(&message);
		c->cmsg_level = SOL_SOCKET;
		c->cmsg_type = SCM_RIGHTS;
		c->cmsg_len = CMSG_LEN(sizeof(int));
		std::memcpy(CMSG_DATA(c), &file, sizeof(int));
		ssize_t sent;
		do
			sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
		while (sent < 0 && errno == EINTR);
		if (sent <= 0)
			return false;
		// The file went with the first byte; the rest goes as it is.
		return WriteAll(fd_, bytes + sent, length - static_cast<size_t>(sent));
	}

	// Whether bulk reads of bytes go through shared memory: made and handed
	// to camsim once a handle, for the largest read so far. A camsim that
	// refuses it gets every read through the socket from then on.
	bool Share(uint32_t bytes)
	{
		if (shared_ && bytes <= sharedBytes_)
			return true;
		if (shareRefused_ || broken_)
			return false;
		if (shared_)
			munmap(shared_, sharedBytes_);
		shared_ = nullptr;
		sharedBytes_ = 0;
		const int file = memfd_create("lumocam-bulk", MFD_CLOEXEC | MFD_ALLOW_SEALING);
		void *address = MAP_FAILED;
		// Sealed at its size: camsim cannot shrink it under this mapping.
		if (file >= 0 && ftruncate(file, bytes) == 0 &&
		    fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
			address = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
		uint32_t answer[2] = {};
		const bool sent = address != MAP_FAILED &&
		                  Exchange(kSimShareMemory, &bytes, sizeof bytes, 0, file, answer);
		if (file >= 0)
			::close(file);
		if (!sent || answer[0] != 1 || answer[1] != 0) {
			// An answer with bytes is a peer out of step.
			if (sent && answer[1] != 0)
				Break();
			if (address != MAP_FAILED)
				munmap(address, bytes);
			shareRefused_ = true;
			return false;
		}
		shared_ = static_cast<uint8_t *>(address);
		sharedBytes_ = bytes;
		return true;
	}

	// A connection out of step with its peer cannot be trusted again.
	bool Break()
	{
		broken_ = true;
		::shutdown(fd_, SHUT_RDWR);
		return false;
	}

	int fd_;
	bool broken_ = false;
	char path_[kPathBytes];
	uint8_t *shared_ = nullptr; // the bulk reads' memory, mapped here and in camsim
	uint32_t sharedBytes_ = 0;
	bool shareRefused_ = false;
};

std::mutex freeMutex;                                       // guards freeHandles
std::vector<void *> *freeHandles = new std::vector<void *>; // leaked, as Idle()

void *SimHandle::operator new(size_t size)
{
	{
		std::lock_guard lock(freeMutex);
		if (!freeHandles->empty()) {
			void *memory = freeHandles->back();
			freeHandles->pop_back();
			return memory;
		}
	}
	return ::operator new(size);
}

void SimHandle::operator delete(void *memory)
{
	std::lock_guard lock(freeMutex);
	if (freeHandles->size() < 16) {
		if (freeHandles->capacity() < 16)
			freeHandles->reserve(16);
		freeHandles->push_back(memory);
		return;
	}
	::operator delete(memory);
}

class SimTransportImpl final : public Transport {
public:
	std::unique_ptr<Handle> Open(std::string_view name) override
	{
		char path[kPathBytes];
		if (!SimulatorSocketPath(name, path, sizeof(path)))
			return nullptr;

		// The socket file goes with an unplug even while old connections
		// linger, so it decides whether the camera is there.
		struct stat st;
		if (::stat(path, &st) != 0 || !S_ISSOCK(st.st_mode))
			return nullptr;

		int fd = Idle().Take(path);
		if (fd < 0)
			fd = Connect(path);
		if (fd < 0)
			return nullptr;
		return std::unique_ptr<Handle>(new SimHandle(fd, path));
	}

private:
	static int Connect(const char *path)
	{
		int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return -1;
		sockaddr_un address {};
		address.sun_family = AF_UNIX;
		std::memcpy(address.sun_path, path, std::strlen(path) + 1);
		if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
			::close(fd);
			return -1;
		}
		return fd;
	}
};

} // namespace

Transport &SimTransport()
{
	static SimTransportImpl transport;
	return transport;
}

} // namespace devlink::driver
