// A waited Request over the usb transport against a bare libusb_control_transfer
// on an already open handle of the same fake camera, side by side in one run.
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "platform/thread.h"
#include "tests/integration/usb_transport/fake_usb_camera.h"

#include <benchmark/benchmark.h>
#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kVendor = 0xF055;
constexpr uint16_t kProduct = 0x0A01;
constexpr uint32_t kReadStatus1 = 0x610000;

devlink::DeviceLink *theLink = nullptr;
libusb_device_handle *bareHandle = nullptr;

void BM_BareControlTransfer(benchmark::State &state)
{
	unsigned char reply[4];
	for (auto _ : state) {
		int n = libusb_control_transfer(bareHandle, 0xC0, 0xB0, kReadStatus1 >> 16, 0,
		                                reply, sizeof reply, 1000);
		if (n != 4) {
			state.SkipWithError("the bare control transfer failed");
			break;
		}
		benchmark::DoNotOptimize(reply);
	}
}

void BM_WaitedRequest(benchmark::State &state)
{
	for (auto _ : state) {
		devlink::StatusWord reply = theLink->Request(kReadStatus1);
		if (reply == 0) {
			state.SkipWithError("the request failed");
			break;
		}
		benchmark::DoNotOptimize(reply);
	}
}

BENCHMARK(BM_BareControlTransfer)->UseRealTime()->MinTime(0.5)->Repetitions(7);
BENCHMARK(BM_WaitedRequest)->UseRealTime()->MinTime(0.5)->Repetitions(7);

// The console report, then the waited request's median against the bare one's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &run : runs) {
			if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
				medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
		}
	}
	void Finalize() override
	{
		ConsoleReporter::Finalize();
		auto bare = medians_.find("BM_BareControlTransfer");
		auto request = medians_.find("BM_WaitedRequest");
		if (bare != medians_.end() && request != medians_.end() && bare->second > 0)
			std::printf("waited Request / bare control transfer (medians): %.2fx\n",
			            request->second / bare->second);
	}

private:
	std::map<std::string, double> medians_;
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);

	// The ids file and an empty simulator folder: the name reaches the fake camera.
	char base[] = "/tmp/usb-bench-XXXXXX";
	if (!mkdtemp(base)) {
		std::perror("mkdtemp");
		return 1;
	}
	const std::filesystem::path home = base;
	std::filesystem::create_directories(home / "lumocam");
	std::ofstream(home / "lumocam" / "usb-ids") << "LumoPel F055:0A01\n";
	setenv("XDG_CONFIG_HOME", base, 1);
	devlink::driver::SetSimulatorDirectory((home / "no-simulator").string());

	// The link's workers run at the highest priority; so does this thread,
	// as the readers that ask do, so that both cases meet the same scheduler.
	platform::SetCurrentThreadPriority(platform::ThreadPriority::Highest);

	int status = 1;
	{
		usbtest::FakeUsbBed bed;
		usbtest::FakeCameraConfig config;
		config.bus = 1;
		config.address = 4;
		config.vendor = kVendor;
		config.product = kProduct;
		bed.AddCamera(config);

		libusb_context *context = nullptr;
		if (libusb_init(&context) != 0 ||
		    !(bareHandle = libusb_open_device_with_vid_pid(context, kVendor, kProduct))) {
			std::fprintf(stderr, "the fake camera does not open through libusb\n");
		} else {
			devlink::DeviceLinkOptions options;
			options.readyPollIntervalMs = 0;
			devlink::DeviceLink deviceLink(options);
			theLink = &deviceLink;
			if (deviceLink.ProbeDevice()) {
				RatioReporter reporter;
				benchmark::RunSpecifiedBenchmarks(&reporter);
				status = 0;
			}
			theLink = nullptr;
			libusb_close(bareHandle);
		}
		if (context)
			libusb_exit(context);
	}
	std::filesystem::remove_all(home);
	benchmark::Shutdown();
	// Parked link workers and libusb threads may still run: end here.
	std::fflush(nullptr);
	std::_Exit(status);
}
