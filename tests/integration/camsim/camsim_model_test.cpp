// The camera model on a clock of the test's own: the status bits every queued word sets, held
// adjustments and their limits, presets, rotation steps, the status switches, and what the picture
// shows of lamp and aperture.
#include <array>
#include <chrono>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "camsim/camera_model.h"
#include "camsim/frame_source.h"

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

// Each row runs its words on a fresh camera, then reads one status word:
// the bits under mask, the echoed request value and the valid mark.
TEST(CamsimModel, QueuedWordsSetTheStatusBits)
{
	constexpr uint32_t kS1 = 0x610000, kS2 = 0x620000, kLow = 0xFFFF, kAltered = 0xFC00;
	struct Case {
		const char *what;
		std::vector<uint32_t> words;
		uint32_t read, mask, expected;
	} cases[] = {
		{ "fresh camera, word 1", {}, kS1, kLow, 0 },
		{ "fresh camera, word 2", {}, kS2, kLow, 0 },
		{ "lamp on", { 0x030005 }, kS1, kLow, 0x4 },
		{ "lamp off again", { 0x030005, 0x03000A }, kS1, kLow, 0 },
		{ "external input", { 0x04000A }, kS1, kLow, 0x40 },
		{ "internal again", { 0x04000A, 0x040005 }, kS1, kLow, 0 },
		{ "negative", { 0x05000A }, kS1, kLow, 0x80 },
		{ "positive again", { 0x05000A, 0x050005 }, kS1, kLow, 0 },
		{ "aperture off", { 0x09000A }, kS1, kLow, 0x400 },
		{ "aperture on again", { 0x09000A, 0x090005 }, kS1, kLow, 0 },
		{ "other frequency", { 0x0A000A }, kS1, kLow, 0x800 },
		{ "frequency back", { 0x0A000A, 0x0A0005 }, kS1, kLow, 0 },
		{ "every switch at once",
		  { 0x030005, 0x04000A, 0x05000A, 0x09000A, 0x0A000A },
		  kS1,
		  kLow,
		  0xCC4 },
		{ "a switch sent twice stays", { 0x05000A, 0x05000A }, kS1, kLow, 0x80 },
		{ "picture words leave word 1 alone",
		  { 0x120005, 0x110008, 0x140001, 0x1F0005 },
		  kS1,
		  kLow,
		  0 },
		{ "Free keeps the lamp and the input",
		  { 0x030005, 0x04000A, 0x1F0005 },
		  kS1,
		  kLow,
		  0x44 },
		{ "switches leave word 2 alone",
		  { 0x030005, 0x04000A, 0x05000A, 0x09000A },
		  kS2,
		  kLow,
		  0 },
		{ "freeze", { 0x120005 }, kS2, kAltered, 0x4000 },
		{ "freeze off", { 0x120005, 0x12000A }, kS2, kAltered, 0 },
		{ "saving a picture changes no bit", { 0x130003 }, kS2, kAltered, 0 },
		{ "recall", { 0x130003, 0x140003 }, kS2, kAltered, 0x8000 },
		{ "recall of an empty slot", { 0x140008 }, kS2, kAltered, 0x8000 },
		{ "divide", { 0x150005 }, kS2, kAltered, 0x400 },
		{ "shift keeps the divide",
		  { 0x150005, 0x160005, 0x160005 },
		  kS2,
		  kAltered,
		  0x400 },
		{ "shift alone does nothing", { 0x160005 }, kS2, kAltered, 0 },
		{ "divide by nine asks for a recall", { 0x150009 }, kS2, kAltered, 0x800 },
		{ "a recall answers it", { 0x150009, 0x140002 }, kS2, kAltered, 0x8000 },
		{ "recall replaces divide", { 0x150001, 0x140001 }, kS2, kAltered, 0x8000 },
		{ "rotated recall", { 0x140001, 0x110008 }, kS2, kAltered, 0x9000 },
		{ "rotated and frozen", { 0x11000A, 0x120005 }, kS2, kAltered, 0x6000 },
		{ "Free after divide", { 0x150002, 0x1F0005 }, kS2, kAltered, 0 },
		{ "Free after rotation and freeze",
		  { 0x11000D, 0x120005, 0x1F0005 },
		  kS2,
		  kAltered,
		  0 },
		{ "Free after recall and freeze",
		  { 0x140001, 0x120005, 0x1F0005 },
		  kS2,
		  kAltered,
		  0 },
		{ "Free ends the recall selection", { 0x150009, 0x1F0005 }, kS2, kAltered, 0 },
		{ "slots outside 1..8 do nothing",
		  { 0x130000, 0x130009, 0x140000, 0x140009, 0x150000, 0x15000A },
		  kS2,
		  kAltered,
		  0 },
		{ "an unknown rotation word does nothing",
		  { 0x110001, 0x110000 },
		  kS2,
		  kAltered,
		  0 },
	};
	const Clock::time_point t = Clock::now();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		CameraModel model;
		for (const uint32_t word : c.words)
			model.Apply(word, t);
		const uint32_t reply = model.Apply(c.read, t).reply;
		EXPECT_EQ(reply & c.mask, c.expected)
		    << std::hex << "read 0x" << c.read << " gave 0x" << reply;
		EXPECT_EQ(reply >> 24, c.read >> 16) << std::hex << reply;
		EXPECT_NE(reply & 0x800000, 0u) << std::hex << reply;
	}
}

