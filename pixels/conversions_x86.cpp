// SSE2 and AVX2 kernels of the conversions, bit-exact to the scalar group forms.
//
// Exactness in 16-bit lanes rests on three identities, each checked over all
// inputs by the unit tests:
//  - (256 Y + k c) >> 8 == Y + ((k c) >> 8), since 256 Y is a multiple of 256;
//  - (k c) >> 8 == mulhi16(c << 8, k) for k = 359 and 454: c << 8 fits int16
//    for c in -128 .. 127, and the high half of the 32-bit product is the
//    product divided by 65536 rounded down;
//  - the green sum 183 Cr' + 88 Cb' needs 17 bits, so it is formed by
//    pmaddwd as the 32-bit value -256 (183 Cr' + 88 Cb') whose high half is
//    exactly (-(183 Cr' + 88 Cb')) >> 8.
// Y + d then lies in -227 .. 481, and the signed-to-unsigned saturating pack
// is the clamp.
#include "pixels/conversions_kernels.h"

#ifdef DESKCAM_CONVERSIONS_X86

#include <immintrin.h>

#include <array>

namespace pixels::detail {
namespace {

#define DESKCAM_AVX2 __attribute__((target("avx2")))

using Mask = std::array<uint8_t, 16>;
constexpr uint8_t kZero = 0x80; // a pshufb index that writes 0

// Colour output of 8 groups (48 bytes) gathered from three packed registers:
// P1 = [R0 B1 of groups 0..3 | B0 R1 of groups 0..3], P2 = [G0 G1 of groups
// 0..7], P3 = as P1 for groups 4..7. Entry 3 q + s builds output chunk q
// (16 bytes) from source s.
constexpr std::array<Mask, 9> MakeColourMasks()
{
	std::array<Mask, 9> masks {};
	for (auto &mask : masks)
		mask.fill(kZero);
	for (int o = 0; o < 48; ++o) {
		const int group = o / 6;
		const int k = group % 4;
		const int half = group < 4 ? 0 : 2; // P1 or P3
		const int greenBase = group < 4 ? 2 * k : 8 + 2 * k;
		int source = 0;
		int byte = 0;
		switch (o % 6) {
		case 0: // B0
			source = half;
			byte = 8 + 2 * k;
			break;
		case 1: // G0
			source = 1;
			byte = greenBase;
			break;
		case 2: // R0
			source = half;
			byte = 2 * k;
			break;
		case 3: // B1
			source = half;
			byte = 2 * k + 1;
			break;
		case 4: // G1
			source = 1;
			byte = greenBase + 1;
			break;
		default: // R1
			source = half;
			byte = 9 + 2 * k;
			break;
		}
		masks[3 * (o / 16) + source][o % 16] = static_cast<uint8_t>(byte);
	}
	return masks;
}

// Luma output of 16 pixels (48 bytes), each byte repeated three times.
constexpr std::array<Mask, 3> MakeLumaMasks()
{
	std::array<Mask, 3> masks {};
	for (int o = 0; o < 48; ++o)
		masks[o / 16][o % 16] = static_cast<uint8_t>(o / 3);
	return masks;
}

alignas(16) constexpr std::array<Mask, 9> kColourMasks = MakeColourMasks();

// 32-bit pixel output [B G R 0xFF] of 8 groups (64 bytes) from the same
// packed registers P1, P2, P3 as above. Entry 2 q + 0 takes from P1 (chunks 0
// and 1, groups 0..3) or P3 (chunks 2 and 3, groups 4..7), entry 2 q + 1 from
// P2; the alpha bytes are left 0 and set afterwards.
constexpr std::array<Mask, 8> MakeXrgbMasks()
{
	std::array<Mask, 8> masks {};
	for (auto &mask : masks)
		mask.fill(kZero);
	for (int o = 0; o < 64; ++o) {
		const int q = o / 16;
		const int group = o / 8;
		const int k = group % 4;
		const int greenBase = group < 4 ? 2 * k : 8 + 2 * k;
		const int pixel = (o / 4) % 2;
		int source = 0;
		int byte = 0;
		switch (o % 4) {
		case 0: // blue
			byte = pixel == 0 ? 8 + 2 * k : 2 * k + 1;
			break;
		case 1: // green
			source = 1;
			byte = greenBase + pixel;
			break;
		case 2: // red
			byte = pixel == 0 ? 2 * k : 9 + 2 * k;
			break;
		default: // alpha
			continue;
		}
		masks[2 * q + source][o % 16] = static_cast<uint8_t>(byte);
	}
	return masks;
}

alignas(16) constexpr std::array<Mask, 8> kXrgbMasks = MakeXrgbMasks();

alignas(16) constexpr std::array<Mask, 3> kLumaMasks = MakeLumaMasks();

// Per 32-bit lane: the high word of the pmaddwd result twice; the two words
// swapped.
alignas(16) constexpr Mask kGreenDup = { 2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15 };
alignas(16) constexpr Mask kSwapWords = { 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13 };

constexpr int32_t WordPair(int16_t low, int16_t high)
{
	return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low)) |
	                            static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
}

