// Name resolution across the transports and the simulator folder.
#include "devlink/driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace devlink::driver {

namespace {

// Turns a camera name into an open handle: the name is checked, then looked up in the simulator
// folder, then on USB. The folder is worked out again on each call, so a new override applies from
// the next open. The override is shared between threads and is touched only under dirMutex.
std::mutex dirMutex; // guards dirOverride
std::string dirOverride;

// A device name is a plain file name: no separators, no dot names, short
// enough for the 64-byte name buffer with its four-character prefix.
bool ValidDeviceName(std::string_view name)
{
	// 59 characters, the four-character prefix and the terminating NUL fill the 64 bytes exactly.
	if (name.empty() || name.size() > 59 || name == "." || name == "..")
		return false;
	for (char c : name) {
		if (c == '/' || c == '\0')
			return false;
	}
	return true;
}

} // namespace

std::string SimulatorDirectory()
{
	{
		std::lock_guard lock(dirMutex);
		if (!dirOverride.empty())
			return dirOverride;
	}
	if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
		return std::string(xdg) + "/lumocam";

	std::error_code ec;
	std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
	if (ec)
		tmp = "/tmp";
	return (tmp / ("lumocam-" + std::to_string(getuid()))).string();
}

void SetSimulatorDirectory(std::string dir)
{
	std::lock_guard lock(dirMutex);
	dirOverride = std::move(dir);
}

bool SimulatorSocketPath(std::string_view name, char *path, size_t size)
{
	int n;
	{
		std::lock_guard lock(dirMutex);
		if (!dirOverride.empty()) {
			n = std::snprintf(path, size, "%s/%.*s", dirOverride.c_str(),
			                  static_cast<int>(name.size()), name.data());
			// snprintf returns the length the whole path needs without its NUL, so n equal to size
			// already means a cut path.
			return n > 0 && static_cast<size_t>(n) < size;
		}
	}
	if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
		n = std::snprintf(path, size, "%s/lumocam/%.*s", xdg, static_cast<int>(name.size()),
		                  name.data());
	} else {
		// SimulatorDirectory locks dirMutex itself, and the mutex is not recursive, so the block
		// above must have released it by here.
		const std::string dir = SimulatorDirectory();
		n = std::snprintf(path, size, "%s/%.*s", dir.c_str(), static_cast<int>(name.size()),
		                  name.data());
	}
	return n > 0 && static_cast<size_t>(n) < size;
}

std::unique_ptr<Handle> OpenDevice(std::string_view name)
{
	if (!ValidDeviceName(name))
		return nullptr;
	if (auto handle = SimTransport().Open(name))
		return handle;
	return UsbTransport().Open(name);
}

} // namespace devlink::driver
