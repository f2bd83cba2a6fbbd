// Stills against camsim in-process at 30 frames a second: Cap pressed to the
// still painted against one frame read plus its conversion plus 20 ms (Half
// and Full), the JPEG save of a 1024 x 768 still against libjpeg-turbo's own
// cjpeg at the same quality, and a Quick Save to the first live frame again.
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "pixels/conversions.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "viewer/output/still_output.h"
#include "viewer/pipeline/acquisition.h"
#include "viewer/pipeline/imaging_kit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace pipeline;
using Clock = std::chrono::steady_clock;

namespace {

// The cast to a fractional count keeps parts of a millisecond: 1,500 microseconds give 1.5, not 1.
double Ms(Clock::duration d)
{
	return std::chrono::duration<double, std::milli>(d).count();
}

// Both values are milliseconds and stay 0 when there was nothing to summarise.
struct Figures {
	double median = 0;
	double worst = 0;
};

// Takes the samples by value, so sorting leaves the caller's order alone. With an even count the
// median is the upper of the two middle samples: 1, 2, 3, 4 gives v[2] = 3.
Figures Summarise(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	// An empty vector has no middle element and no back() to read, so it yields the zero figures.
	if (v.empty())
		return {};
	return { v[v.size() / 2], v.back() };
}

// Polls on the calling thread and tests the condition before the deadline, so a condition that
// already holds returns at once. A caller that takes its time after the return includes up to one
// sleep of polling delay in its figure.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
	const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
	while (!done()) {
		if (Clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::microseconds(200));
	}
	return true;
}

// One frame read of the view's size against the same camera: the time from
// starting the read to its end, as the still thread does it.
Figures FrameReads(devlink::DeviceLink &link, uint8_t view, int count,
                   std::vector<double> *afterRead)
{
	const StreamGeometry g = GeometryForView(view, true, false);
	// The resolution goes to the camera before the first read, so that the frames match the
	// g.frameBytes asked for below.
	link.Request(g.resolutionCommand);
	devlink::DeviceHandle device = link.OpenDevice();
	std::vector<double> times;
	auto buffer = std::make_shared<uint8_t[]>(g.frameBytes);
	// With a count of 50 this makes 100 reads, 50 for each list. The sleep of the even rounds runs
	// from 5 to 35 ms, about one frame period at 30 frames a second: round 10 sleeps 5 + 70 % 31 =
	// 13 ms.
	for (int i = 0; i < 2 * count; ++i) {
		// Even rounds at a random phase of the sensor's frame; odd rounds
		// straight after a read, as the still's read follows the loop's last.
		if (i % 2 == 0)
			std::this_thread::sleep_for(std::chrono::milliseconds(5 + i * 7 % 31));
		// Each read gets its own job and event, so nothing signalled by an earlier read can end
		// this wait.
		auto job = std::make_shared<devlink::IoctlJob>();
		job->device = device;
		job->output = buffer.get();
		job->outputLength = g.frameBytes;
		// The job shares ownership of the buffer, which keeps the memory alive for a job that
		// outlasts the wait below or this function.
		job->outputOwner = buffer;
		auto done = std::make_shared<platform::AutoResetEvent>();
		job->completion = done;
		const auto t0 = Clock::now();
		devlink::DeviceLink::StartIoctlJob(job);
		done->Wait(5000);
		(i % 2 ? *afterRead : times).push_back(Ms(Clock::now() - t0));
	}
	// Only the even rounds are summarised here; the odd ones go back raw through afterRead for the
	// caller to summarise.
	return Summarise(times);
}

// Times the colour conversion by itself, with no camera or canvas involved. The median of 30
// rounds keeps a slow first pass out of the figure.
double ConversionMs(int width, int height)
{
	// Two bytes a pixel go in and three come out: 1024 x 768 takes 1,572,864 bytes and gives
	// 2,359,296. Casting the width first makes the whole product a size_t.
	std::vector<uint8_t> frame(size_t(width) * height * 2, 0x80),
	    out(size_t(width) * height * 3);
	std::vector<double> times;
	for (int i = 0; i < 30; ++i) {
		const auto t0 = Clock::now();
		pixels::ConvertColour(out.data(), frame.data(), frame.size());
		times.push_back(Ms(Clock::now() - t0));
	}
	return Summarise(times).median;
}

