// Single-instance lock over flock() on a file in the user's runtime folder.
#include "platform/single_instance_lock.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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

	std::error_code ec;
	std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
	if (ec)
		dir = "/tmp";
	dir /= "deskcam-" + std::to_string(getuid());
	::mkdir(dir.c_str(), 0700);
	return dir.string();
}

bool SingleInstanceLock::TryAcquire()
{
	if (fd_ >= 0)
		return true;

	const std::string path = RuntimeDirectory() + "/" + name_ + ".lock";
	int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
	if (fd < 0)
		return false;
	// flock locks belong to the open file description, so a second lock
	// object in the same process is refused too.
	if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
