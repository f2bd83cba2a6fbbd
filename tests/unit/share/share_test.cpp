// The camera share's frame slots and its conversions into the stream formats.
#include "pixels/conversions.h"
#include "viewer/share/frame_ring.h"
#include "viewer/share/slot_fill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using share::FrameRing;
using share::SlotFormat;
using share::SlotFrame;

SlotFrame Frame(int width)
{
	SlotFrame f;
	f.width = width;
	f.height = 1;
	return f;
}

// Two writers, the newest and the one being read: a writer always finds a
// slot, and the reader only ever gets the newest.
TEST(FrameRing, WritersNeverRunOutAndTheNewestWins)
{
	FrameRing ring;
	SlotFrame taken;
	EXPECT_EQ(ring.Take(taken), -1);

	const int first = ring.BeginWrite();
	ring.Commit(first, Frame(1));
	const int reading = ring.Take(taken);
	ASSERT_EQ(reading, first);
	EXPECT_EQ(taken.sequence, 1u);

	// While the reader holds it, writers fill and commit several frames.
	int newest = -1;
	for (int n = 2; n <= 6; ++n) {
		const int a = ring.BeginWrite();
		const int b = ring.BeginWrite();
		ASSERT_GE(a, 0) << "frame " << n;
		ASSERT_GE(b, 0) << "frame " << n;
		EXPECT_NE(a, reading);
		EXPECT_NE(b, reading);
		EXPECT_NE(a, b);
		ring.Commit(a, Frame(n));
		ring.Abandon(b);
		newest = a;
	}
	ring.Release(reading);
	EXPECT_EQ(ring.Take(taken), newest);
	EXPECT_EQ(taken.width, 6); // frames 2 to 5 were overtaken
	EXPECT_EQ(taken.sequence, 6u);
}

// With nothing newer the newest stays for repeats, and is reused only after
// a newer frame has replaced it.
TEST(FrameRing, TheNewestIsKeptForRepeats)
{
	FrameRing ring;
	const int slot = ring.BeginWrite();
	ring.Commit(slot, Frame(7));
	SlotFrame taken;
	for (int repeat = 0; repeat < 3; ++repeat) {
		ASSERT_EQ(ring.Take(taken), slot);
		EXPECT_EQ(taken.width, 7);
		ring.Release(slot);
		for (int i = 0; i < FrameRing::kSlots - 1; ++i) {
			const int w = ring.BeginWrite();
			EXPECT_NE(w, slot);
			ring.Abandon(w);
		}
	}
	EXPECT_EQ(ring.newestSequence(), 1u);
}

// Writers on two threads and a reader on a third: sequence numbers taken
// never go back and every slot is held by one side at a time.
TEST(FrameRing, ConcurrentWritersAndReader)
{
	FrameRing ring;
	std::atomic<bool> done { false };
	auto writer = [&](uint8_t mark) {
		for (int i = 0; i < 20000; ++i) {
			const int s = ring.BeginWrite();
			ASSERT_GE(s, 0);
			std::fill_n(ring.bytes(s), 64, mark);
			ring.Commit(s, Frame(mark));
		}
	};
	std::thread a(writer, 1);
	std::thread b(writer, 2);
	uint64_t last = 0;
	std::thread reader([&] {
		while (!done.load()) {
			SlotFrame f;
			const int s = ring.Take(f);
			if (s < 0)
				continue;
			const uint8_t *p = ring.bytes(s);
			EXPECT_TRUE(
			    std::all_of(p, p + 64, [&](uint8_t v) { return v == f.width; }));
			EXPECT_GE(f.sequence, last);
			last = f.sequence;
			ring.Release(s);
		}
	});
	a.join();
	b.join();
	done = true;
	reader.join();
	EXPECT_EQ(ring.newestSequence(), 40000u);
}

// Camera lines for a w x h picture: one Cr, Y, Cb, Y group pattern per line.
std::vector<uint8_t> CameraLines(int w, int h)
{
	std::vector<uint8_t> lines(size_t(w) * h * 2);
	for (int y = 0; y < h; ++y)
		for (int g = 0; g < w / 2; ++g) {
			uint8_t *p = &lines[(size_t(y) * w + 2 * g) * 2];
			p[0] = uint8_t(60 + 7 * y);  // Cr
			p[1] = uint8_t(10 + 20 * g); // Y0
			p[2] = uint8_t(200 - 9 * y); // Cb
			p[3] = uint8_t(15 + 20 * g); // Y1
		}
	return lines;
}

// A studio-range UYVY pixel back to RGB (BT.601), as a consumer shows it.
void StudioToRgb(const uint8_t *group, int which, double rgb[3])
{
	const double y = 1.164 * (group[1 + 2 * which] - 16);
	const double cb = group[0] - 128.0;
	const double cr = group[2] - 128.0;
	rgb[0] = y + 1.596 * cr;
	rgb[1] = y - 0.392 * cb - 0.813 * cr;
	rgb[2] = y + 2.017 * cb;
}

