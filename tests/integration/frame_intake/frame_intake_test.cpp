// The recorder's frame intake and preview against camsim in-process: the strict
// hand-over of the one frame, the read and open failures, stopping in every
// wait, and the preview's picture (upright and turned).
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "recorder/frame_intake.h"
#include "tests/common/message_log.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace recorder;
using namespace std::chrono_literals;

namespace {

const char *const kTextA =
    "USB통신에 문제가 발생하여 프로그램을 종료합니다.\nUSB케이블이 빠졌거나 세트 전원이 꺼져있는지 "
    "확인해보세요!  ";

using testing_support::MessageLog;

// A scene with detail in both directions, so a turn or a mirror shows.
QImage MakeScene()
{
	QImage scene(512, 384, QImage::Format_RGB888);
	for (int y = 0; y < 384; ++y)
		for (int x = 0; x < 512; ++x)
			scene.setPixelColor(
			    x, y, QColor(x / 2, y * 255 / 383, (x < 256) == (y < 192) ? 230 : 20));
	return scene;
}

// Mean absolute difference per channel between two 512 x 384 pictures (read
// pixel by pixel: Qt's format conversions run on its own thread pool).
double MeanDifference(const QImage &a, const QImage &b)
{
	double sum = 0;
	for (int y = 0; y < 384; ++y) {
		for (int x = 0; x < 512; ++x) {
			const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
			sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
			       std::abs(qBlue(p) - qBlue(q));
		}
	}
	return sum / (512.0 * 384 * 3);
}

class FrameIntakeTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		char pattern[] = "/tmp/frame-intake-XXXXXX";
		ASSERT_NE(mkdtemp(pattern), nullptr);
		dir_ = pattern;
		sourcePath_ = dir_ + "/scene.png";
		ASSERT_TRUE(MakeScene().save(QString::fromStdString(sourcePath_)));
		devlink::driver::SetSimulatorDirectory(dir_ + "/sim");
		std::filesystem::create_directories(dir_ + "/sim");
	}
	void TearDown() override
	{
		server_.reset();
		devlink::driver::SetSimulatorDirectory({});
		std::filesystem::remove_all(dir_);
	}

	void StartCamera(bool pacing = false)
	{
		camsim::ServerOptions options;
		options.dir = dir_ + "/sim";
		options.model = camsim::Model::Recorder;
		options.pacing = pacing;
		options.source = sourcePath_;
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;

		devlink::DeviceLinkOptions linkOptions;
		linkOptions.namePattern = devlink::kRecorderNamePattern;
		linkOptions.requestAfterReady = false;
		linkOptions.readyPollIntervalMs = 1;
		link_ = std::make_shared<devlink::DeviceLink>(linkOptions);
		link_->SetFatalHandler([this] { ++linkFatal_; });
		ASSERT_TRUE(link_->ProbeDevice());
	}

	IntakeContext Context(std::shared_ptr<StreamState> stream)
	{
		IntakeContext context;
		context.stream = std::move(stream);
		context.settings = settings_;
		context.window = window_;
		context.link = link_;
		context.readTimeoutMs = 3000; // generous: sanitizer builds render slowly
		return context;
	}

	std::shared_ptr<StreamState> NewStream(int recordingMode)
	{
		auto stream = std::make_shared<StreamState>();
		stream->recordingMode = recordingMode;
		stream->running = 1;
		return stream;
	}

	std::string dir_;
	std::string sourcePath_;
	std::unique_ptr<camsim::Server> server_;
	std::shared_ptr<devlink::DeviceLink> link_;
	std::atomic<int> linkFatal_ { 0 };
	std::atomic<int> closeRequests_ { 0 };
	std::shared_ptr<RecorderSettings> settings_ = std::make_shared<RecorderSettings>();
	std::shared_ptr<RecorderWindow> window_ = [this] {
		auto window = std::make_shared<RecorderWindow>();
		window->canvas = std::make_shared<platform::Canvas>(QSize(512, 384), Qt::black);
		window->requestClose = [this] { ++closeRequests_; };
		return window;
	}();
};