// Words [Cr' << 8, Cb' << 8] multiplied in pairs: green, red with blue, blue
// with red.
constexpr int32_t kGreenCoefficients = WordPair(-183, -88);
constexpr int32_t kRedBlueCoefficients = WordPair(359, 454);
constexpr int32_t kBlueRedCoefficients = WordPair(454, 359);

// ---- SSE2 ----

// Four pixels as [B G R x] dwords to 12 bytes in bytes 0 .. 11, the rest 0.
inline __m128i Pack12Sse2(__m128i pixels)
{
	const __m128i low = _mm_and_si128(pixels, _mm_set1_epi64x(0xFFFFFF));
	const __m128i high =
	    _mm_and_si128(_mm_srli_epi64(pixels, 8), _mm_set1_epi64x(0xFFFFFF000000));
	const __m128i six = _mm_or_si128(low, high);
	return _mm_or_si128(_mm_move_epi64(six), _mm_slli_si128(_mm_srli_si128(six, 8), 6));
}

// Sixteen pixels given as planes to 48 bytes blue-green-red.
inline void StoreBgrSse2(uint8_t *out, __m128i blue, __m128i green, __m128i red)
{
	const __m128i zero = _mm_setzero_si128();
	const __m128i bgLow = _mm_unpacklo_epi8(blue, green);
	const __m128i bgHigh = _mm_unpackhi_epi8(blue, green);
	const __m128i rLow = _mm_unpacklo_epi8(red, zero);
	const __m128i rHigh = _mm_unpackhi_epi8(red, zero);
	const __m128i q0 = Pack12Sse2(_mm_unpacklo_epi16(bgLow, rLow));
	const __m128i q1 = Pack12Sse2(_mm_unpackhi_epi16(bgLow, rLow));
	const __m128i q2 = Pack12Sse2(_mm_unpacklo_epi16(bgHigh, rHigh));
	const __m128i q3 = Pack12Sse2(_mm_unpackhi_epi16(bgHigh, rHigh));
	auto *o = reinterpret_cast<__m128i *>(out);
	_mm_storeu_si128(o, _mm_or_si128(q0, _mm_slli_si128(q1, 12)));
	_mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8)));
	_mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4)));
}

struct PlanesSse2 {
	__m128i blue, green, red; // words, pixel order
};

template <ColourMode kMode> inline PlanesSse2 ColourWordsSse2(__m128i groups)
{
	__m128i luma = _mm_srli_epi16(groups, 8);
	if constexpr (kMode == ColourMode::kFloored)
		luma = _mm_max_epi16(luma, _mm_set1_epi16(kLumaFloor));
	const __m128i chroma =
	    _mm_xor_si128(_mm_slli_epi16(groups, 8), _mm_set1_epi16(static_cast<int16_t>(0x8000)));
	const __m128i green = _mm_madd_epi16(chroma, _mm_set1_epi32(kGreenCoefficients));
	const __m128i redBlue = _mm_mulhi_epi16(chroma, _mm_set1_epi32(kRedBlueCoefficients));
	const __m128i greenDup =
	    _mm_shufflehi_epi16(_mm_shufflelo_epi16(green, 0xF5), 0xF5); // words 1 1 3 3
	const __m128i redDup =
	    _mm_shufflehi_epi16(_mm_shufflelo_epi16(redBlue, 0xA0), 0xA0); // words 0 0 2 2
	const __m128i blueDup = _mm_shufflehi_epi16(_mm_shufflelo_epi16(redBlue, 0xF5), 0xF5);
	return { _mm_add_epi16(luma, blueDup), _mm_add_epi16(luma, greenDup),
		 _mm_add_epi16(luma, redDup) };
}

