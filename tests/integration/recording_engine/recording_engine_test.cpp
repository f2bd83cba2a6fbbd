// The recording engine behind the real frame intake, against camsim in-process:
// files read back with ffprobe and ffmpeg, stamps, the turn, the preview,
// the missing compressor and a full disk.
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "pixels/conversions.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "recorder/frame_intake.h"
#include "recorder/media_kit/media_kit.h"
#include "recorder/recording_engine.h"
#include "recorder/stamp.h"
#include "tests/common/message_log.h"
#include "tests/unit/media_kit/avi_probe.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace recorder;
namespace fs = std::filesystem;

namespace {

constexpr int kStampRows = 16;

using testing_support::MessageLog;

// Light colours everywhere, so that the stamp's black cells stand out;
// quadrants of their own so that a turn shows.
QImage MakeScene()
{
	QImage scene(512, 384, QImage::Format_RGB888);
	for (int y = 0; y < 384; ++y)
		for (int x = 0; x < 512; ++x)
			scene.setPixelColor(
			    x, y,
			    QColor(120 + x / 4, 120 + y / 4, (x < 256) == (y < 192) ? 230 : 140));
	return scene;
}

// A top-down blue-green-red 512 x 384 picture.
using Picture = std::vector<uint8_t>;

const uint8_t *Pixel(const Picture &p, int x, int y)
{
	return &p[(size_t(y) * 512 + size_t(x)) * 3];
}

// Columns from the left whose 16 stamp rows are all black or grey and not
// the scene: the width of the stamp's cells.
int StampWidth(const Picture &frame, const Picture &scene)
{
	int x = 0;
	for (; x < 512; ++x) {
		bool stamped = true;
		for (int y = 0; y < kStampRows && stamped; ++y) {
			const uint8_t *p = Pixel(frame, x, y);
			const uint8_t *s = Pixel(scene, x, y);
			bool grey = std::abs(p[0] - p[1]) <= 2 && std::abs(p[1] - p[2]) <= 2;
			stamped = grey && std::memcmp(p, s, 3) != 0;
		}
		if (!stamped)
			break;
	}
	return x;
}

struct Outcome {
	fs::path file;
	std::vector<platform::Message> messages;
	int closeRequests = 0;
	int uncompressedShown = 0;
	int notStarted = 0;
	bool failed = false; // the stream's recordingFailed
	uint64_t delivered = 0;
	uint64_t served = 0;
	double recordedSeconds = 0; // from the intake's start to the stop
	QImage preview;
};

class RecordingEngineTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!avi_probe::HaveTool("ffprobe") || !avi_probe::HaveTool("ffmpeg"))
			GTEST_SKIP() << "ffprobe and ffmpeg are needed";
		std::string base = (fs::temp_directory_path() / "recording-engine-XXXXXX").string();
		ASSERT_NE(mkdtemp(base.data()), nullptr);
		dir_ = base;
		fs::create_directories(dir_ / "sim");
		scenePath_ = dir_ / "scene.png";
		ASSERT_TRUE(MakeScene().save(QString::fromStdString(scenePath_.string())));
		devlink::driver::SetSimulatorDirectory((dir_ / "sim").string());

		camsim::ServerOptions options;
		options.dir = (dir_ / "sim").string();
		options.model = camsim::Model::Recorder;
		options.pacing = false;
		options.source = scenePath_.string();
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;

		devlink::DeviceLinkOptions linkOptions;
		linkOptions.namePattern = devlink::kRecorderNamePattern;
		linkOptions.requestAfterReady = false;
		link_ = std::make_shared<devlink::DeviceLink>(linkOptions);
		ASSERT_TRUE(link_->ProbeDevice());

		// What the recording should hold: camsim's frame as the engine
		// converts it, rows turned top-down.
		std::vector<uint8_t> camera =
		    camsim::RenderSourceFrame(scenePath_.string(), 512, 384, false);
		ASSERT_EQ(camera.size(), kCameraFrameBytes);
		std::vector<uint8_t> bottomUp(kPictureBytes), temporary(kPictureBytes);
		pixels::ConvertColour(bottomUp.data(), camera.data(), kCameraFrameBytes);
		upright_ = TopDown(bottomUp);
		TurnUpsideDown(bottomUp.data(), temporary.data());
		turned_ = TopDown(bottomUp);
	}

	void TearDown() override
	{
		media_kit::HideCompressorsForTesting({});
		server_.reset();
		devlink::driver::SetSimulatorDirectory({});
		std::error_code ec;
		fs::remove_all(dir_, ec);
	}

	static Picture TopDown(const std::vector<uint8_t> &bottomUp)
	{
		Picture out(kPictureBytes);
		for (int r = 0; r < kFrameHeight; ++r)
			std::memcpy(&out[size_t(r) * kPictureRowBytes],
			            &bottomUp[size_t(kFrameHeight - 1 - r) * kPictureRowBytes],
			            kPictureRowBytes);
		return out;
	}

	// One recording through the intake: until the engine delivered frames
	// (or ended by itself), then stopped as the Stop button does (running
	// cleared, the intake clears intakeActive after the last frame).
	// With forMs > 0 the recording runs that long instead, whatever it delivers.
	Outcome Record(const std::string &name, RecorderSettings &settings, uint64_t frames,
	               std::function<void()> onMessage = {}, int forMs = 0)
	{
		Outcome run;
		run.file = dir_ / name;
		settings.outputPath = run.file.string();
		MessageLog log(std::move(onMessage));
		std::atomic<int> closeRequests { 0 }, uncompressedShown { 0 }, notStarted { 0 };

		auto window = std::make_shared<RecorderWindow>();
		window->canvas = std::make_shared<platform::Canvas>(QSize(512, 384), Qt::black);
		window->requestClose = [&] { ++closeRequests; };
		window->selectUncompressed = [&] { ++uncompressedShown; };
		window->recordingNotStarted = [&] { ++notStarted; };

		auto stream = std::make_shared<StreamState>();
		stream->recordingMode = 1;
		stream->running = 1;
		auto shared =
		    std::shared_ptr<RecorderSettings>(&settings, [](RecorderSettings *) {});
		IntakeContext context;
		context.stream = stream;
		context.settings = shared;
		context.window = window;
		context.link = link_;
		context.recordingConsumer = RecordingConsumer;
		context.readTimeoutMs = 2000;
		const uint64_t servedBefore = server_->framesServed("LumoOvt-0");
		// The counters of the previous recording must not end this one.
		EngineStatistics().frames = 0;
		const auto begin = std::chrono::steady_clock::now();
		StartFrameIntake(context);

		if (forMs > 0) {
			std::this_thread::sleep_for(std::chrono::milliseconds(forMs));
		} else {
			auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
			while (EngineStatistics().frames < frames && closeRequests == 0 &&
			       notStarted == 0 && std::chrono::steady_clock::now() < deadline)
				std::this_thread::sleep_for(std::chrono::milliseconds(2));
		}
		stream->Stop(false);
		run.recordedSeconds =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
		EXPECT_TRUE(stream->WaitFinished(10000)) << "the stream did not end";

		run.messages = log.messages();
		run.closeRequests = closeRequests;
		run.uncompressedShown = uncompressedShown;
		run.notStarted = notStarted;
		run.failed = stream->recordingFailed != 0;
		run.delivered = EngineStatistics().frames;
		run.served = server_->framesServed("LumoOvt-0") - servedBefore;
		run.preview = window->canvas->Snapshot();
		return run;
	}

	fs::path dir_;
	fs::path scenePath_;
	std::unique_ptr<camsim::Server> server_;
	std::shared_ptr<devlink::DeviceLink> link_;
	Picture upright_, turned_;
};

