// The usb transport against fake cameras on a umockdev testbed: names, pipe records,
// vendor requests, frame reads, aborts, time-outs and unplugging.
#include "devlink/device_link.h"
#include "devlink/driver/driver.h"
#include "devlink/driver/usb_ids.h"
#include "tests/integration/usb_transport/fake_usb_camera.h"

#include "platform/message.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using devlink::driver::Handle;
using devlink::driver::kAbortPipe;
using devlink::driver::kBulkRead;
using devlink::driver::kGetPipeInfo;
using devlink::driver::kVendorRequest;
using devlink::driver::UsbTransport;
using usbtest::FakeCameraConfig;
using usbtest::FakeUsbBed;
using usbtest::FakeUsbCamera;

// 393216 is a whole number of packets at both packet sizes used here (768 of 512 bytes, 6144 of
// 64). It also divides evenly by 2 and by 3, which the partial-delivery limits below rely on.
constexpr uint32_t kHalfFrameBytes = 393216;
// These two products must agree with kIdsText: 0x0A01 is listed there under LumoPel and 0x0B01
// under LumoOvt. A camera with any other product gets no name from that text.
constexpr uint16_t kViewerProduct = 0x0A01;
constexpr uint16_t kRecorderProduct = 0x0B01;
// Long enough for a read on the fake node to finish many times over.
constexpr int kDoneWithinMs = 5000;
// Long enough to see that a held read does not end by itself.
constexpr int kStaysOutstandingMs = 700;

// The second line has lower-case hex digits and a trailing comment, so each test using this text
// also depends on the parser accepting both.
const char *const kIdsText = "LumoPel F055:0A01\nLumoOvt f055:0b01 # recorder\n";

// Little-endian, with no bounds check: the caller must make sure that at + 1 lies inside b. The
// bytes 4C 00 give 0x004C, which is 76.
uint16_t U16(const std::vector<uint8_t> &b, size_t at)
{
	return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Each byte is widened to unsigned before the shift. A plain uint8_t would be promoted to int, and
// a top byte of 0x80 or more shifted by 24 would run into the sign bit.
uint32_t U32(const std::vector<uint8_t> &b, size_t at)
{
	return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
	       static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// The 10-byte vendor request block, built here from its field table.
std::array<uint8_t, 10> Block(uint32_t word, uint8_t direction = 1)
{
	// Only the first six bytes are listed; the last four start at zero and take the word, high
	// half first and each half little-endian. 0x2F0005 splits into value 0x002F and index 0x0005,
	// so bytes 6 to 9 become 2F 00 05 00.
	std::array<uint8_t, 10> block = { direction, 2, 0, 0, 0xB0, 0 };
	const uint16_t value = static_cast<uint16_t>(word >> 16);
	const uint16_t index = static_cast<uint16_t>(word);
	block[6] = static_cast<uint8_t>(value);
	block[7] = static_cast<uint8_t>(value >> 8);
	block[8] = static_cast<uint8_t>(index);
	block[9] = static_cast<uint8_t>(index >> 8);
	return block;
}

// What one vendor request gave. The fields start out as failure, so a Control call that writes
// nothing leaves zero bytes and a zeroed reply.
struct Reply {
	bool ok = false;
	uint32_t bytes = 0;
	std::array<uint8_t, 4> data {};
};

// Sends word as an IN request for four bytes and waits for the answer. A failure is reported in ok
// and not asserted here, because several tests expect the request to fail.
Reply Vendor(Handle &handle, uint32_t word)
{
	Reply reply;
	auto block = Block(word);
	reply.ok = handle.Control(kVendorRequest, block.data(), block.size(), reply.data.data(), 4,
	                          &reply.bytes);
	return reply;
}

struct ReadResult {
	bool ok = false;
	uint32_t bytes = 0;
};

// The pipe number travels as the 4-byte input block, and the buffer's size sets how much is asked
// for, so the caller sizes the buffer first. The call blocks until the read is complete, fails or
// is aborted.
ReadResult Read(Handle &handle, std::vector<uint8_t> &buffer, uint32_t pipe = 1)
{
	ReadResult result;
	result.ok = handle.Control(kBulkRead, &pipe, 4, buffer.data(),
	                           static_cast<uint32_t>(buffer.size()), &result.bytes);
	return result;
}

// Ends reads on the given pipe, whichever handle of the same camera started them. It has to come
// from another thread than the read, since the read blocks its own.
bool Abort(Handle &handle, uint32_t pipe = 1)
{
	return handle.Control(kAbortPipe, &pipe, 4, nullptr, 0, nullptr);
}

// A read on its own thread, as the acquisition loop's bulk worker does it.
struct AsyncRead {
	// The buffer must stay declared before the future. Members are destroyed in reverse order, and
	// the destructor of a future from std::async waits for its thread, so the thread is done
	// writing before the buffer is freed.
	std::vector<uint8_t> buffer;
	std::future<ReadResult> result;

	AsyncRead(Handle &handle, uint32_t length) : buffer(length, 0)
	{
		// launch::async is needed: a deferred task would never become ready in wait_for and would
		// run only inside get(). The thread keeps this and a reference to handle, so the object
		// must not be moved and the handle must outlive it.
		result = std::async(std::launch::async,
		                    [&handle, this] { return Read(handle, buffer); });
	}
	bool Finishes(int ms) const
	{
		return result.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
	}
	// A read that never ends would leave its thread blocked in libusb:
	// there is nothing sane to tear down, so the test process ends here.
	ReadResult Get()
	{
		// Returning after the failure would not help, because the future's destructor would then
		// block on the same read. _Exit runs no destructors and need not flush stdio, hence the
		// fflush before it.
		if (!Finishes(kDoneWithinMs)) {
			ADD_FAILURE() << "the read did not end within " << kDoneWithinMs << " ms";
			std::fflush(nullptr);
			std::_Exit(1);
		}
		// The future gives up its value once. After this, neither Get nor Finishes may be called
		// again.
		return result.get();
	}
};

// Index of the first byte that differs from the camera's stream from start.
size_t FirstStreamMismatch(const std::vector<uint8_t> &buffer, uint64_t start)
{
	// A result equal to buffer.size() means that all bytes matched, which is why callers compare
	// with frame.size(). start is the camera's running byte count from before the read.
	for (size_t i = 0; i < buffer.size(); ++i)
		if (buffer[i] != FakeUsbCamera::StreamByte(start + i))
			return i;
	return buffer.size();
}

// Gives each test its own config folder and its own bed. Handles are locals of the test bodies, so
// they are closed before TearDown removes the bed that their cameras belong to.
class UsbTransportTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		std::string base =
		    (std::filesystem::temp_directory_path() / "usb-transport-XXXXXX").string();
		// mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy
		// of the template.
		std::vector<char> name(base.begin(), base.end());
		name.push_back('\0');
		ASSERT_NE(mkdtemp(name.data()), nullptr);
		configHome_ = name.data();
		// Points the transport's ids lookup at the new folder. There is no ids file in it until a
		// test calls WriteIds.
		setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
		bed_ = std::make_unique<FakeUsbBed>();
	}

	void TearDown() override
	{
		// The cameras go with the bed, so references returned by AddCamera are valid only up to
		// here.
		bed_.reset();
		std::filesystem::remove_all(configHome_);
	}

	void WriteIds(const std::string &text)
	{
		// A second call replaces the earlier text. The stream is a temporary, so the file is
		// flushed and closed when the statement ends, before any Open can read it.
		std::filesystem::create_directories(configHome_ + "/lumocam");
		std::ofstream(configHome_ + "/lumocam/usb-ids") << text;
	}

	// The vendor stays at the config's default, 0xF055, so the product alone decides which model a
	// camera counts as. The bed owns the camera that is returned.
	FakeUsbCamera &AddCamera(uint8_t bus, uint8_t address, uint16_t product = kViewerProduct,
	                         uint16_t maxPacket = 512)
	{
		FakeCameraConfig config;
		config.bus = bus;
		config.address = address;
		config.product = product;
		config.bulkMaxPacket = maxPacket;
		return bed_->AddCamera(config);
	}

	// The transport object is gone when this returns, while the handle lives on. Whatever the
	// handles of a camera share, such as its claim, therefore cannot depend on one UsbTransport
	// object.
	static std::unique_ptr<Handle> Open(const std::string &name)
	{
		return UsbTransport().Open(name);
	}

	std::string configHome_;
	std::unique_ptr<FakeUsbBed> bed_;
};

