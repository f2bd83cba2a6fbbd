// The multimedia kit: media type, sample source, sample, convert object and
// compressor list, writing AVI files through libavformat and libavcodec.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace media_kit {

// Every operation returns a status; a negative one is a failure.
using Status = int32_t;

constexpr Status MakeStatus(uint32_t code)
{
	return static_cast<Status>(code);
}
constexpr bool Failed(Status status)
{
	return status < 0;
}

constexpr Status kOk = 0;
constexpr Status kFail = MakeStatus(0x80004005);
constexpr Status kPointer = MakeStatus(0x80004003); // a required out argument is null
constexpr Status kInvalidArgument = MakeStatus(0x80070057);
constexpr Status kOutOfMemory = MakeStatus(0x8007000E);
constexpr Status kWrongState = MakeStatus(0x8000FFFF); // a call the object's state does not allow
constexpr Status kTypeNotAccepted = MakeStatus(0x8004022A); // a media type the kit cannot write
constexpr Status kTimeout = MakeStatus(0x8004022E);         // get sample / deliver waited in vain
constexpr Status kPathNotFound = MakeStatus(0x80070003);
constexpr Status kAccessDenied = MakeStatus(0x80070005);
constexpr Status kWriteFault = MakeStatus(0x8007001D);
constexpr Status kDiskFull = MakeStatus(0x80070070);
constexpr Status kEncoderFailed = MakeStatus(0x80040200);

// Booleans as the kit takes them: true is -1, false 0 (any nonzero is true).
using KitBool = int16_t;
constexpr KitBool kKitTrue = -1;
constexpr KitBool kKitFalse = 0;

// A one-dimensional byte array handed to the kit; it points at memory the
// caller owns and the kit copies what it keeps.
struct ByteArray {
	const uint8_t *data = nullptr;
	uint32_t elements = 0;
};

// The identifier strings the media type accepts (compared without regard to case).
constexpr std::u16string_view kMediaTypeVideo = u"{73646976-0000-0010-8000-00AA00389B71}";
constexpr std::u16string_view kMediaSubtypeRgb24 = u"{e436eb7d-524f-11ce-9f53-0020af0ba770}";
constexpr std::u16string_view kFormatVideoInfo = u"{05589f80-c356-11ce-bf01-00aa0055595a}";

// Device names of the two compressors: FFmpeg's mpeg4 encoder written with
// the tag XVID, and its msmpeg4v3 encoder written with the tag DIV3.
constexpr std::u16string_view kCompressorXvid =
    u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\xvid";
constexpr std::u16string_view kCompressorDiv3 =
    u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\div3";

// The 88-byte video-info format block, little-endian.
constexpr uint32_t kVideoInfoBytes = 88;
using VideoInfo = std::array<uint8_t, kVideoInfoBytes>;
// Builds it for a bottom-up 24-bit picture: bit rate, average time per frame
// (100 ns units), header size 40, width, height, planes 1, 24 bits, no
// compression, image size width x height x 3; every other field 0.
VideoInfo MakeVideoInfo(uint32_t bitRate, int64_t averageTimePerFrame, int32_t width,
                        int32_t height);

// The kit's set-up for the calling thread. Fails with kFail when this FFmpeg
// build cannot write AVI files. Any thread.
Status Initialise();

class MediaType;
class SampleSource;
class Sample;
class ConvertObject;
class CompressorList;

// Creating an object fails only with kOutOfMemory or kPointer. Releasing an
// object is dropping the last shared pointer to it.
Status CreateConvertObject(std::shared_ptr<ConvertObject> *object);
Status CreateSampleSource(std::shared_ptr<SampleSource> *object);
Status CreateMediaType(std::shared_ptr<MediaType> *object);

// Describes the samples of a source. Any one thread at a time.
class MediaType {
public:
	// Identifier strings: kInvalidArgument when the text is not a braced GUID.
	Status SetType(std::u16string_view guid);
	Status SetSubtype(std::u16string_view guid);
	Status SetFixedSizeSamples(KitBool fixed);
	// kInvalidArgument for a count that is not positive.
	Status SetSampleSize(int32_t bytes);
	Status SetFormatType(std::u16string_view guid);
	// Copies byteCount bytes of array; kInvalidArgument when byteCount is
	// negative or larger than the array, kPointer when the array is empty.
	Status SetFormatData(int32_t byteCount, const ByteArray &array);

	struct Fields {
		std::u16string type, subtype, formatType;
		bool fixedSize = false;
		int32_t sampleSize = 0;
		std::vector<uint8_t> format;
	};
	const Fields &fields() const { return fields_; }

private:
	Fields fields_;
};

// One sample: a buffer of the source's sample size with its times, from the
// source's pool. The holder fills it and delivers it; dropping the pointer
// returns it to the pool once the kit is done with it too.
class Sample {
public:
	Status SetSyncPoint(KitBool sync);
	// Copies byteCount bytes into the sample: kInvalidArgument when
	// byteCount is negative, larger than the array or than the sample size.
	Status SetData(int32_t byteCount, const ByteArray &array);
	// 64-bit start and stop times (100 ns units) as signed 32-bit halves;
	// kInvalidArgument when stop lies before start.
	Status SetTime(int32_t startHigh, int32_t startLow, int32_t stopHigh, int32_t stopLow);
	// 64-bit media times (frame numbers) as halves; same check.
	Status SetMediaTime(int32_t startHigh, int32_t startLow, int32_t stopHigh, int32_t stopLow);

