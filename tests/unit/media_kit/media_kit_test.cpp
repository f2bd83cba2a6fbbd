// The media kit writes AVI files that independent readers take as written.
#include "recorder/media_kit/media_kit.h"

#include "tests/unit/media_kit/avi_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace media_kit;
namespace fs = std::filesystem;

// Drives the media kit through its recording calls with synthetic frames and checks the resulting
// AVI files with ffprobe, mediainfo and ffmpeg. TestFrame makes the pictures, and Recording wraps
// the call order: Open sets up the type, source, compressor and target, Push sends one frame, and
// Close ends the stream and stops. Tests that need a damaged or unfinished file run the recording
// in a forked child, because a file size limit or a SIGKILL would otherwise hit the test process
// itself. The fixture gives each test its own temporary directory and clears the hidden compressor
// list afterwards.
constexpr int kWidth = 512;
constexpr int kHeight = 384;
// 512 x 384 x 3 = 589824 bytes, or 576 KB. A row is 1536 bytes, already a multiple of four, so
// rows need no padding and can be addressed as one packed array.
constexpr int kFrameBytes = kWidth * kHeight * 3;

// A bottom-up picture: smooth gradients, a bright block that moves with n
// and a dark bar along the top of the picture as shown.
std::vector<uint8_t> TestFrame(int n)
{
	std::vector<uint8_t> frame(kFrameBytes);
	for (int row = 0; row < kHeight; ++row) {
		// Buffer row 0 is the lowest display line: row 0 gives y = 383 and row 383 gives y = 0.
		// The dark bar at y < 24 therefore sits in the last 24 rows of the buffer.
		int y = kHeight - 1 - row; // display line
		for (int x = 0; x < kWidth; ++x) {
			uint8_t *p = &frame[size_t(row * kWidth + x) * 3];
			p[0] = uint8_t(x / 2);
			p[1] = uint8_t(y * 255 / kHeight);
			// The largest value is (511 + 383 + 4n) / 4 = 223 + n, so the byte wraps only from n =
			// 33. The lossy comparison stops at n = 24 and sees a smooth gradient without a jump.
			p[2] = uint8_t((x + y + n * 4) / 4);
			// The remainder applies to n * 8 alone, so bx runs from 40 to 432 and the 64-pixel
			// block ends at 496 at the latest, inside the picture. It returns to its start after
			// 50 frames.
			int bx = 40 + n * 8 % 400;
			if (x >= bx && x < bx + 64 && y >= 150 && y < 230)
				p[0] = p[1] = p[2] = 240;
			if (y < 24)
				p[0] = p[1] = p[2] = 10;
		}
	}
	return frame;
}

std::u16string Wide(const std::string &text)
{
	return std::u16string(text.begin(), text.end()); // test paths are ASCII
}

// A recording driven in the order the recorder's engine uses.
struct Recording {
	std::shared_ptr<ConvertObject> convert;
	std::shared_ptr<SampleSource> source;
	std::shared_ptr<MediaType> type;
	int64_t timePerFrame = 0;
	int64_t n = 0;

