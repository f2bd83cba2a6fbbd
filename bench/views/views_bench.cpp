// The views measured in the running viewer against camsim in its own process: the Full and
// Screen views' live loops (frames painted a second against a bare read loop at 1024 x 768,
// allocations per frame) in their real layouts, which needs a real X server, the loop alone into
// a canvas of the Full layout's size, and the time from a view button to the first frame of the
// new view painted, against camsim at 30 frames a second.
#include "bench/common/bench_support.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "pixels/conversions.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "platform/qt_platform.h"
#include "viewer/panels/skin_button.h"
#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/render_threads.h"
#include "viewer/shell/main_window.h"
#include "viewer/shell/picture_area.h"
#include "viewer/shell/view_layouts.h"
#include "viewer/shell/viewer_entry.h"

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The warm-up is run but not counted. Ten rounds of three windows give up to 30 samples for each
// view.
constexpr auto kWarmUp = 300ms;
constexpr auto kWindow = 500ms;
constexpr int kRounds = 10;
constexpr int kWindowsPerRun = 3;
constexpr int kSwitches = 50;

double Seconds(Clock::duration d)
{
	return std::chrono::duration<double>(d).count();
}

// Owns one camsim child process. A pid above 0 means there is a child to stop; there is no
// destructor, so every successful Start needs a Stop.
struct Camsim {
	pid_t pid = 0;
	std::string dir;

	bool Start(const std::string &folder, std::vector<std::string> extra)
	{
		dir = folder;
		pid = bench::SpawnCamsim(CAMSIM_PROGRAM, dir, std::move(extra));
		// Points this process's link code at the folder the child was given, so it must come
		// before a DeviceLink probes.
		devlink::driver::SetSimulatorDirectory(dir);
		return pid > 0;
	}
	void Stop()
	{
		// The test matters because kill with pid 0 would signal this process's own group. The wait
		// reaps the child and returns after it has ended, so the next camsim can take over the
		// same folder.
		if (pid > 0) {
			kill(pid, SIGTERM);
			waitpid(pid, nullptr, 0);
		}
		pid = 0;
	}
};

// Whole 1024 x 768 frames read one after another with one status request
// during each read, as every frame slot of the loop has: the most the
// transport and camsim give the loop.
double BareReadLoop(devlink::DeviceLink &link)
{
	// 0x180000 is 1024 x 768 x 2 = 1,572,864 bytes, one whole frame at two bytes a pixel.
	constexpr uint32_t kBytes = 0x180000;
	link.Request(devlink::cmd::kResolution1024);
	auto buffer = std::make_shared<uint8_t[]>(kBytes);
	auto job = std::make_shared<devlink::IoctlJob>();
	job->device = link.OpenDevice();
	job->output = buffer.get();
	job->outputLength = kBytes;
	job->outputOwner = buffer;
	job->completion = std::make_shared<platform::AutoResetEvent>();
	auto read = [&] {
		// The same job is used for every read, so the result is cleared first; otherwise a success
		// from the read before could count for a failed one.
		job->result.store(0);
		// Starting the job does not wait for it, so the status request that follows travels while
		// the frame is being read.
		devlink::DeviceLink::StartIoctlJob(job);
		link.Request(devlink::cmd::kReadStatus1);
		job->completion->Wait();
		return job->result.load() != 0;
	};
	// These reads bring the stream up to speed and are not counted.
	for (auto until = Clock::now() + kWarmUp; Clock::now() < until;)
		read();
	const auto start = Clock::now();
	uint64_t frames = 0;
	// The last read may run past the window, so the rate divides by the time measured, not by the
	// nominal 500 ms: 30 frames in 0.512 s are 58.6 a second. Failed reads take time but add no
	// frame.
	while (Clock::now() - start < kWindow)
		frames += read() ? 1 : 0;
	return frames / Seconds(Clock::now() - start);
}

