// The PipeWire side of the camera share: a thread loop, a driving
// Video/Source stream, the frame slots and the reconnection.
#include "viewer/share/camera_share.h"

#include "viewer/share/frame_ring.h"
#include "viewer/share/slot_fill.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

namespace share {

namespace {

uint32_t PackSize(int width, int height)
{
	return uint32_t(width & 0xFFFF) << 16 | uint32_t(height & 0xFFFF);
}

// The negotiated format in one word: format, width, height; 0 for none.
uint64_t PackFormat(SlotFormat format, int width, int height)
{
	return uint64_t(format) << 32 | PackSize(width, height);
}

void UnpackFormat(uint64_t packed, SlotFormat &format, int &width, int &height)
{
	format = static_cast<SlotFormat>(packed >> 32);
	width = int(packed >> 16 & 0xFFFF);
	height = int(packed & 0xFFFF);
}

std::once_flag pwInitialised;

} // namespace

struct CameraShare::Stream {
	explicit Stream(ShareOptions o) : options(std::move(o)) {}

	const ShareOptions options;
	FrameRing ring;

	// Written on the loop thread, read by Offer.
	std::atomic<bool> streaming { false };
	std::atomic<uint64_t> negotiated { 0 };
	// Written by Offer, read on the loop thread: the size of the pictures.
	std::atomic<uint32_t> wantedSize { 0 };
	// Set once the wake source exists (connector thread), then read by Offer.
	std::atomic<bool> ready { false };

	std::atomic<uint64_t> offered { 0 };
	std::atomic<uint64_t> filled { 0 };
	std::atomic<uint64_t> sent { 0 };
	std::atomic<uint64_t> repeated { 0 };
	std::atomic<uint64_t> connects { 0 };

	std::thread connector; // makes the thread loop, so construction never waits

	// Everything below belongs to the loop thread (or to a thread holding
	// the thread loop's lock).
	pw_thread_loop *threadLoop = nullptr;
	pw_loop *loop = nullptr;
	pw_context *context = nullptr;
	pw_core *core = nullptr;
	pw_stream *stream = nullptr;
	spa_hook coreListener {};
	spa_hook streamListener {};
	spa_source *wake = nullptr;
	spa_source *tick = nullptr;
	uint32_t advertisedSize = 0;
	// Written by Process on the data thread, read on the loop thread.
	std::atomic<uint64_t> lastSentSequence { 0 };
	std::atomic<uint64_t> lastSentNs { 0 };
	uint64_t lastStampNs = 0; // the data thread's
	uint64_t nextAttemptNs = 0;
	uint32_t bufferSequence = 0;
	long tickPeriodNs = 0; // the tick's current period
	bool lost = false;     // the server went away; torn down at the next tick
	bool reported = false; // the line about an unreachable server was written

	void Wake()
	{
		if (ready.load(std::memory_order_acquire))
			pw_loop_signal_event(loop, wake);
	}

	void Start();
	void Stop();
	void Connect();
	void Disconnect();
	bool Advertise(bool connecting);
	void Trigger();
	void Process();
	void FormatChanged(const spa_pod *param);
	void Report(const char *line);
	void ArmTick(bool streaming);

