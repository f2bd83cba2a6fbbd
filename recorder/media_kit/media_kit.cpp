// The kit's objects: media type, samples and their pool, the source, the
// compressor list and the convert object with its writer thread.
#include "recorder/media_kit/media_kit.h"

#include "recorder/media_kit/avi_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace media_kit {

namespace {

// Samples in circulation: the producer fills one while the writer encodes
// another and a few wait in between, enough to ride out a slow write.
constexpr size_t kPoolSize = 4;

// Folds only the ASCII letters and leaves other characters as they are, which covers the GUIDs and
// device names compared here and keeps the result independent of the locale.
char16_t Lower(char16_t c)
{
	return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b)
{
	if (a.size() != b.size())
		return false;
	for (size_t i = 0; i < a.size(); ++i)
		if (Lower(a[i]) != Lower(b[i]))
			return false;
	return true;
}

// Folding first lets one range test accept both cases, so GUID text may mix upper and lower case.
bool IsHex(char16_t c)
{
	c = Lower(c);
	return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"
bool IsGuid(std::u16string_view text)
{
	// Eight, four, four, four and twelve digits, four dashes and two braces make 38 characters.
	// The length test comes first because front() and back() need a non-empty view.
	if (text.size() != 38 || text.front() != u'{' || text.back() != u'}')
		return false;
	for (size_t i = 1; i < 37; ++i) {
		// With the brace at index 0, the first group fills 1 to 8, so dashes fall at 9, 14, 19 and
		// 24, and the last group runs from 25 to 36.
		bool dash = i == 9 || i == 14 || i == 19 || i == 24;
		if (dash ? text[i] != u'-' : !IsHex(text[i]))
			return false;
	}
	return true;
}

// Converts UTF-16 to UTF-8 one code point at a time. Malformed input never fails: a surrogate
// without its partner becomes U+FFFD, so the result is always well-formed UTF-8.
std::string ToUtf8(std::u16string_view text)
{
	std::string out;
	for (size_t i = 0; i < text.size(); ++i) {
		uint32_t c = text[i];
		if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
		    text[i + 1] < 0xE000) {
			// Each half of the pair carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) +
			// 0x200 = 0x1F600, written below as F0 9F 98 80.
			c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
			// The low half is consumed here; without this step the next round would meet it alone
			// and append a U+FFFD.
			++i;
		} else if (c >= 0xD800 && c < 0xE000) {
			c = 0xFFFD;
		}
		if (c < 0x80) {
			out += char(c);
		} else if (c < 0x800) {
			out += char(0xC0 | (c >> 6));
			out += char(0x80 | (c & 0x3F));
		} else if (c < 0x10000) {
			out += char(0xE0 | (c >> 12));
			out += char(0x80 | ((c >> 6) & 0x3F));
			out += char(0x80 | (c & 0x3F));
		} else {
			out += char(0xF0 | (c >> 18));
			out += char(0x80 | ((c >> 12) & 0x3F));
			out += char(0x80 | ((c >> 6) & 0x3F));
			out += char(0x80 | (c & 0x3F));
		}
	}
	return out;
}

// Puts a 64-bit value together from signed halves. The low half goes through uint32_t so that its
// sign bit is not extended over the high half: Join(0, -1) is 4294967295, while Join(-1, -1) is
// -1.
int64_t Join(int32_t high, int32_t low)
{
	return int64_t(uint64_t(uint32_t(high)) << 32 | uint32_t(low));
}

// Reads through memcpy because the fields sit at arbitrary byte offsets, where casting the pointer
// could break the alignment and aliasing rules. The caller checks that sizeof(T) bytes are there.
template <typename T> T ReadLe(const uint8_t *p)
{
	T value;
	std::memcpy(&value, p, sizeof value); // the kit runs on little-endian machines
	return value;
}

template <typename T> void WriteLe(uint8_t *p, T value)
{
	std::memcpy(p, &value, sizeof value);
}

// Waits on cv until done() or the time-out; timeoutMs < 0 waits for ever.
template <typename Done>
bool WaitFor(std::condition_variable &cv, std::unique_lock<std::mutex> &lock, int32_t timeoutMs,
             Done done)
{
	// Without a limit the wait ends only when done() holds, so the result is always true. With
	// one, the result is the last value of done(), so a condition that comes true right at the
	// deadline still counts; a time-out of 0 just tests it.
	if (timeoutMs < 0) {
		cv.wait(lock, done);
		return true;
	}
	return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

// Ties the public device name to the short code used for hiding and to the codec whose settings
// name the FFmpeg encoder. The order of the table is the order of the indexes in a compressor
// list.
struct KnownCompressor {
	std::u16string_view deviceName;
	const char *code;
	Codec codec;
};
constexpr KnownCompressor kKnownCompressors[] = {
	{ kCompressorXvid, "xvid", Codec::Xvid },
	{ kCompressorDiv3, "div3", Codec::Div3 },
};

std::mutex hiddenMutex; // guards hiddenCodes
std::vector<std::string> hiddenCodes;

// Joins the codes set by the test hook with those from the environment and looks for an exact,
// case-sensitive match. Spaces around a comma are not trimmed.
bool IsHidden(const char *code)
{
	std::vector<std::string> codes;
	{
		// The codes are copied so that the lock is not held while the environment is read and
		// split.
		std::lock_guard lock(hiddenMutex);
		codes = hiddenCodes;
	}
	if (const char *env = std::getenv("MEDIA_KIT_HIDE_COMPRESSORS")) {
		std::string list = env;
		size_t begin = 0;
		// For "xvid,div3" the first piece ends at 4 and begin moves to 5; the second ends at 9,
		// the length, and begin becomes 10, which ends the loop.
		while (begin <= list.size()) {
			size_t end = list.find(',', begin);
			if (end == std::string::npos)
				end = list.size();
			codes.push_back(list.substr(begin, end - begin));
			begin = end + 1;
		}
	}
	return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// What the source's media type says about the frames.
struct FrameFormat {
	// Width and height are in pixels, stride in bytes per row including padding, frameRate in
	// whole frames a second.
	int width = 0, height = 0, stride = 0, frameRate = 0;
	uint32_t imageBytes = 0;
	// The buffer size of each pooled sample; it may be larger than imageBytes but never smaller.
	uint32_t sampleSize = 0;
};

// Checks the media type and derives the frame layout from its format block. The output may be
// partly filled when the type is refused, so callers use it only on success.
Status ParseType(const MediaType::Fields &type, FrameFormat *format)
{
	// The size test belongs to this condition because the reads below go up to offset 67 without
	// checks of their own.
	if (!EqualNoCase(type.type, kMediaTypeVideo) ||
	    !EqualNoCase(type.subtype, kMediaSubtypeRgb24) ||
	    !EqualNoCase(type.formatType, kFormatVideoInfo) || type.format.size() < kVideoInfoBytes)
		return kTypeNotAccepted;
	const uint8_t *block = type.format.data();
	int64_t timePerFrame = ReadLe<int64_t>(block + 40);
	uint32_t headerSize = ReadLe<uint32_t>(block + 48);
	int32_t width = ReadLe<int32_t>(block + 52);
	int32_t height = ReadLe<int32_t>(block + 56);
	uint16_t planes = ReadLe<uint16_t>(block + 60);
	uint16_t bits = ReadLe<uint16_t>(block + 62);
	uint32_t compression = ReadLe<uint32_t>(block + 64);
	// Bottom-up 24-bit rows with even sides, as the encoders need them.
	if (timePerFrame <= 0 || timePerFrame > 10'000'000 || headerSize != 40 || width <= 0 ||
	    height <= 0 || width > 8192 || height > 8192 || width % 2 || height % 2 ||
	    planes != 1 || bits != 24 || compression != 0)
		return kTypeNotAccepted;
	format->width = width;
	format->height = height;
	// Rows are padded to a multiple of four bytes: a width of 322 takes 966 bytes and a stride of
	// 968. The limit of 8192 on both sides keeps stride times height at 201,326,592 or less, well
	// inside 32 bits.
	format->stride = (width * 3 + 3) & ~3;
	format->imageBytes = uint32_t(format->stride) * uint32_t(height);
	// Whole frames a second: 1,428,571 units (7 a second) reads as 7.
	format->frameRate = int((10'000'000 + timePerFrame / 2) / timePerFrame);
	// The sign is tested before the cast, since -1 would otherwise turn into 4294967295 and pass
	// as large enough.
	if (type.sampleSize < 0 || uint32_t(type.sampleSize) < format->imageBytes)
		return kTypeNotAccepted;
	format->sampleSize = uint32_t(type.sampleSize);
	return kOk;
}

} // namespace

// Lays the fields out at the offsets ParseType reads. The block is not validated here: odd or
// negative sides are only refused when a source is given the type.
VideoInfo MakeVideoInfo(uint32_t bitRate, int64_t averageTimePerFrame, int32_t width,
                        int32_t height)
{
	VideoInfo block {};
	WriteLe<uint32_t>(&block[32], bitRate);
	WriteLe<int64_t>(&block[40], averageTimePerFrame);
	WriteLe<uint32_t>(&block[48], 40);
	WriteLe<int32_t>(&block[52], width);
	WriteLe<int32_t>(&block[56], height);
	WriteLe<uint16_t>(&block[60], 1);
	WriteLe<uint16_t>(&block[62], 24);
	WriteLe<uint32_t>(&block[64], 0);
	// The image size counts padded rows, so 322 x 240 gives 968 x 240 = 232,320 bytes.
	WriteLe<uint32_t>(&block[68], uint32_t((width * 3 + 3) & ~3) * uint32_t(height));
	return block;
}

// The log level is global to libavutil and so holds for the whole process, not just for the
// calling thread.
Status Initialise()
{
	// The programs log nothing; the encoders' rate-control remarks included.
	av_log_set_level(AV_LOG_QUIET);
	return av_guess_format("avi", nullptr, nullptr) ? kOk : kFail;
}

// Replaces the earlier set rather than adding to it. A convert object that has already built a
// non-empty list keeps it.
void HideCompressorsForTesting(std::vector<std::string> codes)
{
	std::lock_guard lock(hiddenMutex);
	hiddenCodes = std::move(codes);
}

// ---- media type

Status MediaType::SetType(std::u16string_view guid)
{
	if (!IsGuid(guid))
		return kInvalidArgument;
	fields_.type = guid;
	return kOk;
}

Status MediaType::SetSubtype(std::u16string_view guid)
{
	if (!IsGuid(guid))
		return kInvalidArgument;
	fields_.subtype = guid;
	return kOk;
}

Status MediaType::SetFixedSizeSamples(KitBool fixed)
{
	fields_.fixedSize = fixed != 0;
	return kOk;
}

Status MediaType::SetSampleSize(int32_t bytes)
{
	if (bytes <= 0)
		return kInvalidArgument;
	fields_.sampleSize = bytes;
	return kOk;
}

Status MediaType::SetFormatType(std::u16string_view guid)
{
	if (!IsGuid(guid))
		return kInvalidArgument;
	fields_.formatType = guid;
	return kOk;
}

Status MediaType::SetFormatData(int32_t byteCount, const ByteArray &array)
{
	if (!array.data)
		return kPointer;
	// A negative count is caught before the cast to unsigned. A count of 0 is accepted and leaves
	// an empty block, which ParseType later refuses as too short.
	if (byteCount < 0 || uint32_t(byteCount) > array.elements)
		return kInvalidArgument;
	fields_.format.assign(array.data, array.data + byteCount);
	return kOk;
}

// ---- samples

void Sample::Reset()
{
	length_ = 0;
	sync_ = false;
	hasTime_ = hasMediaTime_ = false;
	delivered_ = false;
	start_ = stop_ = mediaStart_ = mediaStop_ = 0;
}

Status Sample::SetSyncPoint(KitBool sync)
{
	// Once delivered the writer thread reads the sample.
	if (delivered_)
		return kWrongState;
	sync_ = sync != 0;
	return kOk;
}

Status Sample::SetData(int32_t byteCount, const ByteArray &array)
{
	if (delivered_)
		return kWrongState;
	if (!array.data)
		return kPointer;
	// Less than a full buffer is allowed here, but DeliverSample refuses a sample whose length is
	// below the image size.
	if (byteCount < 0 || uint32_t(byteCount) > array.elements ||
	    size_t(byteCount) > data_.size())
		return kInvalidArgument;
	std::memcpy(data_.data(), array.data, size_t(byteCount));
	length_ = uint32_t(byteCount);
	return kOk;
}

namespace {

// A time range given as 32-bit halves; the stop may not come before the start.
Status StoreRange(int32_t startHigh, int32_t startLow, int32_t stopHigh, int32_t stopLow,
                  int64_t &start, int64_t &stop, bool &stored)
{
	// Both halves are joined before the check, so a refused range leaves the earlier times and
	// their flag untouched. An empty range, with stop equal to start, is accepted.
	const int64_t first = Join(startHigh, startLow), last = Join(stopHigh, stopLow);
	if (last < first)
		return kInvalidArgument;
	start = first;
	stop = last;
	stored = true;
	return kOk;
}

} // namespace

Status Sample::SetTime(int32_t startHigh, int32_t startLow, int32_t stopHigh, int32_t stopLow)
{
	if (delivered_)
		return kWrongState;
	return StoreRange(startHigh, startLow, stopHigh, stopLow, start_, stop_, hasTime_);
}

Status Sample::SetMediaTime(int32_t startHigh, int32_t startLow, int32_t stopHigh, int32_t stopLow)
{
	if (delivered_)
		return kWrongState;
	return StoreRange(startHigh, startLow, stopHigh, stopLow, mediaStart_, mediaStop_,
	                  hasMediaTime_);
}

// ---- the source and its pipe to the writer thread

struct SampleSource::Pipe {
	std::mutex mutex;                // guards every field below
	std::condition_variable changed; // any field below changed

	bool haveType = false;
	MediaType::Fields type;
	FrameFormat format;

	std::vector<std::unique_ptr<Sample>> samples; // the pool, owned here
	// Pool samples that nobody holds. The plain pointers stay valid because the samples vector
	// keeps the objects for as long as the pipe lives.
	std::vector<Sample *> freeSamples;
	// Delivered samples, oldest first: the writer thread takes them. A
	// sample belongs to the producer from GetSample to DeliverSample and
	// to the writer after that; both only read it once delivered.
	std::deque<std::shared_ptr<Sample>> queue;

	// Set by StartConversion and cleared by StopConversion after the writer thread has ended;
	// while it is set the media type cannot change.
	bool running = false;
	// The end passes through two flags: the producer sets endQueued, and the writer answers with
	// endDone once the queue is empty and the encoder flushed, or skipped after a failure.
	bool endQueued = false;
	bool endDone = false;
	bool stopRequested = false;
	Status failure = kOk; // first failure of the writer, kept until the next start
};

SampleSource::SampleSource() : pipe_(std::make_shared<Pipe>()) {}
SampleSource::~SampleSource() = default;

Status SampleSource::SetMediaType(const std::shared_ptr<MediaType> &type)
{
	if (!type)
		return kPointer;
	// The type is parsed into a local before the lock is taken, so a refused type leaves the
	// source's previous one in force.
	FrameFormat format;
	Status status = ParseType(type->fields(), &format);
	if (Failed(status))
		return status;
	std::lock_guard lock(pipe_->mutex);
	if (pipe_->running)
		return kWrongState;
	pipe_->type = type->fields();
	pipe_->format = format;
	pipe_->haveType = true;
	return kOk;
}

// Takes a free sample, waiting if the pool is used up. A stop, an end of stream or a writer
// failure also ends the wait, so a producer is not left waiting for a sample that will not come.
Status SampleSource::GetSample(int32_t timeoutMs, std::shared_ptr<Sample> *sample)
{
	if (!sample)
		return kPointer;
	sample->reset();
	Pipe &pipe = *pipe_;
	std::unique_lock lock(pipe.mutex);
	bool ready = WaitFor(pipe.changed, lock, timeoutMs, [&] {
		return !pipe.running || pipe.endQueued || Failed(pipe.failure) ||
		       !pipe.freeSamples.empty();
	});
	// The failure is tested before the running state, so it is still reported after the conversion
	// has stopped, until the next start clears it.
	if (Failed(pipe.failure))
		return pipe.failure;
	if (!pipe.running || pipe.endQueued)
		return kWrongState;
	if (!ready)
		return kTimeout;

	Sample *raw = pipe.freeSamples.back();
	pipe.freeSamples.pop_back();
	raw->Reset();
	// The size is adjusted lazily, since the media type may have changed between conversions while
	// the samples stayed in the pool.
	if (raw->data_.size() != pipe.format.sampleSize)
		raw->data_.resize(pipe.format.sampleSize);
	// The last holder's release puts the sample back into the pool; the
	// deleter keeps the pipe alive until then.
	std::shared_ptr<Pipe> keep = pipe_;
	*sample = std::shared_ptr<Sample>(raw, [keep](Sample *back) {
		// The deleter takes the pipe's lock, so the last pointer to a sample must never be dropped
		// by a thread that already holds it; the mutex is not recursive and the thread would
		// deadlock.
		std::lock_guard backLock(keep->mutex);
		keep->freeSamples.push_back(back);
		keep->changed.notify_all();
	});
	return kOk;
}

Status SampleSource::DeliverSample(int32_t timeoutMs, const std::shared_ptr<Sample> &sample)
{
	if (!sample)
		return kPointer;
	Pipe &pipe = *pipe_;
	std::unique_lock lock(pipe.mutex);
	// owner_ is compared as an address only, to tell this source's samples from another's. The
	// length must cover a whole image, because the writer passes on the bare buffer without its
	// length.
	if (sample->owner_ != &pipe || sample->delivered_ ||
	    sample->length_ < pipe.format.imageBytes)
		return kInvalidArgument;
	bool ready = WaitFor(pipe.changed, lock, timeoutMs, [&] {
		return !pipe.running || pipe.endQueued || Failed(pipe.failure) ||
		       pipe.queue.size() < kPoolSize;
	});
	if (!pipe.running || pipe.endQueued)
		return kWrongState;
	// A failure of the writer is the next GetSample's to report, whenever
	// it happened: the sample is taken and dropped.
	if (!ready && !Failed(pipe.failure))
		return kTimeout;
	// Set under the same lock as the queueing, so the sample is closed to its setters before the
	// writer can take it.
	sample->delivered_ = true;
	pipe.queue.push_back(sample);
	pipe.changed.notify_all();
	return kOk;
}

Status SampleSource::DeliverEndOfStream(int32_t timeoutMs)
{
	Pipe &pipe = *pipe_;
	std::unique_lock lock(pipe.mutex);
	if (Failed(pipe.failure))
		return pipe.failure;
	if (!pipe.running)
		return kWrongState;
	// From here on GetSample and DeliverSample refuse with kWrongState. The flag stays set after a
	// time-out, so calling again simply goes on waiting for the same end.
	pipe.endQueued = true;
	pipe.changed.notify_all();
	bool done = WaitFor(pipe.changed, lock, timeoutMs,
	                    [&] { return pipe.endDone || Failed(pipe.failure); });
	if (Failed(pipe.failure))
		return pipe.failure;
	return done ? kOk : kTimeout;
}

// ---- compressor list

struct CompressorList::Shared {
	struct Entry {
		std::u16string name;
		Codec codec;
	};
	std::mutex mutex;           // guards selection and converting
	std::vector<Entry> entries; // fixed after construction
	// An index into entries; -1 means uncompressed frames and is the state until a compressor is
	// chosen.
	int32_t selection = -1;
	bool converting = false;
};

Status CompressorList::SetSelection(int32_t index)
{
	std::lock_guard lock(shared_->mutex);
	if (index < -1 || index >= int32_t(shared_->entries.size()))
		return kInvalidArgument;
	if (shared_->converting)
		return kWrongState;
	shared_->selection = index;
	return kOk;
}

// A name that is not found is not an error: the status is kOk and the index -1, which SetSelection
// would take as no compressor. Callers must check the index.
Status CompressorList::Find(std::u16string_view name, int32_t *index)
{
	if (!index)
		return kPointer;
	*index = -1;
	for (size_t i = 0; i < shared_->entries.size(); ++i)
		if (EqualNoCase(shared_->entries[i].name, name)) {
			*index = int32_t(i);
			break;
		}
	return kOk;
}

int32_t CompressorList::count() const
{
	return int32_t(shared_->entries.size());
}

std::u16string CompressorList::name(int32_t index) const
{
	if (index < 0 || index >= count())
		return {};
	return shared_->entries[size_t(index)].name;
}

int32_t CompressorList::selection() const
{
	std::lock_guard lock(shared_->mutex);
	return shared_->selection;
}

// ---- convert object

struct ConvertObject::Impl {
	std::shared_ptr<CompressorList::Shared> compressors =
	    std::make_shared<CompressorList::Shared>();
	std::shared_ptr<SampleSource> source;
	AVIOContext *target = nullptr; // opened by SetTargetFile, handed to the writer
	std::unique_ptr<AviWriter> writer;
	std::thread thread;
	// Belongs to the controlling thread and needs no lock, unlike the converting flag of the
	// compressor list and the running flag of the pipe, which other objects read.
	bool converting = false;
	// Atomic because the writer thread adds to them while any thread may read them.
	std::atomic<int64_t> written { 0 };
	std::atomic<int64_t> writeTime { 0 }; // nanoseconds
	int64_t lastPts = -1;                 // writer thread only

	// Closes a file that was opened but never handed to a writer; StartConversion sets the pointer
	// to null when it passes the file on.
	~Impl() { CloseTarget(&target); }

	void Run(SampleSource::Pipe &pipe);
	int64_t FrameNumber(const Sample &sample, int frameRate);
};

// Chooses the sample's start time first, then its media time, then the next number in line. At 30
// frames a second a start of 333,333 gives (9,999,990 + 5,000,000) / 10,000,000 = 1, rounded to
// the nearest frame.
int64_t ConvertObject::Impl::FrameNumber(const Sample &sample, int frameRate)
{
	// The sample's start time in frames of the stream's time base; samples
	// without times follow on one after another.
	int64_t pts = lastPts + 1;
	if (sample.hasTime())
		pts = (sample.start() * frameRate + 5'000'000) / 10'000'000;
	else if (sample.hasMediaTime())
		pts = sample.mediaStart();
	// Frame numbers must rise strictly. Two samples that round to the same frame, or one that
	// steps back in time, are moved to the next free number rather than dropped.
	if (pts <= lastPts)
		pts = lastPts + 1;
	lastPts = pts;
	return pts;
}

// The writer thread's loop: it takes one piece of work under the lock, encodes without it and then
// reports back under it. Holding the lock while writing would stall the producer for as long as
// the disk takes.
void ConvertObject::Impl::Run(SampleSource::Pipe &pipe)
{
	// Read without the lock, since SetMediaType refuses to change the format while the pipe is
	// running.
	const int frameRate = pipe.format.frameRate;
	for (;;) {
		std::shared_ptr<Sample> sample;
		bool end = false;
		bool failed = false;
		{
			std::unique_lock lock(pipe.mutex);
			pipe.changed.wait(lock, [&] {
				return !pipe.queue.empty() || pipe.stopRequested ||
				       (pipe.endQueued && !pipe.endDone);
			});
			// The order gives the queue priority over the end, and the end over the stop. Every
			// delivered sample is therefore taken first, and a stop request ends the thread only
			// when nothing is left to do.
			if (!pipe.queue.empty()) {
				sample = std::move(pipe.queue.front());
				pipe.queue.pop_front();
				pipe.changed.notify_all();
			} else if (pipe.endQueued && !pipe.endDone) {
				end = true;
			} else {
				return;
			}
			// After a failure the loop keeps draining the queue without encoding, so samples
			// return to the pool and an end of stream is still answered.
			failed = Failed(pipe.failure);
		}

		Status status = kOk;
		int packets = 0;
		const auto begin = std::chrono::steady_clock::now();
		if (sample && !failed)
			status = writer->WriteFrame(sample->data().data(),
			                            FrameNumber(*sample, frameRate), &packets);
		else if (end && !failed)
			status = writer->Flush(&packets);
		// Counts packets, not samples: an encoder may hold frames back and give them out on a
		// later call or at the flush.
		written += packets;
		writeTime += std::chrono::duration_cast<std::chrono::nanoseconds>(
		                 std::chrono::steady_clock::now() - begin)
		                 .count();
		// Back to the pool (the deleter takes the pipe's lock).
		sample.reset();

		std::lock_guard lock(pipe.mutex);
		// Only the first failure is kept, since later ones are likely to follow from it.
		if (Failed(status) && !Failed(pipe.failure))
			pipe.failure = status;
		if (end)
			pipe.endDone = true;
		pipe.changed.notify_all();
	}
}

ConvertObject::ConvertObject() : impl_(std::make_shared<Impl>()) {}

// The writer thread works on impl_ through a plain reference, so it must be joined before the
// object goes; destroying a joinable std::thread would also terminate the program.
ConvertObject::~ConvertObject()
{
	if (impl_->converting)
		StopConversion();
}

Status ConvertObject::SetTargetFile(std::u16string_view path)
{
	if (impl_->converting)
		return kWrongState;
	if (path.empty())
		return kInvalidArgument;
	// The earlier target is closed before the new one is opened, so the same path may be given
	// twice.
	CloseTarget(&impl_->target);
	return OpenTarget(ToUtf8(path), &impl_->target);
}

Status ConvertObject::GetVideoCompressorList(std::shared_ptr<CompressorList> *list)
{
	if (!list)
		return kPointer;
	auto &shared = *impl_->compressors;
	{
		std::lock_guard lock(shared.mutex);
		// The list is what this build has, built once per convert object.
		if (shared.entries.empty()) {
			// Keeps the compressors whose encoder FFmpeg provides and which are not hidden. The
			// indexes given to SetSelection count only these, so an index may stand for different
			// codecs on different builds.
			for (const KnownCompressor &known : kKnownCompressors)
				if (avcodec_find_encoder_by_name(SettingsOf(known.codec).encoder) &&
				    !IsHidden(known.code))
					shared.entries.push_back(
					    { std::u16string(known.deviceName), known.codec });
		}
	}
	*list = std::make_shared<CompressorList>(impl_->compressors);
	return kOk;
}

Status ConvertObject::SetSourceObject(const std::shared_ptr<SampleSource> &source)
{
	if (!source)
		return kPointer;
	if (impl_->converting)
		return kWrongState;
	impl_->source = source;
	return kOk;
}

// Opens the writer first and only then marks the pipe as running, so a file or encoder that fails
// to open leaves the source idle. No lock is held during the opening.
Status ConvertObject::StartConversion()
{
	Impl &impl = *impl_;
	if (impl.converting || !impl.source || !impl.target)
		return kWrongState;
	SampleSource::Pipe &pipe = *impl.source->pipe();

	WriterSettings settings;
	{
		std::lock_guard lock(pipe.mutex);
		if (!pipe.haveType || pipe.running)
			return kWrongState;
		settings.width = pipe.format.width;
		settings.height = pipe.format.height;
		settings.stride = pipe.format.stride;
		settings.frameRate = pipe.format.frameRate;
	}
	{
		std::lock_guard lock(impl.compressors->mutex);
		int32_t selection = impl.compressors->selection;
		if (selection >= 0)
			settings.codec = impl.compressors->entries[size_t(selection)].codec;
	}

	auto writer = std::unique_ptr<AviWriter>(new (std::nothrow) AviWriter);
	if (!writer)
		return kOutOfMemory;
	AVIOContext *target = impl.target;
	// A start that fails after this point has used up the target, so SetTargetFile must be called
	// again before another try.
	impl.target = nullptr; // the writer owns it from here, also on failure
	Status status = writer->Open(target, settings);
	if (Failed(status))
		return status;

	std::deque<std::shared_ptr<Sample>> leftOver; // released after the lock
	{
		std::lock_guard lock(pipe.mutex);
		// The pool is filled on the first start and reused by later ones; samples the producer
		// still holds count as part of it.
		while (pipe.samples.size() < kPoolSize) {
			auto sample = std::unique_ptr<Sample>(new (std::nothrow) Sample);
			if (!sample)
				return kOutOfMemory;
			sample->owner_ = &pipe;
			pipe.freeSamples.push_back(sample.get());
			pipe.samples.push_back(std::move(sample));
		}
		// Samples left from an earlier run must not reach the new file. They are moved out here
		// and released at the end of the function, because their deleter needs the lock held now.
		leftOver.swap(pipe.queue);
		pipe.running = true;
		pipe.endQueued = pipe.endDone = pipe.stopRequested = false;
		pipe.failure = kOk;
	}
	{
		std::lock_guard lock(impl.compressors->mutex);
		impl.compressors->converting = true;
	}
	impl.writer = std::move(writer);
	impl.written = 0;
	impl.writeTime = 0;
	impl.lastPts = -1;
	impl.converting = true;
	// Started last, so the thread sees the writer, the counters and lastPts already set. The plain
	// references hold because the source cannot be replaced while converting and the thread is
	// joined before either object is released.
	impl.thread = std::thread([&impl, &pipe] { impl.Run(pipe); });
	return kOk;
}

Status ConvertObject::StopConversion()
{
	Impl &impl = *impl_;
	if (!impl.converting)
		return kWrongState;
	SampleSource::Pipe &pipe = *impl.source->pipe();
	{
		std::lock_guard lock(pipe.mutex);
		pipe.stopRequested = true;
		pipe.changed.notify_all();
	}
	// The thread writes every sample delivered before it ends.
	impl.thread.join();

	Status status;
	bool endDone;
	{
		std::lock_guard lock(pipe.mutex);
		status = pipe.failure;
		endDone = pipe.endDone;
	}
	// Without an end of stream the encoder may still hold frames. The join above makes it safe to
	// use the writer from this thread.
	if (!endDone && !Failed(status)) {
		int packets = 0;
		status = impl.writer->Flush(&packets);
		impl.written += packets;
	}
	// The file is closed even after a failure, but its status counts only when nothing failed
	// earlier.
	Status closed = impl.writer->Close();
	if (!Failed(status))
		status = closed;
	impl.writer.reset();

	{
		std::lock_guard lock(pipe.mutex);
		pipe.running = false;
		// A failure that shows only in the flush or the closing is kept too, so the producer's
		// next GetSample reports it.
		if (Failed(status) && !Failed(pipe.failure))
			pipe.failure = status;
		pipe.changed.notify_all();
	}
	{
		std::lock_guard lock(impl.compressors->mutex);
		impl.compressors->converting = false;
	}
	impl.converting = false;
	return status;
}

int64_t ConvertObject::framesWritten() const
{
	return impl_->written.load();
}

int64_t ConvertObject::writeNanoseconds() const
{
	return impl_->writeTime.load();
}

// ---- creation

Status CreateConvertObject(std::shared_ptr<ConvertObject> *object)
{
	if (!object)
		return kPointer;
	*object = std::shared_ptr<ConvertObject>(new (std::nothrow) ConvertObject);
	return *object ? kOk : kOutOfMemory;
}

Status CreateSampleSource(std::shared_ptr<SampleSource> *object)
{
	if (!object)
		return kPointer;
	*object = std::shared_ptr<SampleSource>(new (std::nothrow) SampleSource);
	return *object ? kOk : kOutOfMemory;
}

Status CreateMediaType(std::shared_ptr<MediaType> *object)
{
	if (!object)
		return kPointer;
	*object = std::shared_ptr<MediaType>(new (std::nothrow) MediaType);
	return *object ? kOk : kOutOfMemory;
}

} // namespace media_kit