// Every decoded frame equals the scene outside the stamp's cells; returns
// the stamp region (16 rows, widest cell) of the first frame.
void ExpectFramesShowScene(const Picture &scene, const std::vector<uint8_t> &decoded, int frames,
                           int stampWidth)
{
	ASSERT_EQ(decoded.size(), size_t(frames) * kPictureBytes);
	for (int f = 0; f < frames; ++f) {
		Picture frame(decoded.begin() + ptrdiff_t(size_t(f) * kPictureBytes),
		              decoded.begin() + ptrdiff_t(size_t(f + 1) * kPictureBytes));
		int differing = 0;
		for (int y = 0; y < kFrameHeight; ++y)
			for (int x = 0; x < kFrameWidth; ++x)
				if ((y >= kStampRows || x >= stampWidth) &&
				    std::memcmp(Pixel(frame, x, y), Pixel(scene, x, y), 3) != 0)
					++differing;
		EXPECT_EQ(differing, 0) << "frame " << f << " differs outside the stamp";
	}
}

Picture FirstFrame(const std::vector<uint8_t> &decoded)
{
	return Picture(decoded.begin(), decoded.begin() + ptrdiff_t(kPictureBytes));
}

TEST_F(RecordingEngineTest, FramesCarryTheStampUprightAndThePreviewNone)
{
	struct Case {
		const char *name;
		bool flip;
		int frameRate;
	} cases[] = { { "upright.avi", false, 20 }, { "turned.avi", true, 7 } };

	std::vector<Picture> stamps;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		RecorderSettings settings;
		settings.compression = CompressionChoice::Uncompressed;
		settings.frameRate = c.frameRate;
		settings.stampCaption = true;
		settings.caption = "ABC 가나다";
		settings.flip = c.flip;
		Outcome run = Record(c.name, settings, 8);
		ASSERT_TRUE(run.messages.empty()) << run.messages.front().caption;
		EXPECT_EQ(run.closeRequests, 0);

		auto stream = avi_probe::Stream(run.file);
		EXPECT_EQ(stream["codec_name"], "rawvideo");
		const std::string rate = std::to_string(c.frameRate);
		EXPECT_EQ(stream["r_frame_rate"], rate + "/1");
		EXPECT_EQ(stream["time_base"], "1/" + rate);
		EXPECT_EQ(stream["nb_read_frames"], std::to_string(run.delivered));
		// Frame n from n x T to (n + 1) x T: pts n, duration 1 in 1 / rate.
		auto packets = avi_probe::Packets(run.file);
		ASSERT_EQ(packets.size(), run.delivered);
		for (size_t i = 0; i < packets.size(); ++i) {
			EXPECT_EQ(packets[i].pts, int64_t(i)) << "packet " << i;
			EXPECT_EQ(packets[i].duration, 1) << "packet " << i;
		}
		// The camera runs unpaced, far above the rate: a frame whose slot
		// has not come is shown only, so the file holds fewer.
		EXPECT_GE(run.served, run.delivered);

		const Picture &scene = c.flip ? turned_ : upright_;
		std::vector<uint8_t> decoded = avi_probe::DecodeBgr(run.file);
		ASSERT_FALSE(decoded.empty());
		Picture first = FirstFrame(decoded);
		const int width = StampWidth(first, scene);
		// "ABC" and three Korean syllables: white glyphs in both halves.
		EXPECT_GT(width, 50);
		int whiteLeft = 0, whiteRight = 0;
		for (int y = 0; y < kStampRows; ++y)
			for (int x = 0; x < width; ++x)
				if (Pixel(first, x, y)[0] > 200)
					++(x < width / 2 ? whiteLeft : whiteRight);
		EXPECT_GT(whiteLeft, 20);
		EXPECT_GT(whiteRight, 20) << "the Korean glyphs are missing";
		ExpectFramesShowScene(scene, decoded, int(run.delivered), width);

		Picture stamp;
		for (int y = 0; y < kStampRows; ++y)
			stamp.insert(stamp.end(), Pixel(first, 0, y), Pixel(first, width, y));
		stamps.push_back(stamp);

		// The preview shows the same (turned) picture, without the stamp.
		// Read pixel by pixel: Qt's own conversions run on its thread pool.
		ASSERT_EQ(run.preview.size(), QSize(kFrameWidth, kFrameHeight));
		int differing = 0;
		for (int y = 0; y < kFrameHeight; ++y)
			for (int x = 0; x < kFrameWidth; ++x) {
				const QRgb rgb = run.preview.pixel(x, y);
				const uint8_t *p = Pixel(scene, x, y);
				if (qBlue(rgb) != p[0] || qGreen(rgb) != p[1] || qRed(rgb) != p[2])
					++differing;
			}
		EXPECT_EQ(differing, 0) << "preview pixels differ from the picture";
	}
	// Upright in both: the same cells at the top-left.
	ASSERT_EQ(stamps.size(), 2u);
	EXPECT_EQ(stamps[0], stamps[1]);
}

