// Worker threads with the four priorities the programs use.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace platform {

enum class ThreadPriority {
	Highest, // readers, request and bulk workers: real-time round robin if allowed, else
	         // unchanged
	Normal,
	Lowest, // nice +10 on the thread
	Idle,   // SCHED_IDLE
};

// Starts fn on a new thread at the given priority (best effort: a refused
// priority leaves the thread at normal priority). name, when given, becomes
// the thread's name as shown by ps and debuggers (at most 15 characters).
// Callable from any thread. The caller joins or detaches the result.
std::thread StartThread(ThreadPriority priority, std::function<void()> fn, std::string name = {});

// Starts fn detached; for the fire-and-forget workers.
void StartDetachedThread(ThreadPriority priority, std::function<void()> fn, std::string name = {});

// Applies a priority to the calling thread (what StartThread does first).
void SetCurrentThreadPriority(ThreadPriority priority);

// Large buffers (frames, pictures, canvases) get pages of their own, given
// back to the system when they are freed. The allocator would otherwise
// raise its threshold after the first such free and serve later ones from
// its per-thread pools, where a long session's stills, saves and view
// switches leave them scattered: the resident size creeps up for hours.
// Call once at start, before other threads run.
void MapLargeBuffersApart();

// Gives the free pages of every allocator pool back to the system. A still's
// round trip (its buffers, the save dialog's widgets and file model) frees
// many small blocks across the threads' pools, which would keep their pages
// resident until the pools happen to shrink. A few milliseconds: call it
// where a still ends, not per frame.
void ReturnFreedMemory();

} // namespace platform
