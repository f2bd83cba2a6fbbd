// A recording against camsim paced at 20 frames a second, through the frame
// intake and the recording engine: frames in the file against frames served
// and delivered, the engine's cost per frame against the encoder's, and the
// file size a minute against the estimate. A measured run:
// recorder_record_bench [seconds] [none|high|low]...
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "recorder/frame_intake.h"
#include "recorder/recording_engine.h"
#include "tests/unit/media_kit/avi_probe.h"

#include <QGuiApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace recorder;
namespace fs = std::filesystem;

int main(int argc, char **argv)
{
	// Must come before the application object, which picks its platform when constructed. The 0
	// keeps a value the user has already set.
	setenv("QT_QPA_PLATFORM", "offscreen", 0);
	QGuiApplication app(argc, argv);

	const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
	std::vector<std::string> choices;
	for (int i = 2; i < argc; ++i)
		choices.push_back(argv[i]);
	if (choices.empty())
		choices = { "high", "low", "none" };
	// Text that is not a number reads as 0 and ends here too.
	if (seconds <= 0) {
		std::fprintf(stderr, "usage: %s [seconds] [none|high|low]...\n", argv[0]);
		return 2;
	}

	std::string base = (fs::temp_directory_path() / "record-bench-XXXXXX").string();
	if (!mkdtemp(base.data()))
		return 1;
	const fs::path dir = base;
	fs::create_directories(dir / "sim");
	// The link and the server have to use the same directory, so it is set before the probe below.
	devlink::driver::SetSimulatorDirectory((dir / "sim").string());

	camsim::ServerOptions options;
	options.dir = (dir / "sim").string();
	options.model = camsim::Model::Recorder;
	options.pacing = true;
	options.fps = 20;
	camsim::Server server(options);
	std::string error;
	if (!server.Start(&error)) {
		std::fprintf(stderr, "camsim: %s\n", error.c_str());
		return 1;
	}
	devlink::DeviceLinkOptions linkOptions;
	linkOptions.namePattern = devlink::kRecorderNamePattern;
	linkOptions.requestAfterReady = false;
	auto link = std::make_shared<devlink::DeviceLink>(linkOptions);
	if (!link->ProbeDevice())
		return 1;

	std::printf(
	    "camsim paced at 20 frames a second, %d s a recording, both stamps on, flip on\n",
	    seconds);
	std::printf("%-6s %7s %9s %7s %9s %11s %11s %11s %12s %9s\n", "choice", "served",
	            "delivered", "in file", "fps", "engine ms", "preview ms", "encode ms",
	            "KB / minute", "size/est");
	// Each choice gets its own settings, window, stream state and file, while the server and the
	// link serve all recordings in turn.
	for (const std::string &choice : choices) {
		auto settings = std::make_shared<RecorderSettings>();
		// This start value belongs to the uncompressed case, which is also where any word other
		// than high or low ends up.
		double estimate = 690'000;
		if (choice == "high") {
			settings->compression = CompressionChoice::Mpeg4High;
			estimate = 5'100;
		} else if (choice == "low") {
			settings->compression = CompressionChoice::Mpeg4Low;
			estimate = 1'700;
		} else {
			settings->compression = CompressionChoice::Uncompressed;
		}
		settings->frameRate = 20;
		settings->stampLocalTime = true;
		settings->stampCaption = true;
		settings->caption = "회의 기록 Camera 1";
		settings->flip = true;
		const fs::path file = dir / (choice + ".avi");
		settings->outputPath = file.string();

		auto window = std::make_shared<RecorderWindow>();
		window->canvas = std::make_shared<platform::Canvas>(QSize(512, 384), Qt::black);
		auto stream = std::make_shared<StreamState>();
		// The stream is marked as recording and running before the intake that receives it starts.
		stream->recordingMode = 1;
		stream->running = 1;
		IntakeContext context;
		context.stream = stream;
		context.settings = settings;
		context.window = window;
		context.link = link;
		context.recordingConsumer = RecordingConsumer;

		// The server's count runs on across recordings, so each one is measured as a difference
		// from here.
		const uint64_t servedBefore = server.framesServed("LumoOvt-0");
		const auto begin = std::chrono::steady_clock::now();
		StartFrameIntake(context);
		// This thread only sleeps while the recording goes on; no Qt event loop runs here.
		std::this_thread::sleep_for(std::chrono::seconds(seconds));
		stream->Stop(true);
		// The statistics and the file are read only after this wait. The time spent stopping
		// counts in elapsed, which slightly lowers the frame rate shown.
		stream->WaitFinished(-1);
		const double elapsed =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

		// Unlike the served count, these figures are used with no starting value taken off, so
		// they must cover this recording alone.
		RecordingStatistics &s = EngineStatistics();
		const uint64_t served = server.framesServed("LumoOvt-0") - servedBefore;
		const uint64_t delivered = s.frames;
		// Counted from the finished file, as a check on the engine's own figure.
		const int inFile = avi_probe::FrameCount(file);
		// With nothing delivered the divisor becomes 1, so the costs per frame avoid a division by
		// zero.
		const double frames = delivered ? double(delivered) : 1.0;
		// Size a minute recorded, the estimate's basis (the file plays as
		// long as it was recorded).
		const double minutes = elapsed / 60.0;
		// A high recording of exactly one minute that takes 5,222,400 bytes gives 5,100 KB a
		// minute and a size/est of 1.000.
		const double kbPerMinute =
		    minutes > 0 ? double(fs::file_size(file)) / 1024.0 / minutes : 0;
		// Nanosecond totals become milliseconds a frame: 2,400,000,000 ns over 1200 frames print
		// as 2.000.
		std::printf("%-6s %7lu %9lu %7d %9.2f %11.3f %11.3f %11.3f %12.0f %9.3f\n",
		            choice.c_str(), (unsigned long)served, (unsigned long)delivered, inFile,
		            double(delivered) / elapsed, double(s.engineNanoseconds) / frames / 1e6,
		            double(s.previewNanoseconds) / frames / 1e6,
		            double(s.writeNanoseconds) / frames / 1e6, kbPerMinute,
		            kbPerMinute / estimate);
		// Shows each row as soon as its recording ends, even when the output goes to a pipe or a
		// file.
		std::fflush(stdout);
	}
	server.Stop();
	devlink::driver::SetSimulatorDirectory({});
	std::error_code ec;
	fs::remove_all(dir, ec);
	return 0;
}