// 'Rot.' chooses its word by the rotation last read; eight clicks go round
// twice, one quarter turn each. A word sent twice on a stale reading turns
// once: each word names the step it makes.
TEST(CamsimModel, RotationStepsByQuarterTurns)
{
	auto rotWord = [](uint32_t status2) {
		constexpr std::array<uint32_t, 4> kWordFor { 0x110008, 0x11000A, 0x11000D,
			                                     0x110005 };
		return kWordFor[(status2 >> 12) & 3];
	};
	CameraModel model;
	const Clock::time_point t = Clock::now();
	for (int click = 1; click <= 8; ++click) {
		const uint32_t before = model.Apply(0x620000, t).reply;
		model.Apply(rotWord(before), t);
		const uint32_t after = model.Apply(0x620000, t).reply;
		EXPECT_EQ(after & 0x3000, static_cast<uint32_t>(click % 4) << 12)
		    << "click " << click << std::hex << " sent 0x" << rotWord(before);
		EXPECT_EQ(model.LookAt(t).rotation, click % 4) << "click " << click;
		EXPECT_EQ(after & 0xCC00, 0u) << "rotation sets no other bit";
	}
	// Two clicks at 90 degrees before a new reading both send 0x11000A.
	model.Apply(0x110008, t);
	model.Apply(0x11000A, t);
	model.Apply(0x11000A, t);
	EXPECT_EQ(model.Apply(0x620000, t).reply & 0x3000, 0x2000u);
}

// Zoom and iris move both ways at a steady pace while their word runs and
// stay where 0x2F0005 leaves them.
TEST(CamsimModel, HeldAdjustmentsMoveBothWaysUntilStopped)
{
	struct Case {
		const char *what;
		uint32_t up, down, read;
		int perSecond; // the pace, in steps of the reading word
	} cases[] = {
		{ "zoom", 0x260005, 0x26000A, 0x690000,
		  camsim::kZoomStep * 1000 / static_cast<int>(camsim::kAdjustTick.count()) },
		{ "iris", 0x210005, 0x21000A, 0x650000,
		  camsim::kOtherStep * 1000 / static_cast<int>(camsim::kAdjustTick.count()) },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		CameraModel model;
		const Clock::time_point t0 = Clock::now();
		const int start = static_cast<int>(Low(model.Apply(c.read, t0).reply));
		model.Apply(c.up, t0);
		const int tolerance = c.perSecond / 20 + 1; // the step made at the press
		const int quarter = static_cast<int>(Low(model.Apply(c.read, t0 + 250ms).reply));
		EXPECT_NEAR(quarter - start, c.perSecond / 4, tolerance);
		// Reads in between do not disturb the motion.
		const int half = static_cast<int>(Low(model.Apply(c.read, t0 + 500ms).reply));
		EXPECT_NEAR(half - start, c.perSecond / 2, tolerance);
		model.Apply(0x2F0005, t0 + 500ms);
		EXPECT_EQ(static_cast<int>(Low(model.Apply(c.read, t0 + 4s).reply)), half);

		model.Apply(c.down, t0 + 4s);
		const int back = static_cast<int>(Low(model.Apply(c.read, t0 + 4250ms).reply));
		EXPECT_NEAR(half - back, c.perSecond / 4, tolerance);
		model.Apply(0x2F0005, t0 + 4250ms);
		EXPECT_EQ(static_cast<int>(Low(model.Apply(c.read, t0 + 8s).reply)), back);
	}
	// The optical range takes a few seconds at this pace, not an instant
	// nor a minute.
	const double opticalSeconds = double(devlink::zoom::kOpticalMax) / cases[0].perSecond;
	EXPECT_GT(opticalSeconds, 2.0);
	EXPECT_LT(opticalSeconds, 8.0);
}

