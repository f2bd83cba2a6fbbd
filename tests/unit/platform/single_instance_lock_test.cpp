// SingleInstanceLock: refused while another process holds it, free again
// once that process has ended, even by SIGKILL; a planted link or a folder
// that is not private is refused with a reason.
#include "platform/single_instance_lock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::SingleInstanceLock;

namespace {

// Gives each test a new temporary folder as XDG_RUNTIME_DIR, so locks left by other tests or a
// running program cannot interfere. Tests contend for the lock within one process or against a
// forked child, and plant unsuitable folders and links to see them refused. The last test removes
// the variable to reach the fallback folder.
class SingleInstanceLockTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// mkdtemp writes the final name over the X's, so this must be a writable array.
		char pattern[] = "/tmp/lock-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir_ = pattern;
		setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
	}
	void TearDown() override { std::filesystem::remove_all(dir_); }

	// A child that takes the lock, reports through a pipe and sleeps.
	pid_t SpawnHolder()
	{
		int fds[2];
		EXPECT_EQ(pipe(fds), 0);
		pid_t pid = fork();
		if (pid == 0) {
			close(fds[0]);
			// Built after the fork, so the lock is taken by the child alone.
			SingleInstanceLock lock("Pardo_USBVIEWER");
			char ok = lock.TryAcquire() ? '1' : '0';
			(void)!write(fds[1], &ok, 1);
			// Keeps the lock object alive until a signal ends the child; the caller has to kill
			// and reap it.
			pause();
			_exit(0);
		}
		// With the parent's write end closed, a child that dies early makes the read return 0
		// instead of blocking forever.
		close(fds[1]);
		char ok = 0;
		// Blocks until the child has tried the lock, so callers need no sleep.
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

	// SIGKILL cannot be caught, so no destructor runs in the child. Waiting for its end before the
	// retry keeps the test free of a race.
	kill(holder, SIGKILL);
	int status = 0;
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
	setenv("XDG_RUNTIME_DIR", (dir_ + "/missing/deeper").c_str(), 1);
	SingleInstanceLock lock("Pardo_USBVIEWER");
	EXPECT_FALSE(lock.TryAcquire());
	EXPECT_FALSE(lock.held());
}

TEST_F(SingleInstanceLockTest, PlantedSymbolicLinkIsNotFollowed)
{
	const std::string target = dir_ + "/elsewhere";
	// The link dangles on purpose: opening it with creation would make the target, which the last
	// check would notice.
	ASSERT_EQ(symlink(target.c_str(), (dir_ + "/Pardo_USBVIEWER.lock").c_str()), 0);
	SingleInstanceLock lock("Pardo_USBVIEWER");
	EXPECT_FALSE(lock.TryAcquire());
	EXPECT_NE(lock.failure().find("symbolic link"), std::string::npos) << lock.failure();
	EXPECT_FALSE(std::filesystem::exists(target));
}

// Without XDG_RUNTIME_DIR the lock lives in "deskcam-<uid>" of the temporary
// directory, which must be this user's own private folder.
TEST_F(SingleInstanceLockTest, FallbackFolderIsMadePrivateAndRefusedWhenNotPrivate)
{
	namespace fs = std::filesystem;
	const std::string folder = dir_ + "/deskcam-" + std::to_string(getuid());
	const struct {
		const char *name;
		void (*plant)(const std::string &folder, const std::string &dir);
		const char *failure; // nullptr: the lock is taken
	} cases[] = {
		{ "missing", [](const std::string &, const std::string &) {}, nullptr },
		{ "private",
		  [](const std::string &f, const std::string &) { mkdir(f.c_str(), 0700); },
		  nullptr },
		{ "open to others",
		  [](const std::string &f, const std::string &) {
		          mkdir(f.c_str(), 0700);
		          // mkdir's mode is cut by the umask, so chmod is what guarantees 0755.
		          chmod(f.c_str(), 0755);
		  },
		  "open to other users" },
		{ "symbolic link to a private folder",
		  [](const std::string &f, const std::string &d) {
		          mkdir((d + "/real").c_str(), 0700);
		          (void)!symlink((d + "/real").c_str(), f.c_str());
		  },
		  "is not a folder" },
		{ "plain file",
		  [](const std::string &f, const std::string &) { std::ofstream(f) << "x"; },
		  "is not a folder" },
	};
	unsetenv("XDG_RUNTIME_DIR");
	const char *tmpdir = std::getenv("TMPDIR");
	// Copied, since the setenv below may invalidate the pointer from getenv.
	const std::string savedTmpdir = tmpdir ? tmpdir : "";
	setenv("TMPDIR", dir_.c_str(), 1);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Removing a link leaves its target, so "real" is cleared separately.
		fs::remove_all(folder);
		fs::remove_all(dir_ + "/real");
		c.plant(folder, dir_);
		SingleInstanceLock lock("Pardo_USBVIEWER");
		const bool taken = lock.TryAcquire();
		if (!c.failure) {
			EXPECT_TRUE(taken) << lock.failure();
			struct stat st {};
			// lstat reports a link itself, so a link to a folder would not pass as one.
			ASSERT_EQ(lstat(folder.c_str(), &st), 0);
			EXPECT_TRUE(S_ISDIR(st.st_mode));
			EXPECT_EQ(st.st_mode & 0777, 0700u);
		} else {
			EXPECT_FALSE(taken);
			EXPECT_NE(lock.failure().find(c.failure), std::string::npos)
			    << lock.failure();
			EXPECT_NE(lock.failure().find(folder), std::string::npos) << lock.failure();
			// In the link case, this shows that no lock file was created through the link before
			// the refusal.
			EXPECT_FALSE(fs::exists(dir_ + "/real/Pardo_USBVIEWER.lock"));
		}
	}
	if (savedTmpdir.empty())
		unsetenv("TMPDIR");
	else
		setenv("TMPDIR", savedTmpdir.c_str(), 1);
}
