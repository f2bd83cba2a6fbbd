// Benchmark of ConvertColour on a 1024 x 768 frame against libyuv, libswscale and the memory floor.
//
// Every case runs hot (the same buffers each time) and cold (frames rotating
// through several times the last-level cache). Run it pinned to one core:
//   taskset -c 3 bench_conversions --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <libyuv.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include "pixels/conversions.h"
#include "pixels/conversions_kernels.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr size_t kInBytes = size_t(kWidth) * kHeight * 2;
constexpr size_t kOutBytes = size_t(kWidth) * kHeight * 3;
constexpr size_t kLlcTimes = 4;

size_t LastLevelCache()
{
	long size = sysconf(_SC_LEVEL3_CACHE_SIZE);
	if (size <= 0)
		size = sysconf(_SC_LEVEL2_CACHE_SIZE);
	return size > 0 ? size_t(size) : size_t(32) << 20;
}

// Input and output frames, page aligned, every page touched before timing.
class Frames {
public:
	explicit Frames(size_t count) : count_(count)
	{
		in_ = static_cast<uint8_t *>(std::aligned_alloc(4096, count * kInBytes));
		out_ = static_cast<uint8_t *>(std::aligned_alloc(4096, count * kOutBytes));
		std::mt19937 random(1);
		for (size_t i = 0; i < count * kInBytes; ++i)
			in_[i] = static_cast<uint8_t>(random());
		std::memset(out_, 0, count * kOutBytes);
	}
	~Frames()
	{
		std::free(in_);
		std::free(out_);
	}
	Frames(const Frames &) = delete;
	Frames &operator=(const Frames &) = delete;

	size_t count() const { return count_; }
	const uint8_t *In(size_t i) const { return in_ + i * kInBytes; }
	uint8_t *Out(size_t i) const { return out_ + i * kOutBytes; }

private:
	size_t count_;
	uint8_t *in_;
	uint8_t *out_;
};

size_t ColdFrameCount()
{
	return (kLlcTimes * LastLevelCache()) / (kInBytes + kOutBytes) + 1;
}

Frames &HotFrames()
{
	static Frames frames(1);
	return frames;
}

Frames &ColdFrames()
{
	static Frames frames(ColdFrameCount());
	return frames;
}

template <typename Convert> void RunFrames(benchmark::State &state, Convert convert)
{
	Frames &frames = state.range(0) ? ColdFrames() : HotFrames();
	size_t i = 0;
	for (auto _ : state) {
		convert(frames.Out(i), frames.In(i));
		benchmark::ClobberMemory();
		if (++i == frames.count())
			i = 0;
	}
	state.SetItemsProcessed(state.iterations()); // frames
	state.SetBytesProcessed(state.iterations() * int64_t(kInBytes + kOutBytes));
}

// ---- ours ----

void BM_ConvertColour(benchmark::State &state)
{
	RunFrames(state, [](uint8_t *out, const uint8_t *in) {
		pixels::ConvertColour(out, in, kInBytes);
	});
}

void BM_ConvertColourSse2(benchmark::State &state)
{
	RunFrames(state, [](uint8_t *out, const uint8_t *in) {
		pixels::detail::ConvertColourVia(pixels::detail::ColourPath::kSse2, out, in,
		                                 kInBytes);
	});
}

void BM_ConvertColourScalar(benchmark::State &state)
{
	RunFrames(state, [](uint8_t *out, const uint8_t *in) {
		pixels::ConvertColourReference(out, in, kInBytes);
	});
}

void BM_ConvertColourHistogram(benchmark::State &state)
{
	pixels::Histogram histogram;
	RunFrames(state, [&histogram](uint8_t *out, const uint8_t *in) {
		pixels::ConvertColourHistogram(out, in, kInBytes, histogram);
	});
}

void BM_ConvertGrey(benchmark::State &state)
{
	RunFrames(state,
	          [](uint8_t *out, const uint8_t *in) { pixels::ConvertGrey(out, in, kInBytes); });
}

