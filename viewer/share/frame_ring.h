// The share's frame slots: filled by the render and still threads, read by
// the PipeWire thread, the newest frame winning when the stream is behind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace share {

// The pixel formats of the stream.
enum class SlotFormat : uint8_t {
	None,
	Bgrx, // 32-bit pixels, bytes blue, green, red, 0xFF
	Uyvy, // packed 4:2:2, bytes Cb, Y0, Cr, Y1 (BT.601 studio range)
};

// What a slot holds, written by its writer before Commit: a copy of the
// picture's own bytes, converted into the stream's format only when it is
// handed to the stream (on the PipeWire thread, straight into its buffer).
struct SlotFrame {
	int width = 0;
	int height = 0;
	// Camera lines (width x 2 bytes each, the bottom line first) to paint
	// by effect; otherwise upright rows of width x 3 bytes, blue-green-red.
	bool cameraLines = false;
	uint8_t effect = 0;
	uint64_t timeNs = 0;   // CLOCK_MONOTONIC when the frame was read
	uint64_t sequence = 0; // given by Commit, from 1 on
};

// Four slots of kSlotBytes each, allocated once. Ownership: a slot returned by
// BeginWrite belongs to that writer alone until it calls Commit or Abandon;
// after Commit it is the newest and only Take may hand it out; a slot
// returned by Take belongs to the reader until Release, and no writer gets it
// meanwhile. Enough slots for two writers at once (the two render threads, or
// a render thread and the still thread), the newest and the one being read,
// so a writer never waits and never finds none. mutex_ guards the slot states
// and the newest index only, never a slot's bytes.
class FrameRing {
public:
	static constexpr int kSlots = 4;
	static constexpr size_t kSlotBytes = size_t(1024) * 768 * 3; // the largest picture

	FrameRing();

	// A free slot for a writer (any thread), or -1 when none is free.
	int BeginWrite();
	uint8_t *bytes(int slot) { return slots_[slot].bytes.get(); }
	// Makes the written slot the newest; the previous newest, unless it is
	// being read, is free again. Returns the sequence number given.
	uint64_t Commit(int slot, const SlotFrame &frame);
	// Gives a slot back unwritten.
	void Abandon(int slot);

	// The newest slot for the reader (one thread), or -1 when nothing was
	// committed. frame gets what it holds.
	int Take(SlotFrame &frame);
	void Release(int slot);

	// The newest frame's sequence number (0 before the first). Any thread.
	uint64_t newestSequence() const;

private:
	enum class State : uint8_t { Free, Writing, Ready, Reading };
	struct Slot {
		std::unique_ptr<uint8_t[]> bytes;
		State state = State::Free;
		bool newest = false;
		SlotFrame frame;
	};

	mutable std::mutex mutex_; // guards every slot's state, newest and frame, and next_
	std::array<Slot, kSlots> slots_;
	int newest_ = -1;
	uint64_t next_ = 1;
};

} // namespace share