	// compressor: a device name, or empty for none.
	Status Open(const fs::path &file, std::u16string_view compressor, int frameRate)
	{
		Status s;
		// Each call assigns s and the chain stops at the first failure, so the caller gets the
		// status of the step that failed.
		if (Failed(s = Initialise()) || Failed(s = CreateConvertObject(&convert)) ||
		    Failed(s = CreateSampleSource(&source)) || Failed(s = CreateMediaType(&type)))
			return s;
		if (Failed(s = type->SetType(kMediaTypeVideo)) ||
		    Failed(s = type->SetSubtype(kMediaSubtypeRgb24)) ||
		    Failed(s = type->SetFormatType(kFormatVideoInfo)))
			return s;
		// -1 selects no compressor. Find also reports a missing compressor this way while still
		// succeeding, so an absent one does not make Open fail.
		int32_t index = -1;
		if (!compressor.empty()) {
			std::shared_ptr<CompressorList> list;
			if (Failed(s = convert->GetVideoCompressorList(&list)) ||
			    Failed(s = list->Find(compressor, &index)) ||
			    Failed(s = list->SetSelection(index)))
				return s;
		}
		// The frame period in 100 ns units, truncated: 20 frames per second give 500000, while 7
		// give 1428571, and seven of those fall three units short of a second. The readers must
		// nevertheless report exactly 7/1.
		timePerFrame = 10'000'000 / frameRate;
		// 4718592 is 589824 bytes x 8, the bits in one frame, so the first argument is the
		// uncompressed bit rate: 94371840 at 20 frames per second.
		VideoInfo info =
		    MakeVideoInfo(uint32_t(frameRate) * 4'718'592u, timePerFrame, kWidth, kHeight);
		// The media type is filled in completely before the source receives it, because
		// SetMediaType checks the fields together and refuses a combination the kit cannot write.
		if (Failed(s = type->SetFormatData(88, ByteArray { info.data(), 88 })) ||
		    Failed(s = type->SetFixedSizeSamples(kKitTrue)) ||
		    Failed(s = type->SetSampleSize(kFrameBytes)) ||
		    Failed(s = source->SetMediaType(type)) ||
		    Failed(s = convert->SetSourceObject(source)) ||
		    Failed(s = convert->SetTargetFile(Wide(file.string()))))
			return s;
		return convert->StartConversion();
	}

	Status Push(const std::vector<uint8_t> &frame)
	{
		std::shared_ptr<Sample> sample;
		Status s = source->GetSample(2000, &sample);
		if (Failed(s))
			return s;
		// Times are multiples of the truncated period, so each frame's stop equals the next one's
		// start and no gaps arise.
		int64_t start = n * timePerFrame, stop = start + timePerFrame;
		// Each 64-bit time travels as a high and a low 32-bit half. The low half is a bit pattern
		// and can look negative: at 20 frames per second this begins with frame 4295, where the
		// start passes 2^31.
		if (Failed(s = sample->SetTime(int32_t(start >> 32), int32_t(start),
		                               int32_t(stop >> 32), int32_t(stop))) ||
		    Failed(s = sample->SetMediaTime(int32_t(n >> 32), int32_t(n),
		                                    int32_t((n + 1) >> 32), int32_t(n + 1))) ||
		    Failed(s = sample->SetSyncPoint(kKitTrue)) ||
		    Failed(s = sample->SetData(
		               kFrameBytes, ByteArray { frame.data(), uint32_t(frame.size()) })) ||
		    Failed(s = source->DeliverSample(2000, sample)))
			return s;
		// Advances only after a successful delivery, so a failed Push does not use up a frame
		// number.
		++n;
		return kOk;
	}

	Status Close()
	{
		// The end of the stream is announced before the conversion is stopped. StopConversion runs
		// even if the announcement fails, and the earlier of two errors is the one returned.
		Status end = source->DeliverEndOfStream(2000);
		Status stop = convert->StopConversion();
		return Failed(end) ? end : stop;
	}
};

bool HaveReaders()
{
	return avi_probe::HaveTool("ffprobe") && avi_probe::HaveTool("ffmpeg") &&
	       avi_probe::HaveTool("mediainfo");
}

class MediaKitTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string base = (fs::temp_directory_path() / "media_kit_XXXXXX").string();
		// mkdtemp replaces the X characters in place, so it needs a writable buffer with a
		// terminating zero; the finished name is then read back from that buffer.
		std::vector<char> name(base.begin(), base.end());
		name.push_back('\0');
		ASSERT_NE(mkdtemp(name.data()), nullptr) << base;
		dir_ = name.data();
	}
	void TearDown() override
	{
		// The hidden list outlives a single convert object, so it is cleared here to keep one
		// test's choice from reaching the next.
		HideCompressorsForTesting({});
		std::error_code ec;
		fs::remove_all(dir_, ec);
	}
	fs::path dir_;
};

// Peak signal-to-noise ratio in decibels for 8-bit samples; n must not be zero. A uniform error of
// 8 gives a mean square of 64 and about 30.1 dB, just above the limit used for compressed clips.
double Psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
	double sum = 0;
	for (size_t i = 0; i < n; ++i) {
		double d = double(a[i]) - double(b[i]);
		sum += d * d;
	}
	double mse = sum / double(n);
	// Identical data would divide by zero, so it gets a fixed high score instead.
	return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct FormatCase {
	const char *label;
	std::u16string_view compressor;
	int frameRate;
	const char *codecName;
	const char *tag;
	const char *mediaInfoFormat;
	bool exact; // uncompressed: decoded bytes equal the pushed ones
};

