// The recorder dialog's rules as plain functions: field parsing, the size
// estimate, the caption's byte count, the disk checks and the elapsed display.
#pragma once

#include "recorder/recorder_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace recorder {

// Decimal-prefix parsing as the fields are read: leading blanks, an optional
// sign, then digits up to the first non-digit; empty or non-numeric text is
// 0. Saturates at the 32-bit range instead of wrapping. Any thread.
int32_t ParseDecimalPrefix(std::string_view text);

struct SizeEstimate {
	uint64_t kilobytes;
	std::string text; // "예상 용량 : %.2f Gbyte" or "... Mbyte"
};
// minutes x the fixed rate of the compression (690,000, 5,100 or 1,700 KB a
// minute), in 64 bits; a negative minutes count is taken as 0.
SizeEstimate EstimateSize(int32_t minutes, CompressionChoice compression);

// Bytes of text (UTF-8) once converted to code page 949 with iconv: a Korean
// syllable counts 2, ASCII 1. A character that code page 949 cannot hold
// counts 2, as the widest character it could have been replaced by.
size_t Cp949ByteCount(std::string_view text);

// The caption as it is taken from its field: every line break (CR LF counts
// as one) and every other control character becomes one blank, so that the
// field and the stamp show the same text. UTF-8 in and out. Any thread.
std::string CleanCaption(std::string_view text);

// Whether the recording may be written to path, judged before anything
// starts: the folder must exist and be writable by this process, and a file
// already there must open for writing as the engine opens it (its mode, its
// owner, a sticky folder's protection). Nothing is created or changed.
enum class TargetFolder { Usable, Missing, ReadOnly, FileReadOnly };
TargetFolder CheckTargetFolder(const std::string &path);

// Kilobytes available to the user on the file system of folder (statvfs,
// f_bavail x f_frsize, shifted right by 10); nullopt when it cannot be read.
std::optional<uint64_t> FreeKilobytes(const std::string &folder);

// Whether the recording may start: the estimate must be below the free space;
// equal is too little, and an unreadable free space is too little.
bool EnoughFreeSpace(uint64_t estimateKB, std::optional<uint64_t> freeKB);

// Whether the file system of folder limits one file to 4 GB: FAT, in the
// kernel or through FUSE. False when it cannot be read.
bool HasFatFileLimit(const std::string &folder);

// "%2.2d:%2.2d:%2.2d" of the seconds since the start, hours wrapping at 24;
// a negative count (clock set back) shows as 0.
std::string FormatElapsed(int64_t seconds);

} // namespace recorder
