// A fake USB camera on a umockdev testbed: libusb's usbfs calls answered by a small device model.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace usbtest {

struct FakeCameraConfig {
	uint8_t bus = 1;
	uint8_t address = 2;
	uint16_t vendor = 0xF055;
	uint16_t product = 0x0A01;
	uint16_t bulkMaxPacket = 512; // 64 on a full-speed link
};

// The camera's interface 0: pipe 0 bulk OUT, pipe 1 bulk IN (the frames),
// pipe 2 interrupt IN.
constexpr uint8_t kPipeAddresses[] = { 0x02, 0x86, 0x81 };
constexpr uint8_t kPipeTypes[] = { 2, 2, 3 };
constexpr uint16_t kInterruptMaxPacket = 16;

struct SetupPacket {
	uint8_t requestType = 0;
	uint8_t request = 0;
	uint16_t value = 0;
	uint16_t index = 0;
	uint16_t length = 0;
};

// One camera. Its handler runs on umockdev's thread; the test thread drives
// it through the public calls, so every member below is guarded by mutex_.
class FakeUsbCamera {
public:
	explicit FakeUsbCamera(const FakeCameraConfig &config);
	~FakeUsbCamera();
	FakeUsbCamera(const FakeUsbCamera &) = delete;
	FakeUsbCamera &operator=(const FakeUsbCamera &) = delete;

	const FakeCameraConfig &Config() const { return config_; }
	std::string DeviceRecord() const; // the umockdev record that adds it
	std::string DevNode() const;      // /dev/bus/usb/BBB/DDD
	std::string SysPath() const;      // the device's folder under /sys/devices
	UMockdevIoctlBase *Handler() const { return handler_; }

	// Byte n of everything the camera has ever sent on pipe 1.
	static uint8_t StreamByte(uint64_t n);

	// Replies to vendor requests. By default {bus, address, value >> 8, value & 0xFF}.
	void SetReply(std::array<uint8_t, 4> reply);
	// Every control request is stalled while set.
	void SetControlStall(bool stall);
	// From now on pipe 1 sends at most bytes more, whole URBs only; URBs
	// beyond that are held until discarded or the camera is unplugged.
	void LimitBulk(uint64_t bytes);
	void UnlimitBulk();
	// The next bulk URB on pipe 1 ends with a stall (-EPIPE).
	void StallNextBulk();
	// The cable is pulled: URBs in flight end with -ESHUTDOWN, every later
	// call with ENODEV.
	void Unplug();

	std::vector<SetupPacket> ControlRequests() const;
	uint64_t BulkBytesSent() const;
	size_t HeldUrbs() const;
	int Claims() const;
	// libusb_open calls on the device (each asks for the capabilities first).
	int Opens() const;
	int Releases() const;
	// CLEAR_HALT calls for pipe 1's endpoint.
	int HaltsCleared() const;
	// Waits until at least count URBs are held; false after timeoutMs.
	bool WaitForHeldUrbs(size_t count, int timeoutMs) const;

private:
	struct Urb {
		UMockdevIoctlData *data = nullptr; // one reference of ours
		// The connection (one open file) that submitted it: only that
		// one reaps it, as with usbfs. Compared, never dereferenced.
		const UMockdevIoctlClient *client = nullptr;
		bool control = false;
		int status = 0;
		int actualLength = 0;
	};

	static int HandleIoctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *client,
	                       FakeUsbCamera *self);
	bool Handle(UMockdevIoctlClient *client);
	void Submit(UMockdevIoctlClient *client);
	void Reap(UMockdevIoctlClient *client);
	void Discard(UMockdevIoctlClient *client);
	static void ClientVanished(UMockdevIoctlBase *handler, UMockdevIoctlClient *client,
	                           FakeUsbCamera *self);
	void ServeHeld();

	const FakeCameraConfig config_;
	UMockdevIoctlBase *handler_ = nullptr;

	mutable std::mutex mutex_; // guards everything below
	mutable std::condition_variable changed_;
	std::array<uint8_t, 4> reply_ {};
	bool customReply_ = false;
	bool stallControls_ = false;
	bool unplugged_ = false;
	bool stallNextBulk_ = false;
	int haltsCleared_ = 0;
	uint64_t bulkBudget_ = UINT64_MAX;
	uint64_t bulkSent_ = 0;
	int claims_ = 0;
	int opens_ = 0;
	int releases_ = 0;
	std::vector<SetupPacket> controlRequests_;
	std::deque<Urb> held_;     // submitted, not yet answered
	std::deque<Urb> finished_; // answered, waiting to be reaped
};

// A umockdev testbed with fake cameras. Create it before anything opens
// libusb; the cameras live as long as the bed.
class FakeUsbBed {
public:
	FakeUsbBed();
	~FakeUsbBed();
	FakeUsbBed(const FakeUsbBed &) = delete;
	FakeUsbBed &operator=(const FakeUsbBed &) = delete;

	FakeUsbCamera &AddCamera(const FakeCameraConfig &config);
	// Unplugs camera as the kernel reports it: its URBs end, and a remove
	// uevent goes out, which libusb's hotplug monitor receives.
	void Unplug(FakeUsbCamera &camera);

private:
	UMockdevTestbed *testbed_ = nullptr;
	std::vector<std::unique_ptr<FakeUsbCamera>> cameras_;
};

} // namespace usbtest