// GoogleTest finds this overload through the argument's namespace and prints the label in place of
// the struct's raw bytes.
void PrintTo(const FormatCase &c, std::ostream *os)
{
	*os << c.label;
}

class MediaKitFormatTest : public MediaKitTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MediaKitFormatTest, FileReadsBackAsWritten)
{
	if (!HaveReaders())
		GTEST_SKIP() << "ffprobe, ffmpeg and mediainfo are needed";
	const FormatCase &c = GetParam();
	const int frames = 25;
	fs::path file = dir_ / "clip.avi";

	Recording rec;
	ASSERT_EQ(rec.Open(file, c.compressor, c.frameRate), kOk);
	std::vector<std::vector<uint8_t>> pushed;
	for (int i = 0; i < frames; ++i) {
		pushed.push_back(TestFrame(i));
		ASSERT_EQ(rec.Push(pushed.back()), kOk) << "frame " << i;
	}
	ASSERT_EQ(rec.Close(), kOk);
	// Read after Close, when the count is final; during recording it can lag behind the pushes.
	EXPECT_EQ(rec.convert->framesWritten(), frames);

	auto stream = avi_probe::Stream(file);
	EXPECT_EQ(stream["codec_name"], c.codecName);
	EXPECT_EQ(stream["codec_tag_string"], c.tag);
	EXPECT_EQ(stream["width"], "512");
	EXPECT_EQ(stream["height"], "384");
	EXPECT_EQ(stream["r_frame_rate"], std::to_string(c.frameRate) + "/1");
	EXPECT_EQ(stream["time_base"], "1/" + std::to_string(c.frameRate));
	EXPECT_EQ(stream["nb_read_frames"], std::to_string(frames));

	// Frame n starts at n x T and lasts T: in the stream's 1/rate time base
	// that is pts n and duration 1.
	auto packets = avi_probe::Packets(file);
	// An assertion rather than an expectation, because the loop below indexes the packets by frame
	// number.
	ASSERT_EQ(packets.size(), size_t(frames));
	for (int i = 0; i < frames; ++i) {
		EXPECT_EQ(packets[size_t(i)].pts, i) << "packet " << i;
		EXPECT_EQ(packets[size_t(i)].duration, 1) << "packet " << i;
	}

	char rate[16];
	std::snprintf(rate, sizeof rate, "%d.000", c.frameRate);
	EXPECT_EQ(avi_probe::MediaInfo(file), std::string(c.mediaInfoFormat) + "|512|384|" + rate +
	                                          "|" + std::to_string(frames));

	// ffmpeg's frames are top-down; ours are bottom-up.
	std::vector<uint8_t> decoded = avi_probe::DecodeBgr(file);
	// 25 x 589824 = 14745600 bytes. Any other size would make the frame offsets below wrong or out
	// of range.
	ASSERT_EQ(decoded.size(), size_t(frames) * kFrameBytes);
	const size_t line = kWidth * 3;
	for (int i = 0; i < frames; ++i) {
		// Turns the pushed frame over so both sides are top-down: upright row 0 comes from pushed
		// row 383.
		std::vector<uint8_t> upright(kFrameBytes);
		for (int r = 0; r < kHeight; ++r)
			std::copy_n(&pushed[size_t(i)][size_t(kHeight - 1 - r) * line], line,
			            &upright[size_t(r) * line]);
		const uint8_t *got = &decoded[size_t(i) * kFrameBytes];
		if (c.exact) {
			ASSERT_TRUE(std::equal(upright.begin(), upright.end(), got))
			    << "frame " << i << " differs";
		} else {
			// Compression changes the bytes, so closeness is measured instead. A flipped picture,
			// swapped colours or a frame out of order would lower the score.
			double psnr = Psnr(upright.data(), got, kFrameBytes);
			EXPECT_GE(psnr, 30.0) << "frame " << i;
		}
	}
}

