// A measured run of the live loop at 512 x 384 against an unpaced camsim in
// its own process: frames painted per second by the whole loop against frames
// read per second by a bare read loop over the same transport, paint order,
// and allocations per frame in steady state (a counting operator new; camsim's
// own allocations stay in its process). The loop runs bare, and with the
// Control Panel shown and its indicators wired as the shell wires them: once
// updating when the camera's words change, once updating in full on every
// frame; the GUI thread serves its events meanwhile, and the process's
// thread count is sampled over each window.
#include "bench/common/bench_support.h"
#include "devlink/device_link.h"
#include "platform/canvas.h"
#include "platform/ui_signal.h"
#include "viewer/panels/control_panel.h"
#include "viewer/pipeline/acquisition.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 250ms;
constexpr auto kWindow = 500ms;
constexpr int kRounds = 25;

struct Sample {
	double framesPerSecond = 0;
	double allocationsPerFrame = 0;
};

enum class BareKind {
	Jobs,           // each read a bulk job on a worker, waited for here
	JobsWithStatus, // and one status request during each read, as every frame slot
	OnThisThread,   // each read on this thread: no worker, nothing between reads
};

// Reads whole 512 x 384 frames one after another, nothing else: the most the
// transport and camsim give.
Sample BareReadLoop(devlink::DeviceLink &link, BareKind kind)
{
	const bool withStatusRead = kind == BareKind::JobsWithStatus;
	constexpr uint32_t kBytes = 0x60000;
	link.Request(devlink::cmd::kResolution512);
	auto buffer = std::make_shared<uint8_t[]>(kBytes);
	auto job = std::make_shared<devlink::IoctlJob>();
	job->device = link.OpenDevice();
	job->output = buffer.get();
	job->outputLength = kBytes;
	job->outputOwner = buffer;
	job->completion = std::make_shared<platform::AutoResetEvent>();
	auto read = [&] {
		job->result.store(0);
		if (kind == BareKind::OnThisThread) {
			devlink::DeviceLink::RunIoctlJob(*job);
			job->completion->Wait();
			return job->result.load() != 0;
		}
		devlink::DeviceLink::StartIoctlJob(job);
		if (withStatusRead)
			link.Request(devlink::cmd::kReadStatus1);
		job->completion->Wait();
		return job->result.load() != 0;
	};
	for (auto until = Clock::now() + kWarmUp; Clock::now() < until;)
		read();
	const uint64_t allocated = bench::Allocations();
	const auto start = Clock::now();
	uint64_t frames = 0;
	while (Clock::now() - start < kWindow)
		frames += read() ? 1 : 0;
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	Sample s;
	s.framesPerSecond = frames / seconds;
	s.allocationsPerFrame =
	    double(bench::Allocations() - allocated) / std::max<uint64_t>(frames, 1);
	return s;
}

struct LoopSample : Sample {
	uint64_t orderErrors = 0;
	double readPerSecond = 0;
	int threadsLow = 0; // the process's threads over the window
	int threadsHigh = 0;
	uint64_t updates = 0; // indicator updates run on the GUI thread
};

enum class Panel {
	None,       // no panel, no indicator hooks
	OnChange,   // the panel shown, updated as the shell does: on a changed word
	EveryFrame, // and its update run in full after every secondary frame
};

// The process's threads, from /proc without allocating (the window counts
// allocations).
int ThreadCount()
{
	char buffer[4096];
	const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return 0;
	const ssize_t n = read(fd, buffer, sizeof buffer - 1);
	close(fd);
	if (n <= 0)
		return 0;
	buffer[n] = '\0';
	const char *line = std::strstr(buffer, "\nThreads:");
	return line ? std::atoi(line + 9) : 0;
}

// Waits out a window: with a panel up, the GUI thread runs its event loop
// (blocked until an event or a timer, as the program's is); the thread count
// is sampled every 5 ms.
void Pass(std::chrono::milliseconds window, bool serveEvents, LoopSample *threads = nullptr)
{
	auto sample = [threads] {
		if (!threads)
			return;
		const int n = ThreadCount();
		threads->threadsLow = threads->threadsLow ? std::min(threads->threadsLow, n) : n;
		threads->threadsHigh = std::max(threads->threadsHigh, n);
	};
	if (!serveEvents) {
		for (const auto until = Clock::now() + window; Clock::now() < until;) {
			sample();
			std::this_thread::sleep_for(5ms);
		}
		return;
	}
	QEventLoop loop;
	QTimer sampler;
	QObject::connect(&sampler, &QTimer::timeout, sample);
	sampler.start(5);
	QTimer::singleShot(window, &loop, &QEventLoop::quit);
	loop.exec();
}