// Both formats, for camera lines by each plain effect and for finished rows:
// upright, and the colours the viewer paints, within 4:2:2's rounding.
TEST(FillSlot, FormatsShowWhatThePictureAreaShows)
{
	constexpr int w = 8;
	constexpr int h = 4;
	const std::vector<uint8_t> lines = CameraLines(w, h);
	for (uint8_t effect : { uint8_t(pixels::kEffectNormal), uint8_t(pixels::kEffectGrey),
	                        uint8_t(pixels::kEffectNegative) }) {
		// What the picture area shows: bottom-up blue-green-red rows.
		std::vector<uint8_t> painted(size_t(w) * h * 3);
		pixels::Histogram histogram {};
		ASSERT_TRUE(pixels::ConvertForEffect(effect, painted.data(), lines.data(),
		                                     lines.size(), histogram, 0));
		auto paintedAt = [&](int x, int row, int c) { // row 0 on top
			return int(painted[(size_t(h - 1 - row) * w + x) * 3 + c]);
		};

		pipeline::SharedPicture camera;
		camera.width = w;
		camera.height = h;
		camera.cameraLines = lines.data();
		camera.effect = effect;
		pipeline::SharedPicture rows;
		rows.width = w;
		rows.height = h;
		rows.topRow = painted.data() + (h - 1) * w * 3;
		rows.rowStep = -w * 3;

		for (const pipeline::SharedPicture *picture : { &camera, &rows }) {
			// The stream's road: copied into a slot by the render thread,
			// converted from the slot by the PipeWire thread.
			std::vector<uint8_t> slot(FrameRing::kSlotBytes);
			SlotFrame frame;
			ASSERT_TRUE(share::CopyIntoSlot(*picture, slot.data(), frame));
			const pipeline::SharedPicture inSlot =
			    share::PictureInSlot(frame, slot.data());
			std::vector<uint8_t> bgrx(size_t(w) * h * 4);
			ASSERT_TRUE(share::FillSlot(inSlot, SlotFormat::Bgrx, bgrx.data(), w * 4));
			std::vector<uint8_t> uyvy(size_t(w) * h * 2);
			ASSERT_TRUE(share::FillSlot(inSlot, SlotFormat::Uyvy, uyvy.data(), w * 2));
			for (int row = 0; row < h; ++row)
				for (int x = 0; x < w; ++x) {
					const uint8_t *px = &bgrx[(size_t(row) * w + x) * 4];
					for (int c = 0; c < 3; ++c)
						EXPECT_EQ(px[c], paintedAt(x, row, c))
						    << "BGRx effect " << int(effect) << " at " << x
						    << "," << row;
					EXPECT_EQ(px[3], 0xFF);
					double rgb[3];
					StudioToRgb(&uyvy[(size_t(row) * w + x / 2 * 2) * 2], x % 2,
					            rgb);
					for (int c = 0; c < 3; ++c) {
						const double want = paintedAt(x, row, 2 - c);
						// Saturated colours clip differently in the two
						// ranges; the chroma of a pair is shared by rows.
						EXPECT_NEAR(std::clamp(rgb[c], 0.0, 255.0), want,
						            picture == &camera ? 4.0 : 24.0)
						    << "UYVY effect " << int(effect) << " at " << x
						    << "," << row << " channel " << c;
					}
				}
		}
	}
}

TEST(FillSlot, RefusesWhatItCannotDescribe)
{
	const std::vector<uint8_t> lines = CameraLines(4, 2);
	std::vector<uint8_t> out(64, 0xAB);
	pipeline::SharedPicture p;
	p.width = 4;
	p.height = 2;
	EXPECT_FALSE(share::FillSlot(p, SlotFormat::Bgrx, out.data(), 16)); // no pixels
	p.cameraLines = lines.data();
	p.effect = pixels::kEffectBinarize; // not plain: painted from the picture
	EXPECT_FALSE(share::FillSlot(p, SlotFormat::Uyvy, out.data(), 8));
	p.effect = pixels::kEffectNormal;
	EXPECT_FALSE(share::FillSlot(p, SlotFormat::None, out.data(), 8));
	SlotFrame frame;
	p.effect = pixels::kEffectBinarize;
	EXPECT_FALSE(share::CopyIntoSlot(p, out.data(), frame));
	p.width = 2048; // larger than a slot
	p.height = 1024;
	p.effect = pixels::kEffectNormal;
	EXPECT_FALSE(share::CopyIntoSlot(p, out.data(), frame));
	EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xAB; }));
}

} // namespace
