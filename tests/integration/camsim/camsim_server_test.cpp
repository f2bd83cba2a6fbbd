// camsim served in-process: the wire protocol, the camera model, frames and faults, checked with a
// raw socket client.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "camsim/camsim.h"
#include "devlink/driver/driver.h"
#include "raw_client.h"

#if defined(__SANITIZE_THREAD__)
// OpenCV's image codecs start GDAL once on first use, and GDAL takes two of
// its own mutexes in both orders on that one thread; GDAL is built without
// ThreadSanitizer, so that report is not ours.
extern "C" const char *__tsan_default_suppressions()
{
	// The ThreadSanitizer runtime looks this function up by name, hence the C linkage. Each line
	// of the returned text is one suppression, a report type and a pattern, so this one hides
	// lock-order reports that have libgdal.so in their stack and leaves data races there visible.
	return "deadlock:libgdal.so\n";
}
#endif

namespace {

using namespace camsim_test;
using namespace std::chrono_literals;

// Bit 23 of a reply, just below the echoed top byte. The word 0x610000 answered with nothing set
// reads 0x61800000: 0x61 from the echo and 0x80 from this mark.
constexpr uint32_t kValid = 0x00800000;

// Uses lstat, so a socket is found without connecting to it and a symbolic link counts as itself,
// whether or not its target exists.
bool Exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// Decodes one packed group the way the viewer does (integer BT.601), for
// checking colours independently of the simulator's encoder.
cv::Vec3i DecodePixel(const uint8_t *group, int which)
{
	// Four bytes carry two pixels: Cr, first luma, Cb, second luma. Both pixels share the colour
	// bytes, which are stored offset by 128.
	const int cr = group[0] - 128, cb = group[2] - 128;
	const int y = group[which == 0 ? 1 : 3];
	auto clamp = [](int v) { return std::clamp(v, 0, 255); };
	// The factors are 256ths, so 359 stands for 1.402 and 454 for 1.773. A grey group of 128, 100,
	// 128, 100 leaves the colour terms at zero and gives 100 in all three channels. Strong colours
	// can leave the byte range on either side, hence the clamp after the shift.
	return { clamp((256 * y + 454 * cb) >> 8), clamp((256 * y - (183 * cr + 88 * cb)) >> 8),
		 clamp((256 * y + 359 * cr) >> 8) }; // blue, green, red
}

// Googletest builds a new fixture for each test, so no camera state passes from one test to
// another. Members are destroyed in reverse order, which ends the server before the directory
// holding its sockets goes away.
class CamsimServer : public ::testing::Test {
protected:
	// An assertion that fails in here returns from this function alone; the calling test runs on
	// and fails at its first use of the server.
	void StartServer(camsim::ServerOptions options = {})
	{
		ASSERT_FALSE(dir_.path().empty());
		options.dir = dir_.path();
		// The list { 0 } is what untouched options hold, and it becomes camera 3, the one Path()
		// names by default. A test therefore cannot ask for camera 0 alone through this helper; a
		// longer list such as { 0, 7 } passes unchanged.
		if (options.indexes == std::vector<int> { 0 })
			options.indexes = { 3 };
		// The fixture's flag overwrites whatever the options say about pacing, so a test that
		// wants paced reads must set pacing_ before it calls this.
		options.pacing = pacing_;
		server_ = std::make_unique<camsim::Server>(options);
		// Start reports through the string, which is added to the assertion so that a refused
		// start shows its reason in the test output.
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;
	}
	std::string Path(const std::string &name = "LumoPel-3") const { return dir_ / name; }

	// A picture whose top half is red and bottom half blue, with a ramp of
	// grey in the middle band, so line order and colours show.
	std::string WriteSource()
	{
		// OpenCV takes rows before columns here and stores blue, green, red. Scalar(30, 40, 210)
		// is thus the red half and Scalar(200, 60, 20) the blue one, the same order DecodePixel
		// returns.
		cv::Mat picture(300, 400, CV_8UC3);
		picture(cv::Rect(0, 0, 400, 150)).setTo(cv::Scalar(30, 40, 210));
		picture(cv::Rect(0, 150, 400, 150)).setTo(cv::Scalar(200, 60, 20));
		// One vertical line per column makes the ramp: x = 0 gives 0, x = 200 gives 127 and x =
		// 399 gives 255. It covers rows 140 to 160 and so hides the border between the halves, but
		// leaves the first and last lines in plain colour for the tests that decode them.
		for (int x = 0; x < 400; ++x)
			cv::line(picture, { x, 140 }, { x, 160 }, cv::Scalar::all(x * 255 / 399));
		const std::string path = dir_ / "source.png";
		// ASSERT macros need a function that returns void, so a failed write is recorded with
		// EXPECT and the path is returned anyway.
		EXPECT_TRUE(cv::imwrite(path, picture));
		return path;
	}

