// Checks of the per-user fallback folders in the temporary directory.
#include "platform/private_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace platform {

// Names a per-user folder and decides whether it may be used. The name is built from the real user
// id, so prefix "app" and uid 1000 under /tmp give "/tmp/app-1000"; the check then optionally
// creates the folder and tests type, owner and mode in turn, stopping at the first failure.
std::string UserTemporaryDirectory(const std::string &prefix)
{
	std::error_code ec;
	std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
	if (ec)
		dir = "/tmp";
	return (dir / (prefix + "-" + std::to_string(getuid()))).string();
}

PrivateDirectoryState CheckPrivateDirectory(const std::string &path, bool create, std::string *why)
{
	auto refuse = [&](PrivateDirectoryState state, std::string text) {
		if (why)
			*why = std::move(text);
		return state;
	};
	const std::string remedy = "; remove it, or set XDG_RUNTIME_DIR to a folder of your own";

	// mkdir never follows a symbolic link planted at path: it fails with
	// EEXIST, and lstat below sees the link.
	if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
		return refuse(PrivateDirectoryState::Missing,
		              "cannot create " + path + ": " + std::strerror(errno));

	struct stat st;
	if (::lstat(path.c_str(), &st) != 0) {
		// Saved at once, since building the strings below may change errno.
		const int error = errno;
		if (error == ENOENT)
			return refuse(PrivateDirectoryState::Missing, path + " does not exist");
		return refuse(PrivateDirectoryState::Refused,
		              "cannot look at " + path + ": " + std::strerror(error));
	}
	// lstat describes a link itself, so even a link to a proper folder is refused here.
	if (!S_ISDIR(st.st_mode))
		return refuse(PrivateDirectoryState::Refused,
		              path + " is not a folder (a symbolic link or another file)" + remedy);
	if (st.st_uid != geteuid())
		return refuse(PrivateDirectoryState::Refused,
		              path + " belongs to user " + std::to_string(st.st_uid) +
		                  ", not to this user (" + std::to_string(geteuid()) + ")" +
		                  remedy);
	// Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0. An
	// existing folder's mode is reported, not changed.
	if ((st.st_mode & 077) != 0) {
		char mode[8];
		std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
		return refuse(PrivateDirectoryState::Refused,
		              path + " is open to other users (mode " + mode +
		                  "); make it private with chmod 700, or remove it");
	}
	return PrivateDirectoryState::Usable;
}

} // namespace platform
