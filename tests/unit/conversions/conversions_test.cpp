// Tests of the pixel conversions: worked groups, every input against the scalar form, histograms,
// tails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pixels/conversions.h"
#include "pixels/conversions_kernels.h"

namespace pixels {
namespace {

using detail::ColourMode;
using detail::ColourPath;
using detail::LumaMode;

using Group = std::array<uint8_t, 4>;
using Pixels = std::array<uint8_t, 6>;

// Filled into output buffers before a run, so a byte a routine skipped or overran shows up. A
// converted byte may happen to be 0xA5 too, so inside the picture the tests compare with expected
// pixels, and only the bytes beyond it are checked for the guard itself.
constexpr uint8_t kGuard = 0xA5;
// Room after the picture in the bounds tests. An overrun of up to 64 bytes lands in memory the
// test owns and is reported as a changed guard byte.
constexpr size_t kGuardBytes = 64;

// Every routine in one shape, so tables can name them.
struct Routine {
	// Doubles as the key for RoutineNamed and ExpectedGroup, so a new table entry needs a matching
	// branch in ExpectedGroup unless its pixels are the plain grey ones.
	const char *name;
	// Takes destination, source, source length in bytes, histogram and threshold. Wrappers drop
	// the arguments their routine has no use for, which lets one loop call them all.
	std::function<void(uint8_t *, const uint8_t *, size_t, Histogram &, uint8_t)> run;
	// True when the routine fills the histogram. The tests then expect two counts per whole group;
	// when false, they expect the histogram to keep its old contents.
	bool counts;
	// True when luma below kLumaFloor is raised to it. The histogram test reads this to decide
	// whether a dark pixel is counted in its own bin or in the floor bin.
	bool floors;
};

const std::vector<Routine> &Routines()
{
	// Built on the first call and kept for the whole run, so the references RoutineNamed hands out
	// stay valid.
	static const std::vector<Routine> routines = {
		{ "ConvertColour",
		  [](uint8_t *d, const uint8_t *s, size_t n, Histogram &, uint8_t) {
		          ConvertColour(d, s, n);
		  },
		  false, false },
		{ "ConvertColourHistogram",
		  [](uint8_t *d, const uint8_t *s, size_t n, Histogram &h, uint8_t) {
		          ConvertColourHistogram(d, s, n, h);
		  },
		  true, true },
		{ "ConvertGrey",
		  [](uint8_t *d, const uint8_t *s, size_t n, Histogram &, uint8_t) {
		          ConvertGrey(d, s, n);
		  },
		  false, true },
		{ "ConvertGreyHistogram",
		  [](uint8_t *d, const uint8_t *s, size_t n, Histogram &h, uint8_t) {
		          ConvertGreyHistogram(d, s, n, h);
		  },
		  true, true },
		{ "ConvertNegative",
		  [](uint8_t *d, const uint8_t *s, size_t n, Histogram &, uint8_t) {
		          ConvertNegative(d, s, n);
		  },
		  false, false },
		{ "ConvertBinarized",
		  [](uint8_t *d, const uint8_t *s, size_t n, Histogram &h, uint8_t t) {
		          ConvertBinarized(d, s, n, h, t);
		  },
		  true, false },
		{ "ConvertColourReference",
		  [](uint8_t *d, const uint8_t *s, size_t n, Histogram &, uint8_t) {
		          ConvertColourReference(d, s, n);
		  },
		  false, false },
	};
	return routines;
}

const Routine &RoutineNamed(const std::string &name)
{
	for (const Routine &routine : Routines()) {
		// One side is a std::string, so this compares characters and not pointers.
		if (name == routine.name)
			return routine;
	}
	// Records a failure without leaving the function, which still has to return a reference. The
	// caller carries on with the first routine, but the test is already marked as failed.
	ADD_FAILURE() << "no routine " << name;
	return Routines().front();
}

// The scalar form of each routine for one group, what every path must match.
Pixels ExpectedGroup(const std::string &name, const uint8_t *group, uint8_t threshold)
{
	Pixels out {};
	// The mode is a template argument of ColourGroup, so the run-time name has to be turned into a
	// separate instantiation in each branch. Both grey routines reach the final else, because
	// counting does not change their pixels.
	if (name == "ConvertColour" || name == "ConvertColourReference")
		detail::ColourGroup<ColourMode::kPlain>(out.data(), group);
	else if (name == "ConvertColourHistogram")
		detail::ColourGroup<ColourMode::kFloored>(out.data(), group);
	else if (name == "ConvertNegative")
		detail::ColourGroup<ColourMode::kNegative>(out.data(), group);
	else if (name == "ConvertBinarized")
		detail::LumaGroup(LumaMode::kBinarize, out.data(), group, threshold);
	else
		detail::LumaGroup(LumaMode::kGrey, out.data(), group, threshold);
	return out;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
	// The C++ standard fixes the output sequence of mt19937, so a seed gives the same bytes on
	// every platform and a failing group can be reproduced.
	std::mt19937 random(seed);
	std::vector<uint8_t> bytes(n);
	for (uint8_t &b : bytes)
		b = static_cast<uint8_t>(random());
	return bytes;
}

std::vector<ColourPath> VectorPaths()
{
	// Holds just the paths this machine can run, and may be empty. Tests that also want the scalar
	// path append it themselves.
	std::vector<ColourPath> paths;
	for (ColourPath path : { ColourPath::kSse2, ColourPath::kAvx2 }) {
		if (detail::ColourPathAvailable(path))
			paths.push_back(path);
	}
	return paths;
}

const char *PathName(ColourPath path)
{
	switch (path) {
	case ColourPath::kScalar:
		return "scalar";
	case ColourPath::kSse2:
		return "SSE2";
	case ColourPath::kAvx2:
		return "AVX2";
	}
	// Reached only by a value outside the three enumerators; it keeps the function from running
	// off its end.
	return "?";
}

// ---- worked groups ----

struct WorkedCase {
	const char *routine;
	// Bytes in the order Cr, Y0, Cb, Y1: two pixels sharing one pair of chroma values.
	Group group;
	uint8_t threshold;
	// Two pixels of three bytes, blue first and red last. With Cr 255, Cb 0 and Y 128 the plain
	// colour is 0, 81, 255, and the negative of the same group is 255 minus each byte: 255, 174,
	// 0.
	Pixels expected;
};

// The group is repeated so that both the vector blocks and the scalar tail
// of every path produce it.
TEST(ConversionsWorked, GroupsGiveTheirPixels)
{
	const WorkedCase cases[] = {
		{ "ConvertColour", { 128, 16, 128, 235 }, 0, { 16, 16, 16, 235, 235, 235 } },
		{ "ConvertColour", { 255, 128, 0, 128 }, 0, { 0, 81, 255, 0, 81, 255 } },
		{ "ConvertColour", { 0, 128, 255, 128 }, 0, { 255, 175, 0, 255, 175, 0 } },
		{ "ConvertColour", { 200, 100, 60, 101 }, 0, { 0, 71, 200, 0, 72, 201 } },
		// No floor: black stays black.
		{ "ConvertColour", { 128, 0, 128, 16 }, 0, { 0, 0, 0, 16, 16, 16 } },
		{ "ConvertColourReference", { 200, 100, 60, 101 }, 0, { 0, 71, 200, 0, 72, 201 } },
		// Floored before the formula.
		{ "ConvertColourHistogram", { 128, 0, 128, 17 }, 0, { 16, 16, 16, 17, 17, 17 } },
		{ "ConvertColourHistogram", { 255, 5, 0, 255 }, 0, { 0, 0, 194, 28, 208, 255 } },
		{ "ConvertGrey", { 7, 0, 250, 16 }, 0, { 16, 16, 16, 16, 16, 16 } },
		{ "ConvertGrey", { 0, 17, 255, 255 }, 0, { 17, 17, 17, 255, 255, 255 } },
		{ "ConvertGreyHistogram", { 90, 3, 9, 200 }, 0, { 16, 16, 16, 200, 200, 200 } },
		{ "ConvertNegative", { 128, 16, 128, 16 }, 0, { 239, 239, 239, 239, 239, 239 } },
		{ "ConvertNegative", { 255, 128, 0, 128 }, 0, { 255, 174, 0, 255, 174, 0 } },
		// Equal to the threshold is the low level; the levels are 16 and 252.
		{ "ConvertBinarized", { 128, 128, 128, 129 }, 128, { 16, 16, 16, 252, 252, 252 } },
		{ "ConvertBinarized", { 0, 0, 0, 1 }, 0, { 16, 16, 16, 252, 252, 252 } },
		{ "ConvertBinarized", { 0, 255, 0, 254 }, 255, { 16, 16, 16, 16, 16, 16 } },
		{ "ConvertBinarized", { 0, 255, 0, 254 }, 254, { 252, 252, 252, 16, 16, 16 } },
	};
	constexpr size_t kCopies = 53; // three 16-group blocks and a tail
	for (const WorkedCase &c : cases) {
		std::vector<uint8_t> source;
		for (size_t i = 0; i < kCopies; ++i)
			source.insert(source.end(), c.group.begin(), c.group.end());
		// Sized to exactly six bytes per group, with no guard behind it; overruns are the business
		// of the length tests.
		std::vector<uint8_t> out(kCopies * 6, kGuard);
		Histogram histogram {};
		RoutineNamed(c.routine).run(out.data(), source.data(), source.size(), histogram,
		                            c.threshold);
		// Every copy is checked, since a fault may show only at certain positions within a vector
		// block or only in the tail.
		for (size_t i = 0; i < kCopies; ++i) {
			const Pixels got = { out[6 * i],     out[6 * i + 1], out[6 * i + 2],
				             out[6 * i + 3], out[6 * i + 4], out[6 * i + 5] };
			ASSERT_EQ(got, c.expected)
			    << c.routine << " of (" << int(c.group[0]) << ", " << int(c.group[1])
			    << ", " << int(c.group[2]) << ", " << int(c.group[3]) << ") threshold "
			    << int(c.threshold) << ", copy " << i;
		}
	}
}

// ---- every input ----

// All 2^24 (Cr, Y, Cb) triples, in stretches of one Cr value: Y0 runs through
// every value and Y1 through every value in another order.
void FillStretch(std::vector<uint8_t> &source, int cr)
{
	// One group for each of the 65,536 pairs of Y0 and Cb. Later calls ask for the same size, so
	// the buffer is reused and each byte is overwritten.
	source.resize(4 * 65536);
	for (int i = 0; i < 65536; ++i) {
		source[4 * i] = static_cast<uint8_t>(cr);
		source[4 * i + 1] = static_cast<uint8_t>(i);
		source[4 * i + 2] = static_cast<uint8_t>(i >> 8);
		// For a fixed Cb the low byte of i * 7 + 3 visits all 256 values, because 7 is odd, and
		// the XOR with Cb merely reorders them. So Y1 also meets every Cb. For i = 258, Y0 is 2,
		// Cb is 1, and Y1 is the low byte of 1809, which is 17, XOR 1, giving 16.
		source[4 * i + 3] = static_cast<uint8_t>((i * 7 + 3) ^ (i >> 8));
	}
}

TEST(ConversionsExhaustive, XrgbFormsMatchTheirConversionsOnEveryPath)
{
	// Every input, an odd length (a vector tail and a stretch tail), each
	// path, against the 24-bit conversion of the same effect (whose own
	// vector paths are checked against the reference above and below).
	struct Effect {
		uint8_t code;
		void (*reference)(uint8_t *, const uint8_t *, size_t);
	};
	const Effect effects[] = {
		{ kEffectNormal, ConvertColourReference },
		{ kEffectGrey, ConvertGrey },
		{ kEffectNegative, ConvertNegative },
	};
	std::vector<uint8_t> source;
	std::vector<uint8_t> expected(6 * 65536);
	// Two pixels per group plus one spare element, so that the check just past the end has
	// somewhere to look even when the stretch is used at full length.
	std::vector<uint32_t> got(2 * 65536 + 1);
	std::vector<ColourPath> paths = VectorPaths();
	paths.push_back(ColourPath::kScalar);
	for (const Effect &effect : effects) {
		for (int cr = 0; cr < 256; ++cr) {
			FillStretch(source, cr);
			// Drops between 0 and 18 whole groups depending on Cr, so the tail length varies from
			// stretch to stretch. For Cr 20 one group goes, leaving 262,140 bytes and 131,070
			// pixels.
			const size_t n = source.size() - 4 * (cr % 19);
			effect.reference(expected.data(), source.data(), n);
			for (ColourPath path : paths) {
				// Refilled for each path, otherwise a pixel one path failed to write could pass on
				// the result of the path before. The filler's top byte is 0x12 while each wanted
				// pixel has 0xFF there, so an unwritten pixel can never match.
				std::fill(got.begin(), got.end(), 0x12345678u);
				ASSERT_TRUE(detail::ConvertToXrgbVia(path, effect.code, got.data(),
				                                     source.data(), n));
				// The source holds two bytes per pixel, hence n / 2 pixels.
				for (size_t p = 0; p < n / 2; ++p) {
					// The shifts bind tighter than the ORs. Blue, green and red bytes 0, 81, 255
					// become 0xFFFF5100, with the top byte always 0xFF.
					const uint32_t want =
					    0xFF000000u | uint32_t { expected[3 * p + 2] } << 16 |
					    uint32_t { expected[3 * p + 1] } << 8 | expected[3 * p];
					if (got[p] != want)
						FAIL() << "effect " << int(effect.code) << " "
						       << PathName(path) << " pixel " << p
						       << " of Cr " << cr << ": " << std::hex
						       << got[p] << " instead of " << want;
				}
				// When the stretch was shortened this element lies inside the buffer, right after
				// the last converted pixel; at full length it is the spare one.
				ASSERT_EQ(got[n / 2], 0x12345678u)
				    << PathName(path) << " wrote past the end";
			}
		}
	}
	// An effect without a 32-bit form must be refused by returning false, and the destination must
	// keep its old value.
	uint32_t untouched = 7;
	const uint8_t group[4] = { 128, 100, 128, 100 };
	EXPECT_FALSE(ConvertToXrgb(kEffectBinarize, &untouched, group, 4));
	EXPECT_FALSE(ConvertToXrgb(kEffectEdge, &untouched, group, 4));
	EXPECT_EQ(untouched, 7u);
}

TEST(ConversionsXrgb, LinesLandInTheirRowsOnEveryPathAndNothingBeside)
{
	// Lines of 100 pixels (a vector tail on every path) into 120-pixel rows,
	// the first line at the bottom, against one ConvertToXrgb per line.
	constexpr int kWidth = 100, kLines = 9, kRow = 120, kLeft = 7;
	std::vector<uint8_t> source(size_t(kWidth) * 2 * kLines);
	for (size_t i = 0; i < source.size(); ++i)
		source[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
	std::vector<ColourPath> paths = VectorPaths();
	paths.push_back(ColourPath::kScalar);
	for (uint8_t effect : { kEffectNormal, kEffectGrey, kEffectNegative })
		for (ColourPath path : paths) {
			// Two rows more than there are lines: the lines fill rows 1 to 9, leaving row 0 above
			// and row 10 below to reveal writes outside the picture.
			std::vector<uint32_t> surface(size_t(kRow) * (kLines + 2), 0x12345678u);
			uint32_t *bottom = surface.data() + size_t(kRow) * kLines + kLeft;
			// The stride is in bytes and negative, so each following line goes 480 bytes back, one
			// row up.
			ASSERT_TRUE(detail::ConvertLinesToXrgbVia(
			    path, effect, reinterpret_cast<uint8_t *>(bottom), -kRow * 4,
			    source.data(), kWidth * 2, kLines));
			std::vector<uint32_t> line(kWidth);
			for (int i = 0; i < kLines; ++i) {
				ASSERT_TRUE(detail::ConvertToXrgbVia(path, effect, line.data(),
				                                     source.data() + i * kWidth * 2,
				                                     kWidth * 2));
				// Here the step is in pixels, since row points to uint32_t: 120 pixels are the
				// same distance as the 480-byte stride.
				const uint32_t *row = bottom - i * kRow;
				EXPECT_TRUE(std::equal(line.begin(), line.end(), row))
				    << PathName(path) << " effect " << int(effect) << " line " << i;
			}
			// Counts pixels that no longer hold the filler. The lines themselves account for 900,
			// so a single stray write beside them brings the count to 901 and fails the check.
			size_t touched = 0;
			for (uint32_t pixel : surface)
				touched += pixel != 0x12345678u;
			EXPECT_LE(touched, size_t(kWidth) * kLines) << PathName(path);
		}
	// Exactly room for the two pixels that four source bytes describe.
	uint8_t row[8] = {};
	EXPECT_FALSE(ConvertLinesToXrgb(kEffectBinarize, row, 8, source.data(), 4, 1));
}

TEST(ConversionsExhaustive, ConvertColourMatchesReferenceOnEveryPath)
{
	std::vector<uint8_t> source;
	std::vector<uint8_t> expected(6 * 65536);
	std::vector<uint8_t> got(6 * 65536);
	std::vector<ColourPath> paths = VectorPaths();
	// Skipping leaves the whole test, including the check of the public entry at its end.
	if (paths.empty())
		GTEST_SKIP() << "this machine has no vector path; the scalar path is the reference";
	for (int cr = 0; cr < 256; ++cr) {
		FillStretch(source, cr);
		ConvertColourReference(expected.data(), source.data(), source.size());
		for (ColourPath path : paths) {
			// Without this, bytes a path left out would still hold the correct result of the path
			// before it.
			std::fill(got.begin(), got.end(), kGuard);
			detail::ConvertColourVia(path, got.data(), source.data(), source.size());
			// The buffers are compared whole first, and the offending byte is searched for only on
			// a difference. The offset then splits into group and byte: offset 13 is group 2, byte
			// 1, the green of its first pixel.
			if (got != expected) {
				const size_t at = static_cast<size_t>(
				    std::mismatch(got.begin(), got.end(), expected.begin()).first -
				    got.begin());
				const size_t g = at / 6;
				FAIL()
				    << PathName(path) << " differs at group (" << cr << ", "
				    << int(source[4 * g + 1]) << ", " << int(source[4 * g + 2])
				    << ", " << int(source[4 * g + 3]) << ") byte " << at % 6 << ": "
				    << int(got[at]) << " instead of " << int(expected[at]);
			}
		}
	}
	// The public entry takes the best path.
	std::vector<uint8_t> viaPublic(6 * 65536);
	// Source and expected still hold the last stretch, Cr 255, so the public entry is compared on
	// those 65,536 groups.
	ConvertColour(viaPublic.data(), source.data(), source.size());
	EXPECT_EQ(viaPublic, expected);
}

#ifdef DESKCAM_CONVERSIONS_X86
// The floored and negated kernels of each instruction set, over every input,
// against the scalar group forms.
TEST(ConversionsExhaustive, ColourKernelsMatchScalarForms)
{
	struct Kernel {
		ColourPath path;
		// Returns the number of groups it converted. The kernels are called directly here, without
		// the scalar code that would finish a tail.
		size_t (*run)(ColourMode, uint8_t *, const uint8_t *, size_t);
	};
	// AVX2 is added only after asking the machine, because executing its instructions on a
	// processor without them ends the program.
	std::vector<Kernel> kernels = { { ColourPath::kSse2, detail::ColourBlocksSse2 } };
	if (detail::ColourPathAvailable(ColourPath::kAvx2))
		kernels.push_back({ ColourPath::kAvx2, detail::ColourBlocksAvx2 });
	std::vector<uint8_t> source;
	std::vector<uint8_t> expected(6 * 65536);
	std::vector<uint8_t> got(6 * 65536);
	for (ColourMode mode : { ColourMode::kFloored, ColourMode::kNegative }) {
		for (int cr = 0; cr < 256; ++cr) {
			FillStretch(source, cr);
			for (size_t g = 0; g < 65536; ++g) {
				// The expected pixels are rebuilt for each Cr and mode, then shared by all
				// kernels. The branch is needed because ColourGroup takes its mode at compile
				// time.
				if (mode == ColourMode::kFloored)
					detail::ColourGroup<ColourMode::kFloored>(&expected[6 * g],
					                                          &source[4 * g]);
				else
					detail::ColourGroup<ColourMode::kNegative>(&expected[6 * g],
					                                           &source[4 * g]);
			}
			for (const Kernel &kernel : kernels) {
				// 65,536 is a multiple of both 16 and 32, so a kernel working in blocks of either
				// size has to report every group as done. A smaller count would mean that part of
				// the output was never produced.
				ASSERT_EQ(kernel.run(mode, got.data(), source.data(), 65536),
				          65536u)
				    << PathName(kernel.path);
				ASSERT_TRUE(got == expected) << PathName(kernel.path) << " mode "
				                             << int(mode) << " Cr " << cr;
			}
		}
	}
}

TEST(ConversionsExhaustive, LumaKernelsMatchScalarForms)
{
	struct Kernel {
		ColourPath path;
		size_t (*run)(LumaMode, uint8_t *, const uint8_t *, size_t, uint8_t);
	};
	std::vector<Kernel> kernels = { { ColourPath::kSse2, detail::LumaBlocksSse2 } };
	if (detail::ColourPathAvailable(ColourPath::kAvx2))
		kernels.push_back({ ColourPath::kAvx2, detail::LumaBlocksAvx2 });
	// Every Y in both pixel places, chroma noise around it.
	std::vector<uint8_t> source = RandomBytes(4 * 256, 7);
	// Y0 climbs while Y1 falls, so the two pixels of a group usually lie on different sides of the
	// threshold, and mixing up their places gives wrong output. The random chroma left between
	// them must not affect the result.
	for (int i = 0; i < 256; ++i) {
		source[4 * i + 1] = static_cast<uint8_t>(i);
		source[4 * i + 3] = static_cast<uint8_t>(255 - i);
	}
	std::vector<uint8_t> expected(6 * 256);
	std::vector<uint8_t> got(6 * 256);
	for (LumaMode mode : { LumaMode::kGrey, LumaMode::kBinarize }) {
		// Counted in an int, since a uint8_t would wrap from 255 to 0 and never end the loop.
		// Thresholds on both sides of 128 matter because the SSE2 and AVX2 greater-than
		// comparisons treat bytes as signed, where 200 would rank below 100.
		for (int threshold = 0; threshold < 256; ++threshold) {
			const auto t = static_cast<uint8_t>(threshold);
			for (size_t g = 0; g < 256; ++g)
				detail::LumaGroup(mode, &expected[6 * g], &source[4 * g], t);
			for (const Kernel &kernel : kernels) {
				ASSERT_EQ(kernel.run(mode, got.data(), source.data(), 256, t),
				          256u);
				ASSERT_TRUE(got == expected)
				    << PathName(kernel.path) << " mode " << int(mode)
				    << " threshold " << threshold;
			}
		}
	}
}
#endif

// ---- histograms ----

TEST(ConversionsHistogram, CountsEveryPixelOfAFrame)
{
	constexpr size_t kWidth = 1024;
	constexpr size_t kHeight = 768;
	// Dark-heavy noise so that bins 0 .. 16 are well filled.
	std::vector<uint8_t> source = RandomBytes(kWidth * kHeight * 2, 11);
	// Luma sits at the odd offsets, so a step of 8 darkens every fourth pixel to 0 .. 23. That is
	// 196,608 pixels over 24 bins, roughly 8,000 in each.
	for (size_t i = 1; i < source.size(); i += 8)
		source[i] = static_cast<uint8_t>(source[i] % 24);
	std::vector<uint8_t> out(kWidth * kHeight * 3);
	for (const char *name :
	     { "ConvertColourHistogram", "ConvertGreyHistogram", "ConvertBinarized" }) {
		const Routine &routine = RoutineNamed(name);
		Histogram expected {};
		// Counts are taken from source luma. For ConvertBinarized this means the raw Y and not the
		// two output levels, while for the flooring routines a Y of 5 is counted in bin 16.
		for (size_t i = 1; i < source.size(); i += 2)
			++expected[routine.floors ? std::max(source[i], kLumaFloor) : source[i]];
		Histogram histogram;
		// The routine has to clear the histogram before counting; adding to what it finds would
		// make every bin wrong.
		histogram.fill(0xDEADBEEF); // left over from an earlier frame
		routine.run(out.data(), source.data(), source.size(), histogram, 100);
		uint64_t total = 0;
		for (uint32_t count : histogram)
			total += count;
		EXPECT_EQ(total, kWidth * kHeight) << name;
		EXPECT_EQ(histogram, expected) << name;
		// Flooring empties the bins below 16 and gathers those pixels in bin 16. Without it the
		// darkened pixels must appear in each of the low bins, which proves that the noise really
		// tests the difference.
		if (routine.floors) {
			for (size_t bin = 0; bin < kLumaFloor; ++bin)
				EXPECT_EQ(histogram[bin], 0u) << name << " bin " << bin;
			EXPECT_GT(histogram[kLumaFloor], 0u) << name;
		} else {
			for (size_t bin = 0; bin < kLumaFloor; ++bin)
				EXPECT_GT(histogram[bin], 0u) << name << " bin " << bin;
		}
	}
}

TEST(ConversionsHistogram, RoutinesWithoutCountingLeaveItAlone)
{
	std::vector<uint8_t> source = RandomBytes(4 * 100, 3);
	std::vector<uint8_t> out(6 * 100);
	for (const Routine &routine : Routines()) {
		if (routine.counts)
			continue;
		Histogram histogram;
		// Any clearing or counting would disturb the 77, so this catches a routine that merely
		// resets the histogram as well as one that counts.
		histogram.fill(77);
		routine.run(out.data(), source.data(), source.size(), histogram, 0);
		for (uint32_t count : histogram)
			ASSERT_EQ(count, 77u) << routine.name;
	}
}

// ---- lengths, tails and bounds ----

// Each length converts n / 4 groups exactly: every group matches its scalar
// form, and not one byte past n / 4 * 6 is written. The source is exactly n
// bytes on the heap, so the address sanitizer sees any read past it.
TEST(ConversionsLengths, ConvertWholeGroupsAndNothingPast)
{
	const size_t lengths[] = { 0,         3,      4,      4 * 7,  4 * 8 + 1, 4 * 15 + 2,
		                   4 * 16,    4 * 17, 4 * 31, 4 * 33, 4 * 255,   4 * 257 + 3,
		                   98304, // a Quarter frame
		                   393216 + 1 };
	for (size_t n : lengths) {
		// Seeding with the length gives each length its own data, the same on every run.
		const std::vector<uint8_t> source = RandomBytes(n, static_cast<uint32_t>(n));
		// The division comes first and drops a partial group: 62 bytes hold 15 whole groups and
		// give 90 output bytes, while 3 bytes give none.
		const size_t written = n / 4 * 6;
		for (const Routine &routine : Routines()) {
			std::vector<uint8_t> out(written + kGuardBytes, kGuard);
			Histogram histogram {};
			routine.run(out.data(), source.data(), n, histogram, 140);
			for (size_t g = 0; g < n / 4; ++g) {
				const Pixels expected =
				    ExpectedGroup(routine.name, &source[4 * g], 140);
				ASSERT_TRUE(
				    std::equal(expected.begin(), expected.end(), &out[6 * g]))
				    << routine.name << " n " << n << " group " << g;
			}
			for (size_t i = written; i < out.size(); ++i)
				ASSERT_EQ(out[i], kGuard)
				    << routine.name << " n " << n << " wrote byte " << i << " of "
				    << written;
			if (routine.counts) {
				uint64_t total = 0;
				for (uint32_t count : histogram)
					total += count;
				// Two pixels per whole group. Luma in leftover bytes must not be counted: for 62
				// bytes the total is 30.
				EXPECT_EQ(total, n / 4 * 2) << routine.name << " n " << n;
			}
		}
	}
}

TEST(ConversionsLengths, QuarterFrameFillsItsPicture)
{
	constexpr size_t kQuarter = 98304;
	const std::vector<uint8_t> source = RandomBytes(kQuarter, 5);
	// 98,304 source bytes are 24,576 groups, and six bytes for each make 147,456.
	std::vector<uint8_t> out(147456 + kGuardBytes, kGuard);
	// The complement of the guard, 0x5A. A byte the conversion skipped would be 0xA5 in one buffer
	// and 0x5A in the other, so the comparison finds it without knowing the right pixels. The cast
	// is needed because ~ works on int and yields a negative number.
	std::vector<uint8_t> twice(147456 + kGuardBytes, static_cast<uint8_t>(~kGuard));
	ConvertColour(out.data(), source.data(), kQuarter);
	ConvertColour(twice.data(), source.data(), kQuarter);
	// Bytes written from two different fillings agree exactly over 147,456
	// bytes, and the fillings survive right after them.
	EXPECT_TRUE(std::equal(out.begin(), out.begin() + 147456, twice.begin()));
	EXPECT_TRUE(
	    std::all_of(out.begin() + 147456, out.end(), [](uint8_t b) { return b == kGuard; }));
	EXPECT_TRUE(std::all_of(twice.begin() + 147456, twice.end(),
	                        [](uint8_t b) { return b == static_cast<uint8_t>(~kGuard); }));
}

// ---- effect codes ----

TEST(ConversionsEffect, CodesPickTheirConversion)
{
	// The complete set of codes ConvertForEffect must accept. Edge and emboss are expected to give
	// the plain grey conversion, rotate and sharpen the plain colour one, all four without
	// counting.
	const std::vector<std::pair<uint8_t, const char *>> table = {
		{ kEffectNormal, "ConvertColour" },
		{ kEffectNormalHistogram, "ConvertColourHistogram" },
		{ kEffectGrey, "ConvertGrey" },
		{ kEffectGreyHistogram, "ConvertGreyHistogram" },
		{ kEffectNegative, "ConvertNegative" },
		{ kEffectBinarize, "ConvertBinarized" },
		{ kEffectEdge, "ConvertGrey" },
		{ kEffectEmboss, "ConvertGrey" },
		{ kEffectRotate, "ConvertColour" },
		{ kEffectSharpen, "ConvertColour" },
	};
	constexpr size_t kGroups = 77;
	const std::vector<uint8_t> source = RandomBytes(4 * kGroups, 9);
	// Walks all byte values in an int, so each code missing from the table is tried as well.
	for (int code = 0; code < 256; ++code) {
		const auto effect = static_cast<uint8_t>(code);
		std::vector<uint8_t> out(6 * kGroups, kGuard);
		Histogram histogram;
		// ConvertGrey and ConvertGreyHistogram give identical pixels, so only the histogram tells
		// them apart: one leaves the fives, the other replaces them with counts.
		histogram.fill(5);
		const bool converted = ConvertForEffect(effect, out.data(), source.data(),
		                                        source.size(), histogram, 90);
		const auto row = std::find_if(table.begin(), table.end(), [effect](const auto &r) {
			return r.first == effect;
		});
		// A code outside the table must be refused, with the output and the histogram left as they
		// were.
		if (row == table.end()) {
			EXPECT_FALSE(converted) << "code " << code;
			EXPECT_TRUE(std::all_of(out.begin(), out.end(),
			                        [](uint8_t b) { return b == kGuard; }))
			    << "code " << code << " wrote pixels";
			EXPECT_EQ(histogram[0], 5u) << "code " << code;
			continue;
		}
		EXPECT_TRUE(converted) << "code " << code;
		const Routine &routine = RoutineNamed(row->second);
		std::vector<uint8_t> expected(6 * kGroups);
		Histogram expectedHistogram;
		// Must start with the same filler as the histogram above, because a routine that does not
		// count leaves it in place and the two are compared whole.
		expectedHistogram.fill(5);
		routine.run(expected.data(), source.data(), source.size(), expectedHistogram, 90);
		EXPECT_EQ(out, expected) << "code " << code << " is not " << row->second;
		EXPECT_EQ(histogram, expectedHistogram) << "code " << code;
	}
}

} // namespace
} // namespace pixels