// One camsim server, link, canvas, live loop and still output wired together in this process. The
// loop and the output hold references to the other members, so construction and teardown follow a
// fixed order.
struct Rig {
	explicit Rig(const QString &dir, uint8_t view)
	{
		// The link side and the server get the same directory, so the probe below meets this
		// server.
		devlink::driver::SetSimulatorDirectory(dir.toStdString());
		camsim::ServerOptions options;
		options.dir = dir.toStdString();
		options.fps = 30;
		// CapToStill searches this log for the still's resolution request.
		options.keepLog = true;
		server = std::make_unique<camsim::Server>(options);
		std::string error;
		if (!server->Start(&error)) {
			std::fprintf(stderr, "camsim: %s\n", error.c_str());
			std::exit(1);
		}
		// The link is made once the server runs, because it is probed straight away. The state
		// takes its speed after the detection has set it.
		link = std::make_unique<devlink::DeviceLink>();
		link->ProbeDevice();
		link->DetectHighSpeed(nullptr);
		state.highSpeed = link->highSpeed();
		state.currentView = view;
		state.requestedView = view;
		canvas = std::make_unique<platform::Canvas>(QSize(1280, 1024));
		PipelineHooks hooks;
		// The loop needs this hook and the output needs the loop, so the lambda reaches output
		// through this and looks it up when called. The pointer is still null here; the loop must
		// not be started until the constructor has finished.
		hooks.startStillGrabber = [this](platform::AutoResetEvent &e) {
			output->StartStillGrabber(e);
		};
		loop = std::make_unique<Acquisition>(state, *link, *canvas, hooks);
		output::StillOutputHooks still;
		still.quickSaveFolder = [dir] { return dir + "/QuickCap"; };
		output = std::make_unique<output::StillOutput>(state, *link, *canvas, *loop,
		                                               nullptr, still);
		// Keeps the time of the first paint since the last reset; later paints of the same still
		// do not move it.
		output->SetStillPainted([this] {
			std::lock_guard lock(mutex);
			if (firstPaint == Clock::time_point {})
				firstPaint = Clock::now();
		});
	}
	// The flags tell the threads to finish, the waits let them do so, and then the objects go in
	// reverse order of use: the output refers to the loop, and both refer to the link. The server
	// goes last of these, so the link never outlives its camera.
	~Rig()
	{
		state.exitRequested = true;
		state.stillMode = false;
		state.running = false;
		output->WaitForThreads(5000);
		loop->WaitForThreads(8000);
		output.reset();
		loop.reset();
		link.reset();
		server.reset();
	}
	// The count belongs to the current run, so two values can be compared only while that run
	// lasts. Without a run it is 0.
	uint64_t Painted()
	{
		auto run = loop->currentRun();
		return run ? run->framesPainted.load() : 0;
	}

	// Declared first and so destroyed last, after everything that holds a reference to it.
	ViewerState state;
	std::unique_ptr<camsim::Server> server;
	std::unique_ptr<devlink::DeviceLink> link;
	std::unique_ptr<platform::Canvas> canvas;
	std::unique_ptr<Acquisition> loop;
	std::unique_ptr<output::StillOutput> output;
	std::mutex mutex; // guards firstPaint
	// The zero time point means that no still has been painted since the last reset.
	Clock::time_point firstPaint {};
};