// Four presets keep four different zoom and iris pairs, recalled in any order.
TEST(CamsimModel, PresetsStoreAndRecallZoomAndIris)
{
	CameraModel model;
	Clock::time_point t = Clock::now();
	std::array<std::pair<int, int>, 4> stored;
	for (int slot = 1; slot <= 4; ++slot) {
		model.Apply(0x260005, t);
		t += 300ms;
		model.Apply(0x2F0005, t);
		model.Apply(slot % 2 ? 0x210005 : 0x21000A, t);
		t += 200ms;
		model.Apply(0x2F0005, t);
		model.Apply(0x170000 + static_cast<uint32_t>(slot), t);
		stored[static_cast<size_t>(slot - 1)] = {
			static_cast<int>(Low(model.Apply(0x690000, t).reply)),
			static_cast<int>(Low(model.Apply(0x650000, t).reply))
		};
	}
	ASSERT_NE(stored[0], stored[1]);
	ASSERT_NE(stored[2], stored[3]);
	for (const int slot : { 3, 1, 4, 2, 3 }) {
		SCOPED_TRACE(slot);
		model.Apply(0x180000 + static_cast<uint32_t>(slot), t);
		const auto &[zoom, iris] = stored[static_cast<size_t>(slot - 1)];
		EXPECT_EQ(static_cast<int>(Low(model.Apply(0x690000, t).reply)), zoom);
		EXPECT_EQ(static_cast<int>(Low(model.Apply(0x650000, t).reply)), iris);
	}
	// Slots 5 and 0 neither store nor recall.
	model.Apply(0x26000A, t);
	t += 5s;
	model.Apply(0x2F0005, t);
	model.Apply(0x170005, t);
	model.Apply(0x180005, t);
	model.Apply(0x180000, t);
	EXPECT_EQ(Low(model.Apply(0x690000, t).reply), 0u);
	model.Apply(0x180002, t);
	EXPECT_EQ(static_cast<int>(Low(model.Apply(0x690000, t).reply)), stored[1].first);
}

// Auto focus and auto white balance are one-shot: they end a focus or colour
// hold that is running, and leave a zoom hold alone.
TEST(CamsimModel, AutoWordsEndTheirOwnHold)
{
	CameraModel model;
	const Clock::time_point t0 = Clock::now();
	model.Apply(0x25000A, t0);
	model.Apply(0x020005, t0 + 1s);
	EXPECT_EQ(model.LookAt(t0 + 3s).focus, camsim::kFocusSharp);
	model.Apply(0x230005, t0 + 3s);
	model.Apply(0x010005, t0 + 4s);
	const camsim::Look look = model.LookAt(t0 + 6s);
	EXPECT_EQ(look.red, camsim::kGainDefault);
	EXPECT_EQ(look.blue, camsim::kGainDefault);

	model.Apply(0x260005, t0 + 6s);
	model.Apply(0x020005, t0 + 7s);
	model.Apply(0x010005, t0 + 7s);
	EXPECT_GT(model.LookAt(t0 + 8s).zoom, model.LookAt(t0 + 7s).zoom);
}