	static void OnWake(void *data, uint64_t);
	static void OnTick(void *data, uint64_t);
};

namespace {

void OnProcess(void *data)
{
	static_cast<CameraShare::Stream *>(data)->Process();
}

void OnStateChanged(void *data, pw_stream_state, pw_stream_state state, const char *)
{
	auto *s = static_cast<CameraShare::Stream *>(data);
	s->streaming.store(state == PW_STREAM_STATE_STREAMING, std::memory_order_release);
	s->ArmTick(state == PW_STREAM_STATE_STREAMING);
	if (state == PW_STREAM_STATE_STREAMING)
		s->Trigger();
}

void OnParamChanged(void *data, uint32_t id, const spa_pod *param)
{
	if (id == SPA_PARAM_Format)
		static_cast<CameraShare::Stream *>(data)->FormatChanged(param);
}

void OnCoreError(void *data, uint32_t id, int, int res, const char *)
{
	auto *s = static_cast<CameraShare::Stream *>(data);
	if (id == PW_ID_CORE && res == -EPIPE) {
		s->lost = true;
		s->streaming.store(false);
		s->ArmTick(false);
	}
}

pw_stream_events MakeStreamEvents()
{
	pw_stream_events e {};
	e.version = PW_VERSION_STREAM_EVENTS;
	e.state_changed = OnStateChanged;
	e.param_changed = OnParamChanged;
	e.process = OnProcess;
	return e;
}

pw_core_events MakeCoreEvents()
{
	pw_core_events e {};
	e.version = PW_VERSION_CORE_EVENTS;
	e.error = OnCoreError;
	return e;
}

const pw_stream_events kStreamEvents = MakeStreamEvents();
const pw_core_events kCoreEvents = MakeCoreEvents();

// The two formats at one size, BGRx first (what most consumers take).
uint32_t BuildFormats(spa_pod_builder &b, const spa_pod **params, int width, int height, int fps)
{
	const spa_rectangle size = SPA_RECTANGLE(uint32_t(width), uint32_t(height));
	const spa_fraction rate = SPA_FRACTION(uint32_t(fps), 1);
	const uint32_t formats[] = { SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_UYVY };
	uint32_t n = 0;
	for (uint32_t f : formats) {
		params[n++] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
		    &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
		    SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
		    SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(f),
		    SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
		    SPA_POD_Fraction(&rate)));
	}
	return n;
}

} // namespace

void CameraShare::Stream::Report(const char *line)
{
	std::fprintf(stderr, "deskcam: %s\n", line);
}

void CameraShare::Stream::Start()
{
	std::call_once(pwInitialised, [] { pw_init(nullptr, nullptr); });
	threadLoop = pw_thread_loop_new("CameraShare", nullptr);
	if (!threadLoop) {
		Report("the camera is not shared: no PipeWire loop");
		return;
	}
	loop = pw_thread_loop_get_loop(threadLoop);
	pw_thread_loop_lock(threadLoop);
	context = pw_context_new(loop, nullptr, 0);
	wake = pw_loop_add_event(loop, OnWake, this);
	tick = pw_loop_add_timer(loop, OnTick, this);
	if (!context || !wake || !tick) {
		pw_thread_loop_unlock(threadLoop);
		Report("the camera is not shared: PipeWire could not be set up");
		return;
	}
	ArmTick(false);
	ready.store(true, std::memory_order_release);
	if (pw_thread_loop_start(threadLoop) < 0) {
		pw_thread_loop_unlock(threadLoop);
		Report("the camera is not shared: the PipeWire thread did not start");
		return;
	}
	Connect();
	pw_thread_loop_unlock(threadLoop);
}

void CameraShare::Stream::Stop()
{
	if (!threadLoop)
		return;
	pw_thread_loop_lock(threadLoop);
	ready.store(false);
	Disconnect();
	pw_thread_loop_unlock(threadLoop);
	pw_thread_loop_stop(threadLoop);
	if (wake)
		pw_loop_destroy_source(loop, wake);
	if (tick)
		pw_loop_destroy_source(loop, tick);
	if (context)
		pw_context_destroy(context);
	pw_thread_loop_destroy(threadLoop);
}

void CameraShare::Stream::Connect()
{
	nextAttemptNs = pipeline::MonotonicNs() + uint64_t(options.reconnectMs) * 1000000u;
	core = pw_context_connect(context, nullptr, 0);
	if (!core) {
		if (!reported)
			Report("PipeWire is not running; the camera is shared once it is");
		reported = true;
		return;
	}
	pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
	pw_properties *props =
	    pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
	                      PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_MEDIA_CLASS, "Video/Source",
	                      PW_KEY_NODE_NAME, options.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
	                      options.description.c_str(), nullptr);
	stream = pw_stream_new(core, options.nodeName.c_str(), props);
	if (!stream) {
		Disconnect();
		return;
	}
	pw_stream_add_listener(stream, &streamListener, &kStreamEvents, this);
	// A stream that does not connect is dropped; the next tick tries again.
	if (!Advertise(true)) {
		Disconnect();
		return;
	}
	connects.fetch_add(1);
	lost = false;
	reported = false;
	ArmTick(false);
}