// Every frame camsim serves reaches the consumer once, in turn: the camera is
// read again only after the consumer gave the buffer back, and the bytes the
// consumer sees are the camera's own.
TEST_F(FrameIntakeTest, EveryFrameIsConsumedOnceInTurn)
{
	StartCamera();
	const std::string name = server_->names().at(0);
	const std::vector<uint8_t> expected =
	    camsim::RenderSourceFrame(sourcePath_, 512, 384, false);
	ASSERT_EQ(expected.size(), kCameraFrameBytes);

	constexpr int kFrames = 40;
	std::atomic<int> consumed { 0 }, readAhead { 0 }, wrongBytes { 0 }, ended { 0 };
	auto stream = NewStream(1);
	IntakeContext context = Context(stream);
	context.recordingConsumer = [&](const ConsumerContext &c) {
		StreamState &s = *c.stream;
		while (s.intakeActive) {
			s.frameReady.Wait();
			if (!s.intakeActive)
				break;
			const int k = ++consumed;
			// Nothing may be read while this side holds the frame.
			if (server_->framesServed(name) > uint64_t(k))
				++readAhead;
			if (std::memcmp(c.frame->bytes, expected.data(), kCameraFrameBytes) != 0)
				++wrongBytes;
			std::memset(c.frame->bytes, 0,
			            kCameraFrameBytes); // the next read must refill it
			if (k == kFrames)
				s.Stop(false);
			s.bufferFree.Set();
		}
		s.ConsumerLeaving();
		++ended;
		s.consumerEnded.Set();
	};
	StartFrameIntake(context);
	ASSERT_TRUE(stream->WaitFinished(30000));

	EXPECT_EQ(consumed.load(), kFrames);
	EXPECT_EQ(server_->framesServed(name), uint64_t(kFrames));
	EXPECT_EQ(readAhead.load(), 0);
	EXPECT_EQ(wrongBytes.load(), 0);
	EXPECT_EQ(ended.load(), 1);
	EXPECT_EQ(stream->intakeActive.load(), 0);

	// The frame mode goes out before the first frame is read.
	const auto log = server_->Log();
	ASSERT_FALSE(log.empty());
	EXPECT_EQ(log.front().kind, camsim::LogEntry::VendorRequest);
	EXPECT_EQ(log.front().value, 0x310001u);
	for (const auto &entry : log) {
		if (entry.kind == camsim::LogEntry::BulkRead) {
			EXPECT_EQ(entry.value, kCameraFrameBytes);
		}
	}
}

// A camera that stops answering: after the read time-out the intake aborts
// the pipe, reports ABK00005, asks the dialog to close and ends the stream.
TEST_F(FrameIntakeTest, StalledReadReportsAndRequestsClose)
{
	StartCamera();
	MessageLog messages;
	auto stream = NewStream(0);
	IntakeContext context = Context(stream);
	context.readTimeoutMs = 1000;
	StartFrameIntake(context);
	// Let some frames through first.
	const std::string name = server_->names().at(0);
	for (int i = 0; i < 2000 && server_->framesServed(name) < 3; ++i)
		std::this_thread::sleep_for(5ms);
	ASSERT_GE(server_->framesServed(name), 3u);
	ASSERT_TRUE(server_->Inject(name, camsim::Fault::Stall));

	ASSERT_TRUE(stream->WaitFinished(8000));
	const auto shown = messages.messages();
	ASSERT_EQ(shown.size(), 1u);
	EXPECT_EQ(shown[0].caption, "Error (ABK00005)");
	EXPECT_EQ(shown[0].text, kTextA);
	EXPECT_EQ(shown[0].icon, platform::MessageIcon::Warning);
	EXPECT_EQ(closeRequests_.load(), 1);
	EXPECT_EQ(stream->shuttingDown.load(), 1);
	EXPECT_EQ(stream->running.load(), 0);
	// Set at the end because shuttingDown was set.
	EXPECT_TRUE(stream->intakeEnded.Wait(0));
	const auto log = server_->Log();
	EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const camsim::LogEntry &e) {
		return e.kind == camsim::LogEntry::Abort;
	}));
}