// One measuring window of a live loop. The loop that paints into a bare canvas has no window, so
// its presented value stays 0.
struct LoopSample {
	double painted = 0;
	double presented = 0; // frames put straight into the window a second
	double allocationsPerFrame = 0;
	uint64_t orderErrors = 0;
};

// The loop alone in Full view, into a canvas of the Full layout's client size.
LoopSample BareCanvasLoop(devlink::DeviceLink &link)
{
	pipeline::ViewerState state;
	// Set by hand because this state has seen no detection; main calls this after it has found a
	// high-speed link.
	state.highSpeed.store(true);
	state.currentView.store(pipeline::ViewFull);
	const shell::Size size = shell::ClientSizeForView(pipeline::ViewFull, 1280, 1024);
	platform::Canvas canvas(QSize(size.width, size.height));
	// The empty hooks leave out stills and the rest of the viewer, so the figure covers the loop
	// itself.
	pipeline::Acquisition loop(state, link, canvas, pipeline::PipelineHooks {});
	loop.StartFirstRun();
	std::this_thread::sleep_for(kWarmUp);
	// Holds on to this run, as its counters are read again after the loop has been stopped.
	auto run = loop.currentRun();
	// Counts taken after the warm-up are subtracted later, so its frames and allocations stay out
	// of the sample.
	const uint64_t painted = run->framesPainted.load();
	const uint64_t allocated = bench::Allocations();
	const auto start = Clock::now();
	std::this_thread::sleep_for(kWindow);
	const uint64_t paintedNow = run->framesPainted.load();
	const uint64_t allocatedNow = bench::Allocations();
	const double seconds = Seconds(Clock::now() - start);
	// The threads use the state, link and canvas, so they are told to stop and waited for before
	// these locals go away.
	state.exitRequested.store(true);
	state.running.store(false);
	loop.WaitForThreads(10000);
	LoopSample s;
	s.painted = (paintedNow - painted) / seconds;
	// A window without a painted frame divides by 1 instead of 0.
	s.allocationsPerFrame =
	    double(allocatedNow - allocated) / std::max<uint64_t>(paintedNow - painted, 1);
	// Read after the threads have been waited for, so it also covers frames painted after the
	// window closed.
	s.orderErrors = run->paintOrderErrors.load();
	return s;
}

// A plain frame's render into the canvas of a view's layout against its
// conversion alone, at 1024 x 768: nanoseconds per frame, interleaved.
struct RenderSample {
	// Both values are nanoseconds for one frame; main divides them by 1,000 to print microseconds.
	double render = 0;
	double conversion = 0;
};
RenderSample RenderAgainstConversion(uint8_t view)
{
	constexpr int kWidth = 1024, kHeight = 768, kFrames = 100;
	std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 2);
	for (int y = 0; y < kHeight; ++y)
		for (int x = 0; x < kWidth * 2; ++x)
			frame[static_cast<size_t>(y) * kWidth * 2 + x] =
			    static_cast<uint8_t>((x * 3 + y * 5) ^ (y & 16));
	pipeline::ViewerState state;
	state.currentView.store(view);
	// Centres a 1024 x 768 picture on the 1280 x 1024 screen: (1280 - 1024) / 2 and (1024 - 768) /
	// 2 are both 128.
	state.screenOriginX.store((1280 - 1024) / 2);
	state.screenOriginY.store((1024 - 768) / 2);
	const shell::Size size = shell::ClientSizeForView(view, 1280, 1024);
	platform::Canvas canvas(QSize(size.width, size.height));
	pipeline::FrameRenderer renderer(kWidth, kHeight);
	std::vector<uint8_t> picture(static_cast<size_t>(kWidth) * kHeight * 3);
	pixels::Histogram histogram {};
	std::vector<double> render, conversion;
	// Render and conversion take turns in batches of 100 frames, so a change in clock speed or
	// load reaches both. The medians over 15 turns drop the odd disturbed batch.
	for (int rep = 0; rep < 15; ++rep) {
		auto t0 = Clock::now();
		for (int i = 0; i < kFrames; ++i)
			renderer.Render(frame.data(), state, canvas);
		auto t1 = Clock::now();
		for (int i = 0; i < kFrames; ++i)
			pixels::ConvertForEffect(pixels::kEffectNormal, picture.data(),
			                         frame.data(), frame.size(), histogram, 128);
		auto t2 = Clock::now();
		// A batch of 0.05 s over 100 frames is 500,000 ns a frame.
		render.push_back(Seconds(t1 - t0) * 1e9 / kFrames);
		conversion.push_back(Seconds(t2 - t1) * 1e9 / kFrames);
	}
	return { bench::Median(render), bench::Median(conversion) };
}