// Runs fn with stderr going to a file and returns what was written.
template <typename Fn> std::string CaptureStderr(Fn fn)
{
	// The swap is made on the file descriptor, so text written straight to it is caught as well.
	// This flush keeps earlier buffered text out of the capture, and the one after fn brings its
	// last text in. fn has to return normally, since stderr is put back only afterwards.
	std::fflush(stderr);
	FILE *capture = std::tmpfile();
	int saved = dup(fileno(stderr));
	dup2(fileno(capture), fileno(stderr));
	fn();
	std::fflush(stderr);
	dup2(saved, fileno(stderr));
	close(saved);
	// The duplicated descriptor shares its file offset with capture, which now stands after the
	// written text. Without the rewind nothing would be read back.
	std::rewind(capture);
	std::string text;
	char chunk[256];
	while (size_t n = std::fread(chunk, 1, sizeof chunk, capture))
		text.append(chunk, n);
	std::fclose(capture);
	return text;
}

} // namespace

// Which camera a name opens: the N-th listed device in bus order, per model.
TEST_F(UsbTransportTest, NameOpensTheNthListedDeviceInBusOrder)
{
	// Added out of order, with an unlisted device between the cameras.
	AddCamera(2, 3);
	AddCamera(1, 7, 0x0A02);
	AddCamera(1, 5, 0x5678);
	AddCamera(1, 4);
	AddCamera(1, 9, kRecorderProduct);
	WriteIds("# viewer cameras, both product ids\n"
	         "LumoPel F055:0a01 f055:0A02   # comment after the ids\n"
	         "\r\n"
	         "\tLumoOvt\tF055:0B01\r\n"
	         "LumoPel 12345:0001\n"
	         "LumoPel F055-0A01\n"
	         "Lumopel F055:0A01\n"
	         "LumoPel\n");

	// The fake camera's default reply begins with its bus and address, so these two numbers tell
	// which camera really answered.
	struct Case {
		const char *name;
		int bus; // 0: does not open
		int address;
	};
	// LumoPel lists 0A01 and 0A02, so its cameras in bus order are 1/4, 1/7 and 2/3. The unlisted
	// device at 1/5 takes up no number, and 1/9 is counted separately as LumoOvt-0.
	const Case cases[] = {
		{ "LumoPel-0", 1, 4 },  { "LumoPel-1", 1, 7 }, { "LumoPel-2", 2, 3 },
		{ "LumoPel-3", 0, 0 },  { "LumoOvt-0", 1, 9 }, { "LumoOvt-1", 0, 0 },
		{ "LumoPel-01", 0, 0 }, { "LumoPel", 0, 0 },   { "Lumo-0", 0, 0 },
		{ "LumoPel--1", 0, 0 }, { "lumopel-0", 0, 0 },
	};
	std::string messages = CaptureStderr([&] {
		// The second round shows that names still lead to the same cameras once these are claimed,
		// and that the bad lines are not reported again.
		for (int round = 0; round < 2; ++round) {
			for (const Case &c : cases) {
				SCOPED_TRACE(c.name);
				std::unique_ptr<Handle> handle = Open(c.name);
				// A failing ASSERT here leaves only the lambda, not the test, so stderr is still
				// restored and the message checks still run.
				ASSERT_EQ(handle != nullptr, c.bus != 0);
				if (!handle)
					continue;
				Reply reply = Vendor(*handle, 0x610000);
				ASSERT_TRUE(reply.ok);
				EXPECT_EQ(reply.data[0], c.bus);
				EXPECT_EQ(reply.data[1], c.address);
			}
		}
	});

	// Each bad line once, however often the file is consulted.
	for (int line : { 5, 6, 7, 8 }) {
		// The closing colon keeps a search for one line number from matching a longer one that
		// starts with the same digits.
		std::string where = "usb-ids:" + std::to_string(line) + ":";
		size_t first = messages.find(where);
		EXPECT_NE(first, std::string::npos) << where << " missing in:\n" << messages;
		// If the first search found nothing, first + 1 wraps to 0 and the second search finds
		// nothing either, so a missing message is reported by one failure and not two.
		EXPECT_EQ(messages.find(where, first + 1), std::string::npos) << messages;
	}
	// Four lines in total means that nothing else was printed, not even for the names that do not
	// open.
	EXPECT_EQ(std::count(messages.begin(), messages.end(), '\n'), 4) << messages;
}

