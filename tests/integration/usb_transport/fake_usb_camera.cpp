// A fake USB camera on a umockdev testbed: libusb's usbfs calls answered by a small device model.
#include "tests/integration/usb_transport/fake_usb_camera.h"

#include <umockdev.h>

#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace usbtest {

namespace {

// The setup packet stands at the front of a control URB's buffer, with the data behind it.
constexpr int kSetupBytes = 8;

std::string Hex(const std::vector<uint8_t> &bytes)
{
	std::string text;
	char digits[3];
	for (uint8_t byte : bytes) {
		// umockdev wants upper-case hexadecimal.
		std::snprintf(digits, sizeof digits, "%02X", byte);
		text += digits;
	}
	return text;
}

// Low byte first, as USB descriptors require: 0x0200 becomes 00 02.
void Append16(std::vector<uint8_t> &bytes, uint16_t value)
{
	bytes.push_back(static_cast<uint8_t>(value));
	bytes.push_back(static_cast<uint8_t>(value >> 8));
}

// Device, configuration, interface and endpoint descriptors, as sysfs shows them.
std::vector<uint8_t> Descriptors(const FakeCameraConfig &config)
{
	// Each descriptor starts with its own length and type. The bytes appended up to the
	// configuration must add up to the 18 given here, or libusb misreads what follows.
	std::vector<uint8_t> d = { 18, 1 };
	Append16(d, 0x0200); // bcdUSB
	d.insert(d.end(), { 0xFF, 0x00, 0x00, 64 });
	Append16(d, config.vendor);
	Append16(d, config.product);
	Append16(d, 0x0100); // bcdDevice
	d.insert(d.end(), { 0, 0, 0, 1 });

	// sizeof gives the number of pipes as long as each address is a single byte.
	const uint8_t endpoints = sizeof kPipeAddresses;
	d.insert(d.end(), { 9, 2 });
	// The total length covers the configuration (9), the interface (9) and 7 for each endpoint;
	// three endpoints would make 39.
	Append16(d, static_cast<uint16_t>(9 + 9 + 7 * endpoints));
	d.insert(d.end(), { 1, 1, 0, 0x80, 50 });
	d.insert(d.end(), { 9, 4, 0, 0, endpoints, 0xFF, 0x00, 0x00, 0 });
	for (uint8_t i = 0; i < endpoints; ++i) {
		// Type 3 is an interrupt endpoint in USB, which needs a polling interval and has its own
		// packet size.
		bool interrupt = kPipeTypes[i] == 3;
		d.insert(d.end(), { 7, 5, kPipeAddresses[i], kPipeTypes[i] });
		Append16(d, interrupt ? kInterruptMaxPacket : config.bulkMaxPacket);
		d.push_back(interrupt ? 4 : 0);
	}
	return d;
}

} // namespace

// Both signals carry this pointer, so a camera must stay at its address while the handler is in
// use; FakeUsbBed therefore keeps its cameras behind unique_ptr.
FakeUsbCamera::FakeUsbCamera(const FakeCameraConfig &config) : config_(config)
{
	handler_ = umockdev_ioctl_base_new();
	g_signal_connect_after(handler_, "handle-ioctl", G_CALLBACK(HandleIoctl), this);
	g_signal_connect(handler_, "client-vanished", G_CALLBACK(ClientVanished), this);
}

// Each queued URB owns a reference to its data, so whatever was never reaped is released here.
FakeUsbCamera::~FakeUsbCamera()
{
	for (std::deque<Urb> *queue : { &held_, &finished_ })
		for (Urb &urb : *queue)
			g_object_unref(urb.data);
	g_object_unref(handler_);
}

std::string FakeUsbCamera::DevNode() const
{
	char node[32];
	std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", config_.bus, config_.address);
	return node;
}

std::string FakeUsbCamera::SysPath() const
{
	char path[96];
	std::snprintf(path, sizeof path, "/sys/devices/pci0000:00/0000:00:14.0/usb%u/%u-%u",
	              config_.bus, config_.bus, config_.address);
	return path;
}

