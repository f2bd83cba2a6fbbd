// A measured run of the live loop with the camera share, at 512 x 384 (Half)
// and 1024 x 768 (Full), against an unpaced camsim in its own process and a
// private pipewire and wireplumber started here (run it inside
// dbus-run-session). Three loops in each round, interleaved: without sharing,
// sharing with no consumer, and sharing with a consumer in this process that
// takes every frame (copies it out) on a PipeWire thread of its own. For each:
// frames painted a second, allocations per painted frame on every thread
// (operator new and malloc, counted process-wide), and for the consumer the
// frames it got and the time from each frame's read to its arrival.
#include "bench/common/bench_support.h"
#include "devlink/device_link.h"
#include "platform/canvas.h"
#include "viewer/pipeline/acquisition.h"
#include "viewer/share/camera_share.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Drives a private PipeWire session from main, runs LiveLoop for each mode and view, and prints
// medians of the samples it returns. Consumer's callbacks run on its own thread loop and publish
// frame counts and latencies through atomics, which LiveLoop reads before and after a timed
// window. The malloc wrappers feed one process-wide counter that is sampled the same way. The
// environment must be set before any child is spawned, and PipeWire objects must be gone before
// the servers are stopped.
extern char **environ;

// Every malloc of the process, PipeWire's and Qt's included (operator new
// is counted by bench_support and comes here as well).
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}
namespace {
// Constant-initialised, so it is usable by allocations made before the dynamic initialisers run.
// Relaxed increments suffice because just the total matters; nothing is ordered by it.
std::atomic<uint64_t> mallocs { 0 };
}
// Forwards to glibc's own allocator, so free needs no counterpart here. Nothing in these wrappers
// may allocate, or they would call themselves without end.
extern "C" void *malloc(size_t n)
{
	mallocs.fetch_add(1, std::memory_order_relaxed);
	return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size)
{
	mallocs.fetch_add(1, std::memory_order_relaxed);
	return __libc_calloc(n, size);
}
// Counts one per call, even when glibc grows the block in place.
extern "C" void *realloc(void *p, size_t n)
{
	mallocs.fetch_add(1, std::memory_order_relaxed);
	return __libc_realloc(p, n);
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for a new loop to settle before counting; LiveLoop may extend it when there is a
// consumer.
constexpr auto kWarmUp = 300ms;
constexpr auto kWindow = 400ms;
constexpr int kRounds = 10;
// Fixed capacity of the latency array, 65536 entries for the whole life of a Consumer, not per
// window.
constexpr size_t kMaxSamples = 1 << 16;

// Starts a program found on PATH with this process's current environment and returns its pid, or
// -1 on failure. The caller has to terminate and reap the child.
pid_t Spawn(const std::vector<std::string> &argv)
{
	// The pointers refer to argv's strings, which outlive the call; posix_spawnp needs the closing
	// null entry.
	std::vector<char *> args;
	for (const std::string &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	pid_t pid = -1;
	if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
		return -1;
	return pid;
}

// A consumer that takes every frame: it copies each buffer out and notes the
// time from the frame's read (its time stamp) to now. Lives on its own
// thread loop; the counters are read between windows.
class Consumer {
public:
	Consumer()
	{
		// The lock is held across the start so that the loop thread cannot dispatch before the
		// setup is complete. A failed connection leaves core_ null, which ok() reports.
		loop_ = pw_thread_loop_new("consumer", nullptr);
		pw_thread_loop_lock(loop_);
		context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
		core_ = pw_context_connect(context_, nullptr, 0);
		pw_thread_loop_start(loop_);
		pw_thread_loop_unlock(loop_);
		// Room for the largest frame, 1024 x 768 at 4 bytes a pixel, or 3,145,728 bytes. Sizing
		// the arrays here keeps OnProcess from allocating, which would show up in the malloc
		// count.
		copy_.resize(1024 * 768 * 4);
		previous_.resize(1024 * 768 * 4);
		latencies_.resize(kMaxSamples);
	}
	~Consumer()
	{
		// The stream goes first, under the lock. The loop is then stopped without the lock,
		// because stopping joins a thread that may need it; after that nothing runs concurrently
		// and the rest needs no locking.
		Disconnect();
		pw_thread_loop_stop(loop_);
		if (core_)
			pw_core_disconnect(core_);
		pw_context_destroy(context_);
		pw_thread_loop_destroy(loop_);
	}
	bool ok() const { return core_ != nullptr; }
	// At the camera's pace the share repeats its newest frame when no newer
	// one came within a frame slot; those repeats (the same bytes again) are
	// left out of the latencies. Set before Connect.
	void SkipRepeats(bool skip) { skipRepeats_ = skip; }

	// Creates a fresh stream under the loop lock. Must be paired with Disconnect before the next
	// Connect, since stream_ and listener_ hold a single connection.
	void Connect()
	{
		pw_thread_loop_lock(loop_);
		// target.object has to match the nodeName main gives the share, or the session manager
		// would not link this stream to it. pw_stream_new takes ownership of the properties.
		pw_properties *props = pw_properties_new(
		    PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
		    "Camera", "target.object", "deskcam-bench", nullptr);
		stream_ = pw_stream_new(core_, "share-bench-consumer", props);
		// Static because the stream keeps a pointer to the table rather than a copy.
		static const pw_stream_events events = [] {
			pw_stream_events e {};
			e.version = PW_VERSION_STREAM_EVENTS;
			e.param_changed = OnParam;
			e.process = OnProcess;
			return e;
		}();
		pw_stream_add_listener(stream_, &listener_, &events, this);
		uint8_t buffer[512];
		spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
		const spa_rectangle def = SPA_RECTANGLE(512, 384), min = SPA_RECTANGLE(1, 1),
		                    max = SPA_RECTANGLE(4096, 4096);
		// The wide ranges let both picture sizes and an unpaced rate negotiate. The format is
		// fixed to BGRx, the 4 bytes a pixel the copy buffers are sized for.
		const spa_fraction rate = SPA_FRACTION(30, 1), rmin = SPA_FRACTION(0, 1),
		                   rmax = SPA_FRACTION(1000, 1);
		const spa_pod *params[1] = { static_cast<const spa_pod *>(
		    spa_pod_builder_add_object(
			&b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
			SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
			SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
			SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
			SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max),
			SPA_FORMAT_VIDEO_framerate,
			SPA_POD_CHOICE_RANGE_Fraction(&rate, &rmin, &rmax))) };
		// Without MAP_BUFFERS the data pointers could be null and OnProcess would skip the frames.
		// RT_PROCESS is not asked for, so OnProcess runs on the thread loop, where the lock
		// excludes it.
		pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
		                  static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
		                                               PW_STREAM_FLAG_MAP_BUFFERS),
		                  params, 1);
		pw_thread_loop_unlock(loop_);
	}

	// Holding the lock means no callback is using the stream while it is destroyed. A second call
	// does nothing, which lets the destructor call it after main already has.
	void Disconnect()
	{
		pw_thread_loop_lock(loop_);
		if (stream_) {
			spa_hook_remove(&listener_);
			pw_stream_destroy(stream_);
			stream_ = nullptr;
		}
		pw_thread_loop_unlock(loop_);
	}

	// The frames of width x height so far, and their latencies (ns) from
	// sample index from on.
	uint64_t frames(int width) const { return width == 1024 ? full_ : half_; }
	size_t samples() const { return count_.load(); }
	// Copies the samples from index from up to the published count. With from 100 and a count of
	// 140 it returns 40 values; clamping from gives an empty result once it reaches the count.
	std::vector<double> LatenciesSince(size_t from) const
	{
		const size_t n = std::min(count_.load(), kMaxSamples);
		return std::vector<double>(latencies_.begin() + long(std::min(from, n)),
		                           latencies_.begin() + long(n));
	}

