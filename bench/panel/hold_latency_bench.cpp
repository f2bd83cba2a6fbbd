// A measured run: a hold button pressed on the Control Panel to its command
// word arriving at the camera, against camsim in-process at 30 frames a
// second with the live loop running. The press is a real mouse event on the
// 'Tele' button: its paint runs the look chooser, which queues the word for
// the loop's next frame slot. Reports the distribution over many presses
// (and of the release's stop word) against one frame slot plus 5 ms.
#include "bench/common/bench_support.h"
#include "camsim/camsim.h"
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "platform/canvas.h"
#include "platform/qt_platform.h"
#include "viewer/control_ids.h"
#include "viewer/panels/about_box.h"
#include "viewer/panels/control_panel.h"
#include "viewer/panels/skin_button.h"
#include "viewer/pipeline/acquisition.h"

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kPresses = 200;
constexpr double kFps = 30;

// Runs the GUI thread's event loop for ms, blocked between events as the
// program's is.
void Serve(std::chrono::milliseconds ms)
{
	QEventLoop loop;
	QTimer::singleShot(ms, &loop, &QEventLoop::quit);
	loop.exec();
}

void Mouse(QWidget *button, QEvent::Type type)
{
	const QPointF at(button->width() / 2.0, button->height() / 2.0);
	QMouseEvent event(type, at, button->mapToGlobal(at), Qt::LeftButton,
	                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
	                  Qt::NoModifier);
	QApplication::sendEvent(button, &event);
}

// Serves events until the camera has received word at or after since;
// returns when it arrived (or nullopt after a second).
std::optional<Clock::time_point> Arrival(camsim::Server &server, uint32_t word,
                                         Clock::time_point since)
{
	const auto deadline = Clock::now() + 1s;
	while (Clock::now() < deadline) {
		Serve(1ms);
		for (const camsim::LogEntry &e : server.Log()) {
			if (e.kind == camsim::LogEntry::VendorRequest && e.value == word &&
			    e.at >= since)
				return e.at;
		}
	}
	return std::nullopt;
}

void Report(const char *what, const std::vector<double> &ms, double limit)
{
	const double median = bench::Percentile(ms, 0.5), p99 = bench::Percentile(ms, 0.99),
	             worst = bench::Percentile(ms, 1.0);
	std::printf("  %-26s median %6.2f ms, 99th percentile %6.2f ms, worst %6.2f ms "
	            "(limit %.1f ms: %s)\n",
	            what, median, p99, worst, limit, p99 <= limit ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv)
{
	if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	platform::InstallQtPlatform();

	std::string dir = (std::filesystem::temp_directory_path() / "hold-latency-XXXXXX").string();
	if (!mkdtemp(dir.data())) {
		std::perror("mkdtemp");
		return 1;
	}
	camsim::ServerOptions options;
	options.dir = dir;
	options.fps = kFps;
	camsim::Server server(options);
	std::string error;
	if (!server.Start(&error)) {
		std::fprintf(stderr, "camsim: %s\n", error.c_str());
		return 1;
	}
	devlink::driver::SetSimulatorDirectory(dir);

	int status = 0;
	{
		devlink::DeviceLink link;
		if (!link.ProbeDevice() ||
		    link.DetectHighSpeed(nullptr) != devlink::LinkSpeed::High) {
			std::fprintf(stderr, "no high-speed camera from camsim\n");
			return 1;
		}
		pipeline::ViewerState state;
		state.highSpeed = true;
		state.memoryFeatureLock = true;
		panels::AboutBox about(state, nullptr);
		panels::ControlPanelLinks links;
		links.hold.queue = [&link](devlink::CommandWord w) { link.QueueCommand(w); };
		links.hold.zoomHold = [&about](bool p) { about.motionTimers().ZoomHold(p); };
		panels::ControlPanel panel(state, std::move(links), nullptr);
		panel.show();
		platform::Canvas canvas(QSize(600, 521));
		pipeline::Acquisition loop(state, link, canvas, pipeline::PipelineHooks {});
		loop.StartFirstRun();
		Serve(500ms);

		QWidget *tele = panel.button(control::kTele);
		std::mt19937 random(7);
		std::uniform_int_distribution<int> pause(40, 110);
		std::vector<double> press, release;
		for (int i = 0; i < kPresses; ++i) {
			Serve(std::chrono::milliseconds(pause(random)));
			server.ClearLog();
			const auto pressed = Clock::now();
			Mouse(tele, QEvent::MouseButtonPress);
			const auto atPress = Arrival(server, devlink::cmd::kZoomTele, pressed);
			Serve(std::chrono::milliseconds(pause(random)));
			const auto released = Clock::now();
			Mouse(tele, QEvent::MouseButtonRelease);
			const auto atRelease =
			    Arrival(server, devlink::cmd::kStopAdjustment, released);
			if (!atPress || !atRelease) {
				std::fprintf(stderr, "press %d: a word never arrived\n", i);
				status = 1;
				break;
			}
			press.push_back(
			    std::chrono::duration<double, std::milli>(*atPress - pressed).count());
			release.push_back(
			    std::chrono::duration<double, std::milli>(*atRelease - released)
			        .count());
		}
		state.exitRequested = true;
		state.running = false;
		loop.WaitForThreads(5000);
		if (!press.empty()) {
			const double limit = 1000.0 / kFps + 5;
			std::printf(
			    "%zu presses of 'Tele' against camsim at %.0f frames a second:\n",
			    press.size(), kFps);
			Report("press to 0x260005", press, limit);
			Report("release to 0x2F0005", release, limit);
		}
	}
	server.Stop();
	devlink::driver::SetSimulatorDirectory({});
	std::filesystem::remove_all(dir);
	return status;
}
