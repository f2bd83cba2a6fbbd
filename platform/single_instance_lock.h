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
	// cannot be used: then failure() says why.
	bool TryAcquire();
	void Release();
	bool held() const { return fd_ >= 0; }
	// Why the last TryAcquire failed when no other holder is the reason (a
	// folder or lock file that cannot be created or is not safe to use);
	// empty after a success or a refusal by a holder.
	const std::string &failure() const { return failure_; }

	// The folder of the lock files: $XDG_RUNTIME_DIR when set, else the
	// per-user folder "deskcam-<uid>" in the system temporary directory,
	// which TryAcquire makes with mode 0700 and uses only while it is a
	// directory of this user closed to others. Only a path; nothing is made.
	static std::string RuntimeDirectory();

private:
	std::string name_;
	std::string failure_;
	int fd_ = -1;
};

} // namespace platform