// The tick: once a frame slot while streaming (the repeat of a still); a
// few times a second while connected, for a lost server's teardown; once a
// reconnection attempt without a server. An idle viewer is not woken for
// every frame.
void CameraShare::Stream::ArmTick(bool streamingNow)
{
	constexpr long kIdleTickMs = 200;
	const long reconnect = std::max(long(options.reconnectMs), 1L);
	const long period = streamingNow ? 1'000'000'000L / std::max(options.framesPerSecond, 1)
	                    : core       ? std::min(reconnect, kIdleTickMs) * 1'000'000L
	                                 : reconnect * 1'000'000L;
	if (!tick || period == tickPeriodNs)
		return;
	tickPeriodNs = period;
	timespec value { period / 1'000'000'000L, period % 1'000'000'000L };
	timespec interval = value;
	pw_loop_update_timer(loop, tick, &value, &interval, false);
}

void CameraShare::Stream::Disconnect()
{
	streaming.store(false);
	negotiated.store(0);
	if (stream) {
		spa_hook_remove(&streamListener);
		pw_stream_destroy(stream);
		stream = nullptr;
	}
	if (core) {
		spa_hook_remove(&coreListener);
		pw_core_disconnect(core);
		core = nullptr;
	}
	advertisedSize = 0;
	ArmTick(false);
}

// Offers the formats at the pictures' size: at connection, and again after
// a picture of another size, which makes a running consumer renegotiate.
// Returns whether the server took them.
bool CameraShare::Stream::Advertise(bool connecting)
{
	uint32_t size = wantedSize.load();
	if (size == 0)
		size = PackSize(512, 384); // the view at start-up
	advertisedSize = size;
	uint8_t buffer[1024];
	spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
	const spa_pod *params[2];
	const uint32_t n =
	    BuildFormats(b, params, int(size >> 16), int(size & 0xFFFF), options.framesPerSecond);
	if (connecting) {
		const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER |
		                                                PW_STREAM_FLAG_MAP_BUFFERS);
		return pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params,
		                         n) >= 0;
	}
	return pw_stream_update_params(stream, params, n) >= 0;
}

void CameraShare::Stream::FormatChanged(const spa_pod *param)
{
	negotiated.store(0);
	if (!param)
		return;
	uint32_t mediaType = 0;
	uint32_t mediaSubtype = 0;
	spa_video_info_raw info {};
	if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
	    mediaType != SPA_MEDIA_TYPE_video || mediaSubtype != SPA_MEDIA_SUBTYPE_raw ||
	    spa_format_video_raw_parse(param, &info) < 0)
		return;
	SlotFormat format = SlotFormat::None;
	if (info.format == SPA_VIDEO_FORMAT_BGRx)
		format = SlotFormat::Bgrx;
	else if (info.format == SPA_VIDEO_FORMAT_UYVY)
		format = SlotFormat::Uyvy;
	const int width = int(info.size.width);
	const int height = int(info.size.height);
	const int stride = SlotStride(format, width);
	if (format == SlotFormat::None || width <= 0 || height <= 0 ||
	    size_t(stride) * size_t(height) > size_t(1024) * 768 * 4)
		return;

	uint8_t buffer[1024];
	spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
	const spa_pod *params[2];
	params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
	    &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
	    SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
	    SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * height), SPA_PARAM_BUFFERS_stride,
	    SPA_POD_Int(stride)));
	params[1] = static_cast<const spa_pod *>(
	    spa_pod_builder_add_object(&b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
	                               SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
	                               SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
	pw_stream_update_params(stream, params, 2);
	negotiated.store(PackFormat(format, width, height));
	lastSentSequence = 0; // the next picture goes out in the new format
}

// Asks the graph for a cycle when the stream drives it; a stream driven by
// another node is asked by the graph itself.
void CameraShare::Stream::Trigger()
{
	if (stream && streaming.load() && pw_stream_is_driving(stream))
		pw_stream_trigger_process(stream);
}

void CameraShare::Stream::Process()
{
	SlotFormat format;
	int width = 0;
	int height = 0;
	UnpackFormat(negotiated.load(), format, width, height);
	SlotFrame frame;
	const int slot = ring.Take(frame);
	if (slot < 0)
		return;
	if (format == SlotFormat::None || frame.width != width || frame.height != height) {
		ring.Release(slot);
		return;
	}
	pw_buffer *b = pw_stream_dequeue_buffer(stream);
	if (!b) {
		ring.Release(slot);
		return;
	}
	spa_buffer *buf = b->buffer;
	spa_data &d = buf->datas[0];
	const int stride = SlotStride(format, width);
	const size_t bytes = size_t(stride) * size_t(height);
	const bool repeat = frame.sequence == lastSentSequence;
	// The conversion into the consumer's format goes straight into the
	// buffer handed over: the one pass the stream costs beyond the copy.
	if (d.data && d.maxsize >= bytes &&
	    FillSlot(PictureInSlot(frame, ring.bytes(slot)), format, static_cast<uint8_t *>(d.data),
	             stride)) {
		d.chunk->offset = 0;
		d.chunk->size = uint32_t(bytes);
		d.chunk->stride = stride;
	} else if (d.chunk) {
		d.chunk->size = 0;
	}
	ring.Release(slot);
	const uint64_t now = pipeline::MonotonicNs();
	if (auto *h = static_cast<spa_meta_header *>(
	        spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)))) {
		// A new frame is stamped with the time it was read, a repeat with
		// the time it is sent; a frame read before the last repeat went
		// out gets a stamp just after it, so stamps always increase.
		const uint64_t stamp = std::max(repeat ? now : frame.timeNs, lastStampNs + 1);
		h->pts = int64_t(stamp);
		lastStampNs = stamp;
		h->flags = 0;
		h->seq = ++bufferSequence;
		h->dts_offset = 0;
	}
	pw_stream_queue_buffer(stream, b);
	lastSentSequence = frame.sequence;
	lastSentNs = now;
	sent.fetch_add(1);
	if (repeat)
		repeated.fetch_add(1);
}