// The paths must agree with DevNode() and SysPath(), which the handler and the remove event use.
// In the A: lines the escaped \n belongs to the attribute's value and the real newline ends the
// record line. A bulk packet size of 512 makes the device high speed, any other full speed.
std::string FakeUsbCamera::DeviceRecord() const
{
	const unsigned bus = config_.bus, address = config_.address;
	char head[512];
	std::snprintf(head, sizeof head,
	              "P: /devices/pci0000:00/0000:00:14.0/usb%u/%u-%u\n"
	              "N: bus/usb/%03u/%03u\n"
	              "E: SUBSYSTEM=usb\n"
	              "E: DRIVER=usb\n"
	              "E: BUSNUM=%03u\n"
	              "E: DEVNUM=%03u\n"
	              "E: DEVNAME=/dev/bus/usb/%03u/%03u\n"
	              "E: DEVTYPE=usb_device\n"
	              "A: bConfigurationValue=1\\n\n"
	              "A: busnum=%u\\n\n"
	              "A: devnum=%u\\n\n"
	              "A: speed=%s\\n\n",
	              bus, bus, address, bus, address, bus, address, bus, address, bus, address,
	              config_.bulkMaxPacket == 512 ? "480" : "12");
	return std::string(head) + "H: descriptors=" + Hex(Descriptors(config_)) + "\n";
}

// n counts from the start of the whole bulk stream, not of a URB. Byte 0 is 0x00, byte 1 is 0x9E,
// and byte 65536 is 0x79 ^ 1 = 0x78.
uint8_t FakeUsbCamera::StreamByte(uint64_t n)
{
	// Differs between neighbouring bytes and between 64 KiB blocks, so
	// lost, repeated or shifted URBs show.
	uint64_t x = n * 0x9E3779B97F4A7C15ull;
	return static_cast<uint8_t>((x >> 56) ^ (n >> 16));
}

// Replaces the computed reply for all later control requests.
void FakeUsbCamera::SetReply(std::array<uint8_t, 4> reply)
{
	std::lock_guard lock(mutex_);
	reply_ = reply;
	customReply_ = true;
}

void FakeUsbCamera::SetControlStall(bool stall)
{
	std::lock_guard lock(mutex_);
	stallControls_ = stall;
}

// Sets what may still be sent from now on, without adding to an earlier limit. Held URBs are not
// served here but at the client's next submit or reap.
void FakeUsbCamera::LimitBulk(uint64_t bytes)
{
	std::lock_guard lock(mutex_);
	bulkBudget_ = bytes;
}

void FakeUsbCamera::UnlimitBulk()
{
	std::lock_guard lock(mutex_);
	bulkBudget_ = UINT64_MAX;
}

// Works once, on the URB at the front of the queue when it is next served, which may be one that
// is already held.
void FakeUsbCamera::StallNextBulk()
{
	std::lock_guard lock(mutex_);
	stallNextBulk_ = true;
}

// Held URBs become finished ones with an error, so the client can still reap them; those finished
// earlier keep their result. Further requests get ENODEV.
void FakeUsbCamera::Unplug()
{
	std::lock_guard lock(mutex_);
	unplugged_ = true;
	while (!held_.empty()) {
		Urb urb = held_.front();
		held_.pop_front();
		urb.status = -ESHUTDOWN;
		urb.actualLength = 0;
		finished_.push_back(urb);
	}
	changed_.notify_all();
}

std::vector<SetupPacket> FakeUsbCamera::ControlRequests() const
{
	std::lock_guard lock(mutex_);
	return controlRequests_;
}

uint64_t FakeUsbCamera::BulkBytesSent() const
{
	std::lock_guard lock(mutex_);
	return bulkSent_;
}

size_t FakeUsbCamera::HeldUrbs() const
{
	std::lock_guard lock(mutex_);
	return held_.size();
}

int FakeUsbCamera::Claims() const
{
	std::lock_guard lock(mutex_);
	return claims_;
}

