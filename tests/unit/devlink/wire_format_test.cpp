// The vendor request block and the reply word, byte by byte.
#include "devlink/device_link.h"

#include <gtest/gtest.h>

using namespace devlink;

TEST(WireFormat, VendorRequestBlocks)
{
	struct Case {
		CommandWord word;
		std::array<uint8_t, 10> block;
	};
	// The third word shows the byte order: 0x12345678 must come out as 34 12 78 56, the high half
	// first and each half low byte first.
	const Case cases[] = {
		{ 0x2F0005, { 0x01, 0x02, 0x00, 0x00, 0xB0, 0x00, 0x2F, 0x00, 0x05, 0x00 } },
		{ 0x610000, { 0x01, 0x02, 0x00, 0x00, 0xB0, 0x00, 0x61, 0x00, 0x00, 0x00 } },
		{ 0x12345678, { 0x01, 0x02, 0x00, 0x00, 0xB0, 0x00, 0x34, 0x12, 0x78, 0x56 } },
	};
	for (const Case &c : cases)
		EXPECT_EQ(MakeVendorRequestBlock(c.word), c.block) << std::hex << c.word;
}

TEST(WireFormat, ReplyBytesFirstMostSignificant)
{
	const uint8_t reply[4] = { 0x12, 0x34, 0x56, 0x78 };
	EXPECT_EQ(AssembleStatusWord(reply), 0x12345678u);
	// Bytes of 0x80 and above must not spread their sign into the bytes beside them when they are
	// joined.
	const uint8_t high[4] = { 0xFF, 0x80, 0x00, 0x01 };
	EXPECT_EQ(AssembleStatusWord(high), 0xFF800001u);
}

TEST(WireFormat, ValidityTests)
{
	EXPECT_TRUE(IsValidStatus1(0x61800000));
	EXPECT_FALSE(IsValidStatus1(0x61000000 | 0x4)); // bit 23 clear
	EXPECT_FALSE(IsValidStatus1(0x62800000));       // wrong echo
	EXPECT_TRUE(IsValidStatus2(0x62804000));
	EXPECT_TRUE(IsZoomPosition(0x69800745));
	// A word of zero counts as a position although bit 23 is clear, while 0x69000745, with the
	// same bit clear, does not.
	EXPECT_TRUE(IsZoomPosition(0x00000000));
	EXPECT_FALSE(IsZoomPosition(0x69000745));
}