TEST_F(UsbTransportTest, NothingOpensWithoutIdsForTheModel)
{
	// With a system-wide file present, the first Open below could find ids even though the test
	// has written none.
	if (std::filesystem::exists("/etc/lumocam/usb-ids"))
		GTEST_SKIP() << "a system-wide ids file exists on this machine";
	AddCamera(1, 4);
	AddCamera(1, 9, kRecorderProduct);
	EXPECT_EQ(Open("LumoPel-0"), nullptr) << "no ids file at all";

	WriteIds("LumoPel F055:0A01\n");
	EXPECT_EQ(Open("LumoOvt-0"), nullptr) << "no ids for the recorder model";
	EXPECT_NE(Open("LumoPel-0"), nullptr);
}

// A camera is opened and claimed once: its handles share the claim, which
// outlives them, so that the link's request-per-handle costs no open.
TEST_F(UsbTransportTest, CameraIsClaimedOnceForAllHandles)
{
	FakeUsbCamera &camera = AddCamera(1, 4);
	WriteIds(kIdsText);
	{
		std::unique_ptr<Handle> first = Open("LumoPel-0");
		std::unique_ptr<Handle> second = Open("LumoPel-0");
		ASSERT_TRUE(first && second);
		// Closing one handle must leave the claim in place for the other, which the request that
		// follows proves.
		first.reset();
		EXPECT_TRUE(Vendor(*second, 0x610000).ok);
	}
	// No other handle is alive during this loop, so each pass closes the last one. Had the claim
	// ended with the last handle, the open and release counts below would rise.
	for (int n = 0; n < 20; ++n) {
		std::unique_ptr<Handle> again = Open("LumoPel-0");
		ASSERT_NE(again, nullptr);
		ASSERT_TRUE(Vendor(*again, 0x610000).ok);
	}
	EXPECT_EQ(camera.Opens(), 1);
	EXPECT_EQ(camera.Claims(), 1);
	EXPECT_EQ(camera.Releases(), 0);
}

// The interface information record at high and full speed.
TEST_F(UsbTransportTest, PipeRecordReportsTheEndpoints)
{
	struct Case {
		const char *name;
		uint16_t maxPacket;
	};
	const Case cases[] = { { "LumoPel-0", 512 }, { "LumoPel-1", 64 } };
	AddCamera(1, 4, kViewerProduct, 512);
	AddCamera(1, 5, kViewerProduct, 64);
	WriteIds(kIdsText);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.maxPacket);
		std::unique_ptr<Handle> handle = Open(c.name);
		ASSERT_NE(handle, nullptr);
		// The 0xEE filling makes unwritten bytes visible: the check of byte 76 passes only if the
		// transport itself cleared it.
		std::vector<uint8_t> record(1024, 0xEE);
		uint32_t bytes = 0;
		ASSERT_TRUE(handle->Control(kGetPipeInfo, nullptr, 0, record.data(), 1024, &bytes));
		// A 16-byte header and three 20-byte pipe entries make 76 bytes. Pipe n starts at 16 + 20
		// * n, so the second pipe's entry starts at offset 36.
		EXPECT_EQ(bytes, 16u + 3 * 20);
		EXPECT_EQ(U16(record, 0), bytes);
		EXPECT_EQ(U32(record, 12), 3u);
		EXPECT_EQ(U16(record, 36), c.maxPacket) << "the second pipe's maximum packet size";
		for (size_t pipe = 0; pipe < 3; ++pipe) {
			size_t at = 16 + 20 * pipe;
			EXPECT_EQ(record[at + 2], usbtest::kPipeAddresses[pipe]) << pipe;
			EXPECT_EQ(U32(record, at + 4), usbtest::kPipeTypes[pipe]) << pipe;
			// Only the bulk pipes follow the link speed; the interrupt pipe has 16 bytes on both
			// cameras.
			EXPECT_EQ(U16(record, at),
			          pipe == 2 ? usbtest::kInterruptMaxPacket : c.maxPacket);
		}
		EXPECT_EQ(record[76], 0) << "the rest of the buffer is cleared";

		// One byte less than the 76 needed: the call has to fail instead of returning a cut-off
		// record.
		std::vector<uint8_t> tooShort(75);
		EXPECT_FALSE(
		    handle->Control(kGetPipeInfo, nullptr, 0, tooShort.data(), 75, &bytes));
	}
}