// Spins the GUI thread's event loop for a while (the viewer's dialog runs it).
void Pump(std::chrono::milliseconds d)
{
	const auto until = Clock::now() + d;
	while (Clock::now() < until) {
		QApplication::processEvents(QEventLoop::AllEvents, 5);
		std::this_thread::sleep_for(1ms);
	}
}

// Live means that the current run belongs to the wanted view, is running and has painted at least
// three frames. The view test keeps the run before a switch from passing. Events are pumped
// between checks because the viewer's own work on this thread has to go on.
bool WaitLive(shell::MainWindow &w, uint8_t view, std::chrono::milliseconds timeout = 10s)
{
	const auto until = Clock::now() + timeout;
	while (Clock::now() < until) {
		auto run = w.acquisition()->currentRun();
		if (run && run->view == view && w.state().running && run->framesPainted.load() > 2)
			return true;
		Pump(5ms);
	}
	return false;
}

// The viewer switched to Full or Screen through its button: painted frames a
// second in windows, with allocations per frame of the whole process (GUI
// thread included).
std::vector<LoopSample> ViewerLoop(uint8_t view)
{
	// Stays empty when the viewer does not go live or does not switch, which main treats as
	// nothing painted.
	std::vector<LoopSample> out;
	shell::ViewerRunOptions run;
	run.readyPollIntervalMs = 10;
	run.window.closingPauseMs = 20;
	run.started = [&](shell::MainWindow &w) {
		// The work is queued on the event loop rather than done inside the started callback, so it
		// runs once the viewer processes events. The lambdas use this function's locals by
		// reference, which relies on RunViewer returning after the viewer has closed.
		QTimer::singleShot(0, &w, [&] {
			if (!WaitLive(w, pipeline::ViewHalf)) {
				std::fprintf(stderr, "the viewer did not go live\n");
				// Every way out of this lambda clicks Exit, since that is what ends RunViewer
				// below.
				w.button(shell::kIdExit)->click();
				return;
			}
			w.button(view == pipeline::ViewFull ? shell::kIdFull : shell::kIdScreen)
			    ->click();
			if (!WaitLive(w, view)) {
				std::fprintf(stderr, "the viewer did not switch to view %d\n",
				             view);
				w.button(shell::kIdExit)->click();
				return;
			}
			// Pumped rather than slept: the GUI thread has its part in putting frames into the
			// window and must not stand still.
			Pump(kWarmUp);
			for (int i = 0; i < kWindowsPerRun; ++i) {
				// The run is fetched again for each window, and its counts are used as differences
				// from the window's start.
				auto r = w.acquisition()->currentRun();
				const uint64_t painted = r->framesPainted.load();
				const uint64_t presented = w.pictureArea()->framesPresented();
				const uint64_t allocated = bench::Allocations();
				const auto start = Clock::now();
				Pump(kWindow);
				LoopSample s;
				// Each rate is divided by the time elapsed at its own reading, as the pump can
				// overshoot the window.
				s.presented = (w.pictureArea()->framesPresented() - presented) /
				              Seconds(Clock::now() - start);
				const uint64_t frames = r->framesPainted.load() - painted;
				s.painted = frames / Seconds(Clock::now() - start);
				s.allocationsPerFrame = double(bench::Allocations() - allocated) /
				                        std::max<uint64_t>(frames, 1);
				s.orderErrors = r->paintOrderErrors.load();
				out.push_back(s);
			}
			w.button(shell::kIdExit)->click();
		});
	};
	shell::RunViewer(run);
	return out;
}