	TempDir dir_;
	bool pacing_ = false;
	std::unique_ptr<camsim::Server> server_;
};

TEST_F(CamsimServer, StatusWordsCarryTheirEchoAndValidMark)
{
	StartServer();
	RawClient client(Path());
	ASSERT_TRUE(client.connected());
	struct Case {
		uint32_t word;
		uint32_t top;
	} cases[] = { { 0x610000, 0x61 }, { 0x620000, 0x62 }, { 0x650000, 0x65 },
		      { 0x690000, 0x69 }, { 0x010005, 0x01 }, { 0x2F0005, 0x2F } };
	// The command number sits in bits 16 to 23 of the word sent and comes back in bits 24 to 31 of
	// the reply, so 0x2F0005 must be answered with 0x2F on top.
	for (const Case &c : cases) {
		bool ok;
		const uint32_t reply = client.Command(c.word, &ok);
		ASSERT_TRUE(ok) << std::hex << c.word;
		EXPECT_EQ(reply >> 24, c.top) << std::hex << c.word;
		EXPECT_TRUE(reply & kValid) << std::hex << c.word << " -> " << reply;
	}
	// The mask keeps just the bits that must be set, so other status bits may be on without
	// failing the test.
	EXPECT_EQ(client.Command(0x610000) & 0x61800000u, 0x61800000u);
	EXPECT_EQ(client.Command(0x620000) & 0x62800000u, 0x62800000u);
	// A comparison as plain numbers: with the echo 0x69 in place, a reply reaches 0x69800000 only
	// if the valid bit is set, whatever the low position bits are.
	EXPECT_GE(client.Command(0x690000), 0x69800000u);
	// A fresh camera: wide angle, no rotation, memory or freeze.
	EXPECT_EQ(client.Command(0x690000) & 0xFFFF, 0u);
	// The mask spans bits 10 to 15, the ones that the rotation, freeze and memory commands move in
	// CommandsChangeTheStatusBits.
	EXPECT_EQ(client.Command(0x620000) & 0xFC00, 0u);
}

TEST_F(CamsimServer, CommandsChangeTheStatusBits)
{
	StartServer();
	RawClient client(Path());
	// The steps run in order on one camera and build on each other, so a row cannot be moved or
	// removed alone. Near the end, for example, recall leaves 0x8000, rotation adds 0x1000 to make
	// 0x9000, freeze adds 0x4000 to make 0xD000, and 0x1F0005 clears them all.
	struct Step {
		uint32_t command;
		uint32_t read;
		uint32_t mask;
		uint32_t expected;
	} steps[] = {
		{ 0x030005, 0x610000, 0x4, 0x4 },
		{ 0x03000A, 0x610000, 0x4, 0 },
		{ 0x04000A, 0x610000, 0x40, 0x40 },
		{ 0x040005, 0x610000, 0x40, 0 },
		{ 0x05000A, 0x610000, 0x80, 0x80 },
		{ 0x050005, 0x610000, 0x80, 0 },
		{ 0x09000A, 0x610000, 0x400, 0x400 },
		{ 0x090005, 0x610000, 0x400, 0 },
		{ 0x0A000A, 0x610000, 0x800, 0x800 },
		{ 0x0A0005, 0x610000, 0x800, 0 },
		{ 0x120005, 0x620000, 0x4000, 0x4000 },
		{ 0x12000A, 0x620000, 0x4000, 0 },
		// Each click of 'Rot.' sends the word its rotation reading calls for.
		{ 0x110008, 0x620000, 0x3000, 0x1000 },
		{ 0x11000A, 0x620000, 0x3000, 0x2000 },
		{ 0x11000D, 0x620000, 0x3000, 0x3000 },
		{ 0x110005, 0x620000, 0x3000, 0 },
		{ 0x140003, 0x620000, 0xFC00, 0x8000 },
		{ 0x150002, 0x620000, 0xFC00, 0x0400 },
		{ 0x160005, 0x620000, 0xFC00, 0x0400 },
		{ 0x150009, 0x620000, 0xFC00, 0x0800 },
		{ 0x140005, 0x620000, 0xFC00, 0x8000 },
		{ 0x110008, 0x620000, 0xFC00, 0x9000 },
		{ 0x120005, 0x620000, 0xFC00, 0xD000 },
		{ 0x1F0005, 0x620000, 0xFC00, 0 },
	};
	// Each command is followed by a separate status read, because the reply to the command itself
	// is checked for success and not for the new state.
	for (const Step &s : steps) {
		bool ok;
		client.Command(s.command, &ok);
		ASSERT_TRUE(ok) << std::hex << s.command;
		const uint32_t word = client.Command(s.read);
		EXPECT_EQ(word & s.mask, s.expected) << std::hex << "after 0x" << s.command
		                                     << " read 0x" << s.read << " gave 0x" << word;
	}
}

TEST_F(CamsimServer, PresetsRestoreTheZoom)
{
	StartServer();
	RawClient client(Path());
	// The zoom runs from this word until 0x2F0005, so the position reached depends on the timing.
	// The test compares positions with each other and never with a fixed number.
	client.Command(0x260005);
	std::this_thread::sleep_for(60ms);
	client.Command(0x2F0005);
	const uint32_t saved = client.Command(0x690000) & 0xFFFF;
	// A position above zero is needed here: from zero the zoom could not run down any further, and
	// the check after the second move would fail for the wrong reason.
	ASSERT_GT(saved, 0u);
	// Stores the position under number 2. The zoom then runs down, so that recalling number 2 has
	// something to undo.
	client.Command(0x170002);
	client.Command(0x26000A);
	std::this_thread::sleep_for(60ms);
	client.Command(0x2F0005);
	// Without a real move away from the saved position, the final comparison would pass even if
	// the recall did nothing.
	ASSERT_NE(client.Command(0x690000) & 0xFFFF, saved);
	client.Command(0x180004); // an empty preset changes nothing
	// Read for the failure message, to tell a recall that did nothing from one that went to a
	// wrong position.
	const uint32_t moved = client.Command(0x690000) & 0xFFFF;
	client.Command(0x180002);
	EXPECT_EQ(client.Command(0x690000) & 0xFFFF, saved) << "moved to " << moved;
}

// Zoom and iris move while their word runs and stop at 0x2F0005.
TEST_F(CamsimServer, HeldAdjustmentsMoveUntilStopped)
{
	StartServer();
	RawClient client(Path());
	// Each row names the word that raises a value, the one that lowers it and the one that reads
	// it in its low 16 bits. Both adjustments stop with the same 0x2F0005.
	struct Case {
		uint32_t up, down, read;
	} cases[] = { { 0x260005, 0x26000A, 0x690000 }, { 0x210005, 0x21000A, 0x650000 } };
	for (const Case &c : cases) {
		SCOPED_TRACE(c.read);
		const uint32_t before = client.Command(c.read) & 0xFFFF;
		client.Command(c.up);
		std::this_thread::sleep_for(80ms);
		// The two readings are taken while the adjustment runs. The second must be higher still,
		// which also shows that a status read does not stop the movement.
		const uint32_t moving = client.Command(c.read) & 0xFFFF;
		std::this_thread::sleep_for(80ms);
		const uint32_t later = client.Command(c.read) & 0xFFFF;
		EXPECT_GT(moving, before);
		EXPECT_GT(later, moving);
		client.Command(0x2F0005);
		// Read after the stop was answered, so this is the resting value; the same reading 100 ms
		// later shows that nothing still creeps.
		const uint32_t stopped = client.Command(c.read) & 0xFFFF;
		std::this_thread::sleep_for(100ms);
		EXPECT_EQ(client.Command(c.read) & 0xFFFF, stopped);

		client.Command(c.down);
		std::this_thread::sleep_for(60ms);
		client.Command(0x2F0005);
		const uint32_t back = client.Command(c.read) & 0xFFFF;
		EXPECT_LT(back, stopped);
	}
	// Wide runs down to the widest position and stays there.
	client.Command(0x26000A);
	// The deadline keeps a zoom that never reaches zero from hanging the test; the exact
	// comparison below then reports the failure.
	const auto until = std::chrono::steady_clock::now() + 5s;
	while ((client.Command(0x690000) & 0xFFFF) != 0 && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(20ms);
	// The wide word is still running here. The extra time shows that the position rests at zero
	// and does not wrap to a large 16-bit number.
	std::this_thread::sleep_for(100ms);
	// Compares the whole word: echo 0x69, the valid bit and position 0, with no other bit set.
	EXPECT_EQ(client.Command(0x690000), 0x69800000u);
	client.Command(0x2F0005);
}

TEST_F(CamsimServer, NotReadyForTheFirstPolls)
{
	camsim::ServerOptions options;
	options.notReadyPolls = 3;
	StartServer(options);
	RawClient client(Path());
	// Other words do not count as polls.
	client.Command(0x620000);
	// With three polls to go, these two words would leave just one not-ready answer if they were
	// counted, and the loop would fail at poll 2.
	client.Command(0x690000);
	// Polls 1 to 3 must show bit 0x400000 and polls 4 and 5 must not. The valid bit is expected
	// throughout, so not ready is a different state from an invalid status.
	for (int poll = 1; poll <= 5; ++poll) {
		const uint32_t word = client.Command(0x610000);
		EXPECT_EQ((word & 0x400000) != 0, poll <= 3)
		    << "poll " << poll << std::hex << " 0x" << word;
		EXPECT_TRUE(word & kValid);
	}
}

TEST_F(CamsimServer, PipeInformationGivesTheLinkSpeed)
{
	for (const bool fullSpeed : { false, true }) {
		SCOPED_TRACE(fullSpeed ? "full speed" : "high speed");
		camsim::ServerOptions options;
		options.fullSpeed = fullSpeed;
		StartServer(options);
		RawClient client(Path());
		// The full 1024 bytes are asked for; BadRequestsFailWithoutClosing shows that 512 is
		// refused.
		const Reply reply = client.Control(kGetPipeInfo, {}, 1024);
		ASSERT_TRUE(reply.answered);
		ASSERT_EQ(reply.ok, 1u);
		ASSERT_EQ(reply.bytes.size(), 1024u);
		const uint8_t *record = reply.bytes.data();
		EXPECT_EQ(GetLe32(record + 12), 2u);
		// The pipe entry begins at byte 36 with its packet size, low byte first: 0x00 0x02 reads
		// as 512 and 0x40 0x00 as 64. The endpoint address follows at byte 2 of the entry, where
		// the top bit means IN, and the pipe type at byte 4.
		const unsigned packet = record[36] | record[37] << 8;
		EXPECT_EQ(packet, fullSpeed ? 64u : 512u);
		// The frame pipe is a bulk IN endpoint.
		EXPECT_EQ(GetLe32(record + 36 + 4), 2u);
		EXPECT_TRUE(record[36 + 2] & 0x80);
		EXPECT_TRUE(
		    std::all_of(record + 56, record + 1024, [](uint8_t b) { return b == 0; }));
		// Ends this round's server before the next round opens the same camera name in the same
		// directory.
		server_.reset();
	}
}

TEST_F(CamsimServer, BadRequestsFailWithoutClosing)
{
	StartServer();
	RawClient client(Path());
	// The requests here are well formed as far as framing goes: the lengths match the bytes sent.
	// The server can refuse them and still find the start of the next request, unlike those in
	// MalformedRequestClosesOnlyThatConnection.
	struct Case {
		const char *what;
		uint32_t code;
		std::vector<uint8_t> input;
		uint32_t outputLength;
	} cases[] = {
		{ "unknown code", 0x222004, {}, 4 },
		{ "pipe info too short", kGetPipeInfo, {}, 512 },
		{ "pipe info with input", kGetPipeInfo, Pipe(1), 1024 },
		{ "vendor reply of 8", kVendorRequest, VendorBlock(0x610000), 8 },
		{ "vendor block of 9", kVendorRequest, { 1, 2, 0, 0, 0xB0, 0, 0x61, 0, 0 }, 4 },
		{ "request 0xB1", kVendorRequest, VendorBlock(0x610000, 0xB1), 4 },
		{ "host to device", kVendorRequest, VendorBlock(0x610000, 0xB0, 0), 4 },
		{ "class request", kVendorRequest, VendorBlock(0x610000, 0xB0, 1, 1), 4 },
		{ "bulk pipe 0", kBulkRead, Pipe(0), 0x60000 },
		{ "bulk of nothing", kBulkRead, Pipe(1), 0 },
		{ "bulk without pipe", kBulkRead, {}, 0x60000 },
		{ "abort pipe 2", kAbortPipe, Pipe(2), 0 },
	};
	for (const Case &c : cases) {
		// The cases share one connection. If the server failed a request without consuming its
		// input, the leftover bytes would be taken for the next header and a later case would go
		// wrong.
		const Reply reply = client.Control(c.code, c.input, c.outputLength);
		ASSERT_TRUE(reply.answered) << c.what;
		EXPECT_EQ(reply.ok, 0u) << c.what;
		EXPECT_TRUE(reply.bytes.empty()) << c.what;
	}
	bool ok;
	// An ordinary status read at the end shows that the connection is still open and in step after
	// all the refusals.
	client.Command(0x610000, &ok);
	EXPECT_TRUE(ok);
}

TEST_F(CamsimServer, MalformedRequestClosesOnlyThatConnection)
{
	StartServer();
	struct Case {
		const char *what;
		std::vector<uint8_t> bytes;
	};
	// A request opens with three little-endian words, 12 bytes in all: the code, the number of
	// input bytes that follow and the largest output wanted.
	auto header = [](uint32_t code, uint32_t in, uint32_t out) {
		std::vector<uint8_t> h;
		PutLe32(&h, code);
		PutLe32(&h, in);
		PutLe32(&h, out);
		return h;
	};
	// Announces 10 input bytes and carries 3, so the request is 15 bytes long where 22 were
	// promised.
	std::vector<uint8_t> cutInput = header(kVendorRequest, 10, 4);
	cutInput.insert(cutInput.end(), { 1, 2, 0 });
	const Case cases[] = {
		{ "input of 65", header(kVendorRequest, 65, 4) },
		{ "output above 8 MiB", header(kBulkRead, 4, (8u << 20) + 1) },
		{ "header cut short", { 0x59, 0x20, 0x22, 0x00, 10, 0 } },
		{ "input cut short", cutInput },
	};
	// Opened before the bad connections and used after each of them, to show that closing one
	// leaves the others served.
	RawClient bystander(Path());
	for (const Case &c : cases) {
		RawClient bad(Path());
		ASSERT_TRUE(bad.SendRaw(c.bytes)) << c.what;
		// Picks the two requests that are cut short, of 6 and 15 bytes. The two with a length over
		// the limit are exactly 12 bytes and must be closed on the header alone. Shutting down
		// just the sending side lets the server see the end of the data while this side can still
		// observe its close.
		if (c.bytes.size() < 12 || c.bytes.size() == cutInput.size())
			shutdown(bad.fd(), SHUT_WR); // close in the middle of the request
		EXPECT_TRUE(bad.ClosedByPeer()) << c.what;
		bool ok;
		bystander.Command(0x610000, &ok);
		EXPECT_TRUE(ok) << "after " << c.what;
	}
	// An output of exactly 8 MiB is allowed: a bulk read gets one frame.
	const Reply reply = bystander.Bulk(8u << 20);
	ASSERT_TRUE(reply.answered);
	// The reply is as long as the frame, not as the request: 512 x 384 pixels at two bytes each
	// make 393216 bytes, or 0x60000.
	EXPECT_EQ(reply.bytes.size(), 0x60000u);
}

// Every resolution at both speeds: whole frames, chunks and line order,
// against RenderSourceFrame and against a decoder of our own.
TEST_F(CamsimServer, SourceFramesChunksAndLineOrder)
{
	const std::string source = WriteSource();
	// The chunk is the read size used at full speed. It divides each frame evenly: 1572864 bytes
	// are 24 chunks of 65536, 393216 are 6, and 98304 are 3 chunks of 32768.
	struct Geometry {
		uint32_t command;
		int width, height;
		uint32_t chunk;
	} geometries[] = { { 0x310000, 1024, 768, 65536 },
		           { 0x310001, 512, 384, 65536 },
		           { 0x310002, 256, 192, 32768 } };
	for (const bool fullSpeed : { false, true }) {
		camsim::ServerOptions options;
		options.fullSpeed = fullSpeed;
		options.source = source;
		StartServer(options);
		RawClient client(Path());
		for (const Geometry &g : geometries) {
			SCOPED_TRACE(std::to_string(g.width) + (fullSpeed ? " full" : " high"));
			const size_t frameBytes = static_cast<size_t>(g.width) * g.height * 2;
			const std::vector<uint8_t> expected =
			    camsim::RenderSourceFrame(source, g.width, g.height, fullSpeed);
			ASSERT_EQ(expected.size(), frameBytes);
			bool ok;
			client.Command(g.command, &ok);
			ASSERT_TRUE(ok);

			std::vector<uint8_t> got;
			// At high speed one read takes the whole frame; at full speed it is collected chunk by
			// chunk, which also checks that consecutive reads continue where the last one ended.
			const uint32_t readLength =
			    fullSpeed ? g.chunk : static_cast<uint32_t>(frameBytes);
			while (got.size() < frameBytes) {
				const Reply reply = client.Bulk(readLength);
				ASSERT_TRUE(reply.answered);
				ASSERT_EQ(reply.ok, 1u);
				// A reply of another length must stop the test here, since an empty one would keep
				// this loop running for ever.
				ASSERT_EQ(reply.bytes.size(), readLength)
				    << "at byte " << got.size();
				got.insert(got.end(), reply.bytes.begin(), reply.bytes.end());
			}
			EXPECT_EQ(got.size(), frameBytes);
			// Compared inside EXPECT_TRUE so that a mismatch does not print two vectors of up to
			// 1.5 MiB.
			EXPECT_TRUE(got == expected);

			// The first line sent: the bottom (blue) line at high speed,
			// the top (red) line at full speed.
			const cv::Vec3i first = DecodePixel(got.data() + g.width, 0);
			// The source picture is red on top, so the expected colours swap with the speed: high
			// speed sends the bottom line first and full speed the top line.
			const cv::Vec3i wantFirst =
			    fullSpeed ? cv::Vec3i(30, 40, 210) : cv::Vec3i(200, 60, 20);
			// A line is twice the width in bytes, so stepping back by the width lands in the
			// middle of the last one: byte 392704 of 393216 for a width of 512. The widths are
			// multiples of four, which keeps the pointer at the start of a pixel group.
			const cv::Vec3i last = DecodePixel(got.data() + frameBytes - g.width, 1);
			const cv::Vec3i wantLast =
			    fullSpeed ? cv::Vec3i(200, 60, 20) : cv::Vec3i(30, 40, 210);
			for (int c = 0; c < 3; ++c) {
				// The picture was scaled, turned into luma and colour difference bytes and decoded
				// with integers, so each channel may be off by a few steps.
				EXPECT_NEAR(first[c], wantFirst[c], 3) << "channel " << c;
				EXPECT_NEAR(last[c], wantLast[c], 3) << "channel " << c;
			}
		}
		server_.reset();
	}
}

// A memory file handed to camsim beside a request's first byte.
bool SendWithFile(RawClient &client, const std::vector<uint8_t> &request, int file)
{
	// The iovec has no const form, although sendmsg just reads from it; the cast does not lead to
	// a write.
	iovec part { const_cast<uint8_t *>(request.data()), request.size() };
	// The buffer is aligned for cmsghdr because the CMSG macros access it as one. CMSG_SPACE
	// counts the trailing padding the buffer must have, while the length field below uses
	// CMSG_LEN, which leaves it out.
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	msghdr message {};
	message.msg_iov = &part;
	message.msg_iovlen = 1;
	message.msg_control = control;
	message.msg_controllen = sizeof control;
	cmsghdr *c = CMSG_FIRSTHDR(&message);
	c->cmsg_level = SOL_SOCKET;
	c->cmsg_type = SCM_RIGHTS;
	c->cmsg_len = CMSG_LEN(sizeof(int));
	// The descriptor is copied bytewise because the data area is not promised to be aligned for an
	// int. The kernel gives the receiver a descriptor of its own, so the caller still owns this
	// one and has to close it.
	std::memcpy(CMSG_DATA(c), &file, sizeof(int));
	// A partial send counts as failure, since the rest of the request would be missing.
	// MSG_NOSIGNAL turns a closed peer into an error return where SIGPIPE would end the test
	// program.
	return sendmsg(client.fd(), &message, MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}

// A memory file of bytes, sealed against shrinking unless not asked to be.
int MemoryFile(off_t bytes, bool sealed = true)
{
	// Seals can be added later only if the file is created with MFD_ALLOW_SEALING. The size is set
	// before the seals, as F_SEAL_GROW would refuse to extend the empty file. The caller owns the
	// descriptor returned, or gets -1 if a step failed.
	const int file = memfd_create("frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
	if (file < 0 || ftruncate(file, bytes) != 0 ||
	    (sealed && fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW) != 0)) {
		if (file >= 0)
			close(file);
		return -1;
	}
	return file;
}

// A complete request of 16 bytes: the header announces 4 input bytes and no output, and the input
// is the size of the memory offered. The file itself travels beside it, through SendWithFile.
std::vector<uint8_t> ShareRequest(uint32_t bytes)
{
	std::vector<uint8_t> request;
	PutLe32(&request, devlink::driver::kSimShareMemory);
	PutLe32(&request, 4);
	PutLe32(&request, 0);
	PutLe32(&request, bytes);
	return request;
}

// Bulk bytes through memory shared with the client: the same frame as the
// socket gives, only the count on the socket; refused without a fitting file.
TEST_F(CamsimServer, BulkReadsThroughSharedMemory)
{
	const std::string source = WriteSource();
	camsim::ServerOptions options;
	options.source = source;
	StartServer(options);
	RawClient client(Path());
	bool ok;
	client.Command(0x310001, &ok); // 512 x 384
	ASSERT_TRUE(ok);
	constexpr uint32_t kFrame = 512 * 384 * 2;
	// Asks for a full frame through the shared memory. It is used for the refusals, where the
	// reply carries no bytes and Control can read it whole.
	const auto sharedRead = [&] {
		return client.Control(devlink::driver::kSimBulkReadShared, Pipe(1), kFrame);
	};

	// No memory yet, none given, one too small or not sealed, an empty
	// size: refused.
	Reply reply = sharedRead();
	ASSERT_TRUE(reply.answered);
	EXPECT_EQ(reply.ok, 0u);
	EXPECT_TRUE(reply.bytes.empty());
	const int small = MemoryFile(kFrame / 2);
	const int unsealed = MemoryFile(kFrame, false);
	ASSERT_GE(small, 0);
	ASSERT_GE(unsealed, 0);
	// A file of -1 means that the request goes out with no descriptor attached. In the last two
	// rows it is the size that is wrong, so they reuse the small file.
	struct Refusal {
		const char *what;
		std::vector<uint8_t> request;
		int file;
	} refusals[] = { { "no file", ShareRequest(kFrame), -1 },
		         { "a smaller file", ShareRequest(kFrame), small },
		         { "a file that may shrink", ShareRequest(kFrame), unsealed },
		         { "no size", ShareRequest(0), small },
		         { "over 8 MiB", ShareRequest((8u << 20) + 1), small } };
	for (const Refusal &r : refusals) {
		SCOPED_TRACE(r.what);
		ASSERT_TRUE(r.file >= 0 ? SendWithFile(client, r.request, r.file)
		                        : client.SendRaw(r.request));
		reply = client.ReadReply(0);
		ASSERT_TRUE(reply.answered);
		EXPECT_EQ(reply.ok, 0u);
		// A refused offer must leave the camera without shared memory, so the read that follows
		// each one is refused as well.
		reply = sharedRead();
		ASSERT_TRUE(reply.answered);
		EXPECT_EQ(reply.ok, 0u);
	}
	close(small);
	close(unsealed);

	const int file = MemoryFile(kFrame);
	ASSERT_GE(file, 0);
	// The mapping is shared, so what camsim writes through its own descriptor appears here; this
	// side needs no more than read access.
	void *memory = mmap(nullptr, kFrame, PROT_READ, MAP_SHARED, file, 0);
	ASSERT_NE(memory, MAP_FAILED);
	ASSERT_TRUE(SendWithFile(client, ShareRequest(kFrame), file));
	// The mapping and the descriptor already passed to camsim keep the file alive, so this copy is
	// no longer needed.
	close(file);
	reply = client.ReadReply(0);
	ASSERT_TRUE(reply.answered);
	ASSERT_EQ(reply.ok, 1u);

	const std::vector<uint8_t> expected = camsim::RenderSourceFrame(source, 512, 384, false);
	// The count alone comes on the socket, the bytes in the memory.
	ASSERT_TRUE(client.SendRequest(devlink::driver::kSimBulkReadShared, Pipe(1), kFrame));
	// The reply is read by hand: a word for success and a word for the count. The count says
	// 393216, yet no data follows on the socket, so it must not be read as an ordinary bulk reply.
	uint8_t head[8];
	ASSERT_TRUE(client.ReadExact(head, sizeof head));
	EXPECT_EQ(GetLe32(head), 1u);
	EXPECT_EQ(GetLe32(head + 4), kFrame);
	EXPECT_TRUE(std::equal(expected.begin(), expected.end(), static_cast<uint8_t *>(memory)));
	// The socket's reads go on beside it, on the same connection.
	reply = client.Bulk(kFrame);
	// This also shows that the shared read left nothing extra on the socket, for stray bytes would
	// be taken as the head of this reply.
	ASSERT_TRUE(reply.answered);
	EXPECT_EQ(reply.ok, 1u);
	EXPECT_TRUE(reply.bytes == expected);
	// A read longer than the memory is refused; the connection stays.
	reply = client.Control(devlink::driver::kSimBulkReadShared, Pipe(1), kFrame + 4);
	ASSERT_TRUE(reply.answered);
	EXPECT_EQ(reply.ok, 0u);
	client.Command(0x610000, &ok);
	EXPECT_TRUE(ok);
	munmap(memory, kFrame);
}

TEST_F(CamsimServer, ReadsPastTheFrameEndAtTheFrame)
{
	const std::string source = WriteSource();
	camsim::ServerOptions options;
	options.source = source;
	options.fullSpeed = true;
	StartServer(options);
	RawClient client(Path());
	const std::vector<uint8_t> frame = camsim::RenderSourceFrame(source, 512, 384, true);
	// 5 chunks of 65536 and then a read of 2 chunks gets the last one only.
	for (int chunk = 0; chunk < 5; ++chunk)
		ASSERT_EQ(client.Bulk(65536).bytes.size(), 65536u);
	// Five chunks leave 393216 - 327680 = 65536 bytes of the frame. The larger read stops there
	// and does not run on into the next frame.
	Reply reply = client.Bulk(131072);
	ASSERT_EQ(reply.ok, 1u);
	ASSERT_EQ(reply.bytes.size(), 65536u);
	EXPECT_TRUE(std::equal(reply.bytes.begin(), reply.bytes.end(), frame.end() - 65536));
	// The next read starts a new frame.
	reply = client.Bulk(65536);
	EXPECT_TRUE(std::equal(reply.bytes.begin(), reply.bytes.end(), frame.begin()));
	// One chunk of the second frame has been read by now, but the count covers just the frames
	// sent to their end.
	EXPECT_EQ(server_->framesServed("LumoPel-3"), 1u);
}

TEST_F(CamsimServer, ResolutionChangeRestartsTheFrame)
{
	const std::string source = WriteSource();
	camsim::ServerOptions options;
	options.source = source;
	options.fullSpeed = true;
	StartServer(options);
	RawClient client(Path());
	ASSERT_EQ(client.Bulk(65536).bytes.size(), 65536u); // chunk 0 of a 512 frame
	// Sent after one of six chunks. The rest of the old frame is dropped: the next read must begin
	// at byte 0 of the 256 x 192 picture and not at the old offset.
	client.Command(0x310002);
	const std::vector<uint8_t> quarter = camsim::RenderSourceFrame(source, 256, 192, true);
	const Reply reply = client.Bulk(32768);
	ASSERT_EQ(reply.bytes.size(), 32768u);
	EXPECT_TRUE(std::equal(reply.bytes.begin(), reply.bytes.end(), quarter.begin()));
}

TEST_F(CamsimServer, LiveSceneMovesAndLooksApply)
{
	StartServer();
	RawClient client(Path());
	auto frame = [&] { return client.Bulk(0x60000).bytes; };
	// The declarators are evaluated from left to right, so a is the earlier of the two frames.
	const std::vector<uint8_t> a = frame(), b = frame();
	ASSERT_EQ(a.size(), 0x60000u);
	EXPECT_NE(a, b) << "consecutive frames are identical";
	EXPECT_EQ(server_->framesServed("LumoPel-3"), 2u);

	// Mean luma of a frame, and of a frame's colour difference bytes.
	auto meanLuma = [](const std::vector<uint8_t> &f) {
		// Luma is at the odd bytes of a frame, half of them all: 196608 samples in 393216 bytes.
		double sum = 0;
		for (size_t i = 1; i < f.size(); i += 2)
			sum += f[i];
		return sum / (f.size() / 2);
	};
	const double positive = meanLuma(a);
	client.Command(0x05000A);
	const double negative = meanLuma(frame());
	// The negative turns each luma y into 255 - y, so the two means should add up to 255, for
	// example 90 and 165. The margin leaves room for the scene having moved between the two
	// frames.
	EXPECT_NEAR(positive + negative, 255.0, 6.0) << positive << " " << negative;
	client.Command(0x050005);
	// Back to positive, the mean may differ slightly because the moving element is somewhere else.
	EXPECT_NEAR(meanLuma(frame()), positive, 1.0);

	// Freeze: the picture stops, moving element included.
	client.Command(0x120005);
	const std::vector<uint8_t> frozen = frame();
	// Frames of the running scene differ, as a and b showed, so two equal ones mean that the
	// picture has really stopped.
	EXPECT_EQ(frame(), frozen);
	client.Command(0x12000A);
	EXPECT_NE(frame(), frozen);

	// Zooming in changes the picture.
	const std::vector<uint8_t> wide = frame();
	client.Command(0x260005);
	std::this_thread::sleep_for(200ms);
	client.Command(0x2F0005);
	const std::vector<uint8_t> tele = frame();
	size_t differing = 0;
	for (size_t i = 0; i < wide.size(); ++i)
		differing += wide[i] != tele[i];
	// More than one byte in twenty, or over 19660 of 393216, must differ. A single differing byte
	// would prove little, because the scene moves without any zoom.
	EXPECT_GT(differing, wide.size() / 20);
}

// The looks on a source picture whose top is red and bottom blue, read at
// the middle of the first line sent (the bottom line at high speed).
TEST_F(CamsimServer, LooksApplyToTheSourcePicture)
{
	const std::string source = WriteSource();
	// Blue, green, red, as in WriteSource. The first line sent at high speed is the bottom one, so
	// blue is the unchanged result and red means that the picture was turned over.
	const cv::Vec3i blue(200, 60, 20), red(30, 40, 210);
	struct Case {
		const char *what;
		std::vector<uint32_t> words;
		int holdMs; // before the last word, for held adjustments
		cv::Vec3i expected;
	} cases[] = {
		{ "default", {}, 0, blue },
		{ "rotated 180", { 0x11000A }, 0, red },
		{ "negative", { 0x05000A }, 0, cv::Vec3i(255, 255, 255) - blue },
		{ "freeze keeps the picture before rotation", { 0x120005, 0x11000A }, 0, blue },
		{ "saved, rotated, recalled", { 0x130002, 0x11000A, 0x140002 }, 0, blue },
		{ "external input shows no picture", { 0x04000A }, 0, cv::Vec3i(16, 16, 16) },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		camsim::ServerOptions options;
		options.source = source;
		StartServer(options);
		RawClient client(Path());
		// Reads a whole frame first, so the words act on a camera that has already sent a picture
		// and the next read starts at a frame boundary.
		ASSERT_EQ(client.Bulk(0x60000).bytes.size(), 0x60000u);
		for (const uint32_t word : c.words)
			client.Command(word);
		const std::vector<uint8_t> frame = client.Bulk(0x60000).bytes;
		ASSERT_EQ(frame.size(), 0x60000u);
		// A line of the 512 picture has 1024 bytes, so byte 512 is its middle. The negative case
		// must decode there to about (55, 195, 235), which is 255 less each blue channel.
		const cv::Vec3i got = DecodePixel(frame.data() + 512, 0);
		for (int channel = 0; channel < 3; ++channel)
			EXPECT_NEAR(got[channel], c.expected[channel], 4) << "channel " << channel;
		server_.reset();
	}

	// Lowering the blue gain dims only blue.
	camsim::ServerOptions options;
	options.source = source;
	StartServer(options);
	RawClient client(Path());
	// The blue gain runs down until the stop word. The test asks for a clear drop, from 200 to
	// below 180, and not for an exact value, since the amount depends on the time held.
	client.Command(0x24000A);
	std::this_thread::sleep_for(200ms);
	client.Command(0x2F0005);
	// The temporary reply lives until the end of this statement, so the pointer into its bytes is
	// good for as long as DecodePixel uses it.
	const cv::Vec3i got = DecodePixel(client.Bulk(0x60000).bytes.data() + 512, 0);
	EXPECT_LT(got[0], 180);
	EXPECT_NEAR(got[1], 60, 4);
	EXPECT_NEAR(got[2], 20, 4);
}

TEST_F(CamsimServer, RecorderModelServesItsName)
{
	camsim::ServerOptions options;
	options.model = camsim::Model::Recorder;
	// Two indexes, so StartServer does not replace the list and camera 0 is really served.
	options.indexes = { 0, 7 };
	StartServer(options);
	EXPECT_EQ(server_->names(), (std::vector<std::string> { "LumoOvt-0", "LumoOvt-7" }));
	for (const char *name : { "LumoOvt-0", "LumoOvt-7" }) {
		RawClient client(Path(name));
		ASSERT_TRUE(client.connected()) << name;
		// Sets the 512 x 384 resolution explicitly, so the frame size expected below does not rest
		// on what this model starts with.
		client.Command(0x310001);
		EXPECT_EQ(client.Bulk(0x60000).bytes.size(), 0x60000u);
	}
	EXPECT_FALSE(Exists(Path("LumoPel-0")));
}

TEST_F(CamsimServer, StartRefusesBadOptions)
{
	struct Case {
		const char *what;
		// A plain function pointer, so the lambdas cannot capture anything; the directory is
		// handed in for the two cases that build a path from it.
		void (*change)(camsim::ServerOptions *, const TempDir &);
	} cases[] = {
		{ "index 32",
		  [](camsim::ServerOptions *o, const TempDir &) { o->indexes = { 32 }; } },
		{ "index twice",
		  [](camsim::ServerOptions *o, const TempDir &) {
		          o->indexes = { 1, 1 };
		  } },
		{ "no index",
		  [](camsim::ServerOptions *o, const TempDir &) { o->indexes.clear(); } },
		{ "missing source", [](camsim::ServerOptions *o,
		                       const TempDir &d) { o->source = d / "no-such.png"; } },
		{ "unwritable log", [](camsim::ServerOptions *o,
		                       const TempDir &d) { o->logPath = d / "no/such/log"; } },
	};
	for (const Case &c : cases) {
		// Built without StartServer, which asserts success and would also change the default
		// index. With that default the camera would be LumoPel-0, the name looked for below.
		camsim::ServerOptions options;
		options.dir = dir_.path();
		c.change(&options, dir_);
		camsim::Server server(options);
		std::string error;
		EXPECT_FALSE(server.Start(&error)) << c.what;
		EXPECT_FALSE(error.empty()) << c.what;
		// A start that fails must not leave a socket behind, which a client could mistake for a
		// camera.
		EXPECT_FALSE(Exists(dir_ / "LumoPel-0")) << c.what;
	}
	// A file that is not a picture.
	std::ofstream(dir_ / "text.png") << "not a picture";
	camsim::ServerOptions options;
	options.dir = dir_.path();
	options.source = dir_ / "text.png";
	camsim::Server server(options);
	// The error pointer may be left out; the start is refused all the same.
	EXPECT_FALSE(server.Start());
	// The renderer reports an unreadable picture by returning no bytes.
	EXPECT_TRUE(camsim::RenderSourceFrame(dir_ / "text.png", 512, 384, false).empty());

	// A camera already served by a running server is not taken over.
	StartServer();
	// The same directory and index as the server just started, so both would need the socket
	// LumoPel-3.
	camsim::ServerOptions again;
	again.dir = dir_.path();
	again.indexes = { 3 };
	camsim::Server second(again);
	std::string error;
	EXPECT_FALSE(second.Start(&error));
	EXPECT_NE(error.find("already served"), std::string::npos) << error;
	// The refused server must not have removed or replaced the socket of the running one, so
	// connecting to it still works.
	RawClient client(Path());
	EXPECT_TRUE(client.connected());
}

// Sockets left behind by a camsim that was killed are taken over.
TEST_F(CamsimServer, TakesOverStaleSockets)
{
	for (const char *name : { "LumoPel-3", "LumoPel-3.ctl" }) {
		// Binding creates the socket file and closing the descriptor does not remove it. What
		// remains is a name that nobody listens on, which would make a plain bind fail with the
		// address in use.
		const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un address {};
		address.sun_family = AF_UNIX;
		std::snprintf(address.sun_path, sizeof address.sun_path, "%s", Path(name).c_str());
		ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
		close(fd);
		ASSERT_TRUE(Exists(Path(name)));
	}
	StartServer();
	RawClient client(Path());
	bool ok;
	client.Command(0x610000, &ok);
	EXPECT_TRUE(ok);
	std::string error;
	// The control socket was stale as well, so it takes a request of its own to show that it was
	// replaced too.
	EXPECT_TRUE(camsim::SendControl(dir_.path(), "LumoPel-3", camsim::Fault::Stall, &error))
	    << error;
}

TEST_F(CamsimServer, UnplugAndReplug)
{
	StartServer();
	RawClient idle(Path());
	RawClient reading(Path());
	ASSERT_TRUE(idle.connected() && reading.connected());
	ASSERT_TRUE(server_->Inject("LumoPel-3", camsim::Fault::Stall));
	// Sends the request without waiting for an answer; the stalled read is then still open in the
	// server when the camera is unplugged.
	ASSERT_TRUE(reading.SendRequest(kBulkRead, Pipe(1), 0x60000));
	std::this_thread::sleep_for(50ms);

	ASSERT_TRUE(server_->Inject("LumoPel-3", camsim::Fault::Unplug));
	EXPECT_FALSE(Exists(Path()));
	EXPECT_TRUE(Exists(Path() + ".ctl")) << "the control socket stays for replug";
	EXPECT_TRUE(idle.ClosedByPeer());
	EXPECT_TRUE(reading.ClosedByPeer());
	RawClient refused;
	// Connect is called on an existing client because its result is what matters here: with the
	// name gone, it has to fail.
	EXPECT_FALSE(refused.Connect(Path()));

	ASSERT_TRUE(server_->Inject("LumoPel-3", camsim::Fault::Replug));
	EXPECT_TRUE(Exists(Path()));
	RawClient again(Path());
	ASSERT_TRUE(again.connected());
	bool ok;
	EXPECT_NE(again.Command(0x610000, &ok) & kValid, 0u);
	EXPECT_TRUE(ok);
	// Replug starts afresh: the stall is gone.
	EXPECT_EQ(again.Bulk(0x60000).bytes.size(), 0x60000u);
	// A name that this server does not serve is reported as a failure.
	EXPECT_FALSE(server_->Inject("LumoPel-9", camsim::Fault::Unplug));
}

TEST_F(CamsimServer, StalledReadEndsByAbortUnstallOrUnplug)
{
	StartServer();
	enum class End { Abort, Unstall, Unplug };
	for (const End end : { End::Abort, End::Unstall, End::Unplug }) {
		SCOPED_TRACE(static_cast<int>(end));
		// Gives each round a fresh camera: it brings back one unplugged by the previous round and
		// clears a stall left over from it. In the first round the camera is already there, so the
		// result is not checked.
		server_->Inject("LumoPel-3", camsim::Fault::Replug);
		ASSERT_TRUE(server_->Inject("LumoPel-3", camsim::Fault::Stall));
		// The abort needs a second connection, as the first is occupied by the read that waits for
		// its answer.
		RawClient reader(Path()), other(Path());
		auto read = std::async(std::launch::async, [&] { return reader.Bulk(0x60000); });
		EXPECT_EQ(read.wait_for(150ms), std::future_status::timeout)
		    << "a stalled read answered";
		switch (end) {
		case End::Abort: {
			const Reply abort = other.Abort();
			EXPECT_TRUE(abort.answered);
			EXPECT_EQ(abort.ok, 1u);
			break;
		}
		case End::Unstall:
			server_->Inject("LumoPel-3", camsim::Fault::Unstall);
			break;
		case End::Unplug:
			server_->Inject("LumoPel-3", camsim::Fault::Unplug);
			break;
		}
		// The future comes from std::async, so its destructor waits for the thread. Leaving the
		// round with the read still blocked would hang the test, which is why the camera is
		// unplugged before going on.
		if (read.wait_for(2s) != std::future_status::ready) {
			ADD_FAILURE() << "the stalled read did not end";
			server_->Inject("LumoPel-3", camsim::Fault::Unplug); // frees the reader
			continue;
		}
		const Reply reply = read.get();
		// The three ends look different to the client: an abort answers with a failure and no
		// bytes, an unstall delivers the frame, and an unplug closes the connection with no
		// answer.
		switch (end) {
		case End::Abort:
			EXPECT_TRUE(reply.answered);
			EXPECT_EQ(reply.ok, 0u);
			EXPECT_TRUE(reply.bytes.empty());
			break;
		case End::Unstall:
			EXPECT_EQ(reply.ok, 1u);
			EXPECT_EQ(reply.bytes.size(), 0x60000u);
			break;
		case End::Unplug:
			EXPECT_FALSE(reply.answered);
			break;
		}
	}
}

// An abort from one connection fails the paced reads of every connection.
TEST_F(CamsimServer, AbortEndsPacedReadsOfEveryConnection)
{
	pacing_ = true;
	camsim::ServerOptions options;
	options.fullSpeed = true; // 1 MB/s: a 1024 frame takes 1.5 s
	StartServer(options);
	RawClient a(Path()), b(Path()), aborter(Path());
	// The resolution belongs to the camera and not to a connection: set here, it makes a and b
	// read frames of 1024 x 768 x 2 = 0x180000 bytes.
	aborter.Command(0x310000);
	auto readA = std::async(std::launch::async, [&] { return a.Bulk(0x180000); });
	auto readB = std::async(std::launch::async, [&] { return b.Bulk(0x180000); });
	std::this_thread::sleep_for(150ms);
	// Confirms that the abort comes in the middle of a read. One that had already finished would
	// prove nothing.
	ASSERT_EQ(readA.wait_for(0ms), std::future_status::timeout);
	EXPECT_EQ(aborter.Abort().ok, 1u);
	// The abort comes after about 0.15 s, so this wait ends before an unaborted read of 1.5 s
	// could complete by itself.
	ASSERT_EQ(readA.wait_for(1s), std::future_status::ready);
	ASSERT_EQ(readB.wait_for(1s), std::future_status::ready);
	EXPECT_EQ(readA.get().ok, 0u);
	EXPECT_EQ(readB.get().ok, 0u);
	// The connections stay usable.
	bool ok;
	a.Command(0x610000, &ok);
	EXPECT_TRUE(ok);
}

TEST_F(CamsimServer, FailRequestShortReadAndInvalidStatus)
{
	const std::string source = WriteSource();
	camsim::ServerOptions options;
	options.source = source;
	StartServer(options);
	RawClient client(Path());
	bool ok;

	ASSERT_TRUE(server_->Inject("LumoPel-3", camsim::Fault::FailRequest));
	// This word would set bit 0x4 of the 0x610000 status, as CommandsChangeTheStatusBits shows, so
	// that bit tells whether the failed request still had an effect.
	client.Command(0x030005, &ok);
	EXPECT_FALSE(ok);
	EXPECT_EQ(client.Command(0x610000, &ok) & 0x4, 0u) << "a failed request changed the lamp";
	EXPECT_TRUE(ok) << "only the next request fails";

	ASSERT_TRUE(server_->Inject("LumoPel-3", camsim::Fault::ShortRead));
	const Reply cut = client.Bulk(0x60000);
	EXPECT_EQ(cut.ok, 1u);
	EXPECT_GT(cut.bytes.size(), 0u);
	// The cut read succeeds with fewer bytes than asked for; how many is left open.
	EXPECT_LT(cut.bytes.size(), 0x60000u);
	const Reply whole = client.Bulk(0x60000);
	EXPECT_EQ(whole.bytes, camsim::RenderSourceFrame(source, 512, 384, false))
	    << "the read after a short one starts a new frame";

	// This fault stays on until it is injected again, unlike the two before it, which affect one
	// request each.
	ASSERT_TRUE(server_->Inject("LumoPel-3", camsim::Fault::InvalidStatus));
	for (uint32_t read : { 0x610000u, 0x620000u, 0x650000u, 0x690000u }) {
		const uint32_t word = client.Command(read, &ok);
		EXPECT_TRUE(ok);
		EXPECT_EQ(word & kValid, 0u) << std::hex << read;
		// The echo is still right while the valid bit is missing, so a client that checks just the
		// top byte would accept these words.
		EXPECT_EQ(word >> 24, read >> 16) << std::hex << read;
	}
	// The counterpart of the check in the first test: without bit 23 the reply is 0x69000000 plus
	// the position, which stays below 0x69800000.
	EXPECT_LT(client.Command(0x690000), 0x69800000u);
	EXPECT_NE(client.Command(0x010005) & kValid, 0u) << "echo replies stay valid";
	ASSERT_TRUE(server_->Inject("LumoPel-3", camsim::Fault::InvalidStatus));
	EXPECT_NE(client.Command(0x610000) & kValid, 0u) << "a second invalid-status ends it";

	// Turns the fault on once more, so that the replug has something to clear.
	server_->Inject("LumoPel-3", camsim::Fault::InvalidStatus);
	server_->Inject("LumoPel-3", camsim::Fault::Unplug);
	server_->Inject("LumoPel-3", camsim::Fault::Replug);
	RawClient fresh(Path());
	EXPECT_NE(fresh.Command(0x610000) & kValid, 0u) << "replug ends it";
}

TEST_F(CamsimServer, RequestDelayHoldsTheAnswer)
{
	StartServer();
	RawClient client(Path()), reader(Path());
	ASSERT_EQ(reader.Bulk(0x60000).bytes.size(), 0x60000u); // the scene is rendered once
	server_->SetRequestDelayMs("LumoPel-3", 600);
	const auto start = std::chrono::steady_clock::now();
	// The request runs in a thread of its own because it blocks for the whole delay, while this
	// thread reads a frame on another connection.
	auto request = std::async(std::launch::async, [&] { return client.Command(0x610000); });
	// Bulk reads are not held while the request waits.
	EXPECT_EQ(reader.Bulk(0x60000).bytes.size(), 0x60000u);
	// Still waiting after a whole frame was read, so the delay held up neither the other
	// connection nor the camera.
	EXPECT_EQ(request.wait_for(0ms), std::future_status::timeout);
	EXPECT_NE(request.get() & kValid, 0u);
	// Measured from before the request was sent. The 10 ms below the delay allow for rounding
	// between timers.
	EXPECT_GE(std::chrono::steady_clock::now() - start, 590ms);
	server_->SetRequestDelayMs("LumoPel-3", 0);
}

TEST_F(CamsimServer, CommandLogLines)
{
	camsim::ServerOptions options;
	options.logPath = dir_ / "commands.log";
	StartServer(options);
	RawClient client(Path());
	client.Command(0x610000);
	client.Command(0x2F0005);
	client.Command(0x010005);
	client.Bulk(393216);
	client.Abort();
	client.Command(0x1A0000);
	// One line per request in the order sent: vendor words in hexadecimal, bulk reads with their
	// length in decimal.
	const std::vector<std::string> expected = { "0x610000",    "0x2F0005", "0x010005",
		                                    "bulk 393216", "abort",    "0x1A0000" };

	// The file is readable while the server runs: every line is flushed.
	std::ifstream file(options.logPath);
	std::vector<std::string> lines;
	for (std::string line; std::getline(file, line);)
		lines.push_back(line);
	EXPECT_EQ(lines, expected);

	const std::vector<camsim::LogEntry> log = server_->Log();
	// The sizes must agree before the loop, which indexes both lists with the same number.
	ASSERT_EQ(log.size(), expected.size());
	for (size_t i = 0; i < log.size(); ++i) {
		EXPECT_EQ(log[i].text, expected[i]);
		EXPECT_EQ(log[i].camera, "LumoPel-3");
	}
	// Entries 0, 3 and 4 cover the three kinds. The value is the word of a vendor request or the
	// length of a bulk read.
	EXPECT_EQ(log[0].kind, camsim::LogEntry::VendorRequest);
	EXPECT_EQ(log[0].value, 0x610000u);
	EXPECT_EQ(log[3].kind, camsim::LogEntry::BulkRead);
	EXPECT_EQ(log[3].value, 393216u);
	EXPECT_EQ(log[4].kind, camsim::LogEntry::Abort);
	server_->ClearLog();
	EXPECT_TRUE(server_->Log().empty());
}

TEST_F(CamsimServer, ControlClientReachesTheServer)
{
	StartServer();
	std::string error;
	ASSERT_TRUE(camsim::SendControl(dir_.path(), "LumoPel-3", camsim::Fault::Unplug, &error))
	    << error;
	EXPECT_FALSE(Exists(Path()));
	ASSERT_TRUE(camsim::SendControl(dir_.path(), "LumoPel-3", camsim::Fault::Replug, &error))
	    << error;
	EXPECT_TRUE(Exists(Path()));
	// No camera 4 is served in this directory. The message has to name the camera, so that a user
	// sees which one was not reached.
	EXPECT_FALSE(camsim::SendControl(dir_.path(), "LumoPel-4", camsim::Fault::Stall, &error));
	EXPECT_NE(error.find("LumoPel-4"), std::string::npos) << error;
	// A name that would lead out of the directory is refused.
	EXPECT_FALSE(camsim::SendControl(dir_.path(), "../x", camsim::Fault::Stall, &error));

	// Every word round-trips through its name.
	for (const camsim::Fault fault :
	     { camsim::Fault::Unplug, camsim::Fault::Replug, camsim::Fault::Stall,
	       camsim::Fault::Unstall, camsim::Fault::FailRequest, camsim::Fault::InvalidStatus,
	       camsim::Fault::ShortRead })
		EXPECT_EQ(camsim::ParseFault(camsim::FaultName(fault)), fault);
	// The words are matched by exact case, so the capitalised form is not a fault name.
	EXPECT_FALSE(camsim::ParseFault("Unplug"));
	EXPECT_FALSE(camsim::ParseFault(""));
}

// Captures what the process writes to stderr while it lives.
class StderrCapture {
public:
	StderrCapture()
	{
		// Text still buffered from before would otherwise be written into the capture file and be
		// taken for output of the test.
		std::fflush(stderr);
		file_ = std::tmpfile();
		// Keeps the real stderr under another descriptor, so that Text() can put it back. The
		// switch is made on the descriptor itself and so also catches what the server's threads
		// write.
		saved_ = dup(fileno(stderr));
		dup2(fileno(file_), fileno(stderr));
	}
	// Restores stderr even when an assertion leaves the test early, and does nothing more if
	// Text() has already been called.
	~StderrCapture() { Text(); }
	// Stops capturing (once) and returns what was written.
	std::string Text()
	{
		// A saved_ of -1 means that the capture is over. Later calls, the destructor's among them,
		// then return the kept text without touching the closed file.
		if (saved_ >= 0) {
			std::fflush(stderr);
			dup2(saved_, fileno(stderr));
			close(saved_);
			saved_ = -1;
			// The writes went through a descriptor that shares this file's position, which now
			// stands at the end, so reading has to start over from the front.
			std::rewind(file_);
			char chunk[512];
			while (size_t n = std::fread(chunk, 1, sizeof chunk, file_))
				text_.append(chunk, n);
			std::fclose(file_);
		}
		return text_;
	}

private:
	FILE *file_ = nullptr;
	int saved_ = -1;
	std::string text_;
};

// Counts overlapping matches too, because the search resumes one character after the last hit:
// "aa" is found twice in "aaa".
size_t CountOf(const std::string &text, const std::string &what)
{
	size_t count = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		++count;
	return count;
}

// A control client that drips its line a byte every 0.9 s holds up neither
// the device connections nor another control client.
TEST_F(CamsimServer, SlowControlClientDelaysNothingElse)
{
	StartServer();
	RawClient dripper(Path() + ".ctl");
	ASSERT_TRUE(dripper.connected());
	// Set just before the last byte goes out, so finding it false later proves that the line was
	// still incomplete at that moment.
	std::atomic<bool> lastByteSent { false };
	auto drip = std::async(std::launch::async, [&] {
		// Six bytes with five pauses of 0.9 s take 4.5 s, which stays within the 5000 ms allowed
		// for a line.
		const std::string line = "stall\n";
		for (size_t i = 0; i < line.size(); ++i) {
			if (i + 1 == line.size())
				lastByteSent = true;
			dripper.SendRaw({ static_cast<uint8_t>(line[i]) });
			if (i + 1 < line.size())
				std::this_thread::sleep_for(900ms);
		}
		std::string reply;
		char c;
		while (dripper.ReadExact(&c, 1) && c != '\n')
			reply += c;
		return reply;
	});
	std::this_thread::sleep_for(100ms);
	// As devprobe does: a new connection per request.
	for (int n = 0; n < 10; ++n) {
		RawClient device(Path());
		bool ok = false;
		device.Command(0x610000, &ok);
		ASSERT_TRUE(ok) << n;
	}
	std::string error;
	EXPECT_TRUE(
	    camsim::SendControl(dir_.path(), "LumoPel-3", camsim::Fault::FailRequest, &error))
	    << error;
	EXPECT_FALSE(lastByteSent) << "the device and control clients waited for the slow one";
	EXPECT_EQ(drip.get(), "ok") << "the slow client's line counts once it is whole";
	RawClient reader(Path());
	auto read = std::async(std::launch::async, [&] { return reader.Bulk(0x60000); });
	// The read hangs because the slow client's stall took effect. Unplugging afterwards is needed,
	// as the future would wait for the read when it is destroyed.
	EXPECT_EQ(read.wait_for(200ms), std::future_status::timeout)
	    << "the dripped stall was not injected";
	server_->Inject("LumoPel-3", camsim::Fault::Unplug); // ends the read
}

// Forty control clients dripping a byte a second, more than there are places
// for lines still coming, keep no other control request waiting: it is
// answered before any of them times out, and the ones that waited longest
// give up their places.
TEST_F(CamsimServer, DrippingControlClientsKeepNoRequestWaiting)
{
	StartServer(); // the 5000 ms line time-out
	std::vector<std::unique_ptr<RawClient>> drippers;
	for (int n = 0; n < 40; ++n) {
		drippers.push_back(std::make_unique<RawClient>(Path() + ".ctl"));
		ASSERT_TRUE(drippers.back()->connected()) << n;
		ASSERT_TRUE(drippers.back()->SendRaw({ 's' })) << n;
	}
	std::atomic<bool> stop { false };
	auto drip = std::async(std::launch::async, [&] {
		// Wakes every 100 ms but sends on each tenth tick, so a byte goes out once a second while
		// a stop is noticed within a tenth of one.
		for (int tick = 1; !stop; ++tick) {
			std::this_thread::sleep_for(100ms);
			if (tick % 10 == 0)
				for (auto &d : drippers)
					d->SendRaw({ 't' });
		}
	});
	const auto start = std::chrono::steady_clock::now();
	std::string error;
	EXPECT_TRUE(
	    camsim::SendControl(dir_.path(), "LumoPel-3", camsim::Fault::FailRequest, &error))
	    << error;
	const auto took = std::chrono::steady_clock::now() - start;
	// The flag must be set before waiting for the thread, which would otherwise never end. The
	// wait also makes sure that nobody is sending on these connections while they are read below.
	stop = true;
	drip.get();
	// Two seconds are well under the 5 s line time-out, so the request cannot have been served
	// just because the drippers ran out of time.
	EXPECT_LT(took, 2s) << std::chrono::duration<double>(took).count()
	                    << " s for one control request";

	// What the drippers were told by then: the longest waiting were turned
	// away, none timed out.
	int turnedAway = 0;
	for (auto &d : drippers) {
		// Looks without waiting: a client that still holds its place has received nothing, and
		// reading from it would block.
		pollfd readable { d->fd(), POLLIN, 0 };
		if (poll(&readable, 1, 0) != 1)
			continue;
		std::string reply;
		char c;
		while (d->ReadExact(&c, 1) && c != '\n')
			reply += c;
		EXPECT_EQ(reply, "error: too many control clients waiting");
		++turnedAway;
	}
	// Eight turned away out of 40 leaves 32 in place. The control request needs a place too and
	// may push out one more, which makes nine.
	EXPECT_GE(turnedAway, 8);
	EXPECT_LE(turnedAway, 9);

	RawClient device(Path());
	bool ok = true;
	// The fault sent above makes the next device request fail. The flag starts out true, so the
	// failure must really be reported for the test to pass.
	device.Command(0x030005, &ok);
	EXPECT_FALSE(ok) << "the control request was not carried out";
}

// Connections that stay idle, and requests or control lines that do not come
// whole, are closed after their time-outs; a busy connection stays.
TEST_F(CamsimServer, IdleConnectionsTimeOut)
{
	camsim::ServerOptions options;
	options.idleTimeoutMs = 300;
	options.requestTimeoutMs = 300;
	StartServer(options);
	StderrCapture capture;

	RawClient idle(Path());
	bool ok = false;
	idle.Command(0x610000, &ok);
	ASSERT_TRUE(ok);
	RawClient silent(Path()); // never sends a byte
	RawClient halfway(Path());
	// Five of the 12 header bytes, so the request has begun and the request time-out applies
	// rather than the idle one.
	ASSERT_TRUE(halfway.SendRaw({ 0x59, 0x20, 0x22, 0x00, 0x0A }));
	RawClient control(Path() + ".ctl");
	// The start of a word with no line end, so the control side keeps waiting for the rest until
	// its time-out.
	ASSERT_TRUE(control.SendRaw({ 's', 't' }));

	RawClient busy(Path());
	// Eight requests 100 ms apart last 800 ms, well over the 300 ms limit, while no single gap
	// reaches it. The other connections have been quiet for all that time.
	for (int n = 0; n < 8; ++n) {
		std::this_thread::sleep_for(100ms);
		busy.Command(0x610000, &ok);
		ASSERT_TRUE(ok) << "a busy connection was closed after " << n << " requests";
	}
	EXPECT_TRUE(idle.ClosedByPeer());
	EXPECT_TRUE(silent.ClosedByPeer());
	EXPECT_TRUE(halfway.ClosedByPeer());
	std::string reply;
	char c;
	// The reply is read up to its line end, or to the close if none comes.
	while (control.ReadExact(&c, 1) && c != '\n')
		reply += c;
	EXPECT_EQ(reply, "error: no complete line within 300 ms");

	const std::string text = capture.Text();
	EXPECT_NE(text.find("malformed request (5 of 12 header bytes: 59 20 22 00 0A): request "
	                    "not complete within 300 ms; connection closed"),
	          std::string::npos)
	    << text;
	// Just the half-sent header is reported as malformed. The connections that were closed between
	// requests leave no such line.
	EXPECT_EQ(CountOf(text, "malformed"), 1u) << text;
}

// The malformed-request line shows the bytes that arrived and nothing else,
// and a flood of them writes a few lines and a count of the rest.
TEST_F(CamsimServer, MalformedRequestLinesShowWhatArrivedAtAFewASecond)
{
	StartServer();
	StderrCapture capture;
	// Waits for the server to close before returning, so the bad requests arrive one at a time and
	// in a known order.
	auto sendAndClose = [&](const std::vector<uint8_t> &bytes) {
		RawClient bad(Path());
		ASSERT_TRUE(bad.SendRaw(bytes));
		shutdown(bad.fd(), SHUT_WR);
		EXPECT_TRUE(bad.ClosedByPeer());
	};
	sendAndClose({ 0x59, 0x20, 0x22, 0x00, 10, 0 });
	// A full header announcing 10 input bytes, followed by 3. Its fields may be shown, since all
	// 12 header bytes arrived.
	sendAndClose({ 0x59, 0x20, 0x22, 0x00, 10, 0, 0, 0, 4, 0, 0, 0, 1, 2, 0 });
	for (int n = 0; n < 40; ++n)
		sendAndClose({ 0x4E });
	// A quiet second lets lines through again, so the two-byte request sent next must appear in
	// full.
	std::this_thread::sleep_for(1s);
	sendAndClose({ 0x4E, 0x20 });
	RawClient bystander(Path());
	bool ok = false;
	bystander.Command(0x610000, &ok);
	EXPECT_TRUE(ok);

	const std::string text = capture.Text();
	EXPECT_NE(text.find("LumoPel-3: malformed request (6 of 12 header bytes: 59 20 22 00 0A "
	                    "00): connection closed in the middle of a request"),
	          std::string::npos)
	    << text;
	EXPECT_NE(text.find("malformed request (code 0x222059, input 10, output 4, 3 input "
	                    "bytes arrived): connection closed in the middle of a request"),
	          std::string::npos)
	    << text;
	// The first and the last match are the same, so the fields are printed once, for the one
	// request whose header was complete.
	EXPECT_EQ(text.find("code 0x"), text.rfind("code 0x")) << "fields shown that never came";
	const size_t lines = CountOf(text, "malformed request");
	// There were 43 malformed requests in all. The upper bound shows that most were held back, and
	// the lower one that the limit does not silence the first few.
	EXPECT_GE(lines, 10u) << text;
	EXPECT_LE(lines, 20u) << text;
	EXPECT_NE(text.find("more such lines not shown"), std::string::npos) << text;
	EXPECT_NE(text.find("(2 of 12 header bytes: 4E 20)"), std::string::npos)
	    << "the line after a quiet second: " << text;
}

// With no descriptor left, the listener waits instead of spinning, the
// connections it has go on being served, and the waiting client is taken
// once descriptors are free again.
TEST_F(CamsimServer, OutOfDescriptorsBacksOffAndRecovers)
{
	StartServer();
	RawClient bystander(Path());
	bool ok = false;
	bystander.Command(0x610000, &ok); // accepted before the shortage
	ASSERT_TRUE(ok);
	// Created before the limit is lowered, because no socket can be opened after that; connecting
	// it needs no further descriptor on this side.
	const int waiting = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	ASSERT_GE(waiting, 0);
	// Every descriptor below the lowest free one is taken: a limit there
	// leaves none for anyone in this process, the server's accept included.
	const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
	ASSERT_GE(lowestFree, 0);
	close(lowestFree);
	rlimit saved {};
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
	rlimit low = saved;
	// New descriptors must be numbered below the limit, and all of those are in use. Descriptors
	// already open keep working whatever their number.
	low.rlim_cur = static_cast<rlim_t>(lowestFree);
	// Opens its file and its copy of stderr while descriptors can still be had.
	StderrCapture capture;
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);

	sockaddr_un address {};
	address.sun_family = AF_UNIX;
	std::strncpy(address.sun_path, Path().c_str(), sizeof address.sun_path - 1);
	// On a Unix socket connect succeeds as soon as the connection is queued at the listener, so it
	// can work although the server is unable to accept it yet.
	const bool connected =
	    connect(waiting, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
	timespec before {}, after {};
	// Counts the processor time of all threads in the process, the server's included. A listener
	// that retried without a pause would use close to a full second here.
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
	std::this_thread::sleep_for(1s);
	clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
	ok = false;
	bystander.Command(0x610000, &ok);
	// Put back before any assertion, since one that fails returns from the test and would leave
	// the low limit in force for the tests after it.
	setrlimit(RLIMIT_NOFILE, &saved);

	ASSERT_TRUE(connected) << std::strerror(errno);
	const double cpu = static_cast<double>(after.tv_sec - before.tv_sec) +
	                   static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
	EXPECT_LT(cpu, 0.25) << "seconds of processor time in one second without descriptors";
	EXPECT_TRUE(ok) << "a connection already open was not served";

	// Limits the wait to 5 s, so a client that is never taken makes the test fail and not hang.
	timeval timeout { 5, 0 };
	setsockopt(waiting, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
	// Built by hand because this socket is not a RawClient: the header announces 10 input bytes,
	// the length of the vendor block, and 4 bytes of output.
	std::vector<uint8_t> request;
	PutLe32(&request, kVendorRequest);
	PutLe32(&request, 10);
	PutLe32(&request, 4);
	const std::vector<uint8_t> block = VendorBlock(0x610000);
	request.insert(request.end(), block.begin(), block.end());
	ASSERT_EQ(send(waiting, request.data(), request.size(), MSG_NOSIGNAL),
	          static_cast<ssize_t>(request.size()));
	// The success word, the byte count and the 4-byte status make 12 bytes; MSG_WAITALL collects
	// them even if they arrive in pieces.
	uint8_t reply[12] = {};
	EXPECT_EQ(recv(waiting, reply, sizeof reply, MSG_WAITALL), 12) << "the waiting client";
	EXPECT_EQ(GetLe32(reply), 1u);
	close(waiting);
	const std::string text = capture.Text();
	EXPECT_NE(text.find("cannot accept a connection: Too many open files; retrying"),
	          std::string::npos)
	    << text;
}

} // namespace