int FakeUsbCamera::Opens() const
{
	std::lock_guard lock(mutex_);
	return opens_;
}

int FakeUsbCamera::Releases() const
{
	std::lock_guard lock(mutex_);
	return releases_;
}

int FakeUsbCamera::HaltsCleared() const
{
	std::lock_guard lock(mutex_);
	return haltsCleared_;
}

// Returns false on time-out. The functions that shift URBs between the queues notify changed_, so
// the count is checked again after each change.
bool FakeUsbCamera::WaitForHeldUrbs(size_t count, int timeoutMs) const
{
	std::unique_lock lock(mutex_);
	return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
	                         [&] { return held_.size() >= count; });
}

// Takes the lock for the whole request, so Handle(), Submit(), ServeHeld(), Reap() and Discard()
// must not lock again. FALSE tells umockdev that the request was not handled.
int FakeUsbCamera::HandleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                               FakeUsbCamera *self)
{
	std::lock_guard lock(self->mutex_);
	return self->Handle(client) ? TRUE : FALSE;
}

// A handled request is completed exactly once. Leaving the switch by break leads to the common
// ENODEV answer at the end, while an unknown request is returned uncompleted.
bool FakeUsbCamera::Handle(UMockdevIoctlClient *client)
{
	const unsigned long request = umockdev_ioctl_client_get_request(client);
	UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
	switch (request) {
	case USBDEVFS_GET_CAPABILITIES: {
		// libusb asks for the capabilities when it opens a device, so this serves as the count of
		// opens. It includes attempts after the unplugging.
		++opens_;
		if (unplugged_)
			break;
		UMockdevIoctlData *caps =
		    umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
		// Without NO_PACKET_SIZE_LIM libusb splits a frame into 16 KiB URBs,
		// which exercises multi-URB completion and cancelling.
		uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_ZERO_PACKET |
		                 USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
		std::memcpy(caps->data, &value, sizeof value);
		g_object_unref(caps);
		umockdev_ioctl_client_complete(client, 0, 0);
		return true;
	}
	case USBDEVFS_CLAIMINTERFACE:
	case USBDEVFS_DISCONNECT_CLAIM:
	case USBDEVFS_RELEASEINTERFACE:
	case USBDEVFS_IOCTL:
	case USBDEVFS_CLEAR_HALT:
		if (unplugged_)
			break;
		if (request == USBDEVFS_CLEAR_HALT) {
			UMockdevIoctlData *endpoint =
			    umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
			unsigned value = 0;
			std::memcpy(&value, endpoint->data, sizeof value);
			g_object_unref(endpoint);
			// Counts the bulk pipe alone; clearing another endpoint succeeds without being
			// counted.
			if (value == kPipeAddresses[1])
				++haltsCleared_;
		}
		if (request == USBDEVFS_RELEASEINTERFACE)
			++releases_;
		else if (request != USBDEVFS_IOCTL && request != USBDEVFS_CLEAR_HALT)
			++claims_;
		umockdev_ioctl_client_complete(client, 0, 0);
		return true;
	case USBDEVFS_SUBMITURB:
		if (unplugged_)
			break;
		Submit(client);
		return true;
	// Not refused after an unplugging: the capabilities promise that finished URBs can still be
	// reaped then, and libusb needs that to end its transfers.
	case USBDEVFS_REAPURB:
	case USBDEVFS_REAPURBNDELAY:
		Reap(client);
		return true;
	case USBDEVFS_DISCARDURB:
		Discard(client);
		return true;
	default:
		return false;
	}
	umockdev_ioctl_client_complete(client, -1, ENODEV);
	return true;
}

