// The viewer's picture offered to the desktop as a PipeWire camera.
#pragma once

#include "viewer/pipeline/shared_picture.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace share {

struct ShareOptions {
	std::string nodeName = "deskcam";
	// The node's description, which programs show in their camera lists.
	std::string description = "LumoPel document camera";
	// The rate the stream declares, and at which a still is repeated.
	int framesPerSecond = 30;
	// Pause between attempts to reach the server.
	int reconnectMs = 1000;
};

// What the share has done so far (tests and the bench). Any thread.
struct ShareCounters {
	uint64_t offered = 0;  // pictures offered
	uint64_t filled = 0;   // pictures written into a slot for a consumer
	uint64_t sent = 0;     // buffers handed to the stream, repeats included
	uint64_t repeated = 0; // of those, the newest frame sent again
	uint64_t connects = 0; // times the server was reached
};

// One Video/Source node (media.role Camera) while the PipeWire server can be
// reached; none, and one line on standard error, while it cannot, with a new
// attempt every reconnectMs, so that a server that starts or restarts later
// gets the node again. Everything PipeWire does runs on the share's own
// thread loop; the constructor returns at once (the connection is made on a
// thread of its own), and nothing here shows a message box.
//
// The stream offers BGRx (32-bit RGB) and UYVY (packed 4:2:2) at the size of
// the pictures offered; a picture of another size renegotiates the format.
// Frames carry CLOCK_MONOTONIC time stamps and sequence numbers; while no
// newer picture comes (a still), the newest is sent again at the declared
// rate.
class CameraShare {
public:
	explicit CameraShare(ShareOptions options);
	~CameraShare(); // disconnects and ends the thread loop
	CameraShare(const CameraShare &) = delete;
	CameraShare &operator=(const CameraShare &) = delete;

	// Offers one picture (the render and still threads; two at once at
	// most). Returns at once: it never waits for the stream. Without a
	// consumer it only notes the picture's size; with one it copies the
	// picture's bytes into a free slot, allocating nothing (the PipeWire
	// thread converts them into the negotiated format).
	void Offer(const pipeline::SharedPicture &picture);

	// Whether a consumer is streaming from the node now.
	bool streaming() const;
	ShareCounters counters() const;

	struct Stream; // the PipeWire side, opaque here

private:
	std::shared_ptr<Stream> stream_;
};

} // namespace share