void BM_ConvertBinarized(benchmark::State &state)
{
	pixels::Histogram histogram;
	RunFrames(state, [&histogram](uint8_t *out, const uint8_t *in) {
		pixels::ConvertBinarized(out, in, kInBytes, histogram, 128);
	});
}

// ---- libyuv ----

// Fastest path: to ARGB and on to RGB24 one row at a time, so that the
// intermediate row stays in the first-level cache. libyuv's UYVY is U Y V Y,
// ours V Y U Y: colours come out swapped, which does not change the time.
void BM_LibyuvFastest(benchmark::State &state)
{
	std::vector<uint8_t> argb(size_t(kWidth) * 4);
	RunFrames(state, [&argb](uint8_t *out, const uint8_t *in) {
		for (int row = 0; row < kHeight; ++row) {
			libyuv::UYVYToARGB(in + size_t(row) * kWidth * 2, kWidth * 2, argb.data(),
			                   kWidth * 4, kWidth, 1);
			libyuv::ARGBToRGB24(argb.data(), kWidth * 4, out + size_t(row) * kWidth * 3,
			                    kWidth * 3, kWidth, 1);
		}
	});
}

// Our formula is full-range BT.601: libyuv's JPEG constants. Split per row
// into planes, then convert with the planes named the other way round, since
// libyuv takes byte 0 of the group as U and ours is Cr (V).
void LibyuvMatrixFrame(uint8_t *out, const uint8_t *in, uint8_t *y, uint8_t *first, uint8_t *second)
{
	for (int row = 0; row < kHeight; ++row) {
		libyuv::UYVYToI422(in + size_t(row) * kWidth * 2, kWidth * 2, y, kWidth, first,
		                   kWidth / 2, second, kWidth / 2, kWidth, 1);
		libyuv::I422ToRGB24Matrix(y, kWidth, second, kWidth / 2, first, kWidth / 2,
		                          out + size_t(row) * kWidth * 3, kWidth * 3,
		                          &libyuv::kYuvJPEGConstants, kWidth, 1);
	}
}

void BM_LibyuvMatrix(benchmark::State &state)
{
	std::vector<uint8_t> y(kWidth), first(kWidth / 2), second(kWidth / 2);
	RunFrames(state, [&](uint8_t *out, const uint8_t *in) {
		LibyuvMatrixFrame(out, in, y.data(), first.data(), second.data());
	});
}

// ---- libswscale ----

void BM_Swscale(benchmark::State &state)
{
	SwsContext *context =
	    sws_getContext(kWidth, kHeight, AV_PIX_FMT_UYVY422, kWidth, kHeight, AV_PIX_FMT_BGR24,
	                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
	if (!context) {
		state.SkipWithError("sws_getContext failed");
		return;
	}
	RunFrames(state, [context](uint8_t *out, const uint8_t *in) {
		const uint8_t *source[4] = { in, nullptr, nullptr, nullptr };
		const int sourceStride[4] = { kWidth * 2, 0, 0, 0 };
		uint8_t *destination[4] = { out, nullptr, nullptr, nullptr };
		const int destinationStride[4] = { kWidth * 3, 0, 0, 0 };
		sws_scale(context, source, sourceStride, 0, kHeight, destination,
		          destinationStride);
	});
	sws_freeContext(context);
}

// ---- memory floor ----

// Reads the input once and writes as many output bytes, without computing:
// 64 bytes in, 96 out (the first 32 input bytes twice).
template <bool kStreaming, bool kPrefetch = false>
__attribute__((target("avx2"))) void CopyFloor(uint8_t *out, const uint8_t *in)
{
	for (size_t i = 0; i < kInBytes / 64; ++i, in += 64, out += 96) {
		if constexpr (kPrefetch) {
			// The same look-ahead as the conversion kernel.
			_mm_prefetch(reinterpret_cast<const char *>(in + 2048), _MM_HINT_T0);
			_mm_prefetch(reinterpret_cast<const char *>(out + 3072), _MM_HINT_T0);
			_mm_prefetch(reinterpret_cast<const char *>(out + 3136), _MM_HINT_T0);
		}
		const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
		const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32));
		auto *o = reinterpret_cast<__m256i *>(out);
		if constexpr (kStreaming) {
			_mm256_stream_si256(o, a);
			_mm256_stream_si256(o + 1, b);
			_mm256_stream_si256(o + 2, a);
		} else {
			_mm256_storeu_si256(o, a);
			_mm256_storeu_si256(o + 1, b);
			_mm256_storeu_si256(o + 2, a);
		}
	}
	if constexpr (kStreaming)
		_mm_sfence();
}

