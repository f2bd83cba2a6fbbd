// The recorder dialog's rules: parsing, estimate, caption bytes, disk checks, elapsed time.
#include "recorder/recorder_checks.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace recorder {

int32_t ParseDecimalPrefix(std::string_view text)
{
	size_t i = 0;
	while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
		++i;
	bool negative = false;
	if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
		negative = text[i] == '-';
		++i;
	}
	int64_t value = 0;
	constexpr int64_t limit = int64_t { std::numeric_limits<int32_t>::max() } + 1;
	for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
		value = value * 10 + (text[i] - '0');
		if (value > limit)
			value = limit;
	}
	if (negative)
		return static_cast<int32_t>(-value);
	return static_cast<int32_t>(value > limit - 1 ? limit - 1 : value);
}

SizeEstimate EstimateSize(int32_t minutes, CompressionChoice compression)
{
	const uint64_t m = minutes > 0 ? static_cast<uint64_t>(minutes) : 0;
	char text[96];
	SizeEstimate estimate {};
	switch (compression) {
	case CompressionChoice::Uncompressed:
		estimate.kilobytes = m * 690000;
		std::snprintf(text, sizeof text, "예상 용량 : %.2f Gbyte",
		              static_cast<double>(estimate.kilobytes) / 1048576.0);
		break;
	case CompressionChoice::Mpeg4Low:
		estimate.kilobytes = m * 1700;
		std::snprintf(text, sizeof text, "예상 용량 : %.2f Mbyte",
		              static_cast<double>(estimate.kilobytes) / 1024.0);
		break;
	case CompressionChoice::Mpeg4High:
	default:
		estimate.kilobytes = m * 5100;
		std::snprintf(text, sizeof text, "예상 용량 : %.2f Mbyte",
		              static_cast<double>(estimate.kilobytes) / 1024.0);
		break;
	}
	estimate.text = text;
	return estimate;
}

namespace {

// Length of the UTF-8 sequence that starts with lead (1 for a stray byte).
size_t Utf8SequenceLength(unsigned char lead)
{
	if (lead >= 0xF0)
		return 4;
	if (lead >= 0xE0)
		return 3;
	if (lead >= 0xC0)
		return 2;
	return 1;
}

} // namespace

size_t Cp949ByteCount(std::string_view text)
{
	iconv_t cd = iconv_open("CP949", "UTF-8");
	if (cd == reinterpret_cast<iconv_t>(-1)) {
		// No converter: every non-ASCII character counts as double-byte.
		size_t count = 0;
		for (size_t i = 0; i < text.size();
		     i += Utf8SequenceLength(static_cast<unsigned char>(text[i])))
			count += static_cast<unsigned char>(text[i]) < 0x80 ? 1 : 2;
		return count;
	}

	size_t count = 0;
	std::string input(text);
	char *in = input.data();
	size_t inLeft = input.size();
	while (inLeft > 0) {
		char buffer[256];
		char *out = buffer;
		size_t outLeft = sizeof buffer;
		const size_t result = iconv(cd, &in, &inLeft, &out, &outLeft);
		count += sizeof buffer - outLeft;
		if (result != static_cast<size_t>(-1))
			break;
		if (errno == E2BIG)
			continue;
		// A character code page 949 has no place for, or broken UTF-8:
		// count it as one double-byte character and go on after it.
		const size_t skip =
		    std::min(inLeft, Utf8SequenceLength(static_cast<unsigned char>(*in)));
		in += skip;
		inLeft -= skip;
		count += 2;
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
	}
	iconv_close(cd);
	return count;
}