// A camera gone when the stream starts: AHL00005, no consumer, no close request
// from the intake, and the stream is over.
TEST_F(FrameIntakeTest, DeviceThatDoesNotOpenEndsTheIntake)
{
	StartCamera();
	MessageLog messages;
	ASSERT_TRUE(server_->Inject(server_->names().at(0), camsim::Fault::Unplug));

	std::atomic<int> consumerRuns { 0 };
	auto stream = NewStream(1);
	IntakeContext context = Context(stream);
	context.recordingConsumer = [&](const ConsumerContext &c) {
		++consumerRuns;
		c.stream->consumerEnded.Set();
	};
	StartFrameIntake(context);
	ASSERT_TRUE(stream->WaitFinished(5000));

	const auto shown = messages.messages();
	const auto open = std::find_if(shown.begin(), shown.end(), [](const platform::Message &m) {
		return m.caption == "Error (AHL00005)";
	});
	ASSERT_NE(open, shown.end());
	EXPECT_EQ(open->text, kTextA);
	EXPECT_EQ(open->icon, platform::MessageIcon::Warning);
	EXPECT_EQ(consumerRuns.load(), 0);
	EXPECT_EQ(closeRequests_.load(), 0);
	EXPECT_EQ(stream->intakeActive.load(), 0);

	// The resolution request failed too. Its worker reports after waking the
	// intake, and calls the fatal handler last: wait for it, so that it does
	// not outlive the message log and the fixture it calls into.
	for (int i = 0; i < 500 && linkFatal_.load() == 0; ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	EXPECT_EQ(linkFatal_.load(), 1);
	EXPECT_EQ(messages.Count("Error (AHL00004)"), 1);
}

// Stopping ends the stream wherever its threads wait: a consumer waiting for a
// frame, an intake waiting for a buffer its consumer has given up, a read
// that never finishes.
TEST_F(FrameIntakeTest, StopEndsTheStreamInEveryWait)
{
	StartCamera();
	const std::string name = server_->names().at(0);

	struct Case {
		const char *what;
		bool consumerLeavesEarly;
		bool stall;
	};
	const Case cases[] = {
		{ "consumer waiting for a frame", false, false },
		{ "consumer gone before the stop", true, false },
		{ "read in flight that never finishes", false, true },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		if (c.stall) {
			ASSERT_TRUE(server_->Inject(name, camsim::Fault::Stall));
		}
		std::atomic<int> consumed { 0 };
		const uint64_t servedBefore = server_->framesServed(name);
		auto stream = NewStream(1);
		IntakeContext context = Context(stream);
		context.readTimeoutMs = 3000;
		const bool leaveEarly = c.consumerLeavesEarly;
		context.recordingConsumer = [&consumed, leaveEarly](const ConsumerContext &cc) {
			StreamState &s = *cc.stream;
			while (s.intakeActive) {
				s.frameReady.Wait();
				if (!s.intakeActive)
					break;
				++consumed;
				// One that leaves gives the buffer back by leaving.
				if (leaveEarly)
					break;
				s.bufferFree.Set();
			}
			s.ConsumerLeaving();
			s.consumerEnded.Set();
		};
		StartFrameIntake(context);
		// Into the wait under test: after the first frame, or into the stalled read.
		for (int i = 0; i < 1000 && !c.stall && consumed == 0; ++i)
			std::this_thread::sleep_for(5ms);
		std::this_thread::sleep_for(100ms);
		const auto stopped = std::chrono::steady_clock::now();
		stream->Stop(false);
		ASSERT_TRUE(stream->WaitFinished(2000));
		// Well inside the read time-out: the stop itself woke the intake.
		EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1500ms);
		if (c.consumerLeavesEarly) {
			EXPECT_EQ(consumed.load(), 1);
		}
		// No read for a consumer that has left, none given up at the stop.
		EXPECT_EQ(server_->framesServed(name) - servedBefore, uint64_t(consumed.load()));
		if (c.stall) {
			EXPECT_EQ(consumed.load(), 0);
			ASSERT_TRUE(server_->Inject(name, camsim::Fault::Unstall));
		}
	}
}

