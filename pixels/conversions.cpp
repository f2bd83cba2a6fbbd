// The conversions: path choice, histogram counting and the scalar forms.
#include "pixels/conversions.h"

#include <algorithm>

#include "pixels/conversions_kernels.h"

namespace pixels {
namespace detail {

// Converts packed 4-byte groups, each holding two pixels with their lumas in bytes 1 and 3, into
// 24-bit or opaque 32-bit pixels, and on request counts a luma histogram. Block kernels take the
// leading groups of a run and return how many they did; the per-group code finishes the rest, so
// any group count works. The public functions use the best path the processor supports, while the
// Via forms let the caller name one. Lengths are in source bytes and are divided by 4, so one to
// three trailing bytes yield no pixels. The cached path choice is the only state kept between
// calls.
bool ColourPathAvailable(ColourPath path)
{
	switch (path) {
	case ColourPath::kScalar:
		return true;
#ifdef DESKCAM_CONVERSIONS_X86
	case ColourPath::kSse2:
		return true; // the x86-64 baseline
	case ColourPath::kAvx2:
		// The compiler's CPU data must be set up before it is queried; doing it here keeps the
		// answer right even when a static initialiser asks.
		__builtin_cpu_init();
		return __builtin_cpu_supports("avx2");
#endif
	// Without DESKCAM_CONVERSIONS_X86 the two vector paths have no case of their own and end here
	// as unavailable.
	default:
		return false;
	}
}

ColourPath BestColourPath()
{
	// Tested widest first and only on the first call; the static's initialisation is thread-safe,
	// so concurrent first callers get the same answer.
	static const ColourPath best = ColourPathAvailable(ColourPath::kAvx2) ? ColourPath::kAvx2
	                               : ColourPathAvailable(ColourPath::kSse2)
	                                   ? ColourPath::kSse2
	                                   : ColourPath::kScalar;
	return best;
}

namespace {

// The mode is a template argument, so it is settled once per run and not inside the loop.
template <ColourMode kMode>
void ColourScalar(uint8_t *destination, const uint8_t *source, size_t groups)
{
	for (size_t g = 0; g < groups; ++g)
		ColourGroup<kMode>(destination + 6 * g, source + 4 * g);
}

// Does not test whether path is available: a caller must pass BestColourPath() or check first, as
// ConvertColourVia does, or unsupported instructions could run.
void ColourGroups(ColourPath path, ColourMode mode, uint8_t *destination, const uint8_t *source,
                  size_t groups)
{
	size_t done = 0;
#ifdef DESKCAM_CONVERSIONS_X86
	if (path == ColourPath::kAvx2)
		done = ColourBlocksAvx2(mode, destination, source, groups);
	else if (path == ColourPath::kSse2)
		done = ColourBlocksSse2(mode, destination, source, groups);
#else
	(void)path;
#endif
	// Skips what the kernel did. If it returned 8 of 10 groups, destination moves 48 bytes, source
	// 32, and 2 groups remain for the scalar loop.
	destination += 6 * done;
	source += 4 * done;
	groups -= done;
	switch (mode) {
	case ColourMode::kPlain:
		ColourScalar<ColourMode::kPlain>(destination, source, groups);
		break;
	case ColourMode::kFloored:
		ColourScalar<ColourMode::kFloored>(destination, source, groups);
		break;
	case ColourMode::kNegative:
		ColourScalar<ColourMode::kNegative>(destination, source, groups);
		break;
	}
}

void LumaGroups(LumaMode mode, uint8_t *destination, const uint8_t *source, size_t groups,
                uint8_t threshold)
{
	size_t done = 0;
#ifdef DESKCAM_CONVERSIONS_X86
	const ColourPath path = BestColourPath();
	if (path == ColourPath::kAvx2)
		done = LumaBlocksAvx2(mode, destination, source, groups, threshold);
	else if (path == ColourPath::kSse2)
		done = LumaBlocksSse2(mode, destination, source, groups, threshold);
#endif
	for (size_t g = done; g < groups; ++g)
		LumaGroup(mode, destination + 6 * g, source + 4 * g, threshold);
}

// Counting interleaved with converting: each stretch of the frame is
// converted and then counted while its source bytes are still in the first
// level cache, so the frame is read from memory once.
constexpr size_t kStretchGroups = 256;

// Four partial tables on the stack, so that runs of equal luma (flat paper)
// do not chain every increment on the one before it.
class LumaCounter {
public:
	explicit LumaCounter(bool floor) : floor_(floor) {}