// The two switches of camsim ctl: bit 4 of word 1 alone, and the recall
// selection of word 2, which a recall or Free ends and off withdraws.
TEST(CamsimModel, StatusSwitches)
{
	const Clock::time_point t = Clock::now();
	CameraModel model;
	model.SetStatus1Bit4(true);
	EXPECT_EQ(Low(model.Apply(0x610000, t).reply), 0x10u);
	EXPECT_EQ(Low(model.Apply(0x620000, t).reply), 0u);
	model.Apply(0x030005, t);
	model.Apply(0x1F0005, t);
	EXPECT_EQ(Low(model.Apply(0x610000, t).reply), 0x14u) << "kept by other words";
	model.SetStatus1Bit4(false);
	EXPECT_EQ(Low(model.Apply(0x610000, t).reply), 0x4u);

	struct Case {
		const char *what;
		std::vector<uint32_t> before; // words sent before the switch goes on
		std::vector<uint32_t> after;  // and after
		bool offAtTheEnd;
		uint32_t expected; // bits 10..15 of word 2
	} cases[] = {
		{ "on", {}, {}, false, 0x800 },
		{ "on over a freeze", { 0x120005 }, {}, false, 0x4800 },
		{ "on over a divide", { 0x150003 }, {}, false, 0x800 },
		{ "off", {}, {}, true, 0 },
		{ "answered by a recall", {}, { 0x140006 }, false, 0x8000 },
		{ "off after the answer keeps the recall", {}, { 0x140006 }, true, 0x8000 },
		{ "ended by Free", {}, { 0x1F0005 }, false, 0 },
		{ "not ended by save or shift words", {}, { 0x130002, 0x160005 }, false, 0x800 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		CameraModel m;
		for (const uint32_t word : c.before)
			m.Apply(word, t);
		m.SetRecallSelection(true);
		for (const uint32_t word : c.after)
			m.Apply(word, t);
		if (c.offAtTheEnd)
			m.SetRecallSelection(false);
		const uint32_t reply = m.Apply(0x620000, t).reply;
		EXPECT_EQ(reply & 0xFC00, c.expected) << std::hex << reply;
		EXPECT_NE(reply & 0x800000, 0u);
		EXPECT_EQ(m.Apply(0x610000, t).reply & 0xFFFF, 0u) << "word 1 untouched";
	}
	CameraModel off;
	off.SetRecallSelection(false);
	EXPECT_EQ(Low(off.Apply(0x620000, t).reply), 0u) << "off on a live camera";
}

// The lamp brightens the document but not an external picture; the
// aperture switched off softens the edges.
TEST(CamsimModel, LampAndApertureShowInThePicture)
{
	const auto scene = camsim::Scene::Synthetic();
	const std::array<cv::Mat, camsim::kMemorySlots> memory;
	auto render = [&](const camsim::Look &look) {
		return scene->Render(look, 512, 384, memory);
	};
	auto brightness = [](const cv::Mat &bgr) {
		const cv::Scalar m = cv::mean(bgr);
		return (m[0] + m[1] + m[2]) / 3;
	};
	// The sum of the differences between neighbouring pixels.
	auto edges = [](const cv::Mat &bgr) {
		cv::Mat left = bgr.colRange(0, bgr.cols - 1), right = bgr.colRange(1, bgr.cols);
		return cv::norm(left, right, cv::NORM_L1);
	};
	camsim::Look plain, lit, soft, external, externalLit;
	lit.lamp = true;
	soft.apertureOff = true;
	external.external = true;
	externalLit.external = true;
	externalLit.lamp = true;

	const double base = brightness(render(plain));
	EXPECT_GT(brightness(render(lit)), base * 1.05);
	EXPECT_DOUBLE_EQ(brightness(render(externalLit)), brightness(render(external)));
	EXPECT_LT(edges(render(soft)), edges(render(plain)) * 0.9);
	EXPECT_NEAR(brightness(render(soft)), base, 1.0);
}

} // namespace