// However a recording stream is stopped, every frame the camera served
// reaches the consumer: a read in flight finishes and is handed over, a frame
// signalled but not yet taken is still taken, and no read starts after it.
TEST_F(FrameIntakeTest, StopLosesNoFrameRead)
{
	StartCamera(true); // paced reads take their time, so stops land inside them
	const std::string name = server_->names().at(0);
	for (int round = 0; round < 12; ++round) {
		SCOPED_TRACE(round);
		const uint64_t before = server_->framesServed(name);
		std::atomic<int> consumed { 0 };
		auto stream = NewStream(1);
		IntakeContext context = Context(stream);
		context.recordingConsumer = [&consumed](const ConsumerContext &c) {
			StreamState &s = *c.stream;
			while (s.intakeActive) {
				s.frameReady.Wait();
				if (!s.intakeActive)
					break;
				++consumed;
				std::this_thread::sleep_for(2ms); // the work on a frame
				s.bufferFree.Set();
			}
			s.ConsumerLeaving();
			s.consumerEnded.Set();
		};
		StartFrameIntake(context);
		for (int i = 0; i < 1000 && consumed < 2; ++i)
			std::this_thread::sleep_for(1ms);
		ASSERT_GE(consumed.load(), 2);
		// A different point of the read and work cycle each round.
		std::this_thread::sleep_for(std::chrono::microseconds(round * 2900));
		stream->Stop(false);
		ASSERT_TRUE(stream->WaitFinished(5000));
		EXPECT_EQ(server_->framesServed(name) - before, uint64_t(consumed.load()));
	}
}

// The preview draws the camera's picture upright at the canvas origin, and
// turned by 180 degrees from the next frame on once flip is set.
TEST_F(FrameIntakeTest, PreviewDrawsUprightAndTurned)
{
	StartCamera(true);
	const QImage scene = MakeScene();
	const QImage turned = scene.mirrored(true, true);

	auto waitForPicture = [&](const QImage &want) {
		double best = 1e9;
		for (int i = 0; i < 1000; ++i) {
			best = std::min(best, MeanDifference(window_->canvas->Snapshot(), want));
			if (best < 4)
				break;
			std::this_thread::sleep_for(10ms);
		}
		return best;
	};

	auto stream = NewStream(0);
	StartFrameIntake(Context(stream));
	EXPECT_LT(waitForPicture(scene), 4.0);
	EXPECT_GT(MeanDifference(window_->canvas->Snapshot(), turned), 40.0);

	settings_->flip = true;
	EXPECT_LT(waitForPicture(turned), 4.0);
	settings_->flip = false;
	EXPECT_LT(waitForPicture(scene), 4.0);

	stream->Stop(false);
	ASSERT_TRUE(stream->WaitFinished(2000));
}

TEST(TurnUpsideDown, IsARotationByHalfATurn)
{
	std::vector<uint8_t> picture(kPictureBytes), temporary(kPictureBytes);
	for (size_t i = 0; i < picture.size(); ++i)
		picture[i] = uint8_t(i * 7 + i / 1536);
	const std::vector<uint8_t> before = picture;
	TurnUpsideDown(picture.data(), temporary.data());
	const int probes[][2] = { { 0, 0 },     { 0, 511 },  { 383, 0 },
		                  { 383, 511 }, { 100, 37 }, { 191, 256 } };
	for (const auto &probe : probes) {
		const int r = probe[0], p = probe[1];
		for (int byte = 0; byte < 3; ++byte) {
			EXPECT_EQ(picture[r * 1536 + p * 3 + byte],
			          before[(383 - r) * 1536 + (511 - p) * 3 + byte])
			    << "row " << r << " pixel " << p << " byte " << byte;
		}
	}
	TurnUpsideDown(picture.data(), temporary.data());
	EXPECT_EQ(picture, before);
}

} // namespace