void FakeUsbCamera::Submit(UMockdevIoctlClient *client)
{
	UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
	UMockdevIoctlData *data =
	    umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
	auto *urb = reinterpret_cast<usbdevfs_urb *>(data->data);
	// After this the urb's buffer pointer is our local copy, synced back to
	// the client when the urb is reaped.
	UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
	    data, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), nullptr);
	g_object_unref(buffer);

	// The entry takes over the reference to data. It is given back when the URB is reaped, when
	// its client vanishes or when the camera is destroyed.
	Urb entry { data, client, false, 0, 0 };
	// A control URB too short for a setup packet falls through to the EINVAL answer. The 16-bit
	// setup fields arrive low byte first.
	if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->buffer_length >= kSetupBytes) {
		const auto *setup = static_cast<const uint8_t *>(urb->buffer);
		SetupPacket packet { setup[0], setup[1],
			             static_cast<uint16_t>(setup[2] | setup[3] << 8),
			             static_cast<uint16_t>(setup[4] | setup[5] << 8),
			             static_cast<uint16_t>(setup[6] | setup[7] << 8) };
		controlRequests_.push_back(packet);
		entry.control = true;
		// The submission itself succeeds; the stall shows as the URB's status when it is reaped,
		// as with a real device.
		if (stallControls_) {
			entry.status = -EPIPE;
		} else {
			std::array<uint8_t, 4> reply = reply_;
			// The default reply echoes the request, so a test can tell which camera answered what:
			// value 0x1234 gives bus, address, 0x12, 0x34.
			if (!customReply_)
				reply = { config_.bus, config_.address,
					  static_cast<uint8_t>(packet.value >> 8),
					  static_cast<uint8_t>(packet.value) };
			// The reply is cut to what was asked for, to the room behind the setup packet and to
			// its own 4 bytes. A request for 64 bytes gets 4, one for 2 gets 2.
			int length = std::min<int>(packet.length, urb->buffer_length - kSetupBytes);
			length = std::min<int>(length, 4);
			std::memcpy(static_cast<uint8_t *>(urb->buffer) + kSetupBytes, reply.data(),
			            static_cast<size_t>(length));
			entry.actualLength = length;
		}
		finished_.push_back(entry);
	} else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == kPipeAddresses[1]) {
		held_.push_back(entry);
		ServeHeld();
	} else {
		// Nothing else is answered by this camera.
		g_object_unref(data);
		umockdev_ioctl_client_complete(client, -1, EINVAL);
		return;
	}
	changed_.notify_all();
	umockdev_ioctl_client_complete(client, 0, 0);
}

// Serves strictly in order and stops at the first URB that does not fit the budget, so a smaller
// one behind it cannot overtake. With 40,000 bytes left and URBs of 16,384, two are filled, 7,232
// remain and the third is held.
void FakeUsbCamera::ServeHeld()
{
	while (!held_.empty()) {
		Urb &front = held_.front();
		auto *urb = reinterpret_cast<usbdevfs_urb *>(front.data->data);
		// A stalled URB uses up neither budget nor stream bytes, so the next one continues where
		// the data stopped.
		if (stallNextBulk_) {
			stallNextBulk_ = false;
			front.status = -EPIPE;
			front.actualLength = 0;
			finished_.push_back(front);
			held_.pop_front();
			continue;
		}
		const auto length = static_cast<uint64_t>(urb->buffer_length);
		if (length > bulkBudget_)
			break;
		auto *bytes = static_cast<uint8_t *>(urb->buffer);
		for (uint64_t i = 0; i < length; ++i)
			bytes[i] = StreamByte(bulkSent_ + i);
		bulkSent_ += length;
		// UINT64_MAX stands for no limit and must stay as it is; subtracting from it would turn it
		// into a real budget.
		if (bulkBudget_ != UINT64_MAX)
			bulkBudget_ -= length;
		front.status = 0;
		front.actualLength = static_cast<int>(length);
		finished_.push_back(front);
		held_.pop_front();
	}
}