TEST_F(UsbTransportTest, VendorRequestSendsTheSetupPacketAndReturnsTheReply)
{
	FakeUsbCamera &camera = AddCamera(1, 4);
	WriteIds(kIdsText);
	std::unique_ptr<Handle> handle = Open("LumoPel-0");
	ASSERT_NE(handle, nullptr);
	camera.SetReply({ 0x12, 0x34, 0x56, 0x78 });

	// The words cover the split into halves: 0x2F0005 must arrive as value 0x002F and index
	// 0x0005, and 0xFFFFFFFF fills both halves, so a lost or sign-extended bit would show.
	const uint32_t words[] = { 0x2F0005, 0x610000, 0x01000A, 0xFFFFFFFF };
	for (uint32_t word : words) {
		SCOPED_TRACE(word);
		Reply reply = Vendor(*handle, word);
		ASSERT_TRUE(reply.ok);
		EXPECT_EQ(reply.bytes, 4u);
		EXPECT_EQ(reply.data, (std::array<uint8_t, 4> { 0x12, 0x34, 0x56, 0x78 }));
		usbtest::SetupPacket setup = camera.ControlRequests().back();
		// In a USB setup packet 0xC0 means device to host, vendor type, addressed to the device.
		// It goes with direction 1 in the block.
		EXPECT_EQ(setup.requestType, 0xC0);
		EXPECT_EQ(setup.request, 0xB0);
		EXPECT_EQ(setup.value, word >> 16);
		EXPECT_EQ(setup.index, word & 0xFFFF);
		EXPECT_EQ(setup.length, 4);
	}

	// Malformed blocks are refused before anything reaches the camera.
	size_t sent = camera.ControlRequests().size();
	std::array<uint8_t, 4> out {};
	auto block = Block(0x610000);
	EXPECT_FALSE(handle->Control(kVendorRequest, block.data(), 9, out.data(), 4, nullptr));
	auto badDirection = Block(0x610000, 2);
	EXPECT_FALSE(
	    handle->Control(kVendorRequest, badDirection.data(), 10, out.data(), 4, nullptr));
	// The block is a good one, so only the control code can be the reason for the refusal.
	EXPECT_FALSE(handle->Control(0x222777, block.data(), 10, out.data(), 4, nullptr));
	EXPECT_EQ(camera.ControlRequests().size(), sent);

	// A stalled request fails, and the next one works again.
	camera.SetControlStall(true);
	EXPECT_FALSE(Vendor(*handle, 0x610000).ok);
	camera.SetControlStall(false);
	EXPECT_TRUE(Vendor(*handle, 0x610000).ok);
}

TEST_F(UsbTransportTest, BulkReadDeliversWholeFramesFromPipeOne)
{
	FakeUsbCamera &camera = AddCamera(1, 4);
	WriteIds(kIdsText);
	std::unique_ptr<Handle> handle = Open("LumoPel-0");
	ASSERT_NE(handle, nullptr);

	std::vector<uint8_t> frame(kHalfFrameBytes);
	for (int n = 0; n < 2; ++n) {
		SCOPED_TRACE(n);
		// The count of bytes sent is also the position in the camera's stream. It is 0 before the
		// first read and 393216 before the second, so a lost, repeated or reordered piece shows up
		// as a mismatch.
		uint64_t start = camera.BulkBytesSent();
		ReadResult result = Read(*handle, frame);
		ASSERT_TRUE(result.ok);
		EXPECT_EQ(result.bytes, kHalfFrameBytes);
		EXPECT_EQ(FirstStreamMismatch(frame, start), frame.size());
		// Exactly one frame has left the camera: the transport did not read ahead, which would
		// take bytes from the next read.
		EXPECT_EQ(camera.BulkBytesSent(), start + kHalfFrameBytes);
	}

	// A stall fails the read; the halt is cleared, so the next one works.
	camera.StallNextBulk();
	EXPECT_FALSE(Read(*handle, frame).ok);
	EXPECT_EQ(camera.HaltsCleared(), 1);
	// Taken again after the failure, so the comparison holds however many bytes the stalled read
	// used up.
	uint64_t start = camera.BulkBytesSent();
	ASSERT_TRUE(Read(*handle, frame).ok);
	EXPECT_EQ(FirstStreamMismatch(frame, start), frame.size());

	struct Bad {
		const char *why;
		uint32_t pipe;
		uint32_t inputLength;
		uint32_t length;
	};
	// Each case spoils one argument and keeps the others valid. The byte count pointer is null
	// here, as callers may pass it.
	const Bad bad[] = {
		{ "pipe 0 is an OUT pipe", 0, 4, 512 },
		{ "there is no pipe 3", 3, 4, 512 },
		{ "the pipe number is 4 bytes", 1, 3, 512 },
		{ "nothing to read", 1, 4, 0 },
	};
	for (const Bad &b : bad) {
		SCOPED_TRACE(b.why);
		EXPECT_FALSE(handle->Control(kBulkRead, &b.pipe, b.inputLength, frame.data(),
		                             b.length, nullptr));
	}
}

