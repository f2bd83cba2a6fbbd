// StartThread: the priorities land on the thread that runs the function.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using platform::StartThread;
using platform::ThreadPriority;

namespace {

struct Observed {
	int nice = 0;
	// No valid policy is -1, so a value that was not filled in stands out.
	int policy = -1;
	// Linux thread names hold 15 characters and the terminator.
	char name[16] = {};
};

Observed RunAt(ThreadPriority priority, const char *name)
{
	Observed seen;
	// New threads inherit the caller's nice value, so results are taken relative to it and hold
	// even if the test itself runs niced.
	const int base = getpriority(PRIO_PROCESS, 0);
	StartThread(
	    priority,
	    [&] {
		    // Linux keeps the nice value per thread, hence the kernel's thread id.
		    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
		    seen.nice = getpriority(PRIO_PROCESS, tid) - base;
		    seen.policy = sched_getscheduler(0);
		    pthread_getname_np(pthread_self(), seen.name, sizeof(seen.name));
	    },
	    name)
	    .join();
	// Complete at this point, because the thread that writes into it has been joined.
	return seen;
}

} // namespace

TEST(StartThread, LowestIsNicerThanNormal)
{
	const Observed normal = RunAt(ThreadPriority::Normal, "normal");
	const Observed lowest = RunAt(ThreadPriority::Lowest, "lowest");
	EXPECT_EQ(normal.nice, 0);
	EXPECT_EQ(lowest.nice, 10);
	EXPECT_STREQ(lowest.name, "lowest");
}

TEST(StartThread, IdleUsesTheIdleScheduler)
{
	EXPECT_EQ(RunAt(ThreadPriority::Idle, "idle").policy, SCHED_IDLE);
}

TEST(StartThread, HighestRunsEvenWithoutPrivilege)
{
	// Real-time scheduling may be refused; the thread must run regardless.
	const Observed highest = RunAt(ThreadPriority::Highest, "a-name-longer-than-fifteen");
	// The name is cut to its first 15 characters rather than refused.
	EXPECT_STREQ(highest.name, "a-name-longer-t");
}
