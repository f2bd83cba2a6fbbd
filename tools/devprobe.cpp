// devprobe: finds the camera through the device link and prints its name,
// link speed and status words.
#include "devlink/device_link.h"
#include "platform/message.h"

#include <cstdio>
#include <cstring>

namespace {

// An invalid word is still printed in full, with a mark, since its bits may help in finding the
// cause.
void PrintWord(const char *label, devlink::StatusWord word, bool valid)
{
	std::printf("  %-11s 0x%08X%s\n", label, word, valid ? "" : "  (not valid)");
}

int Usage()
{
	std::fprintf(stderr, "usage: devprobe [--recorder] [--quiet]\n"
	                     "  --recorder  look for the recorder's camera (LumoOvt-N)\n"
	                     "  --quiet     print nothing; exit 0 when a camera answers\n");
	// Exit code 2 means wrong arguments, which scripts can tell from 1, the code for a camera that
	// is missing or fails.
	return 2;
}

} // namespace

int main(int argc, char **argv)
{
	devlink::DeviceLinkOptions options;
	bool quiet = false;
	for (int i = 1; i < argc; ++i) {
		if (!std::strcmp(argv[i], "--recorder")) {
			options.namePattern = devlink::kRecorderNamePattern;
			// The recorder's camera is looked for under another name pattern, and the request
			// after ready is switched off with it.
			options.requestAfterReady = false;
		} else if (!std::strcmp(argv[i], "--quiet")) {
			quiet = true;
		} else {
			return Usage();
		}
	}

	// The link's failures are message boxes in the programs; here they are
	// lines on stderr (or nothing with --quiet).
	platform::SetMessageHandler([quiet](const platform::Message &m) {
		if (!quiet)
			std::fprintf(stderr, "devprobe: %s: %s\n", m.caption.c_str(),
			             m.text.c_str());
		// Answers Ok to each message, so nothing waits for a user.
		return platform::MessageResult::Ok;
	});

	// Created after the handler is installed, so that failures while probing already go to stderr.
	devlink::DeviceLink link(options);
	if (!link.ProbeDevice())
		return 1;
	// With --quiet the probe alone decides the exit code; speed, readiness and status are not
	// looked at.
	if (quiet)
		return 0;

	std::printf("camera      %s\n", link.deviceName().c_str());
	const devlink::LinkSpeed speed = link.DetectHighSpeed(nullptr);
	std::printf("link        %s\n", speed == devlink::LinkSpeed::High   ? "USB 2.0 high speed"
	                                : speed == devlink::LinkSpeed::Full ? "USB 1.1 full speed"
	                                                                    : "unknown");
	if (speed == devlink::LinkSpeed::Unknown)
		return 1;

	if (!link.WaitCameraReady()) {
		std::printf("ready       no (the camera did not report ready)\n");
		return 1;
	}
	std::printf("ready       yes\n");

	const auto status1 = link.RequestQuiet(devlink::cmd::kReadStatus1);
	const auto status2 = link.RequestQuiet(devlink::cmd::kReadStatus2);
	const auto zoom = link.RequestQuiet(devlink::cmd::kReadZoom);
	const auto iris = link.RequestQuiet(devlink::cmd::kReadIris);
	// Checked once after all four requests and before any word is printed, so a camera lost midway
	// does not yield a partial table.
	if (!link.deviceOk()) {
		std::printf("status      the camera stopped answering\n");
		return 1;
	}
	std::printf("status words\n");
	PrintWord("StatusWord1", status1, devlink::IsValidStatus1(status1));
	PrintWord("StatusWord2", status2, devlink::IsValidStatus2(status2));
	PrintWord("ZoomWord", zoom, devlink::IsZoomPosition(zoom));
	// No validity test is applied to the iris word, so it is printed without a mark.
	PrintWord("IrisWord", iris, true);
	// The position is the lower half of the word; values above kOpticalMax are marked as digital
	// zoom.
	std::printf("zoom        %u%s\n", devlink::LowHalf(zoom),
	            devlink::LowHalf(zoom) > devlink::zoom::kOpticalMax ? " (digital)" : "");
	std::printf("iris        %u\n", devlink::LowHalf(iris));
	return 0;
}