private:
	// Runs when a format is agreed. Stores the width that decides which frame counter OnProcess
	// raises, then asks for the header metadata, which carries the time stamp the latency is
	// computed from.
	static void OnParam(void *data, uint32_t id, const spa_pod *param)
	{
		auto *c = static_cast<Consumer *>(data);
		// A null param means the format was cleared; the last width is kept.
		if (id != SPA_PARAM_Format || !param)
			return;
		spa_video_info_raw info {};
		spa_format_video_raw_parse(param, &info);
		c->width_.store(int(info.size.width));
		uint8_t buffer[256];
		spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
		const spa_pod *params[1] = { static_cast<const spa_pod *>(
		    spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
			                       SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
			                       SPA_PARAM_META_size,
			                       SPA_POD_Int(sizeof(spa_meta_header)))) };
		pw_stream_update_params(c->stream_, params, 1);
	}

	// Takes one buffer per call. Once dequeued it must be queued again on every path, even when it
	// holds no data, or the stream would run out of buffers.
	static void OnProcess(void *data)
	{
		auto *c = static_cast<Consumer *>(data);
		pw_buffer *b = pw_stream_dequeue_buffer(c->stream_);
		if (!b)
			return;
		// Taken before the copy, so the latency leaves out the consumer's own work.
		const uint64_t now = pipeline::MonotonicNs();
		spa_data &d = b->buffer->datas[0];
		if (d.data && d.chunk->size > 0) {
			const size_t n = std::min<size_t>(d.chunk->size, c->copy_.size());
			std::memcpy(c->copy_.data(), d.data, n);
			const bool repeat =
			    c->skipRepeats_ &&
			    std::memcmp(c->copy_.data(), c->previous_.data(), n) == 0;
			// After the swap previous_ holds this frame and copy_ is scratch space for the next,
			// which saves a second copy.
			if (c->skipRepeats_)
				std::swap(c->copy_, c->previous_);
			// Repeats are counted here too; just their latency is dropped. The consumer's rate can
			// therefore exceed the rate of new frames.
			if (c->width_.load() == 1024)
				++c->full_;
			else
				++c->half_;
			if (auto *h = static_cast<spa_meta_header *>(spa_buffer_find_meta_data(
			        b->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
				const size_t i = c->count_.load();
				if (i < kMaxSamples && !repeat) {
					// Nanoseconds, with pts on the same clock as MonotonicNs: a stamp of 3,000,000
					// seen at 5,000,000 gives 2 ms. The value is written before the count is
					// raised, so a reader that sees the new count also sees the sample.
					c->latencies_[i] = double(now - uint64_t(h->pts));
					c->count_.store(i + 1);
				}
			}
		}
		pw_stream_queue_buffer(c->stream_, b);
	}

	pw_thread_loop *loop_ = nullptr;
	pw_context *context_ = nullptr;
	pw_core *core_ = nullptr;
	pw_stream *stream_ = nullptr;
	spa_hook listener_ {};
	std::vector<uint8_t> copy_;
	std::vector<uint8_t> previous_;
	bool skipRepeats_ = false;
	std::vector<double> latencies_;
	std::atomic<size_t> count_ { 0 };
	std::atomic<int> width_ { 0 };
	std::atomic<uint64_t> half_ { 0 }, full_ { 0 };
};

enum class Mode { NoShare, NoConsumer, Consumer };

// What one timed window yields. The consumer's fields stay zero or empty in the modes without one.
struct Sample {
	double painted = 0;          // frames a second
	double newPerFrame = 0;      // operator new per painted frame
	double mallocPerFrame = 0;   // malloc per painted frame
	double consumed = 0;         // frames a second at the consumer
	std::vector<double> latency; // ns
};

// Builds a new loop, warms it up, measures one window by differences of running counters, and
// stops it. A null share leaves the picture hook unset; a share or consumer passed in must outlive
// the call.
Sample LiveLoop(devlink::DeviceLink &link, share::CameraShare *share, Consumer *consumer,
                uint8_t view, std::chrono::milliseconds window = kWindow)
{
	pipeline::ViewerState state;
	state.highSpeed.store(true);
	state.currentView.store(view);
	state.memoryFeatureLock.store(true);
	const bool full = view == pipeline::ViewFull;
	const int width = full ? 1024 : 512;
	platform::Canvas canvas(full ? QSize(1024, 768) : QSize(600, 521));
	pipeline::PipelineHooks hooks;
	if (share)
		hooks.sharePicture = [share](const pipeline::SharedPicture &p) { share->Offer(p); };
	pipeline::Acquisition loop(state, link, canvas, std::move(hooks));
	loop.StartFirstRun();
	// With a consumer, the warm-up lasts until it gets frames of this size.
	const auto deadline = Clock::now() + 10s;
	std::this_thread::sleep_for(kWarmUp);
	while (consumer && Clock::now() < deadline) {
		// A frame count that rises for this width shows that the stream has moved to the new size,
		// not merely that old frames still arrive. If the deadline passes, the measurement goes
		// ahead regardless.
		const uint64_t before = consumer->frames(width);
		std::this_thread::sleep_for(50ms);
		if (consumer->frames(width) > before)
			break;
	}
	auto run = loop.currentRun();
	const uint64_t painted = run->framesPainted.load();
	const uint64_t news = bench::Allocations();
	const uint64_t allocs = mallocs.load();
	const uint64_t consumed = consumer ? consumer->frames(width) : 0;
	const size_t samples = consumer ? consumer->samples() : 0;
	const auto start = Clock::now();
	std::this_thread::sleep_for(window);
	const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
	Sample s;
	const uint64_t n = run->framesPainted.load() - painted;
	// The floor of 1 avoids dividing by zero when nothing was painted; the figure is then the
	// window's whole allocation count.
	s.newPerFrame = double(bench::Allocations() - news) / std::max<uint64_t>(n, 1);
	s.mallocPerFrame = double(mallocs.load() - allocs) / std::max<uint64_t>(n, 1);
	s.painted = n / seconds;
	if (consumer) {
		s.consumed = (consumer->frames(width) - consumed) / seconds;
		s.latency = consumer->LatenciesSince(samples);
	}
	// The threads are told to finish and waited for while state and canvas still exist. A timeout
	// is reported, but the sample is still returned.
	state.exitRequested.store(true);
	state.running.store(false);
	if (!loop.WaitForThreads(10000))
		std::fprintf(stderr, "the loop did not end\n");
	return s;
}

bool WaitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
	for (const auto until = Clock::now() + timeout; Clock::now() < until;) {
		if (condition())
			return true;
		std::this_thread::sleep_for(20ms);
	}
	// One last check, so a condition that came true during the final sleep still counts.
	return condition();
}

} // namespace