template <ColourMode kMode> size_t ColourSse2(uint8_t *out, const uint8_t *in, size_t groups)
{
	constexpr size_t kBlock = 8;
	const size_t blocks = groups / kBlock;
	const __m128i ones = _mm_set1_epi8(-1);
	for (size_t b = 0; b < blocks; ++b, in += 4 * kBlock, out += 6 * kBlock) {
		const auto *i = reinterpret_cast<const __m128i *>(in);
		const PlanesSse2 first = ColourWordsSse2<kMode>(_mm_loadu_si128(i));
		const PlanesSse2 second = ColourWordsSse2<kMode>(_mm_loadu_si128(i + 1));
		__m128i blue = _mm_packus_epi16(first.blue, second.blue);
		__m128i green = _mm_packus_epi16(first.green, second.green);
		__m128i red = _mm_packus_epi16(first.red, second.red);
		if constexpr (kMode == ColourMode::kNegative) {
			blue = _mm_xor_si128(blue, ones);
			green = _mm_xor_si128(green, ones);
			red = _mm_xor_si128(red, ones);
		}
		StoreBgrSse2(out, blue, green, red);
	}
	return blocks * kBlock;
}

template <LumaMode kMode>
size_t LumaSse2(uint8_t *out, const uint8_t *in, size_t groups, uint8_t threshold)
{
	constexpr size_t kBlock = 8;
	const size_t blocks = groups / kBlock;
	const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
	const __m128i limit = _mm_set1_epi8(static_cast<char>(threshold ^ 0x80));
	for (size_t b = 0; b < blocks; ++b, in += 4 * kBlock, out += 6 * kBlock) {
		const auto *i = reinterpret_cast<const __m128i *>(in);
		__m128i luma = _mm_packus_epi16(_mm_srli_epi16(_mm_loadu_si128(i), 8),
		                                _mm_srli_epi16(_mm_loadu_si128(i + 1), 8));
		if constexpr (kMode == LumaMode::kGrey) {
			luma = _mm_max_epu8(luma, _mm_set1_epi8(kLumaFloor));
		} else {
			// Unsigned compare through the signed one, both sides biased.
			const __m128i above = _mm_cmpgt_epi8(_mm_xor_si128(luma, bias), limit);
			luma = _mm_add_epi8(_mm_and_si128(above, _mm_set1_epi8(static_cast<char>(
			                                             kBinaryHigh - kBinaryLow))),
			                    _mm_set1_epi8(kBinaryLow));
		}
		StoreBgrSse2(out, luma, luma, luma);
	}
	return blocks * kBlock;
}

// ---- AVX2 ----
// A block is 16 groups. Each 128-bit lane works on 8 consecutive groups
// (input lanes 0 and 2 of the block in the first half, 1 and 3 in the
// second) so that every lane writes 48 contiguous output bytes.

DESKCAM_AVX2 inline __m256i LoadLanes(const uint8_t *low, const uint8_t *high)
{
	return _mm256_inserti128_si256(
	    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low))),
	    _mm_loadu_si128(reinterpret_cast<const __m128i *>(high)), 1);
}

DESKCAM_AVX2 inline __m256i BroadcastMask(const Mask &mask)
{
	return _mm256_broadcastsi128_si256(
	    _mm_load_si128(reinterpret_cast<const __m128i *>(mask.data())));
}