LoopSample LiveLoop(devlink::DeviceLink &link, Panel panel)
{
	pipeline::ViewerState state;
	state.highSpeed.store(true);
	state.currentView.store(pipeline::ViewHalf);
	state.memoryFeatureLock.store(true);
	platform::Canvas canvas(QSize(600, 521));

	pipeline::PipelineHooks hooks;
	std::unique_ptr<panels::ControlPanel> controlPanel;
	std::unique_ptr<platform::UiSignal> signal;
	uint64_t updates = 0;
	std::atomic<devlink::StatusWord> handed1 { 0 }, handed2 { 0 };
	if (panel != Panel::None) {
		panels::ControlPanelLinks links;
		links.hold.queue = [&link](devlink::CommandWord w) { link.QueueCommand(w); };
		controlPanel =
		    std::make_unique<panels::ControlPanel>(state, std::move(links), nullptr);
		controlPanel->show();
		signal = std::make_unique<platform::UiSignal>([&, panel] {
			if (panel == Panel::EveryFrame)
				controlPanel->ResetStatusCaches();
			controlPanel->UpdateStatusIndicators();
			++updates;
		});
		hooks.updateStatusIndicators = [&, panel] {
			const devlink::StatusWord w1 = state.StatusWord1.load();
			const devlink::StatusWord w2 = state.StatusWord2.load();
			if (panel == Panel::OnChange && !panels::StatusIndicators::WouldChange(
			                                    w1, w2, handed1.load(), handed2.load()))
				return;
			handed1 = w1;
			handed2 = w2;
			signal->Raise();
		};
	}
	const bool serve = panel != Panel::None;
	pipeline::Acquisition loop(state, link, canvas, std::move(hooks));
	loop.StartFirstRun();
	Pass(kWarmUp, serve);
	auto run = loop.currentRun();
	const uint64_t painted = run->framesPainted.load();
	const uint64_t read = run->framesRead.load();
	const uint64_t updated = updates;
	const uint64_t allocated = bench::Allocations();
	const auto start = Clock::now();
	LoopSample s;
	Pass(kWindow, serve, &s);
	const uint64_t paintedNow = run->framesPainted.load();
	const uint64_t readNow = run->framesRead.load();
	const uint64_t allocatedNow = bench::Allocations();
	const uint64_t updatedNow = updates;
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

	state.exitRequested.store(true);
	state.running.store(false);
	if (!loop.WaitForThreads(10000))
		std::fprintf(stderr, "the loop did not end\n");
	if (serve)
		QCoreApplication::processEvents();
	s.updates = updatedNow - updated;
	s.framesPerSecond = (paintedNow - painted) / seconds;
	s.readPerSecond = (readNow - read) / seconds;
	s.allocationsPerFrame =
	    double(allocatedNow - allocated) / std::max<uint64_t>(paintedNow - painted, 1);
	s.orderErrors = run->paintOrderErrors.load();
	return s;
}

// Allocations of one operation in steady state (after a first call).
template <typename Fn> uint64_t AllocationsOf(Fn fn)
{
	fn();
	const uint64_t before = bench::Allocations();
	fn();
	return bench::Allocations() - before;
}

} // namespace