// Each press goes from live to a still and back to live. Once all presses are done, the loop is
// stopped and the reference reads run on the same link.
void CapToStill(const QString &dir, uint8_t view, const char *name, int presses)
{
	Rig rig(dir, view);
	rig.loop->StartFirstRun();
	std::vector<double> latencies, ending, own;
	for (int i = 0; i < presses; ++i) {
		// Three more painted frames show that the live loop is running again before the next press
		// is timed.
		const uint64_t start = rig.Painted();
		WaitUntil([&] { return rig.Painted() >= start + 3; });
		// A random phase of the frame.
		std::this_thread::sleep_for(std::chrono::milliseconds(i * 7 % 33));
		{
			// The reset has to come before the press: a time left from the previous still would
			// end the wait below at once.
			std::lock_guard lock(rig.mutex);
			rig.firstPaint = {};
		}
		const auto t0 = Clock::now();
		rig.loop->ToggleAcquisition(); // Cap
		WaitUntil([&] {
			std::lock_guard lock(rig.mutex);
			return rig.firstPaint != Clock::time_point {};
		});
		{
			std::lock_guard lock(rig.mutex);
			// Uses the time stored by the paint callback, not the time this thread woke, so the
			// polling interval stays out of the latency.
			latencies.push_back(Ms(rig.firstPaint - t0));
		}
		// Split at the still's resolution request: the ending live run
		// before it, the still thread's own work after it.
		for (const camsim::LogEntry &e : rig.server->Log())
			if (e.kind == camsim::LogEntry::VendorRequest &&
			    e.value == GeometryForView(view, true, false).resolutionCommand &&
			    e.at > t0) {
				// The first matching request after the press divides the latency in two: a request
				// at 20 ms and a paint at 70 ms give 20 for the ending run and 50 for the still.
				std::lock_guard lock(rig.mutex);
				ending.push_back(Ms(e.at - t0));
				own.push_back(Ms(rig.firstPaint - e.at));
				break;
			}
		// Keeps the log from growing press after press; entries older than t0 would be skipped by
		// the time test anyway.
		rig.server->ClearLog();
		rig.loop->ToggleAcquisition(); // Cap again: live
		// Gives the still's threads time to end before the next press starts new work.
		rig.output->WaitForThreads(3000);
	}
	const Figures cap = Summarise(latencies);
	// The live loop stops first, so that its reads do not compete with the ones timed next.
	rig.state.running = false;
	rig.loop->WaitForThreads(3000);
	const StreamGeometry g = GeometryForView(view, true, false);
	std::vector<double> afterRead;
	const Figures read = FrameReads(*rig.link, view, presses, &afterRead);
	const Figures next = Summarise(afterRead);
	const Figures endingFigures = Summarise(ending), ownFigures = Summarise(own);
	const double conversion = ConversionMs(g.width, g.height);
	std::printf(
	    "Cap to still painted, %s (%d x %d), %d presses: median %.1f ms, worst %.1f ms\n", name,
	    g.width, g.height, presses, cap.median, cap.worst);
	std::printf("  one frame read: median %.1f ms, worst %.1f ms; conversion %.2f ms\n",
	            read.median, read.worst, conversion);
	std::printf(
	    "  of which the ending live run (Cap to the still's resolution word): median %.1f "
	    "ms, worst %.1f ms; the still thread's own part: median %.1f ms, worst %.1f ms\n",
	    endingFigures.median, endingFigures.worst, ownFigures.median, ownFigures.worst);
	std::printf("  a read straight after a read (the still's case): median %.1f ms, worst %.1f "
	            "ms; own part against it + conversion + 20 ms: %s\n",
	            next.median, next.worst,
	            ownFigures.median <= next.median + conversion + 20 &&
	                    ownFigures.worst <= next.worst + conversion + 20
	                ? "within"
	                : "OVER");
	// The live run finishes the read in flight at Cap before the still thread
	// starts (a read at a random phase), then the still thread makes its own.
	const double boundMedian = read.median + next.median + conversion + 20;
	// With reads of 50 and 34 ms and a conversion of 1 ms, the bound is 50 + 34 + 1 + 20 = 105 ms.
	// The verdict needs the median and the worst press to keep to their own bounds.
	const double boundWorst = read.worst + next.worst + conversion + 20;
	std::printf("  bound (the read in flight + one read + conversion + 20 ms): median %.1f ms, "
	            "worst %.1f ms -> %s\n",
	            boundMedian, boundWorst,
	            cap.median <= boundMedian && cap.worst <= boundWorst ? "within" : "OVER");
}

