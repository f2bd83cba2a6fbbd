// A measured run: a move of the image processing dialog's threshold slider to the first frame
// painted with the new threshold, against camsim paced at 30 frames a second in its own process.
//
// Usage: slider_bench [moves]
// The camera shows a grey ramp (camsim --source); the dialog's "Binarization" is chosen and its
// threshold slider is moved between 64 and 192, so that a painted row's share of white pixels
// tells which threshold a frame was made with. Each move waits a random part of a frame first,
// so that moves land at every phase of the frame cycle. Reports the median and the worst
// latency against the frame time measured over the same run; the target is at most 2 frame
// times.
#include "bench/common/bench_support.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "platform/canvas.h"
#include "viewer/control_ids.h"
#include "viewer/panels/image_dialog.h"
#include "viewer/panels/skin_button.h"
#include "viewer/pipeline/acquisition.h"

#include <QApplication>
#include <QImage>
#include <QSlider>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLow = 64, kHigh = 192;
constexpr int kProbeRow = 46 + 330; // Half view, below the histogram graph
constexpr int kProbeLeft = 44, kProbeWidth = 512;

// White pixels of the probe row.
int WhiteInRow(const QImage &image)
{
	int white = 0;
	const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(kProbeRow));
	for (int x = kProbeLeft; x < kProbeLeft + kProbeWidth; ++x)
		white += qGray(row[x]) > 128 ? 1 : 0;
	return white;
}

// What the render threads have painted: the time of each frame and its
// probe row's count. Written from the painting threads.
struct Frames {
	std::mutex mutex; // guards everything below
	std::vector<Clock::time_point> times;
	std::vector<int> white;
};

void Serve(std::chrono::milliseconds ms)
{
	const auto until = Clock::now() + ms;
	while (Clock::now() < until)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

double Ms(Clock::duration d)
{
	return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace

int main(int argc, char **argv)
{
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	const int moves = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;

	std::string dir = (std::filesystem::temp_directory_path() / "slider-XXXXXX").string();
	if (!mkdtemp(dir.data())) {
		std::perror("mkdtemp");
		return 1;
	}
	// A grey ramp, dark to light from left to right.
	QImage ramp(512, 384, QImage::Format_RGB32);
	for (int y = 0; y < ramp.height(); ++y)
		for (int x = 0; x < ramp.width(); ++x)
			ramp.setPixel(x, y, qRgb(x / 2, x / 2, x / 2));
	const std::string source = dir + "/ramp.png";
	ramp.save(QString::fromStdString(source));

	const pid_t camsim =
	    bench::SpawnCamsim(CAMSIM_PROGRAM, dir, { "--fps", "30", "--source", source });
	if (camsim < 0) {
		std::fprintf(stderr, "camsim did not come up\n");
		return 1;
	}
	devlink::driver::SetSimulatorDirectory(dir);

	int status = 0;
	{
		devlink::DeviceLink link;
		if (!link.ProbeDevice() ||
		    link.DetectHighSpeed(nullptr) != devlink::LinkSpeed::High) {
			std::fprintf(stderr, "no high-speed camera from camsim\n");
			status = 1;
		} else {
			pipeline::ViewerState state;
			state.highSpeed = true;
			state.currentView = pipeline::ViewHalf;
			state.memoryFeatureLock = true;
			platform::Canvas canvas(QSize(600, 521));
			Frames frames;
			canvas.SetUpdateHandler([&](const QRect &) {
				const auto now = Clock::now();
				const int white = WhiteInRow(canvas.Snapshot());
				std::lock_guard lock(frames.mutex);
				frames.times.push_back(now);
				frames.white.push_back(white);
			});

			pipeline::ImageDialog dialog(state, {});
			dialog.Show();
			Serve(50ms);
			dialog.button(control::kDipBinarize)->click();
			auto *slider =
			    qobject_cast<QSlider *>(dialog.control(control::kDipThresholdSlider));
			slider->setValue(kLow);

			pipeline::Acquisition loop(state, link, canvas, {});
			loop.StartFirstRun();
			Serve(1000ms);

			// What a frame made with either threshold shows in the probe row.
			auto countNow = [&] {
				std::lock_guard lock(frames.mutex);
				return frames.white.empty() ? -1 : frames.white.back();
			};
			const int lowWhite = countNow();
			slider->setValue(kHigh);
			Serve(500ms);
			const int highWhite = countNow();
			std::printf("probe row: %d white pixels at threshold %d, %d at %d\n",
			            lowWhite, kLow, highWhite, kHigh);
			if (lowWhite < 0 || std::abs(lowWhite - highWhite) < 50) {
				std::fprintf(stderr, "the thresholds do not tell frames apart\n");
				status = 1;
			} else {
				std::mt19937 random(7);
				std::vector<double> latency;
				int value = kHigh;
				for (int i = 0; i < moves; ++i) {
					Serve(std::chrono::milliseconds(100 + random() % 34));
					value = value == kHigh ? kLow : kHigh;
					const int wanted = value == kHigh ? highWhite : lowWhite;
					size_t seen = 0;
					{
						std::lock_guard lock(frames.mutex);
						seen = frames.times.size();
					}
					const auto moved = Clock::now();
					slider->setValue(value);
					Clock::time_point shown {};
					const auto deadline = moved + 2s;
					while (shown == Clock::time_point {} &&
					       Clock::now() < deadline) {
						{
							std::lock_guard lock(frames.mutex);
							for (size_t k = seen;
							     k < frames.times.size(); ++k) {
								if (std::abs(frames.white[k] -
								             wanted) <
								    std::abs(frames.white[k] -
								             (lowWhite + highWhite -
								              wanted))) {
									shown = frames.times[k];
									break;
								}
							}
						}
						std::this_thread::sleep_for(1ms);
					}
					latency.push_back(shown == Clock::time_point {}
					                      ? Ms(2s)
					                      : Ms(shown - moved));
				}
				// The frame time: the median interval between painted frames.
				std::vector<double> intervals;
				{
					std::lock_guard lock(frames.mutex);
					for (size_t k = 1; k < frames.times.size(); ++k)
						intervals.push_back(
						    Ms(frames.times[k] - frames.times[k - 1]));
				}
				const double frame = bench::Median(intervals);
				const double worst =
				    *std::max_element(latency.begin(), latency.end());
				std::printf(
				    "%d slider moves against camsim at 30 frames/s, Half view:\n",
				    moves);
				std::printf("  frame time (median interval) %6.1f ms\n", frame);
				std::printf(
				    "  move to first frame with it   median %6.1f ms, worst %6.1f "
				    "ms\n",
				    bench::Median(latency), worst);
				std::printf(
				    "  in frame times                median %6.2f, worst %6.2f "
				    "(target at most 2: %s)\n",
				    bench::Median(latency) / frame, worst / frame,
				    worst <= 2 * frame ? "met" : "MISSED");
			}
			state.exitRequested = true;
			state.running = false;
			if (!loop.WaitForThreads(10000))
				std::fprintf(stderr, "the loop did not end\n");
			canvas.SetUpdateHandler({});
		}
	}
	kill(camsim, SIGTERM);
	waitpid(camsim, nullptr, 0);
	std::filesystem::remove_all(dir);
	return status;
}