// An abort through a second handle ends the first handle's read, only on its
// own camera, and leaves the pipe usable.
TEST_F(UsbTransportTest, AbortFromSecondHandleCancelsTheRead)
{
	FakeUsbCamera &camera = AddCamera(1, 4);
	FakeUsbCamera &other = AddCamera(1, 6);
	WriteIds(kIdsText);
	std::unique_ptr<Handle> reader = Open("LumoPel-0");
	std::unique_ptr<Handle> otherReader = Open("LumoPel-1");
	ASSERT_TRUE(reader && otherReader);

	// An abort with no read outstanding is not remembered for the next read.
	std::unique_ptr<Handle> aborter = Open("LumoPel-0");
	ASSERT_NE(aborter, nullptr);
	// An abort with nothing to cancel still counts as success.
	EXPECT_TRUE(Abort(*aborter));
	std::vector<uint8_t> frame(kHalfFrameBytes);
	ASSERT_TRUE(Read(*reader, frame).ok);

	// Half a frame, 196608 bytes, may be sent and the rest is held, so the abort meets a read that
	// is already partly filled. The other camera sends nothing at all.
	camera.LimitBulk(kHalfFrameBytes / 2);
	other.LimitBulk(0);
	AsyncRead read(*reader, kHalfFrameBytes);
	AsyncRead otherRead(*otherReader, kHalfFrameBytes);
	// The reads start on their own threads. Without this wait the abort could arrive before the
	// read, would not be remembered, and the read would then never end.
	ASSERT_TRUE(camera.WaitForHeldUrbs(1, kDoneWithinMs));
	ASSERT_TRUE(other.WaitForHeldUrbs(1, kDoneWithinMs));

	EXPECT_TRUE(Abort(*aborter));
	EXPECT_FALSE(read.Get().ok);
	EXPECT_EQ(camera.HeldUrbs(), 0u);
	EXPECT_FALSE(otherRead.Finishes(kStaysOutstandingMs))
	    << "the other camera's read was cancelled";

	camera.UnlimitBulk();
	// Bytes sent for the aborted read are gone, so the expected stream position is taken only now.
	uint64_t start = camera.BulkBytesSent();
	ReadResult again = Read(*reader, frame);
	ASSERT_TRUE(again.ok);
	EXPECT_EQ(again.bytes, kHalfFrameBytes);
	EXPECT_EQ(FirstStreamMismatch(frame, start), frame.size());

	std::unique_ptr<Handle> otherAborter = Open("LumoPel-1");
	ASSERT_NE(otherAborter, nullptr);
	// The second read must be ended as well, because the destructor of otherRead waits for its
	// thread.
	EXPECT_TRUE(Abort(*otherAborter));
	EXPECT_FALSE(otherRead.Get().ok);
}

// A camera that sends nothing: the read stays outstanding past the caller's
// wait, as the loop's time-out expects, and its abort ends it.
TEST_F(UsbTransportTest, UnansweredReadWaitsForTheAbort)
{
	FakeUsbCamera &camera = AddCamera(1, 4);
	WriteIds(kIdsText);
	std::unique_ptr<Handle> reader = Open("LumoPel-0");
	ASSERT_NE(reader, nullptr);
	camera.LimitBulk(0);

	AsyncRead read(*reader, kHalfFrameBytes);
	EXPECT_FALSE(read.Finishes(kStaysOutstandingMs));
	EXPECT_GT(camera.HeldUrbs(), 0u);

	std::unique_ptr<Handle> aborter = Open("LumoPel-0");
	ASSERT_NE(aborter, nullptr);
	// Pipe 2 is a real pipe of the camera, so this abort succeeds, but it must leave the read on
	// pipe 1 alone.
	ASSERT_TRUE(Abort(*aborter, 2));
	EXPECT_FALSE(read.Finishes(100)) << "an abort of pipe 2 ended the read on pipe 1";
	ASSERT_TRUE(Abort(*aborter));
	EXPECT_FALSE(read.Get().ok);
	EXPECT_EQ(camera.HeldUrbs(), 0u);
	aborter.reset();

	// The abandoned read took nothing with it: the next one is whole.
	camera.UnlimitBulk();
	std::vector<uint8_t> frame(kHalfFrameBytes);
	uint64_t start = camera.BulkBytesSent();
	ASSERT_TRUE(Read(*reader, frame).ok);
	EXPECT_EQ(FirstStreamMismatch(frame, start), frame.size());
}