INSTANTIATE_TEST_SUITE_P(Formats, MediaKitFormatTest,
                         ::testing::Values(FormatCase { "Uncompressed20", u"", 20, "rawvideo",
                                                        "[0][0][0][0]", "RGB|0x00000000", true },
                                           FormatCase { "Uncompressed7", u"", 7, "rawvideo",
                                                        "[0][0][0][0]", "RGB|0x00000000", true },
                                           FormatCase { "Xvid20", kCompressorXvid, 20, "mpeg4",
                                                        "XVID", "MPEG-4 Visual|XVID", false },
                                           FormatCase { "Xvid5", kCompressorXvid, 5, "mpeg4",
                                                        "XVID", "MPEG-4 Visual|XVID", false },
                                           FormatCase { "Div3At7", kCompressorDiv3, 7, "msmpeg4v3",
                                                        "DIV3", "MPEG-4 Visual|DIV3", false }),
                         [](const auto &param) { return std::string(param.param.label); });

TEST_F(MediaKitTest, ListHoldsOnlyTheCompressorsNotHidden)
{
	// Compressors can be hidden by the call, by the environment variable or by both at once; the
	// last case shows that the two sets add up.
	struct Case {
		std::vector<std::string> hidden;
		const char *environment;
		bool xvid, div3;
	} cases[] = {
		{ {}, nullptr, true, true },          { { "xvid" }, nullptr, false, true },
		{ { "div3" }, nullptr, true, false }, { {}, "xvid,div3", false, false },
		{ { "xvid" }, "div3", false, false },
	};
	for (const Case &c : cases) {
		HideCompressorsForTesting(c.hidden);
		if (c.environment)
			setenv("MEDIA_KIT_HIDE_COMPRESSORS", c.environment, 1);
		// Created after the hiding is in place, so its list reflects this case.
		std::shared_ptr<ConvertObject> convert;
		ASSERT_EQ(CreateConvertObject(&convert), kOk);
		std::shared_ptr<CompressorList> list;
		ASSERT_EQ(convert->GetVideoCompressorList(&list), kOk);
		// 7 is neither -1 nor an index into a list of at most two, so a hidden compressor passes
		// only if Find really stores a negative index.
		int32_t xvid = 7, div3 = 7;
		EXPECT_EQ(list->Find(kCompressorXvid, &xvid), kOk);
		EXPECT_EQ(list->Find(kCompressorDiv3, &div3), kOk);
		EXPECT_EQ(xvid >= 0, c.xvid) << "xvid index " << xvid;
		EXPECT_EQ(div3 >= 0, c.div3) << "div3 index " << div3;
		EXPECT_EQ(list->count(), int(c.xvid) + int(c.div3));
		int32_t other = 7;
		EXPECT_EQ(
		    list->Find(u"@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\mjpg", &other),
		    kOk);
		EXPECT_EQ(other, -1);
		// Cases without an environment value must not inherit the previous one.
		unsetenv("MEDIA_KIT_HIDE_COMPRESSORS");
	}
}

TEST_F(MediaKitTest, HiddenCompressorLeavesTheFileUncompressed)
{
	if (!HaveReaders())
		GTEST_SKIP() << "ffprobe, ffmpeg and mediainfo are needed";
	HideCompressorsForTesting({ "xvid" });
	fs::path file = dir_ / "fallback.avi";
	Recording rec;
	// Find gives -1 and selecting -1 means no compressor.
	ASSERT_EQ(rec.Open(file, kCompressorXvid, 20), kOk);
	for (int i = 0; i < 3; ++i)
		ASSERT_EQ(rec.Push(TestFrame(i)), kOk);
	ASSERT_EQ(rec.Close(), kOk);
	auto stream = avi_probe::Stream(file);
	EXPECT_EQ(stream["codec_name"], "rawvideo");
	EXPECT_EQ(stream["nb_read_frames"], "3");
}