// The link's time for one frame of a view: the median interval between
// back-to-back whole-frame reads (the camera's rate or the link's, whichever
// is slower).
double FrameTimeMs(devlink::DeviceLink &link, uint8_t view)
{
	const pipeline::StreamGeometry g = pipeline::GeometryForView(view, true, false);
	// Sent before the first read, so that the frames match the size taken from the geometry.
	link.Request(g.resolutionCommand);
	auto buffer = std::make_shared<uint8_t[]>(g.frameBytes);
	auto job = std::make_shared<devlink::IoctlJob>();
	job->device = link.OpenDevice();
	job->output = buffer.get();
	job->outputLength = g.frameBytes;
	job->outputOwner = buffer;
	job->completion = std::make_shared<platform::AutoResetEvent>();
	// Intervals run from the end of one read to the end of the next. Twelve reads give ten of
	// them, from i = 2 to 11.
	std::vector<double> intervals;
	Clock::time_point last {};
	for (int i = 0; i < 12; ++i) {
		job->result.store(0);
		devlink::DeviceLink::StartIoctlJob(job);
		job->completion->Wait(5000);
		const auto now = Clock::now();
		if (i >= 2) // the first reads open the stream
			intervals.push_back(Seconds(now - last) * 1000);
		// Updated in the skipped rounds too, so the first interval kept starts at the end of read
		// 1 and not at the zero time.
		last = now;
	}
	return bench::Median(intervals);
}

// Button to the first frame of the new view painted, switch after switch.
std::vector<double> ViewSwitches(std::vector<uint8_t> &views)
{
	// Filled in step with views: ms[i] is the time of the switch whose target is views[i], which
	// lets main sort the times by view.
	std::vector<double> ms;
	shell::ViewerRunOptions run;
	run.readyPollIntervalMs = 10;
	run.window.closingPauseMs = 20;
	run.started = [&](shell::MainWindow &w) {
		QTimer::singleShot(0, &w, [&] {
			if (!WaitLive(w, pipeline::ViewHalf)) {
				std::fprintf(stderr, "the viewer did not go live\n");
				w.button(shell::kIdExit)->click();
				return;
			}
			// The two arrays are read with the same index and must stay in step. The viewer starts
			// in Half and the cycle ends in Half, so every click changes the view. Fifty switches
			// are ten cycles: 20 to Full or Screen and 30 to Half or Quarter.
			const int cycle[] = { shell::kIdFull, shell::kIdHalf, shell::kIdScreen,
				              shell::kIdQuar, shell::kIdHalf };
			const uint8_t target[] = { pipeline::ViewFull, pipeline::ViewHalf,
				                   pipeline::ViewScreen, pipeline::ViewQuarter,
				                   pipeline::ViewHalf };
			for (int i = 0; i < kSwitches; ++i) {
				const int k = i % 5;
				Pump(150ms); // a few frames of the view before
				// The watcher writes painted before it sets done, and this thread reads painted
				// after the join, so the plain time point needs no lock.
				std::atomic<bool> done { false };
				Clock::time_point painted {};
				// Taken before the click, so that the watcher cannot mistake the run being
				// replaced for the new one.
				auto old = w.acquisition()->currentRun();
				// A watcher thread sees the new run's first painted frame
				// without waiting for the GUI thread.
				std::thread watcher([&] {
					while (!done.load()) {
						auto r = w.acquisition()->currentRun();
						if (r && r != old && r->view == target[k] &&
						    r->framesPainted.load() >= 1) {
							painted = Clock::now();
							done = true;
							return;
						}
						std::this_thread::sleep_for(100us);
					}
				});
				// Taken before the click, so the time spent in the button's handler is part of the
				// figure.
				const auto clicked = Clock::now();
				w.button(cycle[k])->click();
				const auto until = clicked + 5s;
				// The switch needs the GUI thread, so events are pumped while waiting, for at most
				// five seconds.
				while (!done.load() && Clock::now() < until)
					Pump(1ms);
				// One step does two things: it tells whether the watcher saw the frame and, after
				// a timeout, makes the watcher's loop end. Without that the join would wait for a
				// frame that may not come.
				const bool ok = done.exchange(true);
				watcher.join();
				if (!ok) {
					std::fprintf(stderr, "switch %d to view %d did not paint\n",
					             i, target[k]);
					// The first failed switch ends the series; the times gathered so far are still
					// returned.
					break;
				}
				ms.push_back(Seconds(painted - clicked) * 1000);
				views.push_back(target[k]);
			}
			w.button(shell::kIdExit)->click();
		});
	};
	shell::RunViewer(run);
	return ms;
}

} // namespace

