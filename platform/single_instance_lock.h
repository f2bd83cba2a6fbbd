// Process-wide named lock shared by the viewer and the recorder.
#pragma once

#include <string>

namespace platform {

// An flock() on "<runtime dir>/<name>.lock". The kernel drops the lock when
// the owning process ends, however it ends, so a crashed program never
// blocks the next start. Not copyable; released by the destructor.
class SingleInstanceLock {
public:
	explicit SingleInstanceLock(std::string name);
	~SingleInstanceLock();
	SingleInstanceLock(const SingleInstanceLock &) = delete;
	SingleInstanceLock &operator=(const SingleInstanceLock &) = delete;

	// Takes the lock without waiting. Returns false when another process
	// (or another lock object of this one) holds it, or when the lock file
	// cannot be created.
	bool TryAcquire();
	void Release();
	bool held() const { return fd_ >= 0; }

	// The folder of the lock files: $XDG_RUNTIME_DIR when set, else a
	// per-user folder in the system temporary directory.
	static std::string RuntimeDirectory();

private:
	std::string name_;
	int fd_ = -1;
};

} // namespace platform