// Writes three registers whose lanes 0 hold output bytes 0 .. 47 and lanes 1
// bytes 48 .. 95.
DESKCAM_AVX2 inline void StoreChunks(uint8_t *out, __m256i c0, __m256i c1, __m256i c2)
{
	auto *o = reinterpret_cast<__m128i *>(out);
	_mm_storeu_si128(o, _mm256_castsi256_si128(c0));
	_mm_storeu_si128(o + 1, _mm256_castsi256_si128(c1));
	_mm_storeu_si128(o + 2, _mm256_castsi256_si128(c2));
	_mm_storeu_si128(o + 3, _mm256_extracti128_si256(c0, 1));
	_mm_storeu_si128(o + 4, _mm256_extracti128_si256(c1, 1));
	_mm_storeu_si128(o + 5, _mm256_extracti128_si256(c2, 1));
}

// A frame that is not in the cache: the hardware prefetchers alone leave a
// kernel that computes this much per block well short of memory speed, so
// each block asks for the lines 32 blocks ahead, source and
// destination (the output lines then arrive before they are written).
// Prefetches past the end of a buffer do not fault.
constexpr size_t kSourceAhead = 2048;
constexpr size_t kDestinationAhead = 3072;

DESKCAM_AVX2 inline void PrefetchAhead(const uint8_t *in, const uint8_t *out)
{
	_mm_prefetch(reinterpret_cast<const char *>(in + kSourceAhead), _MM_HINT_T0);
	_mm_prefetch(reinterpret_cast<const char *>(out + kDestinationAhead), _MM_HINT_T0);
	_mm_prefetch(reinterpret_cast<const char *>(out + kDestinationAhead + 64), _MM_HINT_T0);
}

// The 32-bit forms write one row of a larger surface: the lines just past
// the row's end hold pixels beside the picture, so the destination is fetched
// one row ahead (rowAhead bytes, 0 for none) instead, where the next line goes.
DESKCAM_AVX2 inline void PrefetchRowAhead(const uint8_t *in, const uint8_t *out, ptrdiff_t rowAhead)
{
	_mm_prefetch(reinterpret_cast<const char *>(in + kSourceAhead), _MM_HINT_T0);
	if (rowAhead != 0) {
		_mm_prefetch(reinterpret_cast<const char *>(out + rowAhead), _MM_HINT_T0);
		_mm_prefetch(reinterpret_cast<const char *>(out + rowAhead + 64), _MM_HINT_T0);
	}
}

struct WordsAvx2 {
	__m256i redBlue; // [R0, B1] per group
	__m256i blueRed; // [B0, R1]
	__m256i green;   // [G0, G1]
};

template <ColourMode kMode> DESKCAM_AVX2 inline WordsAvx2 ColourWordsAvx2(__m256i groups)
{
	__m256i luma = _mm256_srli_epi16(groups, 8); // [Y0, Y1]
	if constexpr (kMode == ColourMode::kFloored)
		luma = _mm256_max_epi16(luma, _mm256_set1_epi16(kLumaFloor));
	const __m256i chroma = _mm256_xor_si256(_mm256_slli_epi16(groups, 8),
	                                        _mm256_set1_epi16(static_cast<int16_t>(0x8000)));
	const __m256i green = _mm256_madd_epi16(chroma, _mm256_set1_epi32(kGreenCoefficients));
	const __m256i greenDup = _mm256_shuffle_epi8(green, BroadcastMask(kGreenDup));
	const __m256i redBlue = _mm256_mulhi_epi16(chroma, _mm256_set1_epi32(kRedBlueCoefficients));
	const __m256i blueRed =
	    _mm256_mulhi_epi16(_mm256_shuffle_epi8(chroma, BroadcastMask(kSwapWords)),
	                       _mm256_set1_epi32(kBlueRedCoefficients));
	return { _mm256_add_epi16(luma, redBlue), _mm256_add_epi16(luma, blueRed),
		 _mm256_add_epi16(luma, greenDup) };
}

