// Render cost per frame for every effect code at 1024 x 768 and 512 x 384:
// conversion + effect + paint into the canvas, beside the conversion alone,
// the raw OpenCV operation alone and the memory floor of a painted frame, with
// the ratios against their targets.
#include "pixels/conversions.h"
#include "platform/canvas.h"
#include "viewer/pipeline/render_threads.h"
#include "viewer/pipeline/viewer_state.h"

#include <QGuiApplication>
#include <QImage>

#include <immintrin.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace pipeline;

namespace {

const uint8_t kEffects[] = { 0x80, 0x90, 0x40, 0x50, 0x20, 0x60, 1, 2, 3, 4 };

bool IsKit(uint8_t effect)
{
	return effect >= 1 && effect <= 4;
}

// A camera frame with texture and colour, so that no effect has it easy.
std::vector<uint8_t> MakeFrame(int width, int height)
{
	std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 2);
	for (int y = 0; y < height; ++y)
		for (int x = 0; x < width; x += 2) {
			uint8_t *g = &frame[(static_cast<size_t>(y) * width + x) * 2];
			g[0] = static_cast<uint8_t>(128 + (x % 64) - 32);
			g[1] = static_cast<uint8_t>((x * 3 + y * 5) & 0xFF);
			g[2] = static_cast<uint8_t>(128 + (y % 48) - 24);
			g[3] = static_cast<uint8_t>((x * 3 + 3 + y * 5) ^ (y & 16));
		}
	return frame;
}

uint8_t ViewFor(int width)
{
	return width == 1024 ? ViewFull : ViewHalf;
}

// The main window's client area in Half view; Full view fills a 1280 x 1024
// screen.
QSize CanvasFor(int width)
{
	return width == 1024 ? QSize(1280, 1024) : QSize(600, 522);
}

void BM_Render(benchmark::State &run, uint8_t effect, int width)
{
	const int height = width * 3 / 4;
	const auto frame = MakeFrame(width, height);
	ViewerState state;
	state.EffectCode.store(effect);
	state.currentView.store(ViewFor(width));
	state.rotationSetting.store(195); // 15 degrees
	state.sharpnessSetting.store(8);
	platform::Canvas canvas(CanvasFor(width));
	FrameRenderer renderer(width, height);
	if (!renderer.ok()) {
		run.SkipWithError("the renderer could not prepare");
		return;
	}
	for (auto _ : run) {
		renderer.Render(frame.data(), state, canvas);
		benchmark::ClobberMemory();
	}
}

void BM_Conversion(benchmark::State &run, uint8_t effect, int width)
{
	const int height = width * 3 / 4;
	const auto frame = MakeFrame(width, height);
	std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3);
	pixels::Histogram histogram {};
	for (auto _ : run) {
		pixels::ConvertForEffect(effect, picture.data(), frame.data(), frame.size(),
		                         histogram, 128);
		benchmark::DoNotOptimize(picture.data());
		benchmark::ClobberMemory();
	}
}

// The least a painted frame costs: reading the frame and storing its pixels
// into the canvas rows at the view's place, 32 bytes at a time, nothing
// computed.
__attribute__((target("avx2"))) void StoreFloor(uint8_t *canvasBits, qsizetype stride,
                                                const uint8_t *frame, int width, int height, int x,
                                                int y)
{
	for (int line = 0; line < height; ++line) {
		const uint8_t *in = frame + static_cast<size_t>(line) * width * 2;
		uint8_t *out = canvasBits + (y + height - 1 - line) * stride + x * 4;
		for (int c = 0; c < width; c += 16, in += 32, out += 64) {
			const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
			_mm256_storeu_si256(reinterpret_cast<__m256i *>(out), a);
			_mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32), a);
		}
	}
}

void BM_Floor(benchmark::State &run, int width)
{
	if (!__builtin_cpu_supports("avx2")) {
		run.SkipWithError("no AVX2");
		return;
	}
	const auto frame = MakeFrame(width, width * 3 / 4);
	QImage canvas(CanvasFor(width), QImage::Format_RGB32);
	canvas.fill(0);
	const Placement at = PlacementForView(ViewFor(width), 0, 0);
	for (auto _ : run) {
		StoreFloor(canvas.bits(), canvas.bytesPerLine(), frame.data(), width, width * 3 / 4,
		           at.x, at.y);
		benchmark::ClobberMemory();
	}
}

