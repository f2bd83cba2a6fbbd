// Turning the desktop's screen saver off while the live picture runs.
#pragma once

#include <cstdint>
#include <mutex>

namespace platform {

// Inhibits the screen saver through org.freedesktop.ScreenSaver on the
// session bus. Any thread. Without a session bus or service it does nothing
// and reports the saver as not active.
class ScreenSaver {
public:
	~ScreenSaver();

	// Whether the desktop's screen saver is enabled (not inhibited by us).
	bool active() const;
	// Inhibits it ("off") or releases our inhibition ("on"). Returns false
	// when the service could not be reached.
	bool SetActive(bool active);

private:
	mutable std::mutex mutex_; // guards cookie_
	uint32_t cookie_ = 0;
	bool inhibited_ = false;
};

} // namespace platform
