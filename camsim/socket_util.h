// Unix socket helpers shared by the camera server and the control command.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace camsim::detail {

// Reads exactly length bytes unless the peer closes or an error occurs;
// returns how many were read (length on success). EINTR is retried.
size_t ReadFull(int fd, void *buffer, size_t length);
// As ReadFull, waiting no later than deadline for the bytes; *timedOut says
// whether the deadline ended it.
size_t ReadUntil(int fd, void *buffer, size_t length,
                 std::chrono::steady_clock::time_point deadline, bool *timedOut);
// As ReadUntil, and a descriptor passed beside the bytes read is stored in
// *passed (-1 when none; any others are closed).
size_t ReadUntilWithDescriptor(int fd, void *buffer, size_t length,
                               std::chrono::steady_clock::time_point deadline, bool *timedOut,
                               int *passed);
// Writes all bytes; false when the peer is gone. Never raises SIGPIPE.
bool WriteFull(int fd, const void *buffer, size_t length);

// Accept failures that last while descriptors or memory are short: the
// listener backs off instead of retrying at once.
bool IsResourceShortage(int error);

// Connects to the Unix stream socket at path; -1 with *error set on failure
// (errno kept).
int ConnectTo(const std::string &path, std::string *error);

// Creates a listening, non-blocking socket that appears at path only once it
// accepts: bound to a temporary name beside it, then renamed into place.
// -1 with *error set on failure.
int ListenAt(const std::string &path, std::string *error);

// True when a live server answers at path.
bool SomeoneListens(const std::string &path);

// Device names are letters, digits and dashes, so that they name a file in
// the folder and nothing else.
bool IsPlainName(const std::string &name);

// u32 little-endian helpers of the wire format.
inline uint32_t LoadLe32(const uint8_t *p)
{
	return uint32_t { p[0] } | uint32_t { p[1] } << 8 | uint32_t { p[2] } << 16 |
	       uint32_t { p[3] } << 24;
}
inline void StoreLe32(uint8_t *p, uint32_t v)
{
	p[0] = static_cast<uint8_t>(v);
	p[1] = static_cast<uint8_t>(v >> 8);
	p[2] = static_cast<uint8_t>(v >> 16);
	p[3] = static_cast<uint8_t>(v >> 24);
}

} // namespace camsim::detail