// The bare OpenCV form of each kit effect on a 24-bit picture, with the
// kit's own parameters (kernel, border, threshold), into a ready output.
void BM_OpenCV(benchmark::State &run, uint8_t effect, int width)
{
	const int height = width * 3 / 4;
	cv::Mat picture(height, width, CV_8UC3);
	cv::randu(picture, 0, 256);
	cv::Mat out(height, width, CV_8UC3), other(height, width, CV_8UC3);
	cv::Mat dx(height, width, CV_16SC3), dy(height, width, CV_16SC3);
	// Light from the north-east at full depth, as the renderer asks for.
	const cv::Matx33f emboss(0, 0, 1, 0, 0, 0, -1, 0, 0);
	const cv::Matx33f sharpen(0, -0.5f, 0, -0.5f, 3.0f, -0.5f, 0, -0.5f, 0);
	const cv::Mat turn =
	    cv::getRotationMatrix2D(cv::Point2f(width / 2.0f, height / 2.0f), -15, 1);
	for (auto _ : run) {
		switch (effect) {
		case 1:
			cv::Sobel(picture, dx, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REPLICATE);
			cv::Sobel(picture, dy, CV_16S, 0, 1, 3, 1, 0, cv::BORDER_REPLICATE);
			cv::convertScaleAbs(dx, out);
			cv::convertScaleAbs(dy, other);
			cv::add(out, other, out);
			cv::threshold(out, out, 69, 255, cv::THRESH_TOZERO);
			break;
		case 2:
			cv::filter2D(picture, out, CV_8U, emboss, cv::Point(-1, -1), 128,
			             cv::BORDER_REPLICATE);
			break;
		case 3:
			cv::warpAffine(picture, out, turn, picture.size(), cv::INTER_LINEAR,
			               cv::BORDER_CONSTANT, cv::Scalar::all(0));
			break;
		case 4:
			cv::filter2D(picture, out, CV_8U, sharpen, cv::Point(-1, -1), 0,
			             cv::BORDER_REPLICATE);
			break;
		}
		benchmark::DoNotOptimize(out.data);
	}
}

std::string Name(const char *what, uint8_t effect, int width)
{
	char name[64];
	std::snprintf(name, sizeof name, "%s/0x%02X/%d", what, effect, width);
	return name;
}

// Keeps the median of every benchmark for the ratio table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &r : runs)
			if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
				medians_[r.run_name.function_name] = r.GetAdjustedRealTime();
		ConsoleReporter::ReportRuns(runs);
	}
	double Median(const std::string &name) const
	{
		auto it = medians_.find(name);
		return it == medians_.end() ? 0 : it->second;
	}
	bool any() const { return !medians_.empty(); }

private:
	std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char **argv)
{
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QGuiApplication app(argc, argv);
	for (int width : { 1024, 512 })
		for (uint8_t effect : kEffects) {
			benchmark::RegisterBenchmark(Name("Render", effect, width).c_str(),
			                             BM_Render, effect, width)
			    ->Unit(benchmark::kMicrosecond);
			benchmark::RegisterBenchmark(Name("Conversion", effect, width).c_str(),
			                             BM_Conversion, effect, width)
			    ->Unit(benchmark::kMicrosecond);
			if (IsKit(effect))
				benchmark::RegisterBenchmark(Name("OpenCV", effect, width).c_str(),
				                             BM_OpenCV, effect, width)
				    ->Unit(benchmark::kMicrosecond);
		}
	for (int width : { 1024, 512 })
		benchmark::RegisterBenchmark(Name("Floor", 0, width).c_str(), BM_Floor, width)
		    ->Unit(benchmark::kMicrosecond);

	// Medians of ten short repetitions unless told otherwise, the
	// repetitions of all cases in random order: the ratios then compare
	// cases measured over the same stretch of time, so a machine whose speed
	// drifts skews them less.
	std::vector<char *> args(argv, argv + argc);
	std::string defaults[] = { "--benchmark_repetitions=10",
		                   "--benchmark_enable_random_interleaving=true",
		                   "--benchmark_min_time=0.2" };
	for (std::string &flag : defaults) {
		const std::string name = flag.substr(0, flag.find('='));
		bool given = false;
		for (int i = 1; i < argc; ++i)
			given |= std::string(argv[i]).rfind(name, 0) == 0;
		if (!given)
			args.push_back(flag.data());
	}
	int count = static_cast<int>(args.size());
	benchmark::Initialize(&count, args.data());
	MedianReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	if (!reporter.any())
		return 0;

	std::printf("\n%-8s %-6s %12s %12s %12s %12s %8s %8s %s\n", "effect", "size", "render us",
	            "convert us", "opencv us", "floor us", "ratio", "target", "");
	bool allMet = true;
	for (int width : { 1024, 512 })
		for (uint8_t effect : kEffects) {
			const double render = reporter.Median(Name("Render", effect, width));
			const double convert = reporter.Median(Name("Conversion", effect, width));
			const double opencv =
			    IsKit(effect) ? reporter.Median(Name("OpenCV", effect, width)) : 0;
			if (render == 0 || convert == 0)
				continue;
			// A plain frame against twice its conversion; a kit frame
			// against 1.5 times its OpenCV operation plus its conversion.
			const double floor = reporter.Median(Name("Floor", 0, width));
			const double base = IsKit(effect) ? opencv + convert : convert;
			const double target = IsKit(effect) ? 1.5 : 2.0;
			const double ratio = render / base;
			allMet &= ratio <= target;
			std::printf("0x%02X     %-6d %12.1f %12.1f %12.1f %12.1f %8.2f %8.1f %s\n",
			            effect, width, render, convert, opencv, floor, ratio, target,
			            ratio <= target ? "met" : "MISSED");
		}
	std::printf("floor: reading the frame and storing its 32-bit pixels into the canvas "
	            "rows, nothing computed\n");
	std::printf("%s\n", allMet ? "every target met" : "some targets missed");
	return 0;
}