	void Count(const uint8_t *source, size_t groups)
	{
		size_t g = 0;
		// Two groups hold four lumas, one for each table, so four equal neighbours increment four
		// different counters.
		for (; g + 2 <= groups; g += 2, source += 8) {
			++partial_[0][Luma(source[1])];
			++partial_[1][Luma(source[3])];
			++partial_[2][Luma(source[5])];
			++partial_[3][Luma(source[7])];
		}
		// An odd group is left over. source has already moved past the pairs, so the offsets start
		// again at 1; which table takes a luma does not matter, since Store adds them up.
		if (g < groups) {
			++partial_[0][Luma(source[1])];
			++partial_[1][Luma(source[3])];
		}
	}

	// Assigns each bin, so whatever the histogram held before is replaced, not added to.
	void Store(Histogram &histogram) const
	{
		for (size_t bin = 0; bin < histogram.size(); ++bin)
			histogram[bin] = partial_[0][bin] + partial_[1][bin] + partial_[2][bin] +
			                 partial_[3][bin];
	}

private:
	// With the floor on, darker lumas are counted in bin kLumaFloor and the bins below it stay
	// zero.
	uint8_t Luma(uint8_t y) const { return floor_ ? std::max(y, kLumaFloor) : y; }

	bool floor_;
	uint32_t partial_[4][256] = {};
};

// The source is read again after convert has written, so the two buffers must not overlap. With no
// groups the histogram is still stored, as all zeros.
template <typename Convert>
void ConvertCounting(uint8_t *destination, const uint8_t *source, size_t groups, bool floor,
                     Histogram &histogram, Convert convert)
{
	LumaCounter counter(floor);
	while (groups > 0) {
		// 600 groups run as 256, 256 and 88. A full stretch reads 1024 source bytes and writes
		// 1536.
		const size_t stretch = std::min(groups, kStretchGroups);
		convert(destination, source, stretch);
		counter.Count(source, stretch);
		destination += 6 * stretch;
		source += 4 * stretch;
		groups -= stretch;
	}
	counter.Store(histogram);
}

} // namespace

void ConvertColourVia(ColourPath path, uint8_t *destination, const uint8_t *source, size_t n)
{
	// An unavailable path falls back to the scalar one, so the call still converts.
	if (!ColourPathAvailable(path))
		path = ColourPath::kScalar;
	ColourGroups(path, ColourMode::kPlain, destination, source, n / 4);
}

} // namespace detail

using detail::ColourMode;
using detail::LumaMode;

// Uses no kernel and no path choice, which makes its output a yardstick for the vector paths.
void ConvertColourReference(uint8_t *destination, const uint8_t *source, size_t n)
{
	for (size_t g = 0; g < n / 4; ++g)
		detail::ColourGroup<ColourMode::kPlain>(destination + 6 * g, source + 4 * g);
}

namespace {

using XrgbLineFn = size_t (*)(uint8_t effect, uint32_t *destination, const uint8_t *source,
                              size_t groups, ptrdiff_t rowAhead);

// Reports no groups done, so XrgbLine sends the whole line through its 24-bit loop and needs no
// null check.
size_t NoXrgbBlocks(uint8_t, uint32_t *, const uint8_t *, size_t, ptrdiff_t)
{
	return 0;
}

#ifdef DESKCAM_CONVERSIONS_X86
size_t XrgbLineAvx2(uint8_t effect, uint32_t *destination, const uint8_t *source, size_t groups,
                    ptrdiff_t rowAhead)
{
	if (effect == kEffectGrey)
		return detail::GreyXrgbBlocksAvx2(destination, source, groups, rowAhead);
	// Anything neither grey nor normal is taken as negative, which holds only because callers test
	// IsXrgbEffect first.
	return detail::XrgbBlocksAvx2(effect == kEffectNormal ? ColourMode::kPlain
	                                                      : ColourMode::kNegative,
	                              destination, source, groups, rowAhead);
}

size_t XrgbLineSse2(uint8_t effect, uint32_t *destination, const uint8_t *source, size_t groups,
                    ptrdiff_t)
{
	// Only grey has a direct kernel here; for the others 0 leaves the line to the 24-bit loop.
	return effect == kEffectGrey ? detail::GreyXrgbBlocksSse2(destination, source, groups) : 0;
}
#endif

XrgbLineFn XrgbBlocksFor(detail::ColourPath path)
{
#ifdef DESKCAM_CONVERSIONS_X86
	if (!detail::ColourPathAvailable(path))
		return NoXrgbBlocks;
	if (path == detail::ColourPath::kAvx2)
		return XrgbLineAvx2;
	if (path == detail::ColourPath::kSse2)
		return XrgbLineSse2;
#else
	(void)path;
#endif
	return NoXrgbBlocks;
}

// One line: the vector blocks, then the tail (or, without them, the whole
// line) through the 24-bit form in stretches on the stack.
void XrgbLine(detail::ColourPath path, XrgbLineFn blocks, uint8_t effect, uint32_t *destination,
              const uint8_t *source, size_t groups, ptrdiff_t rowAhead)
{
	const size_t done = blocks(effect, destination, source, groups, rowAhead);
	// destination counts 32-bit pixels here, hence two per group and not six bytes.
	destination += 2 * done;
	source += 4 * done;
	groups -= done;

	constexpr size_t kStretch = 64;
	uint8_t bgr[6 * kStretch];
	// Only fills the parameter: the grey and negative cases of ConvertForEffect never touch it, so
	// it needs no initial value.
	Histogram unused;
	while (groups > 0) {
		const size_t count = std::min(groups, kStretch);
		if (effect == kEffectNormal)
			ConvertColourVia(path, bgr, source, 4 * count);
		else
			ConvertForEffect(effect, bgr, source, 4 * count, unused, 0);
		// The 24-bit bytes lie blue, green, red: 10 20 30 (hex) becomes 0xFF302010, with the top
		// byte always 0xFF.
		for (size_t i = 0; i < 2 * count; ++i)
			destination[i] = 0xFF000000u | uint32_t { bgr[3 * i + 2] } << 16 |
			                 uint32_t { bgr[3 * i + 1] } << 8 | bgr[3 * i];
		destination += 2 * count;
		source += 4 * count;
		groups -= count;
	}
}

bool IsXrgbEffect(uint8_t effect)
{
	return effect == kEffectNormal || effect == kEffectGrey || effect == kEffectNegative;
}

} // namespace

bool detail::ConvertToXrgbVia(detail::ColourPath path, uint8_t effect, uint32_t *destination,
                              const uint8_t *source, size_t n)
{
	if (!IsXrgbEffect(effect))
		return false;
	XrgbLine(path, XrgbBlocksFor(path), effect, destination, source, n / 4, 0);
	return true;
}

bool detail::ConvertLinesToXrgbVia(detail::ColourPath path, uint8_t effect, uint8_t *destination,
                                   ptrdiff_t rowStep, const uint8_t *source, size_t lineBytes,
                                   size_t lines)
{
	if (!IsXrgbEffect(effect))
		return false;
	const XrgbLineFn blocks = XrgbBlocksFor(path);
	for (size_t i = 0; i < lines; ++i) {
		// The last line has no next row to fetch ahead.
		const ptrdiff_t ahead = i + 1 < lines ? rowStep : 0;
		XrgbLine(
		    path, blocks, effect,
		    reinterpret_cast<uint32_t *>(destination + static_cast<ptrdiff_t>(i) * rowStep),
		    source + i * lineBytes, lineBytes / 4, ahead);
	}
	return true;
}

bool ConvertToXrgb(uint8_t effect, uint32_t *destination, const uint8_t *source, size_t n)
{
	return detail::ConvertToXrgbVia(detail::BestColourPath(), effect, destination, source, n);
}

bool ConvertLinesToXrgb(uint8_t effect, uint8_t *destination, ptrdiff_t rowStep,
                        const uint8_t *source, size_t lineBytes, size_t lines)
{
	return detail::ConvertLinesToXrgbVia(detail::BestColourPath(), effect, destination, rowStep,
	                                     source, lineBytes, lines);
}

void ConvertColour(uint8_t *destination, const uint8_t *source, size_t n)
{
	detail::ColourGroups(detail::BestColourPath(), ColourMode::kPlain, destination, source,
	                     n / 4);
}

void ConvertColourHistogram(uint8_t *destination, const uint8_t *source, size_t n,
                            Histogram &histogram)
{
	// The floored count goes with the kFloored mode below; change the two together.
	detail::ConvertCounting(destination, source, n / 4, true, histogram,
	                        [](uint8_t *d, const uint8_t *s, size_t groups) {
		                        detail::ColourGroups(detail::BestColourPath(),
		                                             ColourMode::kFloored, d, s, groups);
	                        });
}

void ConvertGrey(uint8_t *destination, const uint8_t *source, size_t n)
{
	detail::LumaGroups(LumaMode::kGrey, destination, source, n / 4, 0);
}

void ConvertGreyHistogram(uint8_t *destination, const uint8_t *source, size_t n,
                          Histogram &histogram)
{
	detail::ConvertCounting(destination, source, n / 4, true, histogram,
	                        [](uint8_t *d, const uint8_t *s, size_t groups) {
		                        detail::LumaGroups(LumaMode::kGrey, d, s, groups, 0);
	                        });
}

void ConvertNegative(uint8_t *destination, const uint8_t *source, size_t n)
{
	detail::ColourGroups(detail::BestColourPath(), ColourMode::kNegative, destination, source,
	                     n / 4);
}

void ConvertBinarized(uint8_t *destination, const uint8_t *source, size_t n, Histogram &histogram,
                      uint8_t threshold)
{
	// Counts the unfloored source lumas, not the binarized output, so the threshold has no
	// influence on the histogram.
	detail::ConvertCounting(destination, source, n / 4, false, histogram,
	                        [threshold](uint8_t *d, const uint8_t *s, size_t groups) {
		                        detail::LumaGroups(LumaMode::kBinarize, d, s, groups,
		                                           threshold);
	                        });
}

// The histogram is written only by the two histogram effects and binarize, and keeps its old
// contents otherwise; the threshold matters only to binarize. An unknown effect returns false with
// nothing written.
bool ConvertForEffect(uint8_t effect, uint8_t *destination, const uint8_t *source, size_t n,
                      Histogram &histogram, uint8_t threshold)
{
	switch (effect) {
	case kEffectNormal:
	// Rotate and sharpen get just the plain colour conversion here, as edge and emboss below get
	// just the grey one.
	case kEffectRotate:
	case kEffectSharpen:
		ConvertColour(destination, source, n);
		return true;
	case kEffectNormalHistogram:
		ConvertColourHistogram(destination, source, n, histogram);
		return true;
	case kEffectGrey:
	case kEffectEdge:
	case kEffectEmboss:
		ConvertGrey(destination, source, n);
		return true;
	case kEffectGreyHistogram:
		ConvertGreyHistogram(destination, source, n, histogram);
		return true;
	case kEffectNegative:
		ConvertNegative(destination, source, n);
		return true;
	case kEffectBinarize:
		ConvertBinarized(destination, source, n, histogram, threshold);
		return true;
	default:
		return false;
	}
}

} // namespace pixels