// The file follows the recording's clock, one frame per slot of T, whatever
// the camera gives: a faster camera's early frames are left out, a slower
// camera's last frame fills the slots it misses. The first time stamp is 0
// and the last one ends where the time recorded does, within one frame.
TEST_F(RecordingEngineTest, PlayTimeIsTheTimeRecordedWhateverTheCameraRate)
{
	constexpr int kRecordMs = 2000;
	for (double cameraFps : { 30.0, 10.0 }) {
		server_.reset();
		camsim::ServerOptions options;
		options.dir = (dir_ / "sim").string();
		options.model = camsim::Model::Recorder;
		options.fps = cameraFps;
		options.source = scenePath_.string();
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;
		for (int rate : { 5, 7, 20 }) {
			SCOPED_TRACE("camera " + std::to_string(int(cameraFps)) + " fps, rate " +
			             std::to_string(rate));
			RecorderSettings settings;
			settings.compression = CompressionChoice::Uncompressed;
			settings.frameRate = rate;
			Outcome run = Record("rate.avi", settings, 0, {}, kRecordMs);
			ASSERT_TRUE(run.messages.empty()) << run.messages.front().caption;

			const auto packets = avi_probe::Packets(run.file);
			ASSERT_FALSE(packets.empty());
			ASSERT_EQ(packets.size(), run.delivered);
			EXPECT_EQ(packets.front().pts, 0);
			for (size_t i = 0; i < packets.size(); ++i)
				ASSERT_EQ(packets[i].pts, int64_t(i)) << "one frame per slot";
			const double played =
			    double(packets.back().pts + packets.back().duration) / rate;
			const double frame = 1.0 / rate;
			std::cout << "camera " << cameraFps << " fps, rate " << rate << ": played "
			          << played << " s of " << run.recordedSeconds << " s recorded, "
			          << run.delivered << " slots from " << run.served
			          << " camera frames\n";
			// The set-up and the first read come before the first slot; the
			// end waits for the read in flight: a fifth of a second either way.
			EXPECT_NEAR(played, run.recordedSeconds, frame + 0.2)
			    << "played " << played << " s of " << run.recordedSeconds
			    << " s recorded";
			const std::string duration =
			    avi_probe::Run("ffprobe -v error -show_entries format=duration -of "
			                   "default=noprint_wrappers=1:nokey=1 " +
			                   avi_probe::Quote(run.file));
			EXPECT_NEAR(std::stod(duration), played, frame / 2) << duration;
			if (cameraFps > rate)
				EXPECT_GT(run.served, run.delivered)
				    << "early frames are shown only";
			else
				EXPECT_LT(run.served, run.delivered)
				    << "missed slots keep the last frame";
		}
	}
}