template <ColourMode kMode>
DESKCAM_AVX2 size_t ColourAvx2(uint8_t *out, const uint8_t *in, size_t groups)
{
	constexpr size_t kBlock = 16;
	const size_t blocks = groups / kBlock;
	const __m256i m00 = BroadcastMask(kColourMasks[0]);
	const __m256i m01 = BroadcastMask(kColourMasks[1]);
	const __m256i m10 = BroadcastMask(kColourMasks[3]);
	const __m256i m11 = BroadcastMask(kColourMasks[4]);
	const __m256i m12 = BroadcastMask(kColourMasks[5]);
	const __m256i m21 = BroadcastMask(kColourMasks[7]);
	const __m256i m22 = BroadcastMask(kColourMasks[8]);
	const __m256i ones = _mm256_set1_epi8(-1);
	for (size_t b = 0; b < blocks; ++b, in += 4 * kBlock, out += 6 * kBlock) {
		PrefetchAhead(in, out);
		const WordsAvx2 first = ColourWordsAvx2<kMode>(LoadLanes(in, in + 32));
		const WordsAvx2 second = ColourWordsAvx2<kMode>(LoadLanes(in + 16, in + 48));
		const __m256i p1 = _mm256_packus_epi16(first.redBlue, first.blueRed);
		const __m256i p2 = _mm256_packus_epi16(first.green, second.green);
		const __m256i p3 = _mm256_packus_epi16(second.redBlue, second.blueRed);
		__m256i c0 =
		    _mm256_or_si256(_mm256_shuffle_epi8(p1, m00), _mm256_shuffle_epi8(p2, m01));
		__m256i c1 = _mm256_or_si256(
		    _mm256_or_si256(_mm256_shuffle_epi8(p1, m10), _mm256_shuffle_epi8(p2, m11)),
		    _mm256_shuffle_epi8(p3, m12));
		__m256i c2 =
		    _mm256_or_si256(_mm256_shuffle_epi8(p2, m21), _mm256_shuffle_epi8(p3, m22));
		if constexpr (kMode == ColourMode::kNegative) {
			c0 = _mm256_xor_si256(c0, ones);
			c1 = _mm256_xor_si256(c1, ones);
			c2 = _mm256_xor_si256(c2, ones);
		}
		StoreChunks(out, c0, c1, c2);
	}
	return blocks * kBlock;
}

// Writes the 32 pixels of a block from four registers whose lanes 0 hold
// pixels 0 .. 15 and lanes 1 pixels 16 .. 31.
DESKCAM_AVX2 inline void StorePixelLanes(uint32_t *out, const __m256i (&chunks)[4])
{
	auto *o = reinterpret_cast<__m128i *>(out);
	for (int q = 0; q < 4; ++q) {
		_mm_storeu_si128(o + q, _mm256_castsi256_si128(chunks[q]));
		_mm_storeu_si128(o + 4 + q, _mm256_extracti128_si256(chunks[q], 1));
	}
}

// Plain or negative colour into 32-bit pixels: 16 groups (32 pixels, 128
// bytes) a block.
template <ColourMode kMode>
DESKCAM_AVX2 size_t XrgbAvx2(uint32_t *out, const uint8_t *in, size_t groups, ptrdiff_t rowAhead)
{
	constexpr size_t kBlock = 16;
	const size_t blocks = groups / kBlock;
	__m256i masks[8];
	for (int i = 0; i < 8; ++i)
		masks[i] = BroadcastMask(kXrgbMasks[i]);
	const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
	for (size_t b = 0; b < blocks; ++b, in += 4 * kBlock, out += 2 * kBlock) {
		PrefetchRowAhead(in, reinterpret_cast<const uint8_t *>(out), rowAhead);
		const WordsAvx2 first = ColourWordsAvx2<kMode>(LoadLanes(in, in + 32));
		const WordsAvx2 second = ColourWordsAvx2<kMode>(LoadLanes(in + 16, in + 48));
		const __m256i p1 = _mm256_packus_epi16(first.redBlue, first.blueRed);
		const __m256i p2 = _mm256_packus_epi16(first.green, second.green);
		const __m256i p3 = _mm256_packus_epi16(second.redBlue, second.blueRed);
		__m256i chunks[4];
		for (int q = 0; q < 4; ++q) {
			const __m256i colour = q < 2 ? p1 : p3;
			__m256i pixels = _mm256_or_si256(_mm256_shuffle_epi8(colour, masks[2 * q]),
			                                 _mm256_shuffle_epi8(p2, masks[2 * q + 1]));
			if constexpr (kMode == ColourMode::kNegative)
				pixels = _mm256_xor_si256(pixels, _mm256_set1_epi32(0x00FFFFFF));
			chunks[q] = _mm256_or_si256(pixels, alpha);
		}
		StorePixelLanes(out, chunks);
	}
	return blocks * kBlock;
}

