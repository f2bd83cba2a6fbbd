// The sim transport: one Unix stream connection to a camsim socket per handle.
#include "devlink/driver/driver.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace devlink::driver {

namespace {

// Request {u32 code, u32 input length, u32 output length, input};
// answer {u32 ok, u32 bytes returned, output}. Host byte order is
// little-endian on every platform we build for.
constexpr uint32_t kMaxInput = 64;
constexpr uint32_t kMaxOutput = 8u << 20;

bool WriteAll(int fd, const void *data, size_t length)
{
	const auto *p = static_cast<const uint8_t *>(data);
	while (length > 0) {
		ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		length -= static_cast<size_t>(n);
	}
	return true;
}

bool ReadAll(int fd, void *data, size_t length)
{
	auto *p = static_cast<uint8_t *>(data);
	while (length > 0) {
		ssize_t n = ::recv(fd, p, length, 0);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		p += n;
		length -= static_cast<size_t>(n);
	}
	return true;
}

class SimHandle final : public Handle {
public:
	explicit SimHandle(int fd) : fd_(fd) {}
	~SimHandle() override { ::close(fd_); }

	bool Control(uint32_t code, const void *input, uint32_t inputLength, void *output,
	             uint32_t outputLength, uint32_t *bytesReturned) override
	{
		if (bytesReturned)
			*bytesReturned = 0;
		if (broken_ || inputLength > kMaxInput || outputLength > kMaxOutput ||
		    (inputLength && !input) || (outputLength && !output))
			return false;

		uint8_t request[12 + kMaxInput];
		const uint32_t header[3] = { code, inputLength, outputLength };
		std::memcpy(request, header, sizeof(header));
		if (inputLength)
			std::memcpy(request + 12, input, inputLength);
		if (!WriteAll(fd_, request, 12 + inputLength))
			return Break();

		uint32_t answer[2];
		if (!ReadAll(fd_, answer, sizeof(answer)))
			return Break();
		// More bytes than asked for is a broken peer, not a reply.
		if (answer[1] > outputLength)
			return Break();
		if (answer[1] && !ReadAll(fd_, output, answer[1]))
			return Break();

		if (bytesReturned)
			*bytesReturned = answer[1];
		return answer[0] == 1;
	}

private:
	// A connection out of step with its peer cannot be trusted again.
	bool Break()
	{
		broken_ = true;
		::shutdown(fd_, SHUT_RDWR);
		return false;
	}

	int fd_;
	bool broken_ = false;
};

class SimTransportImpl final : public Transport {
public:
	std::unique_ptr<Handle> Open(std::string_view name) override
	{
		const std::string path = SimulatorDirectory() + "/" + std::string(name);
		sockaddr_un address {};
		if (path.size() >= sizeof(address.sun_path))
			return nullptr;

		struct stat st;
		if (::stat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
			return nullptr;

		int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (fd < 0)
			return nullptr;
		address.sun_family = AF_UNIX;
		std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
		if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
			::close(fd);
			return nullptr;
		}
		return std::make_unique<SimHandle>(fd);
	}
};

} // namespace

Transport &SimTransport()
{
	static SimTransportImpl transport;
	return transport;
}

} // namespace devlink::driver