TEST_F(RecordingEngineTest, BothStampsWithEmptyCaptionEndInTwoBlanks)
{
	struct Case {
		const char *name;
		bool caption;
	} cases[] = { { "time.avi", false }, { "time-and-empty.avi", true } };
	int widths[2] = {};
	for (int i = 0; i < 2; ++i) {
		SCOPED_TRACE(cases[i].name);
		RecorderSettings settings;
		settings.compression = CompressionChoice::Uncompressed;
		settings.stampLocalTime = true;
		settings.stampCaption = cases[i].caption;
		settings.caption = "";
		Outcome run = Record(cases[i].name, settings, 3);
		ASSERT_TRUE(run.messages.empty());
		std::vector<uint8_t> decoded = avi_probe::DecodeBgr(run.file);
		ASSERT_FALSE(decoded.empty());
		Picture first = FirstFrame(decoded);
		widths[i] = StampWidth(first, upright_);
		ExpectFramesShowScene(upright_, decoded, int(run.delivered), widths[i]);
		if (cases[i].caption) {
			// The two blanks are black cells without a glyph.
			for (int y = 0; y < kStampRows; ++y)
				for (int x = widths[0]; x < widths[1]; ++x)
					EXPECT_EQ(Pixel(first, x, y)[0], 0) << x << "," << y;
		}
	}
	// Liberation Sans' blank is 4 pixels at this size: two of them.
	EXPECT_GT(widths[0], 100);
	EXPECT_EQ(widths[1] - widths[0], 8);
}

