// Name resolution across the transports and the simulator folder.
#include "devlink/driver/driver.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace devlink::driver {

namespace {

std::mutex dirMutex; // guards dirOverride
std::string dirOverride;
std::atomic<bool> refusalSaid { false }; // the refused folder is reported once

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
	return platform::UserTemporaryDirectory("lumocam");
}

platform::PrivateDirectoryState CheckSimulatorDirectory(const std::string &dir, bool create,
                                                        std::string *why)
{
	if (dir != platform::UserTemporaryDirectory("lumocam"))
		return platform::PrivateDirectoryState::Usable;
	return platform::CheckPrivateDirectory(dir, create, why);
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
			return n > 0 && static_cast<size_t>(n) < size;
		}
	}
	if (const char *xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
		n = std::snprintf(path, size, "%s/lumocam/%.*s", xdg, static_cast<int>(name.size()),
		                  name.data());
	} else {
		// Another user's folder would hand our requests to their camsim.
		const std::string dir = SimulatorDirectory();
		std::string why;
		const auto state = CheckSimulatorDirectory(dir, false, &why);
		if (state == platform::PrivateDirectoryState::Refused &&
		    !refusalSaid.exchange(true))
			std::fprintf(stderr, "lumocam: simulated cameras are not looked for: %s\n",
			             why.c_str());
		if (state != platform::PrivateDirectoryState::Usable)
			return false;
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
