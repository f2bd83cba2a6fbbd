// SingleInstanceLock: refused while another process holds it, free again
// once that process has ended, even by SIGKILL.
#include "platform/single_instance_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using platform::SingleInstanceLock;

namespace {

// Gives each test an empty folder of its own as the runtime folder, so its locks cannot meet those
// of a running viewer or another test.
class SingleInstanceLockTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp replaces the X characters in place, so this must be a writable array.
		char pattern[] = "/tmp/lock-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir_ = pattern;
		setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
	}
	void TearDown() override { std::filesystem::remove_all(dir_); }

	// A child that takes the lock, reports through a pipe and sleeps.
	pid_t SpawnHolder()
	{
		// The parent's read blocks until the child has tried the lock, so no test goes on before
		// the holder is in place.
		int fds[2];
		EXPECT_EQ(pipe(fds), 0);
		pid_t pid = fork();
		if (pid == 0) {
			close(fds[0]);
			SingleInstanceLock lock("Pardo_USBVIEWER");
			char ok = lock.TryAcquire() ? '1' : '0';
			(void)!write(fds[1], &ok, 1);
			// Keeps the lock object alive until a signal ends the process.
			pause();
			_exit(0);
		}
		// With the parent's write end closed, a child that dies early makes the read return 0
		// instead of blocking for good.
		close(fds[1]);
		char ok = 0;
		EXPECT_EQ(read(fds[0], &ok, 1), 1);
		close(fds[0]);
		EXPECT_EQ(ok, '1');
		return pid;
	}

	std::string dir_;
};

} // namespace

TEST_F(SingleInstanceLockTest, SecondObjectInTheSameProcessIsRefused)
{
	SingleInstanceLock first("Pardo_USBVIEWER");
	SingleInstanceLock second("Pardo_USBVIEWER");
	ASSERT_TRUE(first.TryAcquire());
	EXPECT_FALSE(second.TryAcquire());
	first.Release();
	EXPECT_TRUE(second.TryAcquire());
}

TEST_F(SingleInstanceLockTest, RefusedWhileAnotherProcessHoldsItAndFreedWhenItIsKilled)
{
	const pid_t holder = SpawnHolder();
	SingleInstanceLock lock("Pardo_USBVIEWER");
	EXPECT_FALSE(lock.TryAcquire());

	kill(holder, SIGKILL);
	int status = 0;
	// kill only sends the signal; the lock is tried again after waitpid has confirmed that the
	// holder is gone.
	waitpid(holder, &status, 0);
	EXPECT_TRUE(WIFSIGNALED(status));
	EXPECT_TRUE(lock.TryAcquire());
}

TEST_F(SingleInstanceLockTest, OtherNamesDoNotConflict)
{
	SingleInstanceLock a("Pardo_USBVIEWER");
	SingleInstanceLock b("SomethingElse");
	EXPECT_TRUE(a.TryAcquire());
	EXPECT_TRUE(b.TryAcquire());
}

TEST_F(SingleInstanceLockTest, UnusableFolderRefusesInsteadOfPretending)
{
	// Two missing levels, so the lock file cannot be created there.
	setenv("XDG_RUNTIME_DIR", (dir_ + "/missing/deeper").c_str(), 1);
	SingleInstanceLock lock("Pardo_USBVIEWER");
	EXPECT_FALSE(lock.TryAcquire());
	EXPECT_FALSE(lock.held());
}