void CameraShare::Stream::OnWake(void *data, uint64_t)
{
	auto *s = static_cast<Stream *>(data);
	if (!s->stream)
		return;
	if (s->wantedSize.load() != s->advertisedSize && s->wantedSize.load() != 0)
		s->Advertise(false);
	if (s->ring.newestSequence() != s->lastSentSequence)
		s->Trigger();
}

void CameraShare::Stream::OnTick(void *data, uint64_t)
{
	auto *s = static_cast<Stream *>(data);
	if (s->lost) {
		s->Disconnect();
		s->Report("PipeWire went away; the camera is shared again once it is back");
		s->reported = true;
		s->lost = false;
	}
	if (!s->core) {
		if (pipeline::MonotonicNs() >= s->nextAttemptNs)
			s->Connect();
		return;
	}
	// A still: nothing newer for a frame slot, so the newest goes again.
	const uint64_t period = 1000000000u / uint64_t(std::max(s->options.framesPerSecond, 1));
	if (s->streaming.load() && pipeline::MonotonicNs() - s->lastSentNs >= period - period / 8)
		s->Trigger();
}

CameraShare::CameraShare(ShareOptions options)
    : stream_(std::make_shared<Stream>(std::move(options)))
{
	stream_->connector = std::thread([s = stream_.get()] { s->Start(); });
}

CameraShare::~CameraShare()
{
	if (stream_->connector.joinable())
		stream_->connector.join();
	stream_->Stop();
}

void CameraShare::Offer(const pipeline::SharedPicture &picture)
{
	Stream &s = *stream_;
	s.offered.fetch_add(1, std::memory_order_relaxed);
	const uint32_t size = PackSize(picture.width, picture.height);
	if (s.wantedSize.exchange(size) != size)
		s.Wake();
	if (!s.streaming.load(std::memory_order_acquire))
		return;
	SlotFormat format;
	int width = 0;
	int height = 0;
	UnpackFormat(s.negotiated.load(), format, width, height);
	if (format == SlotFormat::None || width != picture.width || height != picture.height)
		return;
	const int slot = s.ring.BeginWrite();
	if (slot < 0)
		return;
	// Only a copy here, on the caller's thread; the conversion into the
	// negotiated format is the PipeWire thread's.
	SlotFrame frame;
	if (!CopyIntoSlot(picture, s.ring.bytes(slot), frame)) {
		s.ring.Abandon(slot);
		return;
	}
	if (frame.timeNs == 0)
		frame.timeNs = pipeline::MonotonicNs();
	s.ring.Commit(slot, frame);
	s.filled.fetch_add(1, std::memory_order_relaxed);
	s.Wake();
}

bool CameraShare::streaming() const
{
	return stream_->streaming.load();
}

ShareCounters CameraShare::counters() const
{
	const Stream &s = *stream_;
	return { s.offered.load(), s.filled.load(), s.sent.load(), s.repeated.load(),
		 s.connects.load() };
}

} // namespace share
