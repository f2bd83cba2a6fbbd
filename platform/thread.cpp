// Thread start with best-effort priorities.
#include "platform/thread.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void SetCurrentThreadPriority(ThreadPriority priority)
{
	const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
	sched_param param {};

	switch (priority) {
	case ThreadPriority::Highest:
		// Real-time scheduling needs a privilege users rarely have; a
		// refusal leaves the thread as it is.
		param.sched_priority = sched_get_priority_min(SCHED_RR);
		if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0)
			setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -5);
		break;
	case ThreadPriority::Normal:
		break;
	case ThreadPriority::Lowest:
		setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10);
		break;
	case ThreadPriority::Idle:
		pthread_setschedparam(pthread_self(), SCHED_IDLE, &param);
		break;
	}
}

std::thread StartThread(ThreadPriority priority, std::function<void()> fn, std::string name)
{
	return std::thread([priority, fn = std::move(fn), name = std::move(name)] {
		if (!name.empty())
			pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
		SetCurrentThreadPriority(priority);
		fn();
	});
}

void StartDetachedThread(ThreadPriority priority, std::function<void()> fn, std::string name)
{
	StartThread(priority, std::move(fn), std::move(name)).detach();
}

void MapLargeBuffersApart()
{
	// A fixed threshold also turns off its growth.
	mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

void ReturnFreedMemory()
{
	malloc_trim(0);
}

} // namespace platform