std::string CleanCaption(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size();) {
		const auto c = static_cast<unsigned char>(text[i]);
		if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
			out += ' ';
			i += 2;
			continue;
		}
		if (c < 0x20 || c == 0x7F) {
			out += ' ';
			++i;
			continue;
		}
		// C1 controls (U+0080..U+009F) and the line and paragraph
		// separators (U+2028, U+2029) are line breaks or controls too.
		if (c == 0xC2 && i + 1 < text.size() &&
		    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
		    static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
			out += ' ';
			i += 2;
			continue;
		}
		if (c == 0xE2 && i + 2 < text.size() &&
		    static_cast<unsigned char>(text[i + 1]) == 0x80 &&
		    (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
		     static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
			out += ' ';
			i += 3;
			continue;
		}
		out += text[i];
		++i;
	}
	return out;
}

TargetFolder CheckTargetFolder(const std::string &path)
{
	std::error_code ec;
	std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
	if (ec || !std::filesystem::is_directory(folder, ec))
		return TargetFolder::Missing;
	// access() also sees a read-only mount, which the mode bits do not show.
	if (::access(folder.c_str(), W_OK | X_OK) != 0)
		return TargetFolder::ReadOnly;
	// An existing file is opened as the engine will open it, with O_CREAT
	// (which a sticky folder refuses for another user's file) but without
	// truncating; O_NONBLOCK keeps a FIFO from waiting for a reader.
	struct stat info;
	if (::stat(path.c_str(), &info) == 0) {
		const int fd = ::open(path.c_str(),
		                      O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
		if (fd < 0)
			return TargetFolder::FileReadOnly;
		::close(fd);
	}
	return TargetFolder::Usable;
}

std::optional<uint64_t> FreeKilobytes(const std::string &folder)
{
	struct statvfs info {};
	if (::statvfs(folder.c_str(), &info) != 0)
		return std::nullopt;
	const uint64_t blocks = info.f_bavail;
	const uint64_t blockBytes = info.f_frsize ? info.f_frsize : info.f_bsize;
	if (blockBytes % 1024 == 0)
		return blocks * (blockBytes / 1024);
	return blocks * blockBytes >> 10;
}

bool EnoughFreeSpace(uint64_t estimateKB, std::optional<uint64_t> freeKB)
{
	return freeKB && estimateKB < *freeKB;
}

namespace {

// The file system type of the mount that holds path, from mountinfo: the
// longest mount point that is path or one of its parents.
std::string MountType(const std::string &path)
{
	std::error_code ec;
	const std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
	if (ec)
		return {};

	std::ifstream mounts("/proc/self/mountinfo");
	std::string line, best, bestType;
	while (std::getline(mounts, line)) {
		// id parent major:minor root mount-point options [optional...] - type source ...
		std::istringstream fields(line);
		std::string id, parent, device, root, point, field;
		fields >> id >> parent >> device >> root >> point;
		while (fields >> field && field != "-") {
		}
		std::string type;
		fields >> type;
		const bool covers =
		    canonical == point || (canonical.compare(0, point.size(), point) == 0 &&
		                           (point == "/" || canonical[point.size()] == '/'));
		if (covers && point.size() >= best.size()) {
			best = point;
			bestType = type;
		}
	}
	return bestType;
}

} // namespace

bool HasFatFileLimit(const std::string &folder)
{
	// Kernel FAT (msdos, vfat) by its magic; FAT through FUSE by its mount
	// type. Only FAT: exFAT has no 4 GB limit and is not meant.
	struct statfs info {};
	if (::statfs(folder.c_str(), &info) != 0)
		return false;
	if (static_cast<unsigned long>(info.f_type) == MSDOS_SUPER_MAGIC)
		return true;
	const std::string type = MountType(folder);
	return type == "vfat" || type == "msdos" || type == "fuse.fusefat";
}

std::string FormatElapsed(int64_t seconds)
{
	if (seconds < 0)
		seconds = 0;
	const int64_t hours = seconds / 3600 - 24 * (seconds / 86400);
	const int64_t minutes = seconds / 60 - 60 * (seconds / 3600);
	char text[16];
	std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d", static_cast<int>(hours),
	              static_cast<int>(minutes), static_cast<int>(seconds % 60));
	return text;
}

} // namespace recorder
