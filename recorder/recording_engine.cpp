// The recording engine: set-up of the media kit pipeline, the per-frame loop
// and the end of stream, with the engine's failure messages.
#include "recorder/recording_engine.h"

#include "pixels/conversions.h"
#include "platform/message.h"
#include "recorder/frame_intake.h"
#include "recorder/media_kit/media_kit.h"
#include "recorder/stamp.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>

namespace recorder {

const char *const kTextKitObject =
    "객체생성에 실패하였습니다.  \n라이브러리(ltmm_n.dll)가 손상되었거나, DirectX 버전이 "
    "낮습니다. (8.0이상 필요)";
const char *const kTextCodecMissing =
    "Mpeg4 코덱이 설치되지 않았습니다.  \n캡쳐된 영상은 압축되지 않을 것입니다.  ";
const char *const kTextDiskOrAccess =
    "하드디스크 저장 공간이 부족하거나 접근에러가 발생하였습니다.   \n파일시스템이 "
    "FAT32인경우 최대 4GB를 넘을 수 없습니다.    ";

RecordingStatistics &EngineStatistics()
{
	static RecordingStatistics statistics;
	return statistics;
}

namespace {

using namespace media_kit;
using Clock = std::chrono::steady_clock;

struct Failure {
	const char *caption;
	const char *text;
};

// The engine's messages by step.
constexpr Failure kComInit { "Error (AVI00003)", "Fail to initialize COM library " };
constexpr Failure kCreateConvert { "Error (AVI00004)", nullptr };
constexpr Failure kCreateSource { "Error (AVI00005)", nullptr };
constexpr Failure kCreateType { "Error (AVI00006)", nullptr };
constexpr Failure kSetType { "Error (AVI00007)", "Fail to set type to MEDIATYPE_Video " };
constexpr Failure kSetSubtype { "Error (AVI00008)", "Fail to set subtype to MEDIASUBTYPE_RGB24 " };
constexpr Failure kSetFormatType { "Error (AVI00009)", "Fail to set format to FORMAT_VideoInfo " };
constexpr Failure kGetList { "Error (AVI00010)",
	                     "Fail to get video compressor collection objects " };
constexpr Failure kFind { "Error (AVI00011)", "Fail to find Video compressors  " };
constexpr Failure kCodecMissing { "Error (AVI00012)", nullptr };
constexpr Failure kSetSelection { "Error (AVI00013)", "Fail to put Video compressors  " };
constexpr Failure kSetFormatData { "Error (AVI00014)", "Fail to set format data  " };
constexpr Failure kSetFixedSize { "Error (AVI00015)", "Fail to put fixed image size sample  " };
constexpr Failure kSetSampleSize { "Error (AVI00016)", "Fail to put sample image size  " };
constexpr Failure kSetSourceType { "Error (AVI00017)", "Fail to set the source media type  " };
constexpr Failure kSetSource { "Error (AVI00018)", "Fail to set the convert object source  " };
constexpr Failure kSetTarget { "Error (AVI00019)", "Fail to set the convert output file  " };
constexpr Failure kContext { "Error (AVI00020)", "Out of Memory!  " };
constexpr Failure kBitmap { "Error (AVI00022)", "Fail to create DIB section  " };
constexpr Failure kFont { "Error (AVI00023)", "Fail to create Font indirect  " };
constexpr Failure kGetSample { "Error (AVI00024)", nullptr };
constexpr Failure kSetTime { "Error (AVI00025)", "Fail to set the time based on frame rate " };
constexpr Failure kSetMediaTime { "Error (AVI00026)", "Fail to set media time " };
constexpr Failure kSetSync { "Error (AVI00027)", "Fail to set Sync Point  " };
constexpr Failure kSetData { "Error (AVI00027)", "Fail to set DIB Data " };
constexpr Failure kDeliver { "Error (AVI00028)", "Fail to send the sample downstrem " };
constexpr Failure kEndOfStream { "Error (AVI00029)", "Fail to deliver end of stream " };
constexpr Failure kStop { "Error (AVI00030)", "Fail to stop convert process " };

// The AVI00024 text: the disk text and the kit's status.
std::string DiskText(Status status)
{
	char text[512];
	std::snprintf(text, sizeof text, "%s\n(0x%8.8X)", kTextDiskOrAccess, uint32_t(status));
	return text;
}

std::u16string Utf16(const std::string &utf8)
{
	std::u16string out;
	for (size_t i = 0; i < utf8.size();) {
		uint32_t c = uint8_t(utf8[i]);
		int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
		c = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
		++i;
		for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
			c = c << 6 | (uint8_t(utf8[i]) & 0x3F);
		if (c >= 0x10000) {
			c -= 0x10000;
			out += char16_t(0xD800 + (c >> 10));
			out += char16_t(0xDC00 + (c & 0x3FF));
		} else {
			out += char16_t(c);
		}
	}
	return out;
}

int32_t High(int64_t value)
{
	return int32_t(value >> 32);
}

int32_t Low(int64_t value)
{
	return int32_t(uint32_t(uint64_t(value)));
}

uint64_t Nanoseconds(Clock::time_point from, Clock::time_point to)
{
	return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

class Engine {
public:
	explicit Engine(const ConsumerContext &context)
	    : context_(context), stream_(*context.stream), settings_(*context.settings)
	{
	}

	void Run();

private:
	enum class SetUp { Ready, Failed, NotStarted };
	SetUp SetUpPipeline();
	// The per-frame loop; false after a failure that has been reported.
	bool RecordFrames();
	// One camera frame: the slots it fills, and the preview.
	bool PushFrame();
	// Converts, turns and stamps the camera frame into the frame array.
	void PrepareFrame();
	// Hands the frame array to the kit as the sample of the next slot;
	// false after a failure that has been reported.
	bool DeliverSlot();
	using Slots = int64_t;
	// Time since the first frame, in 100 ns units.
	int64_t Elapsed(Clock::time_point now) const;
	// How many slots have begun by now since the first frame.
	Slots SlotsDue(Clock::time_point now) const;
	void EndOfStream();

	// Completes the file with what was delivered; every failure is ignored
	// because the caller reports its own.
	void CompleteFile();
	// Releases the three kit objects in the engine's order.
	void ReleaseObjects();
	void Report(const Failure &failure, const std::string &text = {});
	// The conversion would not start: the nearest message of the table, no
	// close request, and the dialog goes back to the preview.
	void ReportNotStarted(Status status);
	bool Fails(Status status, const Failure &failure)
	{
		if (!Failed(status))
			return false;
		ReleaseObjects();
		Report(failure);
		return true;
	}

	const ConsumerContext &context_;
	StreamState &stream_;
	RecorderSettings &settings_;

	std::shared_ptr<ConvertObject> convert_;
	std::shared_ptr<SampleSource> source_;
	std::shared_ptr<MediaType> type_;
	bool converting_ = false;

	// Drawing set-up: the stamp's scratch line and font, and the frame array
	// (the "bitmap section") that each sample's data comes from.
	StampPainter stamp_;
	std::unique_ptr<uint8_t[]> frameArray_;
	ByteArray wrapper_;

	std::unique_ptr<uint8_t[]> picture_;
	std::unique_ptr<uint8_t[]> temporary_;
	std::string caption_;

	int64_t timePerFrame_ = 0;
	int64_t start_ = 0;
	int64_t frameNumber_ = 0;       // slots filled so far
	Clock::time_point recordStart_; // arrival of the first frame
	bool clockStarted_ = false;
};

void Engine::Report(const Failure &failure, const std::string &text)
{
	// Before the message: a Stop pressed meanwhile must not call the file saved.
	stream_.recordingFailed = 1;
	const char *body = failure.text ? failure.text : kTextKitObject;
	QWidget *owner = context_.window ? context_.window->messageOwner : nullptr;
	platform::ShowMessage(owner, text.empty() ? std::string(body) : text, failure.caption,
	                      platform::MessageIcon::Warning);
	if (context_.window && context_.window->requestClose)
		context_.window->requestClose();
}

void Engine::ReportNotStarted(Status status)
{
	stream_.recordingFailed = 1;
	// An encoder that will not open is the chosen compressor failing; any
	// other status is the file refusing its header (full disk, no access).
	const bool encoder = status == kEncoderFailed;
	QWidget *owner = context_.window ? context_.window->messageOwner : nullptr;
	platform::ShowMessage(owner, encoder ? std::string(kSetSelection.text) : DiskText(status),
	                      encoder ? kSetSelection.caption : kGetSample.caption,
	                      platform::MessageIcon::Warning);
	if (context_.window && context_.window->recordingNotStarted)
		context_.window->recordingNotStarted();
}

void Engine::ReleaseObjects()
{
	// The convert object first: releasing it completes a running file.
	convert_.reset();
	source_.reset();
	type_.reset();
	converting_ = false;
}

void Engine::CompleteFile()
{
	if (!converting_)
		return;
	source_->DeliverEndOfStream(kSampleTimeoutMs);
	convert_->StopConversion();
	EngineStatistics().framesInFile = convert_->framesWritten();
	EngineStatistics().writeNanoseconds = convert_->writeNanoseconds();
	converting_ = false;
}

Engine::SetUp Engine::SetUpPipeline()
{
	if (Fails(Initialise(), kComInit) ||
	    Fails(CreateConvertObject(&convert_), kCreateConvert) ||
	    Fails(CreateSampleSource(&source_), kCreateSource) ||
	    Fails(CreateMediaType(&type_), kCreateType))
		return SetUp::Failed;

	if (Fails(type_->SetType(kMediaTypeVideo), kSetType) ||
	    Fails(type_->SetSubtype(kMediaSubtypeRgb24), kSetSubtype) ||
	    Fails(type_->SetFormatType(kFormatVideoInfo), kSetFormatType))
		return SetUp::Failed;

	const CompressionChoice compression = settings_.compression;
	if (IsCompressed(compression)) {
		std::shared_ptr<CompressorList> list;
		if (Fails(convert_->GetVideoCompressorList(&list), kGetList))
			return SetUp::Failed;
		const std::u16string_view name =
		    compression == CompressionChoice::Mpeg4High ? kCompressorXvid : kCompressorDiv3;
		int32_t index = -1;
		Status found = list->Find(name, &index);
		if (Failed(found)) {
			list.reset();
			Fails(found, kFind);
			return SetUp::Failed;
		}
		if (index == -1) {
			// Not a closing failure: the recording goes on uncompressed,
			// and the dialog shows "압축안함" while the setting stays.
			QWidget *owner = context_.window ? context_.window->messageOwner : nullptr;
			platform::ShowMessage(owner, kTextCodecMissing, kCodecMissing.caption,
			                      platform::MessageIcon::Warning);
			if (context_.window && context_.window->selectUncompressed)
				context_.window->selectUncompressed();
		}
		Status selected = list->SetSelection(index);
		list.reset();
		if (Fails(selected, kSetSelection))
			return SetUp::Failed;
	}

	const int frameRate = settings_.frameRate;
	timePerFrame_ = TimePerFrame(frameRate);
	VideoInfo format = MakeVideoInfo(uint32_t(frameRate) * 4'718'592u, timePerFrame_,
	                                 kFrameWidth, kFrameHeight);
	wrapper_ = ByteArray { format.data(), kVideoInfoBytes };
	if (Fails(type_->SetFormatData(int32_t(kVideoInfoBytes), wrapper_), kSetFormatData))
		return SetUp::Failed;
	if (Fails(type_->SetFixedSizeSamples(kKitTrue), kSetFixedSize) ||
	    Fails(type_->SetSampleSize(int32_t(kPictureBytes)), kSetSampleSize) ||
	    Fails(source_->SetMediaType(type_), kSetSourceType) ||
	    Fails(convert_->SetSourceObject(source_), kSetSource) ||
	    Fails(convert_->SetTargetFile(Utf16(settings_.outputPath)), kSetTarget))
		return SetUp::Failed;

	if (!stamp_.CreateSurface()) {
		Fails(kOutOfMemory, kContext);
		return SetUp::Failed;
	}
	frameArray_.reset(new (std::nothrow) uint8_t[kPictureBytes]());
	if (!frameArray_) {
		Fails(kOutOfMemory, kBitmap);
		return SetUp::Failed;
	}
	if (!stamp_.CreateFont()) {
		Fails(kFail, kFont);
		return SetUp::Failed;
	}
	// From here on the one wrapper describes the frame array.
	wrapper_ = ByteArray { frameArray_.get(), uint32_t(kPictureBytes) };

	if (Status started = convert_->StartConversion(); Failed(started)) {
		ReleaseObjects();
		ReportNotStarted(started);
		return SetUp::NotStarted;
	}
	converting_ = true;

	picture_.reset(new (std::nothrow) uint8_t[kPictureBytes]());
	temporary_.reset(new (std::nothrow) uint8_t[kPictureBytes]());
	if (settings_.stampCaption)
		caption_ = settings_.caption;
	return SetUp::Ready;
}

int64_t Engine::Elapsed(Clock::time_point now) const
{
	const int64_t elapsed =
	    std::chrono::duration_cast<std::chrono::nanoseconds>(now - recordStart_).count() / 100;
	return elapsed < 0 ? 0 : elapsed;
}

Engine::Slots Engine::SlotsDue(Clock::time_point now) const
{
	// Slot n begins n x T after the first frame; every slot begun is due.
	return Elapsed(now) / timePerFrame_ + 1;
}

void Engine::PrepareFrame()
{
	pixels::ConvertColour(picture_.get(), context_.frame->bytes, kCameraFrameBytes);
	if (settings_.flip)
		TurnUpsideDown(picture_.get(), temporary_.get());
	std::memcpy(frameArray_.get(), picture_.get(), kPictureBytes);
	// After the turn, so the stamp always reads upright.
	stamp_.Draw(frameArray_.get(), StampText(settings_.stampLocalTime, settings_.stampCaption,
	                                         caption_, LocalTimeNow()));
}

bool Engine::DeliverSlot()
{
	std::shared_ptr<Sample> sample;
	Status got = source_->GetSample(kSampleTimeoutMs, &sample);
	for (int pause : kSampleRetryPausesMs) {
		if (!Failed(got))
			break;
		std::this_thread::sleep_for(std::chrono::milliseconds(pause));
		got = source_->GetSample(kSampleTimeoutMs, &sample);
	}
	if (Failed(got)) {
		CompleteFile();
		ReleaseObjects();
		Report(kGetSample, DiskText(got));
		return false;
	}

	const int64_t stop = start_ + timePerFrame_;
	const Failure *failure = nullptr;
	if (Failed(sample->SetTime(High(start_), Low(start_), High(stop), Low(stop))))
		failure = &kSetTime;
	else if (Failed(sample->SetMediaTime(High(frameNumber_), Low(frameNumber_),
	                                     High(frameNumber_ + 1), Low(frameNumber_ + 1))))
		failure = &kSetMediaTime;
	else if (Failed(sample->SetSyncPoint(kKitTrue)))
		failure = &kSetSync;
	else if (Failed(sample->SetData(int32_t(kPictureBytes), wrapper_)))
		failure = &kSetData;
	else if (Failed(source_->DeliverSample(kSampleTimeoutMs, sample)))
		failure = &kDeliver;
	sample.reset();
	if (failure) {
		CompleteFile();
		ReleaseObjects();
		Report(*failure);
		return false;
	}
	start_ = stop;
	++frameNumber_;
	EngineStatistics().frames += 1;
	return true;
}

bool Engine::PushFrame()
{
	RecordingStatistics &statistics = EngineStatistics();
	const Clock::time_point begin = Clock::now();
	if (!clockStarted_) {
		recordStart_ = begin;
		clockStarted_ = true;
	}
	// The file follows the recording's clock, one frame per slot of T: slots
	// that passed without a camera frame keep the last frame, and a frame
	// whose slot has not come yet is shown in the preview only. The file's
	// play time is then the time recorded, whatever the camera's rate.
	const Slots due = SlotsDue(begin);
	while (frameNumber_ > 0 && frameNumber_ < due - 1)
		if (!DeliverSlot())
			return false;

	PrepareFrame();
	const Clock::time_point converted = Clock::now();
	if (frameNumber_ < due && !DeliverSlot())
		return false;
	const Clock::time_point delivered = Clock::now();

	// The preview shows the picture without the stamp.
	if (context_.window && context_.window->canvas)
		DrawPicture(*context_.window->canvas, picture_.get());

	statistics.engineNanoseconds += Nanoseconds(begin, converted);
	statistics.kitNanoseconds += Nanoseconds(converted, delivered);
	statistics.previewNanoseconds += Nanoseconds(delivered, Clock::now());
	return true;
}

bool Engine::RecordFrames()
{
	// Without its picture buffers the engine goes straight to the end of
	// the stream.
	if (!picture_ || !temporary_)
		return true;
	while (stream_.intakeActive) {
		stream_.frameReady.Wait();
		if (!stream_.intakeActive)
			break;
		if (!PushFrame())
			return false;
		// Only now may the intake read the next frame into the buffer.
		stream_.bufferFree.Set();
	}
	// The slots up to the end of the recording keep the last frame; the
	// file then ends within half a frame of the time recorded.
	if (clockStarted_) {
		const Slots due = (Elapsed(Clock::now()) + timePerFrame_ / 2) / timePerFrame_;
		while (frameNumber_ < due)
			if (!DeliverSlot())
				return false;
	}
	return true;
}

void Engine::EndOfStream()
{
	Status ended = source_->DeliverEndOfStream(kSampleTimeoutMs);
	// The conversion is stopped also when end of stream failed, so that
	// the file holds every frame delivered.
	Status stopped = convert_->StopConversion();
	EngineStatistics().framesInFile = convert_->framesWritten();
	EngineStatistics().writeNanoseconds = convert_->writeNanoseconds();
	converting_ = false;
	if (Failed(ended)) {
		ReleaseObjects();
		Report(kEndOfStream);
		return;
	}
	if (Failed(stopped)) {
		ReleaseObjects();
		Report(kStop);
		return;
	}
	ReleaseObjects();
}

void Engine::Run()
{
	RecordingStatistics &statistics = EngineStatistics();
	statistics.frames = 0;
	statistics.engineNanoseconds = 0;
	statistics.kitNanoseconds = 0;
	statistics.previewNanoseconds = 0;
	statistics.framesInFile = 0;
	statistics.writeNanoseconds = 0;

	if (SetUpPipeline() == SetUp::Ready && RecordFrames())
		EndOfStream();
}

} // namespace

void RecordingConsumer(const ConsumerContext &context)
{
	{
		Engine engine(context);
		engine.Run();
		context.stream->ConsumerLeaving();
		// The engine's buffers and kit objects go here.
	}
	context.stream->consumerEnded.Set();
}

} // namespace recorder
