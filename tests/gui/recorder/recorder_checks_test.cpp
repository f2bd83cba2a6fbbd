// The recorder dialog's rules as plain functions: field parsing, the size
// estimate, the caption's code page 949 bytes, free space and the elapsed text.
#include "recorder/recorder_checks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace recorder;

TEST(ParseDecimalPrefix, ReadsTheLeadingNumber)
{
	const struct {
		const char *text;
		int32_t value;
	} cases[] = {
		{ "", 0 },
		{ "abc", 0 },
		{ "20", 20 },
		{ "007", 7 },
		{ "12x", 12 },
		{ " 5", 5 },
		{ "-3", -3 },
		{ "+4", 4 },
		{ "99999999999", 2147483647 },
		{ "-99999999999", -2147483647 - 1 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(ParseDecimalPrefix(c.text), c.value) << '"' << c.text << '"';
}

TEST(EstimateSize, FixedRatesPerMinute)
{
	const struct {
		int32_t minutes;
		CompressionChoice compression;
		uint64_t kilobytes;
		const char *text;
	} cases[] = {
		{ 3, CompressionChoice::Uncompressed, 2070000, "예상 용량 : 1.97 Gbyte" },
		{ 60, CompressionChoice::Mpeg4High, 306000, "예상 용량 : 298.83 Mbyte" },
		{ 60, CompressionChoice::Mpeg4Low, 102000, "예상 용량 : 99.61 Mbyte" },
		{ 0, CompressionChoice::Mpeg4High, 0, "예상 용량 : 0.00 Mbyte" },
		// The product is formed in 64 bits: far past 32 bits of kilobytes.
		{ 2147483647, CompressionChoice::Uncompressed, 2147483647ull * 690000, nullptr },
		{ -5, CompressionChoice::Mpeg4Low, 0, "예상 용량 : 0.00 Mbyte" },
	};
	for (const auto &c : cases) {
		const SizeEstimate estimate = EstimateSize(c.minutes, c.compression);
		EXPECT_EQ(estimate.kilobytes, c.kilobytes) << c.minutes << " minutes";
		if (c.text) {
			EXPECT_EQ(estimate.text, c.text);
		}
	}
}

TEST(Cp949ByteCount, KoreanSyllablesCountTwo)
{
	std::string syllables25;
	for (int i = 0; i < 25; ++i)
		syllables25 += "가";
	const struct {
		std::string text;
		size_t bytes;
	} cases[] = {
		{ "", 0 },
		{ "Hello", 5 },
		{ syllables25, 50 },
		{ syllables25 + "a", 51 },
		{ "한글 abc", 8 },
		// Not in code page 949: counted as one double-byte character each.
		{ "\xF0\x9F\x98\x80", 2 },
		{ "a\xF0\x9F\x98\x80"
		  "b",
		  4 },
		// A broken sequence is counted, not skipped silently.
		{ "a\xC3", 3 },
	};
	for (const auto &c : cases)
		EXPECT_EQ(Cp949ByteCount(c.text), c.bytes) << c.text;
}

TEST(FreeSpace, EqualIsTooLittle)
{
	EXPECT_TRUE(EnoughFreeSpace(99, 100));
	EXPECT_FALSE(EnoughFreeSpace(100, 100));
	EXPECT_FALSE(EnoughFreeSpace(101, 100));
	EXPECT_FALSE(EnoughFreeSpace(0, std::nullopt));
}

TEST(FreeSpace, IsTheFoldersOwnFileSystemAvailableToTheUser)
{
	// /proc is a file system with nothing free; the current folder is not.
	struct statvfs info {};
	ASSERT_EQ(statvfs(".", &info), 0);
	const uint64_t expected = uint64_t(info.f_bavail) * info.f_frsize / 1024;
	const auto free = FreeKilobytes(".");
	ASSERT_TRUE(free.has_value());
	// Other programs write meanwhile; the figure is the same to within 1 %.
	EXPECT_NEAR(double(*free), double(expected), double(expected) / 100 + 64);
	EXPECT_EQ(FreeKilobytes("/proc").value_or(1), 0u);
	EXPECT_FALSE(FreeKilobytes("/no/such/folder/here").has_value());
	EXPECT_FALSE(HasFatFileLimit("/proc"));
	EXPECT_FALSE(HasFatFileLimit("/no/such/folder/here"));
}

TEST(FormatElapsed, HoursWrapAtADay)
{
	const struct {
		int64_t seconds;
		const char *text;
	} cases[] = {
		{ 0, "00:00:00" },
		{ 59, "00:00:59" },
		{ 61, "00:01:01" },
		{ 3600, "01:00:00" },
		{ 86399, "23:59:59" },
		{ 86400, "00:00:00" },
		{ 86400 + 3661, "01:01:01" },
		{ 10 * 86400 + 7200, "02:00:00" },
		{ -5, "00:00:00" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(FormatElapsed(c.seconds), c.text) << c.seconds << " s";
}

TEST(CleanCaption, LineBreaksAndControlsBecomeOneBlankEach)
{
	const struct {
		const char *in;
		const char *out;
	} cases[] = {
		{ "plain 문구", "plain 문구" },
		{ "a\r\nb", "a b" },  // CR LF is one line break
		{ "a\n\nb", "a  b" }, // two breaks, two blanks
		{ "a\rb\tc\x01"
		  "d\x7f"
		  "e",
		  "a b c d e" },
		{ "a\xc2\x85"
		  "b",
		  "a b" }, // NEL, a C1 control
		{ "a\xe2\x80\xa8"
		  "b",
		  "a b" }, // line separator
		{ "한\n글", "한 글" },
		{ "\n", " " },
		{ "", "" },
	};
	for (const auto &c : cases)
		EXPECT_EQ(CleanCaption(c.in), c.out) << "input \"" << c.in << "\"";
}

TEST(CheckTargetFolder, TheFolderMustExistAndBeADirectory)
{
	char pattern[] = "/tmp/target-folder-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string dir = pattern;
	{
		std::ofstream file(dir + "/plain-file");
	}
	EXPECT_EQ(CheckTargetFolder(dir + "/clip.avi"), TargetFolder::Usable);
	EXPECT_EQ(CheckTargetFolder(dir + "/missing/clip.avi"), TargetFolder::Missing);
	EXPECT_EQ(CheckTargetFolder(dir + "/plain-file/clip.avi"), TargetFolder::Missing);
	std::filesystem::remove_all(dir);
}

// An existing file that cannot be written is refused whatever its folder
// allows, here a file of mode 0444 of another user in a folder of mode 1777;
// nothing is created or changed. Root may write it, so for root the check
// runs as the user nobody, in a child process.
TEST(CheckTargetFolder, AFileThatCannotBeWrittenIsRefused)
{
	char pattern[] = "/tmp/target-file-XXXXXX";
	ASSERT_NE(mkdtemp(pattern), nullptr);
	const std::string dir = pattern;
	ASSERT_EQ(chmod(pattern, 01777), 0);
	for (const char *name : { "taken.avi", "open.avi" }) {
		std::ofstream file(dir + "/" + name);
		file << "an older clip";
	}
	ASSERT_EQ(chmod((dir + "/taken.avi").c_str(), 0444), 0);
	ASSERT_EQ(chmod((dir + "/open.avi").c_str(), 0666), 0);
	auto check = [](const std::string &path) {
		if (geteuid() != 0)
			return int(CheckTargetFolder(path));
		const pid_t child = fork();
		if (child == 0) {
			if (setgid(65534) != 0 || setuid(65534) != 0)
				_exit(100);
			_exit(int(CheckTargetFolder(path)));
		}
		int status = 0;
		waitpid(child, &status, 0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	};
	const struct {
		const char *name;
		TargetFolder expected;
	} cases[] = {
		{ "taken.avi", TargetFolder::FileReadOnly },
		{ "open.avi", TargetFolder::Usable },
		{ "new.avi", TargetFolder::Usable },
	};
	for (const auto &c : cases)
		EXPECT_EQ(check(dir + "/" + c.name), int(c.expected)) << c.name;
	for (const char *name : { "taken.avi", "open.avi" }) {
		std::ifstream in(dir + "/" + name);
		EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an older clip")
		    << name;
	}
	EXPECT_FALSE(std::filesystem::exists(dir + "/new.avi"));
	std::filesystem::remove_all(dir);
}