void FakeUsbCamera::Reap(UMockdevIoctlClient *client)
{
	// Picks up URBs that a raised limit or a requested stall has made ready since the last call.
	ServeHeld();
	auto mine = std::find_if(finished_.begin(), finished_.end(),
	                         [client](const Urb &urb) { return urb.client == client; });
	if (mine == finished_.end()) {
		// Even the blocking form of the request gets EAGAIN when nothing is finished, so the
		// handler never waits while holding the lock.
		umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
		return;
	}
	Urb entry = *mine;
	finished_.erase(mine);
	auto *urb = reinterpret_cast<usbdevfs_urb *>(entry.data->data);
	urb->status = entry.status;
	urb->actual_length = entry.actualLength;

	UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
	UMockdevIoctlData *pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), nullptr);
	// Hands the client the address of its own URB, not of the local copy. The status and length
	// must be written before, since completing the request sends the data back.
	umockdev_ioctl_data_set_ptr(pointer, 0, entry.data);
	umockdev_ioctl_client_complete(client, 0, 0);
	g_object_unref(pointer);
	g_object_unref(entry.data);
	changed_.notify_all();
}

void FakeUsbCamera::Discard(UMockdevIoctlClient *client)
{
	if (unplugged_) {
		umockdev_ioctl_client_complete(client, -1, ENODEV);
		return;
	}
	UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
	// For this request the argument is the URB's address in the client, so it is compared with
	// client_addr and not with a local pointer.
	void *target = *reinterpret_cast<void **>(arg->data);
	for (auto it = held_.begin(); it != held_.end(); ++it) {
		if (it->client != client ||
		    reinterpret_cast<void *>(it->data->client_addr) != target)
			continue;
		Urb entry = *it;
		held_.erase(it);
		// As in the kernel, a cancelled URB is not dropped: it finishes with ENOENT and has to be
		// reaped like any other.
		entry.status = -ENOENT;
		entry.actualLength = 0;
		finished_.push_back(entry);
		changed_.notify_all();
		umockdev_ioctl_client_complete(client, 0, 0);
		return;
	}
	// Already answered: libusb then reaps it as it is.
	umockdev_ioctl_client_complete(client, -1, EINVAL);
}

void FakeUsbCamera::ClientVanished(UMockdevIoctlBase *, UMockdevIoctlClient *client,
                                   FakeUsbCamera *self)
{
	// A closed file's URBs go with it.
	std::lock_guard lock(self->mutex_);
	for (std::deque<Urb> *queue : { &self->held_, &self->finished_ }) {
		for (auto it = queue->begin(); it != queue->end();) {
			if (it->client == client) {
				g_object_unref(it->data);
				// Erasing from a deque invalidates its iterators, so the loop goes on from the one
				// returned.
				it = queue->erase(it);
			} else {
				++it;
			}
		}
	}
	self->changed_.notify_all();
}

FakeUsbBed::FakeUsbBed()
{
	testbed_ = umockdev_testbed_new();
	if (!testbed_)
		throw std::runtime_error("umockdev testbed not created");
}

FakeUsbBed::~FakeUsbBed()
{
	// The testbed goes first, while the handlers attached to it still exist.
	g_object_unref(testbed_);
	cameras_.clear();
}

FakeUsbCamera &FakeUsbBed::AddCamera(const FakeCameraConfig &config)
{
	auto camera = std::make_unique<FakeUsbCamera>(config);
	// The handler goes on the node before the device exists, so that no
	// open can reach a node without it.
	if (!umockdev_testbed_attach_ioctl(testbed_, camera->DevNode().c_str(), camera->Handler(),
	                                   nullptr))
		throw std::runtime_error("cannot attach the ioctl handler to " + camera->DevNode());
	GError *error = nullptr;
	if (!umockdev_testbed_add_from_string(testbed_, camera->DeviceRecord().c_str(), &error)) {
		std::string message = error ? error->message : "unknown error";
		g_clear_error(&error);
		throw std::runtime_error("cannot add the fake camera: " + message);
	}
	cameras_.push_back(std::move(camera));
	// The reference stays valid when more cameras are added, because the list holds pointers and
	// the camera itself does not move.
	return *cameras_.back();
}

void FakeUsbBed::Unplug(FakeUsbCamera &camera)
{
	// The device is gone before the event is sent, so whoever reacts to the removal already gets
	// ENODEV.
	camera.Unplug();
	umockdev_testbed_uevent(testbed_, camera.SysPath().c_str(), "remove");
}

} // namespace usbtest