// Floored grey into 32-bit pixels [Y Y Y 0xFF]: 16 groups (32 pixels) a
// block. Each lane spreads its 16 luma bytes as the SSE2 form does.
DESKCAM_AVX2 size_t GreyXrgbAvx2(uint32_t *out, const uint8_t *in, size_t groups,
                                 ptrdiff_t rowAhead)
{
	constexpr size_t kBlock = 16;
	const size_t blocks = groups / kBlock;
	const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
	for (size_t b = 0; b < blocks; ++b, in += 4 * kBlock, out += 2 * kBlock) {
		PrefetchRowAhead(in, reinterpret_cast<const uint8_t *>(out), rowAhead);
		__m256i luma =
		    _mm256_packus_epi16(_mm256_srli_epi16(LoadLanes(in, in + 32), 8),
		                        _mm256_srli_epi16(LoadLanes(in + 16, in + 48), 8));
		luma = _mm256_max_epu8(luma, _mm256_set1_epi8(kLumaFloor));
		const __m256i twiceLow = _mm256_unpacklo_epi8(luma, luma);
		const __m256i twiceHigh = _mm256_unpackhi_epi8(luma, luma);
		const __m256i alphaLow = _mm256_unpacklo_epi8(luma, opaque);
		const __m256i alphaHigh = _mm256_unpackhi_epi8(luma, opaque);
		const __m256i chunks[4] = {
			_mm256_unpacklo_epi16(twiceLow, alphaLow),
			_mm256_unpackhi_epi16(twiceLow, alphaLow),
			_mm256_unpacklo_epi16(twiceHigh, alphaHigh),
			_mm256_unpackhi_epi16(twiceHigh, alphaHigh),
		};
		StorePixelLanes(out, chunks);
	}
	return blocks * kBlock;
}

template <LumaMode kMode>
DESKCAM_AVX2 size_t LumaAvx2(uint8_t *out, const uint8_t *in, size_t groups, uint8_t threshold)
{
	constexpr size_t kBlock = 16;
	const size_t blocks = groups / kBlock;
	const __m256i m0 = BroadcastMask(kLumaMasks[0]);
	const __m256i m1 = BroadcastMask(kLumaMasks[1]);
	const __m256i m2 = BroadcastMask(kLumaMasks[2]);
	const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
	const __m256i limit = _mm256_set1_epi8(static_cast<char>(threshold ^ 0x80));
	for (size_t b = 0; b < blocks; ++b, in += 4 * kBlock, out += 6 * kBlock) {
		PrefetchAhead(in, out);
		__m256i luma =
		    _mm256_packus_epi16(_mm256_srli_epi16(LoadLanes(in, in + 32), 8),
		                        _mm256_srli_epi16(LoadLanes(in + 16, in + 48), 8));
		if constexpr (kMode == LumaMode::kGrey) {
			luma = _mm256_max_epu8(luma, _mm256_set1_epi8(kLumaFloor));
		} else {
			const __m256i above =
			    _mm256_cmpgt_epi8(_mm256_xor_si256(luma, bias), limit);
			luma = _mm256_add_epi8(
			    _mm256_and_si256(above, _mm256_set1_epi8(static_cast<char>(
			                                kBinaryHigh - kBinaryLow))),
			    _mm256_set1_epi8(kBinaryLow));
		}
		StoreChunks(out, _mm256_shuffle_epi8(luma, m0), _mm256_shuffle_epi8(luma, m1),
		            _mm256_shuffle_epi8(luma, m2));
	}
	return blocks * kBlock;
}

} // namespace

