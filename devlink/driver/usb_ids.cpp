// Camera names of the usb transport and the ids files that say which USB devices are cameras.
#include "devlink/driver/usb_ids.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace devlink::driver::usb {

namespace {

// Decides which USB ids count as cameras of a model, and splits camera names into model and index.
// IdsForModel walks the paths from UsbIdsFiles and gathers the matching ids; EntriesOf serves each
// file from a cache and parses it again through ParseUsbIds when stat shows another version. The
// cache is shared by all callers, so parsedMutex stays held for the whole walk. ParseCameraName
// uses neither the files nor the lock.
constexpr unsigned kMaxCameraIndex = 999;
constexpr std::string_view kSystemIdsFile = "/etc/lumocam/usb-ids";
// The \r lets files with CRLF line ends parse, because ParseUsbIds cuts lines at \n only.
constexpr std::string_view kBlanks = " \t\r\v\f";

bool KnownModel(std::string_view model)
{
	return std::find(std::begin(kModelNames), std::end(kModelNames), model) !=
	       std::end(kModelNames);
}

bool ParseHex16(std::string_view text, uint16_t &value)
{
	// At most four hex digits keep the value within 0xFFFF, so the cast below loses nothing.
	if (text.empty() || text.size() > 4)
		return false;
	unsigned parsed = 0;
	auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed, 16);
	// from_chars stops at the first character it cannot use, so the end test is what refuses
	// "12g4" or a 0x prefix.
	if (error != std::errc() || end != text.data() + text.size())
		return false;
	value = static_cast<uint16_t>(parsed);
	return true;
}

std::vector<std::string_view> SplitWords(std::string_view line)
{
	std::vector<std::string_view> words;
	size_t pos = 0;
	while ((pos = line.find_first_not_of(kBlanks, pos)) != std::string_view::npos) {
		size_t end = line.find_first_of(kBlanks, pos);
		if (end == std::string_view::npos)
			end = line.size();
		words.push_back(line.substr(pos, end - pos));
		pos = end;
	}
	return words;
}

// Why a line is bad, or empty when its ids were added to entries.
std::string ParseLine(std::string_view line, std::vector<IdsEntry> &entries)
{
	std::vector<std::string_view> words = SplitWords(line);
	if (words.empty())
		return {};
	if (!KnownModel(words[0]))
		return "unknown model '" + std::string(words[0]) + "' (LumoPel or LumoOvt)";
	if (words.size() < 2)
		return "no ids after the model";
	// Ids are gathered here first, so one bad word drops the whole line and leaves entries
	// untouched.
	std::vector<IdsEntry> found;
	for (size_t i = 1; i < words.size(); ++i) {
		std::string_view word = words[i];
		size_t colon = word.find(':');
		UsbId id;
		if (colon == std::string_view::npos ||
		    !ParseHex16(word.substr(0, colon), id.vendor) ||
		    !ParseHex16(word.substr(colon + 1), id.product))
			return "'" + std::string(word) + "' is not VENDOR:PRODUCT in hexadecimal";
		found.push_back({ std::string(words[0]), id });
	}
	entries.insert(entries.end(), found.begin(), found.end());
	return {};
}

std::string HomeDirectory()
{
	if (const char *home = std::getenv("HOME"); home && *home)
		return home;
	if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
		return entry->pw_dir;
	return {};
}

// A file as last parsed, with what identifies that version of it.
struct ParsedFile {
	bool exists = false;
	dev_t device = 0;
	ino_t inode = 0;
	off_t size = 0;
	timespec modified {};
	std::vector<IdsEntry> entries;
};

bool SameVersion(const ParsedFile &file, const struct stat &info)
{
	// A default record has exists false and so matches no file, which forces a parse.
	return file.exists && file.device == info.st_dev && file.inode == info.st_ino &&
	       file.size == info.st_size && file.modified.tv_sec == info.st_mtim.tv_sec &&
	       file.modified.tv_nsec == info.st_mtim.tv_nsec;
}

std::mutex parsedMutex; // guards parsedFiles
std::map<std::string, ParsedFile> parsedFiles;