TEST_F(UsbTransportTest, UnplugFailsTheOutstandingAndEveryLaterControl)
{
	FakeUsbCamera &camera = AddCamera(1, 4);
	WriteIds(kIdsText);
	std::unique_ptr<Handle> reader = Open("LumoPel-0");
	std::unique_ptr<Handle> other = Open("LumoPel-0");
	ASSERT_TRUE(reader && other);

	// Up to 131072 bytes go through and the rest is held, so the cable is pulled in the middle of
	// a transfer.
	camera.LimitBulk(kHalfFrameBytes / 3);
	AsyncRead read(*reader, kHalfFrameBytes);
	ASSERT_TRUE(camera.WaitForHeldUrbs(1, kDoneWithinMs));
	// Unplugs the camera itself and not through the bed, so no remove event goes out. The failures
	// below have to come from the errors of the calls.
	camera.Unplug();
	EXPECT_FALSE(read.Get().ok);

	// Both handles are tried, since the second had no read outstanding and has not yet seen an
	// error.
	for (Handle *handle : { reader.get(), other.get() }) {
		std::vector<uint8_t> frame(kHalfFrameBytes);
		std::vector<uint8_t> record(1024);
		EXPECT_FALSE(Vendor(*handle, 0x610000).ok);
		EXPECT_FALSE(Read(*handle, frame).ok);
		EXPECT_FALSE(Abort(*handle));
		EXPECT_FALSE(
		    handle->Control(kGetPipeInfo, nullptr, 0, record.data(), 1024, nullptr));
	}
	// The message names the camera by bus and address in three digits each, 001/004 for bus 1,
	// address 4.
	std::string messages = CaptureStderr([] { EXPECT_EQ(Open("LumoPel-0"), nullptr); });
	EXPECT_NE(messages.find("001/004"), std::string::npos) << messages;
}

// An unplug between two waited requests fails the second one, with no open
// or listing of the bus: through the hotplug event when the kernel's removal
// arrives first (the device no longer opens), else through the transfer's
// own error.
TEST_F(UsbTransportTest, UnplugBetweenRequestsIsReportedAtTheNextRequest)
{
	// The probe keeps the highest name that opens: the camera at 1/5 while
	// it is there, then the one at 1/4.
	FakeUsbCamera &first = AddCamera(1, 4);
	FakeUsbCamera &second = AddCamera(1, 5);
	struct Case {
		bool removalEvent;
		FakeUsbCamera *camera;
		const char *caption;
	};
	const Case cases[] = { { true, &second, "Error (AHL00004)" },
		               { false, &first, "Error (AEP00004)" } };
	// The folder is never created, so no simulator can answer the probed names in place of the
	// fake cameras.
	devlink::driver::SetSimulatorDirectory(configHome_ + "/no-simulator");
	WriteIds(kIdsText);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.caption);
		FakeUsbCamera &camera = *c.camera;
		// The handler may be called from a thread other than the test's, so captions is touched
		// only under this mutex.
		std::mutex messagesMutex; // guards captions
		std::condition_variable shown;
		std::vector<std::string> captions;
		platform::MessageHandler previous =
		    platform::SetMessageHandler([&](const platform::Message &message) {
			    std::lock_guard lock(messagesMutex);
			    captions.push_back(message.caption);
			    shown.notify_all();
			    return platform::MessageResult::Ok;
		    });
		{
			// The inner block destroys the link before the previous handler is restored and before
			// the mutex and captions that the handler refers to go away.
			devlink::DeviceLink link;
			ASSERT_TRUE(link.ProbeDevice());
			camera.SetReply({ 0x61, 0x80, 0x00, 0x01 });
			// The reply is read with its first byte on top: 61 80 00 01 becomes 0x61800001.
			ASSERT_EQ(link.Request(0x610000), 0x61800001u);
			const int opens = camera.Opens();

			if (c.removalEvent) {
				bed_->Unplug(camera);
				// Until the event has gone through libusb; opening a
				// claimed camera is no I/O either way.
				const auto until = std::chrono::steady_clock::now() + 5s;
				// The name stops opening once the removal has been processed, which is the sign
				// awaited here. The time limit keeps a lost event from hanging the test.
				while (Open(link.deviceName()) &&
				       std::chrono::steady_clock::now() < until)
					std::this_thread::sleep_for(10ms);
			} else {
				// No remove event this time, so the transport can learn of the loss only from the
				// failing transfer.
				camera.Unplug();
			}
			// The camera's reply now ends in 02. A result still ending in 01 proves that Request
			// returned the value it had kept and not a fresh answer.
			camera.SetReply({ 0x61, 0x80, 0x00, 0x02 });
			EXPECT_EQ(link.Request(0x610000), 0x61800001u) << "the last reply";
			std::unique_lock lock(messagesMutex);
			// Waits because the message may be shown after Request has returned. The comparison
			// that follows also demands that it is the only one so far.
			ASSERT_TRUE(shown.wait_for(lock, 5s, [&] { return !captions.empty(); }));
			EXPECT_EQ(captions, std::vector<std::string> { c.caption });
			EXPECT_EQ(camera.Opens(), opens) << "the camera was looked for again";
		}
		platform::SetMessageHandler(previous);
	}
	devlink::driver::SetSimulatorDirectory({});
}

