// The camera model on a clock of the test's own: held adjustments, their limits, and the words that
// reset them.
#include <chrono>

#include <gtest/gtest.h>

#include "camsim/camera_model.h"

namespace {

using namespace std::chrono_literals;
using camsim::CameraModel;
using camsim::Clock;

uint32_t Low(uint32_t word)
{
	return word & 0xFFFF;
}

// Each hold runs from its default to its limit and stays there; the reading
// word reports the value with the valid mark.
TEST(CamsimModel, HeldAdjustmentsStopAtTheirLimits)
{
	struct Case {
		const char *what;
		uint32_t hold, read;
		int start, limit;
	} cases[] = {
		{ "tele", 0x260005, 0x690000, 0, camsim::kZoomMax },
		{ "wide", 0x26000A, 0x690000, 0, 0 },
		{ "iris open", 0x210005, 0x650000, camsim::kIrisDefault, camsim::kIrisMax },
		{ "iris close", 0x21000A, 0x650000, camsim::kIrisDefault, camsim::kIrisMin },
	};
	for (const Case &c : cases) {
		CameraModel model;
		const Clock::time_point t0 = Clock::now();
		EXPECT_EQ(Low(model.Apply(c.read, t0).reply), static_cast<uint32_t>(c.start))
		    << c.what;
		model.Apply(c.hold, t0);
		const uint32_t limit = model.Apply(c.read, t0 + 60s).reply;
		EXPECT_EQ(Low(limit), static_cast<uint32_t>(c.limit)) << c.what;
		EXPECT_EQ(limit >> 24, c.read >> 16) << c.what;
		EXPECT_TRUE(limit & 0x800000) << c.what;
		model.Apply(0x2F0005, t0 + 61s);
		EXPECT_EQ(Low(model.Apply(c.read, t0 + 90s).reply), static_cast<uint32_t>(c.limit))
		    << c.what;
	}
}

TEST(CamsimModel, ZoomCrossesIntoDigitalAtItsPace)
{
	CameraModel model;
	const Clock::time_point t0 = Clock::now();
	model.Apply(0x260005, t0);
	// One step at the press, then one every tick.
	EXPECT_EQ(Low(model.Apply(0x690000, t0).reply), uint32_t(camsim::kZoomStep));
	EXPECT_EQ(Low(model.Apply(0x690000, t0 + 10 * camsim::kAdjustTick).reply),
	          uint32_t(11 * camsim::kZoomStep));
	// The optical range takes a few seconds, then digital zoom follows.
	const uint32_t at3s = Low(model.Apply(0x690000, t0 + 3s).reply);
	EXPECT_LT(at3s, devlink::zoom::kOpticalMax);
	const uint32_t at5s = Low(model.Apply(0x690000, t0 + 5s).reply);
	EXPECT_GT(at5s, devlink::zoom::kOpticalMax);
	model.Apply(0x2F0005, t0 + 5s);
	EXPECT_EQ(Low(model.Apply(0x690000, t0 + 9s).reply), at5s);
	// Another hold replaces the running one.
	model.Apply(0x250005, t0 + 9s);
	EXPECT_EQ(Low(model.Apply(0x690000, t0 + 12s).reply), at5s);
}

TEST(CamsimModel, AutoWordsAndPresetsResetTheLook)
{
	CameraModel model;
	Clock::time_point t = Clock::now();
	for (uint32_t hold : { 0x230005u, 0x24000Au, 0x250005u }) {
		model.Apply(hold, t);
		t += 1s;
		model.Apply(0x2F0005, t);
	}
	camsim::Look look = model.LookAt(t);
	EXPECT_NE(look.red, camsim::kGainDefault);
	EXPECT_NE(look.blue, camsim::kGainDefault);
	EXPECT_NE(look.focus, camsim::kFocusSharp);
	model.Apply(0x010005, t); // auto white balance
	model.Apply(0x020005, t); // auto focus
	look = model.LookAt(t);
	EXPECT_EQ(look.red, camsim::kGainDefault);
	EXPECT_EQ(look.blue, camsim::kGainDefault);
	EXPECT_EQ(look.focus, camsim::kFocusSharp);

	// A preset executed in the middle of a hold ends the hold.
	model.Apply(0x260005, t);
	model.Apply(0x170001, t + 1s);
	const int saved = model.LookAt(t + 1s).zoom;
	model.Apply(0x180001, t + 3s);
	EXPECT_EQ(model.LookAt(t + 6s).zoom, saved);
	// Preset slots run 1 to 4; 0 and 5 are ignored.
	model.Apply(0x170005, t + 6s);
	model.Apply(0x170000, t + 6s);
	EXPECT_EQ(model.LookAt(t + 6s).zoom, saved);
}

} // namespace