void JpegSave(const QString &dir, int rounds)
{
	// The same 1024 x 768 picture for both: a converted camsim frame.
	// A scene with detail, as a page under the camera: text-like strokes on
	// paper and a colour chart.
	QImage scene(1024, 768, QImage::Format_RGB888);
	scene.fill(QColor(235, 232, 225));
	{
		// The painter lives in its own block, so it has finished with the image before the image
		// is saved.
		QPainter p(&scene);
		p.setPen(QColor(30, 30, 40));
		QFont font(QStringLiteral("Liberation Sans"));
		font.setPixelSize(18);
		p.setFont(font);
		for (int line = 0; line < 24; ++line)
			p.drawText(
			    40, 40 + line * 28,
			    QStringLiteral(
			        "Line %1: the quick brown fox jumps over the lazy dog 0123456789")
			        .arg(line));
		// Twelve patches in three columns and four rows: patch 7 is column 1, row 2, so it sits at
		// x 800, y 380 with hue 210.
		for (int i = 0; i < 12; ++i)
			p.fillRect(700 + (i % 3) * 100, 80 + (i / 3) * 150, 90, 140,
			           QColor::fromHsv(i * 30, 200, 220));
	}
	const QString scenePath = dir + "/scene.png";
	scene.save(scenePath);
	const auto frame = camsim::RenderSourceFrame(scenePath.toStdString(), 1024, 768, false);
	std::vector<uint8_t> picture(1024 * 768 * 3);
	// A full frame is 1,572,864 bytes. With any other size the picture is filled with a computed
	// pattern instead, so both encoders still get the same input.
	if (frame.size() == 1024u * 768 * 2)
		pixels::ConvertColour(picture.data(), frame.data(), frame.size());
	else
		for (size_t i = 0; i < picture.size(); ++i)
			picture[i] = uint8_t((i * 7) ^ (i >> 11));
	KitBitmap kit;
	LoadFromPixels(kit, picture.data(), 1024, 768);
	// The picture as a PPM for cjpeg.
	const QString ppm = dir + "/still.ppm";
	{
		// The block closes the file, which writes out buffered data before cjpeg opens it.
		QFile f(ppm);
		f.open(QIODevice::WriteOnly);
		// A binary PPM header: the format mark, width and height, and the largest sample value;
		// the raw RGB bytes follow directly.
		f.write("P6\n1024 768\n255\n");
		std::vector<uint8_t> rgb(1024 * 768 * 3);
		const uint8_t *p = kit.Pixels();
		// The kit's pixels hold blue first and PPM wants red first, so bytes 0 and 2 of each pixel
		// change places: 10, 20, 30 becomes 30, 20, 10.
		for (size_t i = 0; i < rgb.size(); i += 3) {
			rgb[i] = p[i + 2];
			rgb[i + 1] = p[i + 1];
			rgb[i + 2] = p[i];
		}
		f.write(reinterpret_cast<const char *>(rgb.data()), qint64(rgb.size()));
	}
	// Empty when the program is not on the path; then theirs stays empty and only our own figures
	// are printed.
	const QString cjpeg = QStandardPaths::findExecutable("cjpeg");
	std::vector<double> ours, theirs;
	// Both encoders run in every round, so a change in the machine's load meets both. Each round
	// overwrites the same two files, and the sizes printed are those of the last round.
	for (int i = 0; i < rounds; ++i) {
		const auto t0 = Clock::now();
		SaveBitmapFile(dir + "/ours.jpg", kit, kFormatJpeg, 24, kQualityJpegHigh);
		ours.push_back(Ms(Clock::now() - t0));
		if (!cjpeg.isEmpty()) {
			QProcess p;
			const auto t1 = Clock::now();
			p.start(cjpeg, { "-quality", "95", "-outfile", dir + "/theirs.jpg", ppm });
			// Starting a process returns before it has done its work; the wait makes the time
			// cover the whole run.
			p.waitForFinished();
			theirs.push_back(Ms(Clock::now() - t1));
		}
	}
	const Figures a = Summarise(ours);
	std::printf(
	    "JPEG save of 1024 x 768 at quality 95, %d rounds: median %.1f ms, worst %.1f ms, "
	    "%lld bytes\n",
	    rounds, a.median, a.worst, QFileInfo(dir + "/ours.jpg").size());
	if (theirs.empty()) {
		std::printf("  cjpeg not installed: no reference\n");
		return;
	}
	// A median of 11 ms against 10 ms gives a ratio of 1.10, which is within the limit.
	const Figures b = Summarise(theirs);
	std::printf(
	    "  cjpeg -quality 95 (process start, PPM read and write included): median %.1f ms, "
	    "worst %.1f ms, %lld bytes; ratio %.2f -> %s\n",
	    b.median, b.worst, QFileInfo(dir + "/theirs.jpg").size(), a.median / b.median,
	    a.median <= 1.2 * b.median ? "within 1.2" : "OVER 1.2");
}