size_t ColourBlocksSse2(ColourMode mode, uint8_t *destination, const uint8_t *source, size_t groups)
{
	switch (mode) {
	case ColourMode::kPlain:
		return ColourSse2<ColourMode::kPlain>(destination, source, groups);
	case ColourMode::kFloored:
		return ColourSse2<ColourMode::kFloored>(destination, source, groups);
	case ColourMode::kNegative:
		return ColourSse2<ColourMode::kNegative>(destination, source, groups);
	}
	return 0;
}

size_t ColourBlocksAvx2(ColourMode mode, uint8_t *destination, const uint8_t *source, size_t groups)
{
	switch (mode) {
	case ColourMode::kPlain:
		return ColourAvx2<ColourMode::kPlain>(destination, source, groups);
	case ColourMode::kFloored:
		return ColourAvx2<ColourMode::kFloored>(destination, source, groups);
	case ColourMode::kNegative:
		return ColourAvx2<ColourMode::kNegative>(destination, source, groups);
	}
	return 0;
}

size_t XrgbBlocksAvx2(ColourMode mode, uint32_t *destination, const uint8_t *source, size_t groups,
                      ptrdiff_t rowAhead)
{
	switch (mode) {
	case ColourMode::kPlain:
		return XrgbAvx2<ColourMode::kPlain>(destination, source, groups, rowAhead);
	case ColourMode::kNegative:
		return XrgbAvx2<ColourMode::kNegative>(destination, source, groups, rowAhead);
	case ColourMode::kFloored:
		break;
	}
	return 0;
}

size_t GreyXrgbBlocksAvx2(uint32_t *destination, const uint8_t *source, size_t groups,
                          ptrdiff_t rowAhead)
{
	return GreyXrgbAvx2(destination, source, groups, rowAhead);
}

size_t GreyXrgbBlocksSse2(uint32_t *destination, const uint8_t *source, size_t groups)
{
	// 8 groups (16 pixels) a block: the floored luma bytes, each spread to
	// [Y Y Y 0xFF].
	constexpr size_t kBlock = 8;
	const size_t blocks = groups / kBlock;
	const auto *in = reinterpret_cast<const __m128i *>(source);
	auto *out = reinterpret_cast<__m128i *>(destination);
	const __m128i opaque = _mm_set1_epi8(static_cast<char>(0xFF));
	for (size_t b = 0; b < blocks; ++b, in += 2, out += 4) {
		__m128i luma = _mm_packus_epi16(_mm_srli_epi16(_mm_loadu_si128(in), 8),
		                                _mm_srli_epi16(_mm_loadu_si128(in + 1), 8));
		luma = _mm_max_epu8(luma, _mm_set1_epi8(kLumaFloor));
		const __m128i twiceLow = _mm_unpacklo_epi8(luma, luma);
		const __m128i twiceHigh = _mm_unpackhi_epi8(luma, luma);
		const __m128i alphaLow = _mm_unpacklo_epi8(luma, opaque);
		const __m128i alphaHigh = _mm_unpackhi_epi8(luma, opaque);
		_mm_storeu_si128(out, _mm_unpacklo_epi16(twiceLow, alphaLow));
		_mm_storeu_si128(out + 1, _mm_unpackhi_epi16(twiceLow, alphaLow));
		_mm_storeu_si128(out + 2, _mm_unpacklo_epi16(twiceHigh, alphaHigh));
		_mm_storeu_si128(out + 3, _mm_unpackhi_epi16(twiceHigh, alphaHigh));
	}
	return blocks * kBlock;
}

size_t LumaBlocksSse2(LumaMode mode, uint8_t *destination, const uint8_t *source, size_t groups,
                      uint8_t threshold)
{
	if (mode == LumaMode::kGrey)
		return LumaSse2<LumaMode::kGrey>(destination, source, groups, threshold);
	return LumaSse2<LumaMode::kBinarize>(destination, source, groups, threshold);
}

size_t LumaBlocksAvx2(LumaMode mode, uint8_t *destination, const uint8_t *source, size_t groups,
                      uint8_t threshold)
{
	if (mode == LumaMode::kGrey)
		return LumaAvx2<LumaMode::kGrey>(destination, source, groups, threshold);
	return LumaAvx2<LumaMode::kBinarize>(destination, source, groups, threshold);
}

} // namespace pixels::detail

#endif
