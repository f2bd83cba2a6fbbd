// Per-user folders in a shared temporary directory, made and checked before
// they are trusted, as ssh-agent and PulseAudio do with theirs.
#pragma once

#include <string>

namespace platform {

enum class PrivateDirectoryState { Usable, Missing, Refused };

// "<system temporary directory>/<prefix>-<uid>": where a program keeps its
// per-user files when $XDG_RUNTIME_DIR is not set. Only a path; nothing is
// made. Any thread.
std::string UserTemporaryDirectory(const std::string &prefix);

// Checks that path is a folder of this user that no one else may enter: a
// directory itself (not a symbolic link to one), owned by the effective user,
// with no permission for group or others. With create, a missing folder is
// made with mode 0700 first. Missing and Refused set *why (when not null) to
// a sentence for standard error that names the folder and what is wrong with
// it. Any thread.
PrivateDirectoryState CheckPrivateDirectory(const std::string &path, bool create, std::string *why);

} // namespace platform