TEST_F(MediaKitTest, MisuseAndBadArgumentsFail)
{
	std::shared_ptr<MediaType> type;
	ASSERT_EQ(CreateMediaType(&type), kOk);
	// Four malformed identifiers: an empty one, one without braces, one a digit short and one with
	// a letter that is not hexadecimal.
	for (std::u16string_view bad :
	     { std::u16string_view(u""),
	       std::u16string_view(u"73646976-0000-0010-8000-00AA00389B71"),
	       std::u16string_view(u"{73646976-0000-0010-8000-00AA00389B7}"),
	       std::u16string_view(u"{7364697g-0000-0010-8000-00AA00389B71}") })
		EXPECT_EQ(type->SetType(bad), kInvalidArgument);
	EXPECT_EQ(type->SetSampleSize(0), kInvalidArgument);
	uint8_t block[88] = {};
	// The stated length must agree with the array: 89 against 88 is an invalid argument, whereas
	// an array without data is a pointer error.
	EXPECT_EQ(type->SetFormatData(89, ByteArray { block, 88 }), kInvalidArgument);
	EXPECT_EQ(type->SetFormatData(88, ByteArray {}), kPointer);

	// A type the kit cannot write: wrong subtype, wrong bit depth, sample too small.
	std::shared_ptr<SampleSource> source;
	ASSERT_EQ(CreateSampleSource(&source), kOk);
	struct TypeCase {
		std::u16string_view subtype;
		int32_t bits;
		int32_t sampleSize;
	} typeCases[] = {
		{ u"{e436eb7e-524f-11ce-9f53-0020af0ba770}", 24, kFrameBytes },
		{ kMediaSubtypeRgb24, 32, kFrameBytes },
		{ kMediaSubtypeRgb24, 24, kFrameBytes - 1 },
	};
	// The setters accept each value by itself; only SetMediaType sees that the combination does
	// not fit. Every varied field is set again on each pass, so one type object can be reused.
	for (const TypeCase &c : typeCases) {
		ASSERT_EQ(type->SetType(kMediaTypeVideo), kOk);
		ASSERT_EQ(type->SetSubtype(c.subtype), kOk);
		ASSERT_EQ(type->SetFormatType(kFormatVideoInfo), kOk);
		VideoInfo info = MakeVideoInfo(0, 500'000, kWidth, kHeight);
		// In the video info block the bit count starts at byte 62: 48 bytes come before the bitmap
		// header and 14 more before the field. Both 24 and 32 fit in its low byte.
		info[62] = uint8_t(c.bits);
		ASSERT_EQ(type->SetFormatData(88, ByteArray { info.data(), 88 }), kOk);
		ASSERT_EQ(type->SetSampleSize(c.sampleSize), kOk);
		EXPECT_EQ(source->SetMediaType(type), kTypeNotAccepted);
	}

	// Nothing runs before StartConversion.
	std::shared_ptr<Sample> sample;
	EXPECT_EQ(source->GetSample(10, &sample), kWrongState);
	EXPECT_EQ(source->DeliverEndOfStream(10), kWrongState);
	std::shared_ptr<ConvertObject> convert;
	ASSERT_EQ(CreateConvertObject(&convert), kOk);
	EXPECT_EQ(convert->StartConversion(), kWrongState);
	EXPECT_EQ(convert->StopConversion(), kWrongState);

	std::shared_ptr<CompressorList> list;
	ASSERT_EQ(convert->GetVideoCompressorList(&list), kOk);
	// Valid selections run from -1, meaning none, to count - 1, so the two values tried lie just
	// outside each end.
	EXPECT_EQ(list->SetSelection(list->count()), kInvalidArgument);
	EXPECT_EQ(list->SetSelection(-2), kInvalidArgument);
	EXPECT_EQ(list->Find(kCompressorXvid, nullptr), kPointer);
}

TEST_F(MediaKitTest, TargetsThatCannotBeWrittenFail)
{
	std::ofstream(dir_ / "plain") << "x";
	fs::create_directory(dir_ / "folder");
	struct Case {
		fs::path path;
		Status expected;
	} cases[] = {
		{ dir_ / "missing" / "a.avi", kPathNotFound },
		{ dir_ / "plain" / "a.avi", kPathNotFound },
		{ dir_ / "folder", kAccessDenied },
	};
	// The path is judged as soon as it is set, before any conversion starts. The cases are a
	// missing parent folder, a parent that is a plain file and a target that is itself a folder.
	for (const Case &c : cases) {
		std::shared_ptr<ConvertObject> convert;
		ASSERT_EQ(CreateConvertObject(&convert), kOk);
		EXPECT_EQ(convert->SetTargetFile(Wide(c.path.string())), c.expected) << c.path;
	}
	std::shared_ptr<ConvertObject> convert;
	ASSERT_EQ(CreateConvertObject(&convert), kOk);
	EXPECT_EQ(convert->SetTargetFile(u""), kInvalidArgument);
}

TEST_F(MediaKitTest, PoolGivesTimeOutAndStateErrors)
{
	Recording rec;
	ASSERT_EQ(rec.Open(dir_ / "pool.avi", u"", 20), kOk);
	// Holding every sample of the pool: the next request times out.
	std::vector<std::shared_ptr<Sample>> held;
	for (;;) {
		std::shared_ptr<Sample> sample;
		Status s = rec.source->GetSample(100, &sample);
		if (s == kTimeout)
			break;
		ASSERT_EQ(s, kOk);
		held.push_back(sample);
		// Bounds the loop in case the pool grows on demand and never times out.
		ASSERT_LT(held.size(), 64u) << "the pool never ran dry";
	}
	EXPECT_GE(held.size(), 2u);

	std::vector<uint8_t> frame = TestFrame(0);
	ByteArray bytes { frame.data(), uint32_t(frame.size()) };
	// Without data, a sample is refused; a delivered one cannot be changed or sent again.
	EXPECT_EQ(rec.source->DeliverSample(100, held[0]), kInvalidArgument);
	EXPECT_EQ(held[0]->SetData(kFrameBytes + 1, bytes), kInvalidArgument);
	ASSERT_EQ(held[0]->SetData(kFrameBytes, bytes), kOk);
	EXPECT_EQ(held[0]->SetTime(0, 10, 0, 5), kInvalidArgument);
	ASSERT_EQ(rec.source->DeliverSample(100, held[0]), kOk);
	EXPECT_EQ(rec.source->DeliverSample(100, held[0]), kInvalidArgument);
	EXPECT_EQ(held[0]->SetData(kFrameBytes, bytes), kWrongState);

	// A sample of another source is refused.
	Recording other;
	ASSERT_EQ(other.Open(dir_ / "other.avi", u"", 20), kOk);
	std::shared_ptr<Sample> foreign;
	ASSERT_EQ(other.source->GetSample(100, &foreign), kOk);
	ASSERT_EQ(foreign->SetData(kFrameBytes, bytes), kOk);
	EXPECT_EQ(rec.source->DeliverSample(100, foreign), kInvalidArgument);
	// The test's reference is dropped before the other recording closes, so the sample is not held
	// across the shutdown.
	foreign.reset();
	EXPECT_EQ(other.Close(), kOk);

	// Released samples come back.
	held.clear();
	std::shared_ptr<Sample> again;
	EXPECT_EQ(rec.source->GetSample(1000, &again), kOk);
	again.reset();
	ASSERT_EQ(rec.source->DeliverEndOfStream(2000), kOk);
	EXPECT_EQ(rec.source->GetSample(100, &again), kWrongState);
	EXPECT_EQ(rec.convert->StopConversion(), kOk);
	// Of all the deliveries attempted, only the first filled sample was accepted, so one frame is
	// written.
	EXPECT_EQ(rec.convert->framesWritten(), 1);
	EXPECT_EQ(rec.source->GetSample(100, &again), kWrongState);
}

// Runs body in a child process; the child reports through the pipe.
template <typename Body> pid_t Child(int fds[2], Body body)
{
	EXPECT_EQ(pipe(fds), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		body(fds[1]);
		// _exit skips the exit handlers and the rest of the test run, so the child neither reports
		// results of its own nor removes the directory the parent still needs.
		_exit(0);
	}
	// With the parent's write end closed, its read returns 0 if the child dies silently, instead
	// of waiting forever.
	close(fds[1]);
	return pid;
}

TEST_F(MediaKitTest, FullDiskFailsAndLeavesAReadableFile)
{
	if (!HaveReaders())
		GTEST_SKIP() << "ffprobe, ffmpeg and mediainfo are needed";
	fs::path file = dir_ / "full.avi";
	struct Report {
		Status failure;
		int pushed;
		int64_t written;
		Status closed;
	} report {};
	int fds[2];
	pid_t pid = Child(fds, [&](int out) {
		// A 3 MB file limit stands in for a full disk: writes past it fail
		// with EFBIG instead of killing the process.
		signal(SIGXFSZ, SIG_IGN);
		// Set in the child only, because the limit applies to the whole process and would also
		// restrict the parent's files.
		rlimit limit { 3 << 20, 3 << 20 };
		setrlimit(RLIMIT_FSIZE, &limit);
		Recording rec;
		Report r { rec.Open(file, u"", 20), 0, 0, kOk };
		// 40 frames come to 22.5 MB, far past the limit, so the loop is expected to end through a
		// failed push.
		for (int i = 0; i < 40 && !Failed(r.failure); ++i) {
			r.failure = rec.Push(TestFrame(i));
			if (!Failed(r.failure))
				++r.pushed;
		}
		// The disk error must persist: Close is expected to report it again after a push already
		// has.
		r.closed = rec.Close();
		r.written = rec.convert->framesWritten();
		(void)!write(out, &r, sizeof r);
	});
	// The report is a plain struct sent as raw bytes between two copies of the same program, so
	// its layout matches on both sides.
	ASSERT_EQ(read(fds[0], &report, sizeof report), ssize_t(sizeof report));
	close(fds[0]);
	int status = 0;
	waitpid(pid, &status, 0);

	EXPECT_EQ(report.failure, kDiskFull);
	EXPECT_EQ(report.closed, kDiskFull);
	// 3 MB hold five 576 KB frames.
	EXPECT_EQ(report.written, 5);
	// A push can succeed before its frame reaches the file, so more frames may be accepted than
	// written, never fewer.
	EXPECT_GE(report.pushed, report.written);
	EXPECT_LE(fs::file_size(file), uintmax_t(3 << 20));
	EXPECT_EQ(avi_probe::FrameCount(file), report.written);
}

struct KillCase {
	const char *label;
	std::u16string_view compressor;
};

void PrintTo(const KillCase &c, std::ostream *os)
{
	*os << c.label;
}

class MediaKitKillTest : public MediaKitTest, public ::testing::WithParamInterface<KillCase> {};

TEST_P(MediaKitKillTest, KilledWriterLeavesEveryWrittenFrame)
{
	if (!HaveReaders())
		GTEST_SKIP() << "ffprobe, ffmpeg and mediainfo are needed";
	fs::path file = dir_ / "killed.avi";
	const int frames = 30;
	int fds[2];
	pid_t pid = Child(fds, [&](int out) {
		Recording rec;
		// Leaving early closes the pipe without a byte, which the parent sees as a read of 0 and
		// reports as a failure.
		if (Failed(rec.Open(file, GetParam().compressor, 20)))
			_exit(1);
		for (int i = 0; i < frames; ++i)
			if (Failed(rec.Push(TestFrame(i))))
				_exit(2);
		// Push may return before the frame is on file, so the child signals only once all 30 are
		// counted as written.
		while (rec.convert->framesWritten() < frames)
			usleep(1000);
		char ready = 1;
		(void)!write(out, &ready, 1);
		pause(); // killed here, before the index is written
	});
	char ready = 0;
	ASSERT_EQ(read(fds[0], &ready, 1), 1) << "the child did not get to write";
	close(fds[0]);
	// SIGKILL cannot be caught, so the writer gets no chance to finish the file. Data already
	// handed to the kernel survives the process.
	kill(pid, SIGKILL);
	int status = 0;
	waitpid(pid, &status, 0);
	// Confirms that the child died from the signal and did not end by itself, which could have
	// completed the file.
	ASSERT_TRUE(WIFSIGNALED(status));
	EXPECT_EQ(avi_probe::FrameCount(file), frames);
}

INSTANTIATE_TEST_SUITE_P(Codecs, MediaKitKillTest,
                         ::testing::Values(KillCase { "Uncompressed", u"" },
                                           KillCase { "Xvid", kCompressorXvid }),
                         [](const auto &param) { return std::string(param.param.label); });

} // namespace