// A camera plugged in again (at a new address, as the bus gives it) is found
// by its name through the hotplug news, with no listing of the bus.
TEST_F(UsbTransportTest, ReplugIsFoundUnderTheSameName)
{
	FakeUsbCamera &first = AddCamera(1, 4);
	WriteIds(kIdsText);
	// Opened once first, so the unplug hits a camera that is already claimed.
	ASSERT_NE(Open("LumoPel-0"), nullptr);
	bed_->Unplug(first);
	// Polls until opening the name succeeds or fails as wanted, for at most 5 seconds. The last
	// check is made afresh, so a change right at the deadline still counts.
	auto waitFor = [](bool wanted) {
		const auto until = std::chrono::steady_clock::now() + 5s;
		while ((Open("LumoPel-0") != nullptr) != wanted &&
		       std::chrono::steady_clock::now() < until)
			std::this_thread::sleep_for(10ms);
		return (Open("LumoPel-0") != nullptr) == wanted;
	};
	ASSERT_TRUE(waitFor(false)) << "the removal was not noticed";

	// It is the only LumoPel left on the bus, so it becomes number 0 again despite its different
	// address.
	FakeUsbCamera &again = AddCamera(1, 9);
	ASSERT_TRUE(waitFor(true)) << "the camera plugged in again was not found";
	std::unique_ptr<Handle> handle = Open("LumoPel-0");
	ASSERT_NE(handle, nullptr);
	Reply reply = Vendor(*handle, 0x610000);
	ASSERT_TRUE(reply.ok);
	EXPECT_EQ(reply.data[1], 9) << "answered by the camera at address " << int(reply.data[1]);
	// Polling opened many handles, yet each camera was opened only once. The first camera's object
	// can still be asked after its unplug, because the bed keeps it.
	EXPECT_EQ(again.Opens(), 1);
	EXPECT_EQ(first.Opens(), 1);
}

// The device link's own operations, with the real transport underneath.
TEST_F(UsbTransportTest, DeviceLinkRunsOverTheUsbTransport)
{
	std::mutex messagesMutex; // guards captions
	std::vector<std::string> captions;
	platform::MessageHandler previous =
	    platform::SetMessageHandler([&](const platform::Message &message) {
		    std::lock_guard lock(messagesMutex);
		    captions.push_back(message.caption);
		    return platform::MessageResult::Ok;
	    });
	// No simulator answers these names.
	devlink::driver::SetSimulatorDirectory(configHome_ + "/no-simulator");
	AddCamera(1, 4, kViewerProduct, 512);
	FakeUsbCamera &fullSpeed = AddCamera(1, 6, kViewerProduct, 64);
	WriteIds(kIdsText);

	{
		devlink::DeviceLink link;
		ASSERT_TRUE(link.ProbeDevice());
		// Both names open and the probe keeps the higher one, so the link runs on the camera at
		// 1/6 with its 64-byte packets.
		EXPECT_EQ(link.deviceName(), "LumoPel-1");
		EXPECT_EQ(link.DetectHighSpeed(nullptr), devlink::LinkSpeed::Full);
		fullSpeed.SetReply({ 0x61, 0x80, 0x12, 0x34 });
		EXPECT_EQ(link.Request(0x610000), 0x61801234u);
		EXPECT_TRUE(link.WaitCameraReady());

		// The loop's time-out path: a read that does not end, then the abort.
		fullSpeed.LimitBulk(0);
		// Buffer and job are shared, and outputOwner makes the job hold the buffer. The read's
		// thread thus has valid memory even if this scope ends first.
		auto buffer = std::make_shared<std::vector<uint8_t>>(kHalfFrameBytes);
		auto job = std::make_shared<devlink::IoctlJob>();
		job->device = link.OpenDevice();
		ASSERT_NE(job->device, nullptr);
		job->output = buffer->data();
		job->outputLength = kHalfFrameBytes;
		job->outputOwner = buffer;
		job->completion = std::make_shared<platform::AutoResetEvent>();
		// A separate reference to the event, so waiting on it does not go through the running job.
		auto completion = job->completion;
		devlink::DeviceLink::StartIoctlJob(job);
		EXPECT_FALSE(completion->Wait(kStaysOutstandingMs));
		EXPECT_TRUE(link.AbortPipe());
		ASSERT_TRUE(completion->Wait(kDoneWithinMs));
		EXPECT_EQ(job->result.load(), 0);
	}
	devlink::driver::SetSimulatorDirectory({});
	platform::SetMessageHandler(previous);
	std::lock_guard lock(messagesMutex);
	// Reading captions.front() is fine here: gtest evaluates the streamed text only on failure,
	// when the list is not empty.
	EXPECT_TRUE(captions.empty()) << captions.front();
}

// The ids file format, line by line.
TEST(UsbIdsParse, LinesAndTheirProblems)
{
	using devlink::driver::usb::ParseUsbIds;
	struct Case {
		const char *line;
		size_t ids; // ids taken from the line
		bool problem;
	};
	// One bad id spoils its whole line: "1234:abcd zz:1" gives no id, not one. Ids have one to
	// four hex digits on each side, a sign is refused, and a # ends the line even without a space
	// before it.
	const Case cases[] = {
		{ "LumoPel 1234:abcd", 1, false },
		{ "LumoPel 1234:ABCD 1:2 # two ids", 2, false },
		{ "  \tLumoOvt\tffff:0000\r", 1, false },
		{ "# only a comment", 0, false },
		{ "   ", 0, false },
		{ "LumoPel 1234:abcd#comment", 1, false },
		{ "LumoPel 12345:abcd", 0, true },
		{ "LumoPel 1234:", 0, true },
		{ "LumoPel :abcd", 0, true },
		{ "LumoPel 1234abcd", 0, true },
		{ "LumoPel 1234:abcd zz:1", 0, true },
		{ "LumoPel -123:abcd", 0, true },
		{ "LumoPel", 0, true },
		{ "Other 1234:abcd", 0, true },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.line);
		std::vector<std::string> problems;
		auto entries = ParseUsbIds(c.line, "f", &problems);
		EXPECT_EQ(entries.size(), c.ids);
		ASSERT_EQ(problems.size(), c.problem ? 1u : 0u);
		if (c.problem) {
			// rfind with position 0 tests for a prefix. The message must begin with the source
			// name passed in and the line number, here "f:1: ".
			EXPECT_EQ(problems[0].rfind("f:1: ", 0), 0u) << problems[0];
		}
	}
	// The problem list is optional: a null pointer is accepted.
	auto entries = ParseUsbIds("LumoOvt 0a0B:C0dE\n", "f", nullptr);
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].model, "LumoOvt");
	EXPECT_EQ(entries[0].id, (devlink::driver::usb::UsbId { 0x0A0B, 0xC0DE }));
}