TEST_F(RecordingEngineTest, MissingCompressorRecordsUncompressed)
{
	struct Case {
		CompressionChoice choice;
		const char *hidden;
		const char *codec;
	} cases[] = {
		{ CompressionChoice::Mpeg4High, "xvid", "rawvideo" },
		{ CompressionChoice::Mpeg4Low, "div3", "rawvideo" },
		{ CompressionChoice::Mpeg4Low, "xvid", "msmpeg4v3" },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.hidden);
		media_kit::HideCompressorsForTesting({ c.hidden });
		RecorderSettings settings;
		settings.compression = c.choice;
		Outcome run = Record(std::string("hidden-") + c.hidden + ".avi", settings, 4);
		const bool fallback = std::string(c.codec) == "rawvideo";
		ASSERT_EQ(run.messages.size(), fallback ? 1u : 0u);
		if (fallback) {
			EXPECT_EQ(run.messages[0].caption, "Error (AVI00012)");
			EXPECT_EQ(run.messages[0].text, "Mpeg4 코덱이 설치되지 않았습니다.  \n"
			                                "캡쳐된 영상은 압축되지 않을 것입니다.  ");
			EXPECT_EQ(run.messages[0].icon, platform::MessageIcon::Warning);
		}
		EXPECT_EQ(run.uncompressedShown, fallback ? 1 : 0);
		EXPECT_EQ(run.closeRequests, 0);
		EXPECT_EQ(settings.compression, c.choice) << "the setting itself stays";
		auto stream = avi_probe::Stream(run.file);
		EXPECT_EQ(stream["codec_name"], c.codec);
		EXPECT_EQ(stream["nb_read_frames"], std::to_string(run.delivered));
	}
}

TEST_F(RecordingEngineTest, FullDiskCompletesTheFileBeforeTheMessage)
{
	// A 3 MB file limit for this process stands in for a full disk.
	rlimit saved {};
	getrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, SIG_IGN);
	RecorderSettings settings;
	settings.compression = CompressionChoice::Uncompressed;
	int framesAtMessage = -1;
	int64_t completedAtMessage = -1;
	fs::path file = dir_ / "full.avi";
	rlimit limit { 3 << 20, saved.rlim_max };
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
	Outcome run = Record("full.avi", settings, 1000, [&] {
		completedAtMessage = EngineStatistics().framesInFile;
		framesAtMessage = avi_probe::FrameCount(file);
	});
	setrlimit(RLIMIT_FSIZE, &saved);

	ASSERT_EQ(run.messages.size(), 1u);
	EXPECT_EQ(run.messages[0].caption, "Error (AVI00024)");
	EXPECT_EQ(run.messages[0].text,
	          "하드디스크 저장 공간이 부족하거나 접근에러가 발생하였습니다.   \n"
	          "파일시스템이 FAT32인경우 최대 4GB를 넘을 수 없습니다.    \n(0x80070070)");
	EXPECT_EQ(run.closeRequests, 1);
	// Five 576 KB frames fit; the file was completed (the conversion
	// stopped) and readable with them when the message came up, and still is.
	EXPECT_EQ(completedAtMessage, 5);
	EXPECT_EQ(framesAtMessage, 5);
	EXPECT_EQ(avi_probe::FrameCount(file), 5);
	// The room for the index was kept: the trailer is there, with the
	// frame count and the duration of the five frames at 20 a second.
	const std::string header =
	    avi_probe::Run("ffprobe -v error -show_entries stream=nb_frames:format=duration -of "
	                   "default=noprint_wrappers=1 " +
	                   avi_probe::Quote(file));
	EXPECT_NE(header.find("nb_frames=5"), std::string::npos) << header;
	EXPECT_NE(header.find("duration=0.250000"), std::string::npos) << header;
}