int main(int argc, char **argv)
{
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);

	std::string dir = (std::filesystem::temp_directory_path() / "live-loop-XXXXXX").string();
	if (!mkdtemp(dir.data())) {
		std::perror("mkdtemp");
		return 1;
	}
	const pid_t camsim = bench::SpawnCamsim(CAMSIM_PROGRAM, dir, { "--no-pacing" });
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
			// Bare and live windows alternate, and each live window is set
			// against the mean of the bare windows on either side of it, so
			// a machine whose speed drifts skews the ratio less.
			std::vector<double> bare, slotted, onThread, painted, read, ratio,
			    threadRatio, bareAlloc, loopAlloc;
			// With the panel: on a changed word, and in full every frame.
			std::vector<double> panelRatio[2], panelAlloc[2], panelUpdates[2];
			int panelThreadsLow[2] = { 1 << 30, 1 << 30 },
			    panelThreadsHigh[2] = { 0, 0 };
			uint64_t orderErrors = 0;
			// The lamp on, so that StatusWord1's low half is not 0.
			link.Request(devlink::cmd::kLampOn);
			Sample before = BareReadLoop(link, BareKind::Jobs);
			for (int round = 0; round < kRounds; ++round) {
				const LoopSample l = LiveLoop(link, Panel::None);
				const LoopSample withPanel[2] = { LiveLoop(link, Panel::OnChange),
					                          LiveLoop(link,
					                                   Panel::EveryFrame) };
				const Sample after = BareReadLoop(link, BareKind::Jobs);
				const Sample withSlot =
				    BareReadLoop(link, BareKind::JobsWithStatus);
				const Sample direct = BareReadLoop(link, BareKind::OnThisThread);
				const double bareRate =
				    (before.framesPerSecond + after.framesPerSecond) / 2;
				bare.push_back(bareRate);
				slotted.push_back(withSlot.framesPerSecond);
				onThread.push_back(direct.framesPerSecond);
				threadRatio.push_back(l.framesPerSecond / direct.framesPerSecond);
				painted.push_back(l.framesPerSecond);
				read.push_back(l.readPerSecond);
				ratio.push_back(l.framesPerSecond / bareRate);
				bareAlloc.push_back(after.allocationsPerFrame);
				loopAlloc.push_back(l.allocationsPerFrame);
				for (int k = 0; k < 2; ++k) {
					const LoopSample &p = withPanel[k];
					panelRatio[k].push_back(p.framesPerSecond / bareRate);
					panelAlloc[k].push_back(p.allocationsPerFrame);
					panelUpdates[k].push_back(double(p.updates) /
					                          std::max(p.framesPerSecond, 1.0) /
					                          (kWindow.count() / 1000.0));
					panelThreadsLow[k] =
					    std::min(panelThreadsLow[k], p.threadsLow);
					panelThreadsHigh[k] =
					    std::max(panelThreadsHigh[k], p.threadsHigh);
				}
				orderErrors += l.orderErrors;
				if (round % 5 == 4 || getenv("LIVE_LOOP_VERBOSE"))
					std::printf("round %d: bare %.1f frames/s (%.1f before, "
					            "%.1f after), loop "
					            "painted %.1f/s (read %.1f/s), ratio %.3f, "
					            "allocations per frame: "
					            "bare %.2f, loop %.2f\n",
					            round + 1, bareRate, before.framesPerSecond,
					            after.framesPerSecond, l.framesPerSecond,
					            l.readPerSecond, ratio.back(),
					            after.allocationsPerFrame,
					            l.allocationsPerFrame);
				before = after;
			}
			const double r = bench::Median(ratio);
			std::printf("\nmedians of %d rounds at 512 x 384, unpaced camsim:\n",
			            kRounds);
			std::printf(
			    "  bare read loop     %8.1f frames/s (mean of the windows either "
			    "side)\n",
			    bench::Median(bare));
			std::printf("  bare loop with one status request per read %8.1f frames/s\n",
			            bench::Median(slotted));
			std::printf("  reads on the calling thread, no worker %8.1f frames/s\n",
			            bench::Median(onThread));
			std::printf("  live loop painted  %8.1f frames/s (read %.1f/s)\n",
			            bench::Median(painted), bench::Median(read));
			std::printf("  ratio              %8.3f  (target at least 0.95: %s)\n", r,
			            r >= 0.95 ? "met" : "MISSED");
			std::printf("  against the reads on the calling thread %8.3f\n",
			            bench::Median(threadRatio));
			const char *panelNames[2] = { "on a changed word", "in full every frame" };
			for (int k = 0; k < 2; ++k) {
				const double pr = bench::Median(panelRatio[k]);
				std::printf("  with the Control Panel, indicators updated %s:\n",
				            panelNames[k]);
				std::printf(
				    "    ratio %8.3f  (target at least 0.95: %s), updates per "
				    "painted frame %.2f,\n    allocations per frame %.2f, "
				    "threads %d to %d over the windows\n",
				    pr, pr >= 0.95 ? "met" : "MISSED",
				    bench::Median(panelUpdates[k]), bench::Median(panelAlloc[k]),
				    panelThreadsLow[k], panelThreadsHigh[k]);
			}
			std::printf("  frames painted out of order: %llu\n",
			            static_cast<unsigned long long>(orderErrors));
			std::printf("  allocations per frame: live loop %.2f, of which the bare "
			            "transport's read %.2f\n",
			            bench::Median(loopAlloc), bench::Median(bareAlloc));
			platform::Canvas canvas(QSize(600, 521));
			std::printf(
			    "  of one canvas painter (lock, QPainter, update): %llu; of one status "
			    "request: %llu\n",
			    static_cast<unsigned long long>(
			        AllocationsOf([&] { platform::CanvasPainter p(canvas); })),
			    static_cast<unsigned long long>(
			        AllocationsOf([&] { link.Request(devlink::cmd::kReadStatus1); })));
		}
	}
	kill(camsim, SIGTERM);
	waitpid(camsim, nullptr, 0);
	devlink::driver::SetSimulatorDirectory({});
	std::filesystem::remove_all(dir);
	return status;
}