// The entries of path, parsing it again when it changed. Called with
// parsedMutex held, so that a changed file is reported once.
const std::vector<IdsEntry> &EntriesOf(const std::string &path)
{
	// Map nodes stay put when other paths are added, so the returned reference holds until this
	// path is parsed again; use it only under the lock.
	ParsedFile &file = parsedFiles[path];
	struct stat info {};
	if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
		// A file that has gone, or is not a regular file, loses its cached ids at once.
		file = ParsedFile {};
		return file.entries;
	}
	if (SameVersion(file, info))
		return file.entries;

	file = ParsedFile {};
	std::ifstream in(path);
	if (!in) {
		std::fprintf(stderr, "lumocam: cannot read %s\n", path.c_str());
		// exists is still false here, so an unreadable file is tried and reported again on the
		// next call.
		return file.entries;
	}
	std::ostringstream text;
	text << in.rdbuf();
	std::vector<std::string> problems;
	file.entries = ParseUsbIds(text.str(), path, &problems);
	for (const std::string &problem : problems)
		std::fprintf(stderr, "lumocam: %s; line skipped\n", problem.c_str());
	// The stored stat data was taken before the read, so a write landing during the read shows up
	// as another version next time.
	file.exists = true;
	file.device = info.st_dev;
	file.inode = info.st_ino;
	file.size = info.st_size;
	file.modified = info.st_mtim;
	return file.entries;
}

} // namespace

std::optional<CameraName> ParseCameraName(std::string_view name)
{
	size_t dash = name.rfind('-');
	if (dash == std::string_view::npos)
		return std::nullopt;
	std::string_view model = name.substr(0, dash);
	std::string_view digits = name.substr(dash + 1);
	// Refusing leading zeros leaves one spelling per index: "LumoPel-0" passes, "LumoPel-03" does
	// not.
	if (!KnownModel(model) || digits.empty() || (digits.size() > 1 && digits[0] == '0'))
		return std::nullopt;
	unsigned index = 0;
	auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
	// An overflowing number sets error, "3x" fails the end test, and 1000 is above the limit.
	if (error != std::errc() || end != digits.data() + digits.size() || index > kMaxCameraIndex)
		return std::nullopt;
	return CameraName { std::string(model), index };
}

std::vector<IdsEntry> ParseUsbIds(std::string_view text, std::string_view source,
                                  std::vector<std::string> *problems)
{
	std::vector<IdsEntry> entries;
	unsigned lineNumber = 0;
	size_t pos = 0;
	while (pos <= text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(pos, end - pos);
		// Without a final newline, pos becomes size + 1 and ends the loop; with one, a last empty
		// line is parsed and adds nothing.
		pos = end + 1;
		++lineNumber;
		if (size_t hash = line.find('#'); hash != std::string_view::npos)
			line = line.substr(0, hash);
		std::string problem = ParseLine(line, entries);
		if (!problem.empty() && problems)
			problems->push_back(std::string(source) + ":" + std::to_string(lineNumber) +
			                    ": " + problem);
	}
	return entries;
}

std::vector<std::string> UsbIdsFiles()
{
	std::vector<std::string> files;
	const char *configHome = std::getenv("XDG_CONFIG_HOME");
	// The base directory rules ignore a relative XDG_CONFIG_HOME.
	if (configHome && configHome[0] == '/')
		files.push_back(std::string(configHome) + "/lumocam/usb-ids");
	else if (std::string home = HomeDirectory(); !home.empty())
		files.push_back(home + "/.config/lumocam/usb-ids");
	files.emplace_back(kSystemIdsFile);
	return files;
}

std::vector<UsbId> IdsForModel(std::string_view model)
{
	std::vector<UsbId> ids;
	// Must cover the whole loop, since EntriesOf returns references into the cache.
	std::lock_guard lock(parsedMutex);
	for (const std::string &path : UsbIdsFiles()) {
		for (const IdsEntry &entry : EntriesOf(path)) {
			// An id named twice, even in both files, is kept once at its first place, so ids from
			// the user's file come before those only the system file has.
			if (entry.model == model &&
			    std::find(ids.begin(), ids.end(), entry.id) == ids.end())
				ids.push_back(entry.id);
		}
	}
	return ids;
}

} // namespace devlink::driver::usb