	// Every setter gives kWrongState once the sample was delivered.

	// What was set, for the writer and tests.
	const std::vector<uint8_t> &data() const { return data_; }
	uint32_t dataLength() const { return length_; }
	bool syncPoint() const { return sync_; }
	bool hasTime() const { return hasTime_; }
	int64_t start() const { return start_; }
	int64_t stop() const { return stop_; }
	bool hasMediaTime() const { return hasMediaTime_; }
	int64_t mediaStart() const { return mediaStart_; }
	int64_t mediaStop() const { return mediaStop_; }

private:
	friend class SampleSource;
	friend class ConvertObject; // fills the pool
	void Reset();

	const void *owner_ = nullptr; // the pipe of the source that made it
	std::vector<uint8_t> data_;
	uint32_t length_ = 0;
	bool sync_ = false;
	bool hasTime_ = false, hasMediaTime_ = false;
	bool delivered_ = false;
	int64_t start_ = 0, stop_ = 0, mediaStart_ = 0, mediaStop_ = 0;
};

// The source the program pushes samples into. Its calls come from the
// producing thread; the convert object's thread takes delivered samples.
class SampleSource {
public:
	SampleSource();
	~SampleSource();

	// Takes the type: video, RGB24, video-info format of at least 88 bytes,
	// fixed-size samples of the format's image size. kTypeNotAccepted for
	// anything else, kPointer for a null type, kWrongState while converting.
	Status SetMediaType(const std::shared_ptr<MediaType> &type);

	// Waits up to timeoutMs (negative: no limit) for a free sample of the
	// pool. kTimeout when none came free; kWrongState when the conversion
	// is not running or end of stream was delivered; the conversion's own
	// failure status (kDiskFull, kWriteFault, kEncoderFailed) once it failed.
	Status GetSample(int32_t timeoutMs, std::shared_ptr<Sample> *sample);

	// Hands a filled sample to the conversion, waiting up to timeoutMs for
	// room in its queue. kInvalidArgument for a sample of another source,
	// one delivered before or one without data; kTimeout, kWrongState as
	// GetSample. A failure of the conversion is not reported here (the
	// sample is dropped) but by the next GetSample, so that a full disk
	// always shows at the same step.
	Status DeliverSample(int32_t timeoutMs, const std::shared_ptr<Sample> &sample);

	// Marks the end of the samples and waits up to timeoutMs until every
	// delivered sample is encoded and written. kTimeout when that takes
	// longer (the conversion still finishes them); kWrongState when not
	// running; the conversion's failure status once it failed.
	Status DeliverEndOfStream(int32_t timeoutMs);

	struct Pipe;
	const std::shared_ptr<Pipe> &pipe() const { return pipe_; }

private:
	std::shared_ptr<Pipe> pipe_;
};

// Chooses the compressor of a convert object; shares its selection.
class CompressorList {
public:
	// index in 0..count-1, or -1 for no compressor (uncompressed frames);
	// kInvalidArgument otherwise, kWrongState while converting.
	Status SetSelection(int32_t index);
	// *index := the compressor with that device name (case-insensitive),
	// or -1 when the list has none of that name. kPointer for a null index.
	Status Find(std::u16string_view name, int32_t *index);

	int32_t count() const;
	std::u16string name(int32_t index) const;
	int32_t selection() const;

	struct Shared;
	explicit CompressorList(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

private:
	std::shared_ptr<Shared> shared_;
};

// Takes a sample source, compresses with the selected compressor (or writes
// the frames unchanged) and writes the AVI file on a thread of its own.
// Its calls come from one controlling thread.
class ConvertObject {
public:
	ConvertObject();
	// Completes the file (as StopConversion) if still converting.
	~ConvertObject();

	// Creates (or empties) the file at path (UTF-16): kPathNotFound when
	// its folder does not exist, kAccessDenied when it may not be written,
	// kInvalidArgument for an empty path, kWrongState while converting.
	Status SetTargetFile(std::u16string_view path);
	// *list := the compressors this build has. kPointer for a null list.
	Status GetVideoCompressorList(std::shared_ptr<CompressorList> *list);
	// Writes the file header and starts the writer thread. kWrongState
	// without a source, a source type or a target file, or when already
	// converting; kEncoderFailed when the compressor will not open;
	// kWriteFault / kDiskFull when the header cannot be written.
	Status StartConversion();
	// Writes what was delivered, flushes the compressor, writes the index
	// and closes the file, also after a failure (as far as the disk
	// allows). Returns the first failure of the conversion or of closing,
	// kWrongState when not converting.
	Status StopConversion();
	// kPointer for a null source, kWrongState while converting.
	Status SetSourceObject(const std::shared_ptr<SampleSource> &source);

	// Frames written to the file so far, and the writer thread's time spent
	// encoding and writing them (for measurements); any thread.
	int64_t framesWritten() const;
	int64_t writeNanoseconds() const;

	struct Impl;

private:
	std::shared_ptr<Impl> impl_;
};

// For tests only: hides compressors from every list made afterwards, by
// their four-character codes ("xvid", "div3"). The environment variable
// MEDIA_KIT_HIDE_COMPRESSORS (codes separated by commas) adds to these.
void HideCompressorsForTesting(std::vector<std::string> codes);

} // namespace media_kit