int main(int argc, char **argv)
{
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QGuiApplication app(argc, argv);
	setvbuf(stdout, nullptr, _IOLBF, 0);
	if (!getenv("DBUS_SESSION_BUS_ADDRESS")) {
		std::fprintf(stderr, "run share_bench inside dbus-run-session\n");
		return 1;
	}

	std::string dir = (std::filesystem::temp_directory_path() / "share-bench-XXXXXX").string();
	if (!mkdtemp(dir.data())) {
		std::perror("mkdtemp");
		return 1;
	}
	// A private server: this process, pipewire and wireplumber share the folder.
	setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
	// An inherited remote name could lead the clients to another server. This and the runtime
	// folder must be settled before the spawns, since children inherit the environment.
	unsetenv("PIPEWIRE_REMOTE");
	const pid_t pipewire = Spawn({ "pipewire" });
	// wireplumber is a client of pipewire, so the socket should exist before it starts. The result
	// is ignored; a server that never appears is caught by the connection check below.
	WaitFor([&] { return std::filesystem::exists(dir + "/pipewire-0"); }, 5s);
	const pid_t wireplumber = Spawn({ "wireplumber" });
	const pid_t camsim = bench::SpawnCamsim(CAMSIM_PROGRAM, dir + "/cam", { "--no-pacing" });
	int status = 0;
	if (pipewire < 0 || wireplumber < 0 || camsim < 0) {
		std::fprintf(stderr, "pipewire, wireplumber or camsim did not start\n");
		status = 1;
	}
	devlink::driver::SetSimulatorDirectory(dir + "/cam");
	if (status == 0) {
		pw_init(&argc, &argv);
		devlink::DeviceLink link;
		share::ShareOptions options;
		options.nodeName = "deskcam-bench";
		auto share = std::make_unique<share::CameraShare>(options);
		Consumer consumer;
		if (!link.ProbeDevice() ||
		    link.DetectHighSpeed(nullptr) != devlink::LinkSpeed::High || !consumer.ok() ||
		    !WaitFor([&] { return share->counters().connects > 0; }, 5s)) {
			std::fprintf(stderr, "no camera, or no PipeWire server\n");
			status = 1;
		} else {
			link.Request(devlink::cmd::kLampOn);
			// The arrays are indexed by mode: 0 without sharing, 1 sharing with no consumer, 2
			// with the consumer. Entry k belongs to round k, which the ratio step relies on.
			struct Results {
				std::vector<double> painted[3], raw[3], ratio[3], news[3],
				    allocs[3], consumed, latency;
			} results[2];
			const uint8_t views[2] = { pipeline::ViewHalf, pipeline::ViewFull };
			for (int round = 0; round < kRounds; ++round) {
				for (int v = 0; v < 2; ++v) {
					Results &r = results[v];
					Sample s[3];
					s[0] = LiveLoop(link, nullptr, nullptr, views[v]);
					// The previous round's consumer may still be detaching, and a stream still
					// running would spoil the no-consumer case.
					WaitFor([&] { return !share->streaming(); }, 5s);
					s[1] = LiveLoop(link, share.get(), nullptr, views[v]);
					consumer.Connect();
					WaitFor([&] { return share->streaming(); }, 10s);
					s[2] = LiveLoop(link, share.get(), &consumer, views[v]);
					consumer.Disconnect();
					for (int m = 0; m < 3; ++m) {
						r.painted[m].push_back(s[m].painted);
						r.raw[m].push_back(s[m].painted);
						r.news[m].push_back(s[m].newPerFrame);
						r.allocs[m].push_back(s[m].mallocPerFrame);
					}
					r.consumed.push_back(s[2].consumed /
					                     std::max(s[2].painted, 1.0));
					r.latency.insert(r.latency.end(), s[2].latency.begin(),
					                 s[2].latency.end());
					if (getenv("SHARE_BENCH_VERBOSE"))
						std::printf(
						    "round %d %s: painted %.1f / %.1f / %.1f, "
						    "consumer %.1f/s\n",
						    round + 1, v ? "Full" : "Half", s[0].painted,
						    s[1].painted, s[2].painted, s[2].consumed);
				}
			}
			// Each sharing loop against the mean of the loops without sharing
			// either side of it (this round's and the next), so that a
			// machine whose speed drifts skews the ratio less.
			for (Results &r : results)
				for (size_t k = 0; k < r.raw[0].size(); ++k) {
					// With 500 and 520 frames a second in rounds k and k + 1 the base is 510, so a
					// sharing loop at 484.5 scores 0.95. The last round has no successor and uses
					// its own value alone.
					const double base =
					    k + 1 < r.raw[0].size()
					        ? (r.raw[0][k] + r.raw[0][k + 1]) / 2
					        : r.raw[0][k];
					for (int m = 0; m < 3; ++m)
						r.ratio[m].push_back(r.raw[m][k] / base);
				}
			const char *modes[3] = { "without sharing", "sharing, no consumer",
				                 "sharing, a consumer taking every frame" };
			for (int v = 0; v < 2; ++v) {
				const Results &r = results[v];
				std::printf("\n%s, medians of %d rounds, unpaced camsim (ratios "
				            "against the loops without sharing either side):\n",
				            v ? "Full 1024 x 768" : "Half 512 x 384", kRounds);
				for (int m = 0; m < 3; ++m) {
					const double ratio = bench::Median(r.ratio[m]);
					std::printf(
					    "  %-40s %8.1f frames/s painted, ratio %.3f%s, "
					    "allocations per frame: new %.2f, malloc %.2f\n",
					    modes[m], bench::Median(r.painted[m]), ratio,
					    m == 2 ? (ratio >= 0.95 ? " (target 0.95: met)"
					                            : " (target 0.95: MISSED)")
					           : "",
					    bench::Median(r.news[m]), bench::Median(r.allocs[m]));
				}
				// The time per painted frame with the consumer attached: 500 frames a second give
				// a 2 ms slot. Latencies are in nanoseconds, hence the division by 1e6.
				const double slotMs = 1000.0 / bench::Median(r.painted[2]);
				const double median = bench::Median(r.latency) / 1e6;
				const double p99 = bench::Percentile(r.latency, 0.99) / 1e6;
				std::printf("  consumer frames per painted frame %.3f\n",
				            bench::Median(r.consumed));
				std::printf(
				    "  read to consumer: median %.2f ms, 99th percentile %.2f "
				    "ms over %zu frames; one frame slot %.2f ms (target: %s)\n",
				    median, p99, r.latency.size(), slotMs,
				    p99 <= slotMs ? "met" : "MISSED");
			}
			// The same at the camera's own pace (30 frames a second): the
			// latency a call sees.
			const std::string paced = dir + "/paced";
			const pid_t pacedCamsim =
			    bench::SpawnCamsim(CAMSIM_PROGRAM, paced, { "--fps", "30" });
			// Must precede the probe, so that the new link finds the paced camera.
			devlink::driver::SetSimulatorDirectory(paced);
			devlink::DeviceLink pacedLink;
			if (pacedCamsim > 0 && pacedLink.ProbeDevice() &&
			    pacedLink.DetectHighSpeed(nullptr) == devlink::LinkSpeed::High) {
				std::printf(
				    "\nat 30 frames a second (camsim paced), a consumer "
				    "taking every frame (repeats left out of the latency):\n");
				consumer.SkipRepeats(true);
				for (uint8_t view : views) {
					consumer.Connect();
					WaitFor([&] { return share->streaming(); }, 10s);
					// The longer window makes up for the slower pace: 5 s at 30 frames a second is
					// about 150 frames.
					const Sample p = LiveLoop(pacedLink, share.get(), &consumer,
					                          view, 5000ms);
					consumer.Disconnect();
					std::printf(
					    "  %s: painted %.1f/s, consumer %.1f/s, read to "
					    "consumer median %.2f ms, 99th percentile %.2f "
					    "ms over %zu frames (one frame slot 33.3 ms), "
					    "allocations per frame new %.2f, malloc %.2f\n",
					    view == pipeline::ViewFull ? "Full" : "Half", p.painted,
					    p.consumed, bench::Median(p.latency) / 1e6,
					    bench::Percentile(p.latency, 0.99) / 1e6,
					    p.latency.size(), p.newPerFrame, p.mallocPerFrame);
				}
			}
			if (pacedCamsim > 0) {
				kill(pacedCamsim, SIGTERM);
				waitpid(pacedCamsim, nullptr, 0);
			}
		}
		// Drops the share while its server is still running; the consumer follows at the end of
		// this block.
		share.reset();
	}
	// Clients are stopped before the server. The test for a positive pid is essential: kill with
	// -1 would signal every process the user may signal. waitpid reaps each child before the
	// folder is removed.
	for (pid_t p : { camsim, wireplumber, pipewire })
		if (p > 0) {
			kill(p, SIGTERM);
			waitpid(p, nullptr, 0);
		}
	devlink::driver::SetSimulatorDirectory({});
	std::filesystem::remove_all(dir);
	// Nonzero for a failed start or a missing camera or server; a missed target is just printed.
	return status;
}