int main(int argc, char **argv)
{
	// mkdtemp replaces the six X characters in place, so it gets the string's own buffer and work
	// then holds the real path.
	std::string work = (fs::temp_directory_path() / "views-bench-XXXXXX").string();
	if (!mkdtemp(work.data())) {
		std::perror("mkdtemp");
		return 1;
	}
	// The viewer's lock, its settings and a 1280 x 1024 offscreen screen of
	// the bench's own.
	const std::string runtime = work + "/runtime";
	fs::create_directories(runtime);
	// A runtime directory is expected to be open to its owner alone.
	fs::permissions(runtime, fs::perms::owner_all);
	setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
	setenv("XDG_CONFIG_HOME", (work + "/config").c_str(), 1);
	const std::string screen = work + "/screen.json";
	std::ofstream(screen) << "{ \"screens\": [ { \"name\": \"s0\", \"x\": 0, \"y\": 0, "
	                         "\"width\": 1280, \"height\": 1024, \"logicalDpi\": 96, "
	                         "\"logicalBaseDpi\": 96, \"dpr\": 1 } ] }\n";
	// A platform chosen in the environment wins, which is how the bench is run on a real X server.
	// The variable must be set before QApplication is constructed.
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str());
	QApplication app(argc, argv);
	platform::InstallQtPlatform();
	// Messages are printed and answered at once, so no dialog holds up the measurements.
	platform::SetMessageHandler([](const platform::Message &m) {
		std::fprintf(stderr, "message %s: %s\n", m.caption.c_str(), m.text.c_str());
		return platform::MessageResult::Ok;
	});

	// This part needs no camera, so it runs before any camsim is started.
	for (uint8_t view : { pipeline::ViewFull, pipeline::ViewScreen }) {
		const RenderSample r = RenderAgainstConversion(view);
		std::printf(
		    "plain frame at 1024 x 768 in the %s layout: render %.0f us, conversion "
		    "%.0f us, ratio %.2f (target at most 2: %s)\n",
		    view == pipeline::ViewFull ? "Full" : "Screen", r.render / 1000,
		    r.conversion / 1000, r.render / r.conversion,
		    r.render <= 2 * r.conversion ? "met" : "MISSED");
	}

	// Tells whether the figures could be taken. A missed target is printed but does not change it.
	int status = 0;
	Camsim unpaced;
	if (!unpaced.Start(runtime + "/lumocam", { "--no-pacing" })) {
		std::fprintf(stderr, "camsim did not start\n");
		return 1;
	}
	{
		// The link lives in its own block, so it is gone before the camsim it talks to is stopped.
		devlink::DeviceLink link;
		if (!link.ProbeDevice() ||
		    link.DetectHighSpeed(nullptr) != devlink::LinkSpeed::High) {
			std::fprintf(stderr, "no high-speed camera from camsim\n");
			status = 1;
		} else {
			struct ViewFigures {
				const char *name;
				uint8_t view;
				std::vector<double> painted, ratio, allocations, presented;
			};
			ViewFigures views[] = {
				{ "Full", pipeline::ViewFull, {}, {}, {}, {} },
				{ "Screen", pipeline::ViewScreen, {}, {}, {}, {} }
			};
			std::vector<double> bare, canvasOnly, canvasRatio, canvasAlloc;
			uint64_t orderErrors = 0;
			bool paintedNothing = false;
			// Every live sample is set against the mean of the bare reads just before and just
			// after it, which evens out a slow drift of the machine. Bare rates of 60 and 56 give
			// 58, so 55 painted frames a second are a ratio of 0.948.
			double before = BareReadLoop(link);
			for (int round = 0; round < kRounds && !paintedNothing; ++round) {
				std::printf("round %d:", round + 1);
				for (ViewFigures &v : views) {
					const std::vector<LoopSample> live = ViewerLoop(v.view);
					const double after = BareReadLoop(link);
					const double b = (before + after) / 2;
					before = after;
					bare.push_back(b);
					for (const LoopSample &s : live) {
						// Once set this stays set, and the outer loop ends after the current
						// round.
						paintedNothing |= s.painted <= 0;
						v.painted.push_back(s.painted);
						v.ratio.push_back(s.painted / b);
						v.allocations.push_back(s.allocationsPerFrame);
						v.presented.push_back(s.presented);
						orderErrors += s.orderErrors;
					}
					paintedNothing |= live.empty();
					// The progress line shows the last window only; the medians at the end use
					// them all.
					if (!live.empty())
						std::printf(" viewer in %s %.1f/s (ratio %.3f),",
						            v.name, live.back().painted,
						            live.back().painted / b);
				}
				const LoopSample c = BareCanvasLoop(link);
				const double after = BareReadLoop(link);
				canvasOnly.push_back(c.painted);
				canvasRatio.push_back(c.painted / ((before + after) / 2));
				canvasAlloc.push_back(c.allocationsPerFrame);
				orderErrors += c.orderErrors;
				std::printf(" loop alone %.1f/s (ratio %.3f), bare %.1f/s\n",
				            c.painted, canvasRatio.back(), (before + after) / 2);
				// The last bare read of this round is the first reference of the next, so it is
				// not measured twice.
				before = after;
			}
			if (paintedNothing) {
				// The offscreen platform never exposes the Full and Screen
				// layouts' window: no frame of the viewer is a figure.
				std::fprintf(
				    stderr,
				    "the viewer painted nothing in a window of its own: this "
				    "part needs a real X server (xvfb-run, QT_QPA_PLATFORM=xcb)\n");
				// The rates gathered are dropped here, because a viewer that painted nothing would
				// only yield ratios of zero.
				status = 1;
			} else {
				std::printf("\nFull and Screen views, 1024 x 768, unpaced camsim, "
				            "medians of "
				            "%d rounds:\n",
				            kRounds);
				std::printf(
				    "  bare read loop (one status request a read) %8.1f frames/s\n",
				    bench::Median(bare));
				for (const ViewFigures &v : views) {
					// The median of the single ratios, each against its own bare reads, not the
					// ratio of the two medians.
					const double r = bench::Median(v.ratio);
					std::printf(
					    "  viewer in the %-6s layout, painted     %8.1f "
					    "frames/s, "
					    "ratio %.3f (target at least 0.95: %s), allocations "
					    "per frame %.2f (GUI thread included); put straight "
					    "into "
					    "the window %.1f/s\n",
					    v.name, bench::Median(v.painted), r,
					    r >= 0.95 ? "met" : "MISSED",
					    bench::Median(v.allocations),
					    bench::Median(v.presented));
				}
				std::printf(
				    "  loop alone into the Full layout's canvas  %8.1f frames/s, "
				    "ratio %.3f, allocations per frame %.2f\n",
				    bench::Median(canvasOnly), bench::Median(canvasRatio),
				    bench::Median(canvasAlloc));
				std::printf("  frames painted out of order: %llu\n",
				            static_cast<unsigned long long>(orderErrors));
			}
		}
	}
	// Stopped before the next one starts, because both serve the same folder.
	unpaced.Stop();

	Camsim paced;
	// Runs only if the first part succeeded. After a failure neither this branch nor the one that
	// reports a failed start is taken, and the status stays as it was.
	if (status == 0 && paced.Start(runtime + "/lumocam", { "--fps", "30" })) {
		// The bound of a switch: 50 ms + two frames over the link of the view
		// switched to (a 1024 x 768 frame is slower than the camera's rate).
		std::map<uint8_t, double> frameMs;
		{
			// This link is closed again before the viewer opens its own. If no high-speed camera
			// is found, the map stays empty and the lookup of the Full view below gives 0, which
			// ends in a failed status.
			devlink::DeviceLink link;
			if (link.ProbeDevice() &&
			    link.DetectHighSpeed(nullptr) == devlink::LinkSpeed::High)
				for (uint8_t v : { pipeline::ViewHalf, pipeline::ViewFull,
				                   pipeline::ViewQuarter, pipeline::ViewScreen })
					frameMs[v] = FrameTimeMs(link, v);
		}
		std::vector<uint8_t> views;
		std::vector<double> ms = ViewSwitches(views);
		if (ms.empty() || frameMs[pipeline::ViewFull] <= 0) {
			status = 1;
		} else {
			std::vector<double> toFull, toWindowed;
			bool medianMet = true, worstMet = true;
			// The switches are judged in two groups, because a full-resolution frame takes longer
			// over the link than a smaller one.
			for (bool full : { true, false }) {
				std::vector<double> &to = full ? toFull : toWindowed;
				double bound = 0;
				for (size_t i = 0; i < ms.size(); ++i)
					if (pipeline::IsFullResolutionView(views[i]) == full) {
						to.push_back(ms[i]);
						// The slowest view in the group sets its bound: with frames of 33 and 40
						// ms it is 50 + 2 x 40 = 130 ms.
						bound = std::max(bound, 50 + 2 * frameMs[views[i]]);
					}
				// A series cut short may hold no switch of this kind; there is then no largest
				// element to read.
				if (to.empty())
					continue;
				const double worst = *std::max_element(to.begin(), to.end());
				// Gathers over both groups, so the summary says met only if each group kept to its
				// own bound.
				medianMet &= bench::Median(to) <= bound;
				worstMet &= worst <= bound;
				std::printf(
				    "  to %s: median %.1f ms, worst %.1f ms; bound 50 ms + 2 "
				    "frames of %.1f ms = %.1f ms: median %s, worst %s\n",
				    full ? "Full or Screen" : "Half or Quarter", bench::Median(to),
				    worst, (bound - 50) / 2, bound,
				    bench::Median(to) <= bound ? "met" : "MISSED",
				    worst <= bound ? "met" : "MISSED");
			}
			std::printf(
			    "view switches against camsim at 30 frames/s, %zu switches "
			    "(Full, Half, Screen, Quarter, Half, ...): median %.1f ms, worst "
			    "%.1f ms; bounds: median %s, worst %s\n",
			    ms.size(), bench::Median(ms), *std::max_element(ms.begin(), ms.end()),
			    medianMet ? "met" : "MISSED", worstMet ? "met" : "MISSED");
		}
	} else if (status == 0) {
		std::fprintf(stderr, "the paced camsim did not start\n");
		status = 1;
	}
	paced.Stop();
	devlink::driver::SetSimulatorDirectory({});
	std::error_code ec;
	// The error code overload does not throw, so a folder that cannot be removed leaves the result
	// of the bench as it is.
	fs::remove_all(work, ec);
	return status;
}
