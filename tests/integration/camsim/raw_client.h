// A raw client of the camsim wire format, written apart from the device link so the tests check the
// server alone.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace camsim_test {

constexpr uint32_t kGetPipeInfo = 0x222000;
constexpr uint32_t kVendorRequest = 0x222059;
constexpr uint32_t kBulkRead = 0x22204E;
constexpr uint32_t kAbortPipe = 0x22203D;

// ReadReply may have filled ok and bytes before it gives up, so check answered before trusting
// either of them.
struct Reply {
	bool answered = false; // false: the connection was closed instead
	uint32_t ok = 0;
	std::vector<uint8_t> bytes;
};

// Appends the lowest byte first: 0x222059 goes out as 59 20 22 00.
inline void PutLe32(std::vector<uint8_t> *out, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t GetLe32(const uint8_t *p)
{
	// Each byte is widened to unsigned before the shift; a plain uint8_t would become a signed
	// int, and a shift by 24 could reach its sign bit.
	return uint32_t { p[0] } | uint32_t { p[1] } << 8 | uint32_t { p[2] } << 16 |
	       uint32_t { p[3] } << 24;
}

// The 10-byte vendor request block for a command word.
inline std::vector<uint8_t> VendorBlock(uint32_t word, uint8_t request = 0xB0,
                                        uint8_t direction = 1, uint8_t type = 2)
{
	// The word goes out high half first, but low byte first within each half: 0x2F0005 ends the
	// block as 2F 00 05 00.
	return { direction,
		 type,
		 0,
		 0,
		 request,
		 0,
		 static_cast<uint8_t>(word >> 16),
		 static_cast<uint8_t>(word >> 24),
		 static_cast<uint8_t>(word),
		 static_cast<uint8_t>(word >> 8) };
}

inline std::vector<uint8_t> Pipe(uint32_t pipe)
{
	std::vector<uint8_t> out;
	PutLe32(&out, pipe);
	return out;
}

class RawClient {
public:
	RawClient() = default;
	explicit RawClient(const std::string &path) { Connect(path); }
	~RawClient() { Close(); }
	RawClient(const RawClient &) = delete;
	RawClient &operator=(const RawClient &) = delete;

	bool Connect(const std::string &path)
	{
		// Dropping an earlier connection first lets one client reconnect without leaking its
		// descriptor.
		Close();
		fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_un address {};
		address.sun_family = AF_UNIX;
		// The address starts zeroed and the last byte is never written, so the path always ends in
		// a null.
		std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
		if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
			Close();
			return false;
		}
		return true;
	}
	bool connected() const { return fd_ >= 0; }
	// The client keeps ownership; a caller must not close this descriptor.
	int fd() const { return fd_; }
	void Close()
	{
		if (fd_ >= 0)
			close(fd_);
		// Makes a second Close, such as the destructor's, do nothing instead of closing a number
		// the system may have reused.
		fd_ = -1;
	}

	bool SendRaw(const std::vector<uint8_t> &bytes)
	{
		size_t done = 0;
		while (done < bytes.size()) {
			// MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
			// would end the test process. send may also take only part of the data, hence the
			// loop.
			const ssize_t n =
			    send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
			if (n <= 0)
				return false;
			done += static_cast<size_t>(n);
		}
		return true;
	}

	// Reads exactly n bytes; false when the server closed first.
	bool ReadExact(void *buffer, size_t n)
	{
		auto *bytes = static_cast<uint8_t *>(buffer);
		size_t done = 0;
		while (done < n) {
			const ssize_t got = recv(fd_, bytes + done, n - done, 0);
			// An interrupting signal is not a close, so the read goes on.
			if (got < 0 && errno == EINTR)
				continue;
			if (got <= 0)
				return false;
			done += static_cast<size_t>(got);
		}
		return true;
	}

	// A request is a 12-byte header (code, input length, output length) followed by the input, so
	// a vendor request is 22 bytes long.
	bool SendRequest(uint32_t code, const std::vector<uint8_t> &input, uint32_t outputLength)
	{
		std::vector<uint8_t> request;
		PutLe32(&request, code);
		PutLe32(&request, static_cast<uint32_t>(input.size()));
		PutLe32(&request, outputLength);
		request.insert(request.end(), input.begin(), input.end());
		return SendRaw(request);
	}

	Reply ReadReply(uint32_t outputLength)
	{
		Reply reply;
		uint8_t header[8];
		if (!ReadExact(header, sizeof header))
			return reply;
		reply.ok = GetLe32(header);
		const uint32_t count = GetLe32(header + 4);
		// Checked before the resize, so a wild count cannot cause a huge allocation. The payload
		// stays unread, which leaves the connection out of step for further replies.
		if (count > outputLength)
			return reply; // a broken answer counts as none
		reply.bytes.resize(count);
		if (!ReadExact(reply.bytes.data(), count))
			return reply;
		reply.answered = true;
		return reply;
	}

	Reply Control(uint32_t code, const std::vector<uint8_t> &input, uint32_t outputLength)
	{
		if (!SendRequest(code, input, outputLength))
			return Reply {};
		return ReadReply(outputLength);
	}

	// The reply word of a command, or 0 with *ok false.
	uint32_t Command(uint32_t word, bool *ok = nullptr)
	{
		const Reply reply = Control(kVendorRequest, VendorBlock(word), 4);
		const bool good = reply.answered && reply.ok == 1 && reply.bytes.size() == 4;
		if (ok)
			*ok = good;
		if (!good)
			return 0;
		// The reply word is big-endian, unlike the header fields: bytes 00 62 00 01 give
		// 0x00620001.
		return uint32_t { reply.bytes[0] } << 24 | uint32_t { reply.bytes[1] } << 16 |
		       uint32_t { reply.bytes[2] } << 8 | reply.bytes[3];
	}

	Reply Bulk(uint32_t length) { return Control(kBulkRead, Pipe(1), length); }
	Reply Abort() { return Control(kAbortPipe, Pipe(1), 0); }

	// True when the server has closed this connection (EOF within timeoutMs).
	bool ClosedByPeer(int timeoutMs = 2000)
	{
		// Splits milliseconds into seconds and microseconds: 1500 becomes 1 and 500000. The
		// time-out stays set on the socket afterwards.
		timeval timeout { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
		setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
		char c;
		const ssize_t got = recv(fd_, &c, 1, 0);
		// A time-out gives false, and so does a waiting data byte, which this read consumes.
		return got == 0 || (got < 0 && errno == ECONNRESET);
	}

private:
	int fd_ = -1;
};

// A temporary folder, removed with everything in it.
class TempDir {
public:
	TempDir()
	{
		std::string pattern =
		    (std::filesystem::temp_directory_path() / "camsim-XXXXXX").string();
		// mkdtemp fills in the X characters in place. On failure path_ stays empty and the
		// destructor removes nothing.
		if (mkdtemp(pattern.data()))
			path_ = pattern;
	}
	~TempDir()
	{
		// With an error code, a failed removal is ignored instead of throwing out of the
		// destructor.
		std::error_code ec;
		if (!path_.empty())
			std::filesystem::remove_all(path_, ec);
	}
	const std::string &path() const { return path_; }
	std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

} // namespace camsim_test