void BM_MemoryFloor(benchmark::State &state)
{
	RunFrames(state, CopyFloor<false>);
}

void BM_MemoryFloorStreaming(benchmark::State &state)
{
	RunFrames(state, CopyFloor<true>);
}

void BM_MemoryFloorPrefetch(benchmark::State &state)
{
	RunFrames(state, CopyFloor<false, true>);
}

void Cases(benchmark::internal::Benchmark *b)
{
	b->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(BM_ConvertColour)->Apply(Cases);
BENCHMARK(BM_LibyuvFastest)->Apply(Cases);
BENCHMARK(BM_LibyuvMatrix)->Apply(Cases);
BENCHMARK(BM_Swscale)->Apply(Cases);
BENCHMARK(BM_MemoryFloor)->Apply(Cases);
BENCHMARK(BM_MemoryFloorStreaming)->Apply(Cases);
BENCHMARK(BM_MemoryFloorPrefetch)->Apply(Cases);
BENCHMARK(BM_ConvertColourSse2)->Apply(Cases);
BENCHMARK(BM_ConvertColourScalar)->Apply(Cases);
BENCHMARK(BM_ConvertColourHistogram)->Apply(Cases);
BENCHMARK(BM_ConvertGrey)->Apply(Cases);
BENCHMARK(BM_ConvertBinarized)->Apply(Cases);

// How far libyuv's colour-correct path lies from ours, over one frame.
int LibyuvMatrixLargestDifference()
{
	const Frames &frames = HotFrames();
	std::vector<uint8_t> ours(kOutBytes), theirs(kOutBytes);
	std::vector<uint8_t> y(kWidth), first(kWidth / 2), second(kWidth / 2);
	pixels::ConvertColour(ours.data(), frames.In(0), kInBytes);
	LibyuvMatrixFrame(theirs.data(), frames.In(0), y.data(), first.data(), second.data());
	int largest = 0;
	for (size_t i = 0; i < kOutBytes; ++i)
		largest = std::max(largest, std::abs(int(ours[i]) - int(theirs[i])));
	return largest;
}

const char *PathName(pixels::detail::ColourPath path)
{
	switch (path) {
	case pixels::detail::ColourPath::kAvx2:
		return "AVX2";
	case pixels::detail::ColourPath::kSse2:
		return "SSE2";
	default:
		return "scalar";
	}
}

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 1;
	benchmark::AddCustomContext("frame", "1024 x 768, 1572864 bytes in, 2359296 out");
	benchmark::AddCustomContext("last_level_cache_bytes", std::to_string(LastLevelCache()));
	benchmark::AddCustomContext(
	    "cold_frames", std::to_string(ColdFrameCount()) + " frames, " +
	                       std::to_string(ColdFrameCount() * (kInBytes + kOutBytes) >> 20) +
	                       " MiB");
	benchmark::AddCustomContext("convert_colour_path",
	                            PathName(pixels::detail::BestColourPath()));
	benchmark::AddCustomContext("libyuv_matrix_largest_difference",
	                            std::to_string(LibyuvMatrixLargestDifference()));
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