TEST(UsbIdsParse, CameraNames)
{
	using devlink::driver::usb::ParseCameraName;
	struct Case {
		const char *name;
		int index; // -1: refused
	};
	// 999 is accepted and 1000 refused. Leading zeros are refused too, so that a camera has just
	// one valid name: LumoPel-1 but not LumoPel-01.
	const Case cases[] = {
		{ "LumoPel-0", 0 },     { "LumoOvt-31", 31 }, { "LumoPel-999", 999 },
		{ "LumoPel-1000", -1 }, { "LumoPel-01", -1 }, { "LumoPel-", -1 },
		{ "LumoPel-+1", -1 },   { "LumoPel-1x", -1 }, { "LumoPel 1", -1 },
		{ "Lumo-1", -1 },       { "", -1 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		auto parsed = ParseCameraName(c.name);
		ASSERT_EQ(parsed.has_value(), c.index >= 0);
		if (parsed) {
			EXPECT_EQ(static_cast<int>(parsed->index), c.index);
		}
	}
}

// The udev rule generator reads the ids file as the transport does: the same
// ids get a rule, the same lines are refused.
TEST(UdevRule, CoversExactlyTheIdsTheTransportReads)
{
	const std::string text = "LumoPel F055:0a01 1:2 # two\n"
	                         "\tLumoOvt\tf055:0B01\r\n"
	                         "LumoPel F055:0A01\n"
	                         "LumoPel 12345:0001\n"
	                         "Lumopel F055:0A09\n"
	                         "LumoOvt\n"
	                         "LumoOvt abcd:ef01 zz:1\n"
	                         "LumoOvt ABCD:EF02";
	std::filesystem::path dir =
	    std::filesystem::temp_directory_path() / ("usb-rule-" + std::to_string(getpid()));
	std::filesystem::create_directories(dir);
	const std::string ids = (dir / "usb-ids").string(), errors = (dir / "errors").string();
	std::ofstream(ids) << text;

	// popen passes on only standard output, so the script's errors go to a file. The quotes keep
	// paths with spaces in one piece.
	std::string command =
	    std::string(LUMOCAM_UDEV_RULE_SCRIPT) + " '" + ids + "' 2>'" + errors + "'";
	FILE *pipe = popen(command.c_str(), "r");
	ASSERT_NE(pipe, nullptr);
	std::string rules;
	char chunk[256];
	while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
		rules.append(chunk, n);
	// pclose waits for the script to end, so the error file is complete when it is read below.
	// Refused lines must not make the script fail.
	ASSERT_EQ(pclose(pipe), 0) << rules;

	std::set<std::pair<unsigned, unsigned>> ruled;
	// The pattern wants four lower-case digits, so the short id 1:2 has to come out padded as 0001
	// and 0002.
	const std::regex rule("^SUBSYSTEM==\"usb\", ENV\\{DEVTYPE\\}==\"usb_device\", "
	                      "ATTR\\{idVendor\\}==\"([0-9a-f]{4})\", "
	                      "ATTR\\{idProduct\\}==\"([0-9a-f]{4})\", TAG\\+=\"uaccess\"$");
	std::istringstream lines(rules);
	for (std::string line; std::getline(lines, line);) {
		if (line.empty() || line[0] == '#')
			continue;
		std::smatch match;
		ASSERT_TRUE(std::regex_match(line, match, rule)) << line;
		ruled.emplace(std::stoul(match[1], nullptr, 16), std::stoul(match[2], nullptr, 16));
	}

	std::vector<std::string> problems;
	std::set<std::pair<unsigned, unsigned>> read;
	for (const auto &entry : devlink::driver::usb::ParseUsbIds(text, "usb-ids", &problems))
		read.emplace(entry.id.vendor, entry.id.product);
	// Sets are compared, so neither the order nor the repeated F055:0A01 matters.
	EXPECT_EQ(ruled, read);

	std::ifstream errorFile(errors);
	std::string refused((std::istreambuf_iterator<char>(errorFile)), {});
	EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'),
	          static_cast<long>(problems.size()))
	    << refused;
	for (const std::string &problem : problems) {
		// Cuts the problem text down to its place: "usb-ids:4: ..." becomes "usb-ids:4". The
		// search then drops the file name and looks for ":4", because the script was given the
		// full path while the parser was given only "usb-ids".
		std::string where =
		    problem.substr(0, problem.find(": ", std::string("usb-ids:").size()));
		EXPECT_NE(refused.find(where.substr(std::string("usb-ids").size())),
		          std::string::npos)
		    << where << " not refused by the script:\n"
		    << refused;
	}
	std::filesystem::remove_all(dir);
}