// The target opens but a file limit below the size of the AVI header makes
// the start of the conversion fail: that is reported (never as saved), and
// the program stays, for the dialog to go back to the preview.
TEST_F(RecordingEngineTest, HeaderThatCannotBeWrittenIsReportedWithoutClosing)
{
	rlimit saved {};
	getrlimit(RLIMIT_FSIZE, &saved);
	signal(SIGXFSZ, SIG_IGN);
	const CompressionChoice cases[] = { CompressionChoice::Uncompressed,
		                            CompressionChoice::Mpeg4High };
	for (CompressionChoice choice : cases) {
		SCOPED_TRACE(int(choice));
		RecorderSettings settings;
		settings.compression = choice;
		rlimit limit { 1024, saved.rlim_max };
		ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
		Outcome run =
		    Record("no-header-" + std::to_string(int(choice)) + ".avi", settings, 1);
		setrlimit(RLIMIT_FSIZE, &saved);

		ASSERT_EQ(run.messages.size(), 1u);
		EXPECT_EQ(run.messages[0].caption, "Error (AVI00024)");
		EXPECT_EQ(
		    run.messages[0].text,
		    "하드디스크 저장 공간이 부족하거나 접근에러가 발생하였습니다.   \n"
		    "파일시스템이 FAT32인경우 최대 4GB를 넘을 수 없습니다.    \n(0x80070070)");
		EXPECT_EQ(run.messages[0].icon, platform::MessageIcon::Warning);
		EXPECT_EQ(run.notStarted, 1);
		EXPECT_EQ(run.closeRequests, 0);
		EXPECT_TRUE(run.failed);
		EXPECT_EQ(run.delivered, 0u);
		// At most the frame read while the engine set up; none after it left.
		EXPECT_LE(run.served, 1u);
	}
}

TEST_F(RecordingEngineTest, UnwritableTargetReportsAndCloses)
{
	RecorderSettings settings;
	settings.compression = CompressionChoice::Uncompressed;
	Outcome run = Record("missing-folder/clip.avi", settings, 1);
	ASSERT_EQ(run.messages.size(), 1u);
	EXPECT_EQ(run.messages[0].caption, "Error (AVI00019)");
	EXPECT_EQ(run.messages[0].text, "Fail to set the convert output file  ");
	EXPECT_EQ(run.closeRequests, 1);
	EXPECT_EQ(run.notStarted, 0);
	EXPECT_TRUE(run.failed);
	EXPECT_EQ(run.delivered, 0u);
	EXPECT_FALSE(fs::exists(run.file));
}

// The stamp's cells hold every glyph whole: drawn with blanks after it, a
// text shows no ink past the cells it is drawn in alone, and the same ink
// inside them. The Korean caption's last syllable reaches past its advance.
TEST(StampPainter, CellsHoldTheLastGlyphWhole)
{
	StampPainter painter;
	ASSERT_TRUE(painter.CreateSurface());
	ASSERT_TRUE(painter.CreateFont());
	const char *const texts[] = {
		"가나다라마바사아자차카타파하가나다라마바사아자차", // 25 syllables
		"2026.12.31 23:59:59  W",
		"ffff jjjj",
	};
	for (const char *text : texts) {
		SCOPED_TRACE(text);
		Picture alone(kPictureBytes, 0x80), padded(kPictureBytes, 0x80);
		const int width = painter.Draw(alone.data(), text);
		const int paddedWidth = painter.Draw(padded.data(), std::string(text) + "    ");
		ASSERT_GT(width, 0);
		ASSERT_GT(paddedWidth, width);
		int inkOutside = 0, differing = 0;
		// Row 383 - y of the bottom-up picture is line y of the stamp.
		for (int y = 0; y < kStampRows; ++y) {
			const uint8_t *a = &alone[size_t(383 - y) * kPictureRowBytes];
			const uint8_t *p = &padded[size_t(383 - y) * kPictureRowBytes];
			for (int x = 0; x < paddedWidth; ++x) {
				const bool ink = p[3 * x] | p[3 * x + 1] | p[3 * x + 2];
				if (x >= width)
					inkOutside += ink;
				else
					differing += std::memcmp(a + 3 * x, p + 3 * x, 3) != 0;
			}
		}
		EXPECT_EQ(inkOutside, 0) << "pixels of ink past the cells " << width << " wide";
		EXPECT_EQ(differing, 0) << "pixels cut inside the cells";
	}
}

} // namespace

int main(int argc, char **argv)
{
	// The stamps need the font database of a GUI application; no screen.
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
	QGuiApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
