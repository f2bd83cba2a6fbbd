// Single-instance lock over flock() on a file in the user's runtime folder.
#include "platform/single_instance_lock.h"

#include "platform/private_directory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

SingleInstanceLock::SingleInstanceLock(std::string name) : name_(std::move(name)) {}

SingleInstanceLock::~SingleInstanceLock()
{
	Release();
}

std::string SingleInstanceLock::RuntimeDirectory()
{
	if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
		return xdg;
	return UserTemporaryDirectory("deskcam");
}

bool SingleInstanceLock::TryAcquire()
{
	if (fd_ >= 0)
		return true;
	failure_.clear();

	const std::string dir = RuntimeDirectory();
	// Without $XDG_RUNTIME_DIR the folder sits in a directory every user can
	// write: another user may have made it first, to hold our lock or to
	// plant links in it.
	const char *xdg = std::getenv("XDG_RUNTIME_DIR");
	if (!xdg || !*xdg) {
		std::string why;
		if (CheckPrivateDirectory(dir, true, &why) != PrivateDirectoryState::Usable) {
			failure_ = "cannot take the lock " + name_ + ": " + why;
			return false;
		}
	}

	// A symbolic link in place of the lock file is refused rather than
	// followed to wherever it points.
	const std::string path = dir + "/" + name_ + ".lock";
	int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
	if (fd < 0) {
		const int error = errno;
		failure_ =
		    "cannot open the lock file " + path + ": " +
		    (error == ELOOP ? std::string("it is a symbolic link") : std::strerror(error));
		return false;
	}
	struct stat st;
	if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
		::close(fd);
		failure_ = "cannot use the lock file " + path + ": it is not a plain file";
		return false;
	}
	// flock locks belong to the open file description, so a second lock
	// object in the same process is refused too.
	if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
		if (errno != EWOULDBLOCK)
			failure_ = "cannot lock " + path + ": " + std::strerror(errno);
		::close(fd);
		return false;
	}
	fd_ = fd;
	return true;
}

void SingleInstanceLock::Release()
{
	if (fd_ < 0)
		return;
	::flock(fd_, LOCK_UN);
	::close(fd_);
	fd_ = -1;
}

} // namespace platform
