// The camera driver interface: open a device by name and issue one of four controls.
#pragma once

#include "platform/private_directory.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace devlink::driver {

// The four controls, with the driver's codes.
constexpr uint32_t kGetPipeInfo = 0x222000;   // in: none; out: up to 1024-byte interface record
constexpr uint32_t kVendorRequest = 0x222059; // in: 10-byte VendorRequestBlock; out: 4 bytes
constexpr uint32_t kBulkRead = 0x22204E;      // in: u32 pipe; out: the bytes to read
constexpr uint32_t kAbortPipe = 0x22203D;     // in: u32 pipe; out: none

// The sim transport's own requests, never sent to a real camera. A bulk
// read's bytes then go through memory the client shares with camsim, not
// through the socket: kSimShareMemory hands camsim a memory file (in: u32
// size, the file's descriptor beside the request; out: none), after which
// kSimBulkReadShared reads as kBulkRead does, its answer carrying only the
// count of bytes now at the start of that memory. The file must be sealed
// against shrinking, so that neither side can make the other's mapping
// fault. A camsim that does not know them refuses both, and the client
// reads through the socket.
constexpr uint32_t kSimShareMemory = 0x53494D01;
constexpr uint32_t kSimBulkReadShared = 0x53494D02;

constexpr uint32_t kFramePipe = 1;
constexpr uint32_t kPipeInfoBytes = 1024;
// Interface information record: u32 pipe count at 12, 20-byte pipe entries
// from 16, each starting with its u16 maximum packet size.
constexpr uint32_t kPipeCountOffset = 12;
constexpr uint32_t kPipeEntriesOffset = 16;
constexpr uint32_t kPipeEntryBytes = 20;

// One open device. Control() blocks until the driver answers. One thread at
// a time calls Control() on a handle; an abort through another handle of the
// same camera makes an outstanding bulk read on this one fail.
class Handle {
public:
	virtual ~Handle() = default;

	// Issues a control. Returns true on success with *bytesReturned set
	// (when not null); false on failure (unknown code, bad lengths, device
	// gone, aborted or failed transfer).
	virtual bool Control(uint32_t code, const void *input, uint32_t inputLength, void *output,
	                     uint32_t outputLength, uint32_t *bytesReturned) = 0;
};

// A transport: the sim transport (camsim sockets) or the usb one (libusb).
class Transport {
public:
	virtual ~Transport() = default;
	// Opens name or returns null when this transport has no such device.
	virtual std::unique_ptr<Handle> Open(std::string_view name) = 0;
};

// Opens a camera by its name ("LumoPel-3"): a camsim socket of that name in
// the simulator folder first, else a real camera through libusb. Returns null
// when neither has it. Any thread.
std::unique_ptr<Handle> OpenDevice(std::string_view name);

// The simulator folder: the override below when set, else
// $XDG_RUNTIME_DIR/lumocam, else the per-user folder "lumocam-<uid>" in the
// temporary directory. Only a path; nothing is made.
std::string SimulatorDirectory();
// Checks dir before it is served or trusted. The per-user folder in the
// temporary directory, which every user could have made, must be a directory
// of this user closed to others (made with mode 0700 when create is set and
// it is missing); any other folder is Usable. Missing and Refused set *why.
// Any thread.
platform::PrivateDirectoryState CheckSimulatorDirectory(const std::string &dir, bool create,
                                                        std::string *why);
// Tests point the sim transport at their own folder; empty restores the default.
void SetSimulatorDirectory(std::string dir);
// The socket path of camera name in the simulator folder, written into path
// without touching the heap (every request opens its camera) while
// $XDG_RUNTIME_DIR or the override is set. False when it does not fit, or
// when the per-user folder in the temporary directory fails
// CheckSimulatorDirectory (said once on standard error).
bool SimulatorSocketPath(std::string_view name, char *path, size_t size);

// The transports, for tests that want exactly one of them.
Transport &SimTransport();
Transport &UsbTransport();

} // namespace devlink::driver