// Times a whole round trip: the live run ends, the still is taken and saved, and a new live run
// paints its first frame.
void QuickSaveToLive(const QString &dir, int saves)
{
	Rig rig(dir, ViewHalf);
	rig.loop->StartFirstRun();
	std::vector<double> times;
	for (int i = 0; i < saves; ++i) {
		// Each save ends in a new run with a count of its own, so a plain 3 is enough here,
		// without a starting value.
		WaitUntil([&] { return rig.Painted() >= 3; });
		std::this_thread::sleep_for(std::chrono::milliseconds(i * 7 % 33));
		// Kept so that the wait below can tell the new run from this one, whose painted count
		// already satisfies the test.
		const auto before = rig.loop->currentRun();
		const auto t0 = Clock::now();
		// What 'Quick' and F2 do.
		rig.state.quickSaveActive = true;
		// Both flags are set before the toggle, so they are in place when the live run ends.
		rig.state.quickSaveBusy = true;
		rig.loop->ToggleAcquisition();
		WaitUntil([&] {
			auto run = rig.loop->currentRun();
			return run != before && run->framesPainted.load() >= 1;
		});
		times.push_back(Ms(Clock::now() - t0));
		// The next save starts after this one has cleared its busy flag, so saves do not overlap.
		WaitUntil([&] { return !rig.state.quickSaveBusy.load(); });
	}
	const Figures f = Summarise(times);
	std::printf(
	    "Quick Save to the first live frame again, Half, %d saves: median %.1f ms, worst "
	    "%.1f ms\n",
	    saves, f.median, f.worst);
}

} // namespace

int main(int argc, char **argv)
{
	// An explicit choice in the environment wins. The variable is set before the application
	// object, which reads it when it is constructed.
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QGuiApplication app(argc, argv);
	// Messages go to stderr and are answered at once, so no dialog waits for a click during a run.
	platform::SetMessageHandler([](const platform::Message &m) {
		std::fprintf(stderr, "message: %s %s\n", m.caption.c_str(), m.text.c_str());
		return platform::MessageResult::Ok;
	});
	// The first argument sets the presses and the saves, 50 by default; the JPEG rounds stay at
	// 20.
	const int count = argc > 1 ? std::atoi(argv[1]) : 50;
	QTemporaryDir dir;
	// Each rig gets a folder of its own under the temporary one, which is deleted with dir at the
	// end of main.
	CapToStill(dir.filePath("half"), ViewHalf, "Half", count);
	CapToStill(dir.filePath("full"), ViewFull, "Full", count);
	JpegSave(dir.path(), 20);
	QuickSaveToLive(dir.filePath("quick"), count);
	return 0;
}
