// The usb transport: real cameras through libusb, one context per process.
#include "devlink/driver/driver.h"
#include "devlink/driver/usb_ids.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace devlink::driver {

namespace {

constexpr int kCameraInterface = 0;
// Far beyond the caller's own 5000 ms wait, which ends in an abort; this
// only keeps a forgotten read from lasting for ever.
constexpr unsigned kReadTimeoutMs = 30000;
constexpr unsigned kControlTimeoutMs = 5000;
// The longest read and the longest control data stage accepted.
constexpr uint32_t kMaxReadBytes = 8u << 20;
constexpr uint32_t kMaxControlBytes = 4096;
constexpr uint32_t kVendorBlockBytes = 10;

// Pipe types of the interface information record; libusb's transfer types
// (the endpoint attribute's low two bits) have the same numbers.
static_assert(LIBUSB_TRANSFER_TYPE_CONTROL == 0 && LIBUSB_TRANSFER_TYPE_ISOCHRONOUS == 1 &&
              LIBUSB_TRANSFER_TYPE_BULK == 2 && LIBUSB_TRANSFER_TYPE_INTERRUPT == 3);

struct Pipe {
	uint16_t maxPacketSize = 0;
	uint8_t address = 0;
	uint8_t interval = 0;
	uint8_t type = 0;
};

struct InterfaceInfo {
	uint8_t number = 0;
	uint8_t alternate = 0;
	uint8_t interfaceClass = 0;
	uint8_t subClass = 0;
	uint8_t protocol = 0;
	std::vector<Pipe> pipes;
};

void PutU16(uint8_t *at, uint16_t value)
{
	at[0] = static_cast<uint8_t>(value);
	at[1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t *at, uint32_t value)
{
	for (int i = 0; i < 4; ++i)
		at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t GetU16(const uint8_t *at)
{
	return static_cast<uint16_t>(at[0] | at[1] << 8);
}

bool GetPipeNumber(const void *input, uint32_t inputLength, uint32_t &pipe)
{
	if (!input || inputLength != 4)
		return false;
	const auto *bytes = static_cast<const uint8_t *>(input);
	pipe = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
	       static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
	return true;
}

// Says why a camera does not open, once per camera and reason, so that the
// start-up's repeated opens do not flood the terminal.
void ReportOpenFailure(uint8_t bus, uint8_t address, const char *what, int error)
{
	static std::mutex reportedMutex; // guards reported
	static std::set<std::tuple<uint8_t, uint8_t, std::string>> reported;
	std::lock_guard lock(reportedMutex);
	if (!reported.emplace(bus, address, what).second)
		return;
	std::fprintf(stderr, "lumocam: USB device %03u/%03u: %s: %s%s\n", bus, address, what,
	             libusb_strerror(error),
	             error == LIBUSB_ERROR_ACCESS ? " (is the udev rule installed?)" : "");
}

// One claimed camera, shared by every handle opened on it. It stays claimed
// for the life of the process, so that a request costs no open or claim,
// until it goes away. The thread that waits for a transfer runs libusb's
// events itself, so the transfer ends on the thread that wants it.
class UsbCamera {
public:
	// Opens device and claims interface 0; null when that fails (reported
	// once per camera and reason).
	static std::shared_ptr<UsbCamera> Open(libusb_context *context, libusb_device *device,
	                                       std::string name, uint8_t bus, uint8_t address);
	// Never called with a lock that a libusb callback takes: libusb_close
	// waits for the event thread.
	~UsbCamera();
	UsbCamera(const UsbCamera &) = delete;
	UsbCamera &operator=(const UsbCamera &) = delete;

	const std::string &Name() const { return name_; }
	libusb_device *Device() const { return libusb_get_device(device_); }
	bool Gone() const { return gone_.load(); }
	// The camera was unplugged: every later control fails at once.
	void MarkGone() { gone_.store(true); }

	bool GetPipeInfo(void *output, uint32_t outputLength, uint32_t *bytesReturned);
	bool VendorRequest(const void *input, uint32_t inputLength, void *output,
	                   uint32_t outputLength, uint32_t *bytesReturned);
	bool Read(uint32_t pipe, void *output, uint32_t outputLength, uint32_t *bytesReturned);
	bool Abort(uint32_t pipe);

private:
	// A transfer in flight. It lives on its caller's stack; whichever
	// thread runs libusb's events touches it (under mutex_) until it
	// marks it done.
	struct PendingTransfer {
		UsbCamera *camera = nullptr;
		libusb_transfer *transfer = nullptr;
		bool abortable = false; // a read, which Abort of its pipe cancels
		uint32_t pipe = 0;
		bool done = false;
		int completed = 0; // libusb's view of done, read by its event loop
	};

	UsbCamera() = default;
	// Submits transfer and waits for its end; returns its status, or
	// LIBUSB_TRANSFER_ERROR when it could not be submitted.
	libusb_transfer_status RunTransfer(libusb_transfer *transfer, bool abortable,
	                                   uint32_t pipe);
	static void LIBUSB_CALL TransferFinished(libusb_transfer *transfer);

	std::string name_;
	libusb_context *context_ = nullptr;
	libusb_device_handle *device_ = nullptr;
	bool claimed_ = false;
	InterfaceInfo interface_;
	std::atomic<bool> gone_ { false };

	std::mutex mutex_; // guards transfers_ and the done flag of each PendingTransfer
	std::vector<PendingTransfer *> transfers_;
};

std::shared_ptr<UsbCamera> UsbCamera::Open(libusb_context *context, libusb_device *device,
                                           std::string name, uint8_t bus, uint8_t address)
{
	std::shared_ptr<UsbCamera> camera(new UsbCamera);
	camera->name_ = std::move(name);
	camera->context_ = context;
	int error = libusb_open(device, &camera->device_);
	if (error != 0) {
		camera->device_ = nullptr;
		ReportOpenFailure(bus, address, "cannot open", error);
		return nullptr;
	}
	// Frees the interface from a kernel driver and gives it back on release.
	libusb_set_auto_detach_kernel_driver(camera->device_, 1);
	libusb_config_descriptor *config = nullptr;
	error = libusb_claim_interface(camera->device_, kCameraInterface);
	if (error == 0) {
		camera->claimed_ = true;
		error = libusb_get_active_config_descriptor(device, &config);
	}
	if (error != 0) {
		ReportOpenFailure(
		    bus, address,
		    camera->claimed_ ? "no configuration" : "cannot claim interface 0", error);
		return nullptr;
	}
	for (int i = 0; i < config->bNumInterfaces; ++i) {
		const libusb_interface &entry = config->interface[i];
		if (entry.num_altsetting < 1 ||
		    entry.altsetting[0].bInterfaceNumber != kCameraInterface)
			continue;
		const libusb_interface_descriptor &alt = entry.altsetting[0];
		InterfaceInfo &info = camera->interface_;
		info.number = alt.bInterfaceNumber;
		info.alternate = alt.bAlternateSetting;
		info.interfaceClass = alt.bInterfaceClass;
		info.subClass = alt.bInterfaceSubClass;
		info.protocol = alt.bInterfaceProtocol;
		for (int e = 0; e < alt.bNumEndpoints; ++e) {
			const libusb_endpoint_descriptor &ep = alt.endpoint[e];
			info.pipes.push_back({ ep.wMaxPacketSize, ep.bEndpointAddress, ep.bInterval,
			                       static_cast<uint8_t>(ep.bmAttributes & 3) });
		}
	}
	libusb_free_config_descriptor(config);
	return camera;
}

UsbCamera::~UsbCamera()
{
	// No transfer is in flight: each one is waited for by its Control()
	// call, and every handle (hence every caller) is gone by now.
	if (claimed_)
		libusb_release_interface(device_, kCameraInterface);
	if (device_)
		libusb_close(device_);
}

void LIBUSB_CALL UsbCamera::TransferFinished(libusb_transfer *transfer)
{
	auto *pending = static_cast<PendingTransfer *>(transfer->user_data);
	UsbCamera *camera = pending->camera;
	if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
		camera->MarkGone();
	// Runs inside libusb's event loop on whichever thread runs it.
	std::lock_guard lock(camera->mutex_);
	pending->done = true;
	pending->completed = 1;
}

libusb_transfer_status UsbCamera::RunTransfer(libusb_transfer *transfer, bool abortable,
                                              uint32_t pipe)
{
	PendingTransfer pending;
	pending.camera = this;
	pending.transfer = transfer;
	pending.abortable = abortable;
	pending.pipe = pipe;
	transfer->callback = TransferFinished;
	transfer->user_data = &pending;

	std::unique_lock lock(mutex_);
	// Submitted under the lock, so an abort either sees the read or comes
	// before it (and then does not touch it).
	int error = libusb_submit_transfer(transfer);
	if (error != 0) {
		if (error == LIBUSB_ERROR_NO_DEVICE)
			gone_.store(true);
		return LIBUSB_TRANSFER_ERROR;
	}
	transfers_.push_back(&pending);
	// libusb calls back on every path (done, cancelled, timed out, device
	// gone), so this loop ends, and the buffer is free after it. Another
	// waiting thread may run the loop meanwhile; libusb then wakes this
	// one when a transfer has ended. The callback's lock makes the
	// transfer's results visible here.
	while (!pending.done) {
		lock.unlock();
		libusb_handle_events_completed(context_, &pending.completed);
		lock.lock();
	}
	transfers_.erase(std::find(transfers_.begin(), transfers_.end(), &pending));
	return transfer->status;
}

bool UsbCamera::GetPipeInfo(void *output, uint32_t outputLength, uint32_t *bytesReturned)
{
	const uint32_t pipeCount = static_cast<uint32_t>(interface_.pipes.size());
	const uint32_t length = kPipeEntriesOffset + pipeCount * kPipeEntryBytes;
	if (Gone() || !output || outputLength < length)
		return false;
	// The USB driver stack's interface information record, 32-bit layout.
	auto *record = static_cast<uint8_t *>(output);
	std::memset(record, 0, outputLength);
	PutU16(record, static_cast<uint16_t>(length));
	record[2] = interface_.number;
	record[3] = interface_.alternate;
	record[4] = interface_.interfaceClass;
	record[5] = interface_.subClass;
	record[6] = interface_.protocol;
	PutU32(record + kPipeCountOffset, pipeCount);
	for (uint32_t i = 0; i < pipeCount; ++i) {
		const Pipe &pipe = interface_.pipes[i];
		uint8_t *entry = record + kPipeEntriesOffset + i * kPipeEntryBytes;
		PutU16(entry, pipe.maxPacketSize);
		entry[2] = pipe.address;
		entry[3] = pipe.interval;
		PutU32(entry + 4, pipe.type);
		// entry + 8: the pipe handle, which means nothing here.
		PutU32(entry + 12, kMaxReadBytes);
	}
	if (bytesReturned)
		*bytesReturned = length;
	return true;
}

bool UsbCamera::VendorRequest(const void *input, uint32_t inputLength, void *output,
                              uint32_t outputLength, uint32_t *bytesReturned)
{
	if (Gone() || !input || inputLength != kVendorBlockBytes ||
	    outputLength > kMaxControlBytes || (outputLength > 0 && !output))
		return false;
	const auto *block = static_cast<const uint8_t *>(input);
	const uint8_t direction = block[0], type = block[1], recipient = block[2];
	if (direction > 1 || type > 3 || recipient > 3)
		return false;
	const uint8_t requestType = static_cast<uint8_t>(direction << 7 | type << 5 | recipient);
	const bool toHost = direction == 1;

	// An asynchronous transfer rather than libusb's synchronous call, so
	// that its end is handed over through mutex_ like a read's.
	libusb_transfer *transfer = libusb_alloc_transfer(0);
	if (!transfer)
		return false;
	std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + outputLength);
	libusb_fill_control_setup(buffer.data(), requestType, block[4], GetU16(block + 6),
	                          GetU16(block + 8), static_cast<uint16_t>(outputLength));
	// The data stage is the output buffer in both directions, as with the
	// original driver.
	if (!toHost && outputLength > 0)
		std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, output, outputLength);
	libusb_fill_control_transfer(transfer, device_, buffer.data(), nullptr, nullptr,
	                             kControlTimeoutMs);
	const libusb_transfer_status status = RunTransfer(transfer, false, 0);
	const auto actual = static_cast<uint32_t>(transfer->actual_length);
	libusb_free_transfer(transfer);
	if (status != LIBUSB_TRANSFER_COMPLETED)
		return false;
	if (toHost && actual > 0)
		std::memcpy(output, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE,
		            std::min(actual, outputLength));
	if (bytesReturned)
		*bytesReturned = actual;
	return true;
}

bool UsbCamera::Read(uint32_t pipe, void *output, uint32_t outputLength, uint32_t *bytesReturned)
{
	if (Gone() || pipe >= interface_.pipes.size() || !output || outputLength == 0 ||
	    outputLength > kMaxReadBytes)
		return false;
	const Pipe &info = interface_.pipes[pipe];
	if (!(info.address & LIBUSB_ENDPOINT_IN) ||
	    (info.type != LIBUSB_TRANSFER_TYPE_BULK && info.type != LIBUSB_TRANSFER_TYPE_INTERRUPT))
		return false;

	libusb_transfer *transfer = libusb_alloc_transfer(0);
	if (!transfer)
		return false;
	// One transfer for the whole length: libusb splits it into as many URBs
	// as usbfs needs and cancels them together.
	auto *buffer = static_cast<unsigned char *>(output);
	const auto length = static_cast<int>(outputLength);
	if (info.type == LIBUSB_TRANSFER_TYPE_BULK)
		libusb_fill_bulk_transfer(transfer, device_, info.address, buffer, length, nullptr,
		                          nullptr, kReadTimeoutMs);
	else
		libusb_fill_interrupt_transfer(transfer, device_, info.address, buffer, length,
		                               nullptr, nullptr, kReadTimeoutMs);
	const libusb_transfer_status status = RunTransfer(transfer, true, pipe);
	const auto actual = static_cast<uint32_t>(transfer->actual_length);
	libusb_free_transfer(transfer);
	// A halted endpoint stays halted on the host side until cleared; the
	// read fails, and the next one finds the pipe working again.
	if (status == LIBUSB_TRANSFER_STALL &&
	    libusb_clear_halt(device_, info.address) == LIBUSB_ERROR_NO_DEVICE)
		gone_.store(true);
	if (status != LIBUSB_TRANSFER_COMPLETED)
		return false;
	if (bytesReturned)
		*bytesReturned = actual;
	return true;
}

bool UsbCamera::Abort(uint32_t pipe)
{
	if (Gone() || pipe >= interface_.pipes.size())
		return false;
	std::lock_guard lock(mutex_);
	for (PendingTransfer *pending : transfers_) {
		if (pending->abortable && pending->pipe == pipe && !pending->done)
			libusb_cancel_transfer(pending->transfer);
	}
	return true;
}

class UsbHandle final : public Handle {
public:
	explicit UsbHandle(std::shared_ptr<UsbCamera> camera) : camera_(std::move(camera)) {}
	UsbHandle(const UsbHandle &) = delete;
	UsbHandle &operator=(const UsbHandle &) = delete;

	bool Control(uint32_t code, const void *input, uint32_t inputLength, void *output,
	             uint32_t outputLength, uint32_t *bytesReturned) override
	{
		uint32_t pipe = 0;
		switch (code) {
		case kGetPipeInfo:
			return camera_->GetPipeInfo(output, outputLength, bytesReturned);
		case kVendorRequest:
			return camera_->VendorRequest(input, inputLength, output, outputLength,
			                              bytesReturned);
		case kBulkRead:
			return GetPipeNumber(input, inputLength, pipe) &&
			       camera_->Read(pipe, output, outputLength, bytesReturned);
		case kAbortPipe:
			if (bytesReturned)
				*bytesReturned = 0;
			return GetPipeNumber(input, inputLength, pipe) && camera_->Abort(pipe);
		default:
			return false;
		}
	}

private:
	std::shared_ptr<UsbCamera> camera_;
};

// The process's libusb context: its event thread, the attached devices as
// hotplug reports them, and the cameras claimed so far.
class UsbBus {
public:
	// Started on first use; null when libusb does not start. Never freed:
	// its event thread runs until the process ends. Any thread.
	static UsbBus *Get();

	// The camera of name (parsed) among the devices with ids: the one
	// already claimed, else the N-th attached in bus order, claimed now.
	// Null when there is none or it does not open.
	std::unique_ptr<Handle> Open(std::string_view name, const usb::CameraName &parsed,
	                             const std::vector<usb::UsbId> &ids);

private:
	struct Attached {
		libusb_device *device; // one reference of ours
		uint8_t bus;
		uint8_t address;
		usb::UsbId id;
	};

	UsbBus() = default;
	bool Start();
	// The claimed camera of name, if it is still there; gone ones move to
	// dropped, to be released once no lock is held.
	std::shared_ptr<UsbCamera> FindLocked(std::string_view name,
	                                      std::vector<std::shared_ptr<UsbCamera>> &dropped);
	// The attached devices with one of ids, each with a reference the
	// caller drops: from the hotplug list, or by listing the bus where the
	// platform has no hotplug.
	std::vector<Attached> Candidates(const std::vector<usb::UsbId> &ids);
	static int LIBUSB_CALL HotplugEvent(libusb_context *context, libusb_device *device,
	                                    libusb_hotplug_event event, void *self);

	libusb_context *context_ = nullptr;
	bool hotplug_ = false;

	std::mutex openMutex_; // serialises finding and claiming a camera
	// Guards attached_ and cameras_. The hotplug callback takes it, so
	// nothing that waits for the event thread (libusb_close) runs under it.
	std::mutex mutex_;
	std::vector<Attached> attached_;
	std::vector<std::shared_ptr<UsbCamera>> cameras_;
};

UsbBus *UsbBus::Get()
{
	static UsbBus *bus = [] {
		auto *started = new UsbBus;
		if (started->Start())
			return started;
		delete started;
		return static_cast<UsbBus *>(nullptr);
	}();
	return bus;
}

bool UsbBus::Start()
{
	if (libusb_init(&context_) != 0)
		return false;
	hotplug_ = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0;
	// The devices attached now are reported at once, later ones and
	// removals on the event thread.
	if (hotplug_ &&
	    libusb_hotplug_register_callback(
	        context_,
	        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
	                                          LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
	        LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
	        LIBUSB_HOTPLUG_MATCH_ANY, HotplugEvent, this, nullptr) != LIBUSB_SUCCESS)
		hotplug_ = false;
	// libusb's own descriptors (its event and timer), before any camera
	// adds its file: this thread waits on these alone, so that hotplug
	// news is handled at once while an idle camera's file is left alone.
	std::vector<pollfd> own;
	if (const libusb_pollfd **fds = libusb_get_pollfds(context_)) {
		for (const libusb_pollfd **fd = fds; *fd; ++fd)
			own.push_back({ (*fd)->fd, static_cast<short>((*fd)->events), 0 });
		libusb_free_pollfds(fds);
	}
	std::thread([context = context_, own]() mutable {
		for (;;) {
			timeval next {};
			int wait = -1;
			if (libusb_get_next_timeout(context, &next) == 1)
				wait = static_cast<int>(next.tv_sec * 1000 + next.tv_usec / 1000);
			poll(own.data(), own.size(), wait);
			timeval now {};
			libusb_handle_events_timeout_completed(context, &now, nullptr);
		}
	}).detach();
	return true;
}

int LIBUSB_CALL UsbBus::HotplugEvent(libusb_context *, libusb_device *device,
                                     libusb_hotplug_event event, void *self)
{
	auto *bus = static_cast<UsbBus *>(self);
	std::lock_guard lock(bus->mutex_);
	auto known = std::find_if(bus->attached_.begin(), bus->attached_.end(),
	                          [device](const Attached &a) { return a.device == device; });
	if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
		// An arrival may be reported twice, once by the registration.
		libusb_device_descriptor descriptor {};
		if (known == bus->attached_.end() &&
		    libusb_get_device_descriptor(device, &descriptor) == 0)
			bus->attached_.push_back({ libusb_ref_device(device),
			                           libusb_get_bus_number(device),
			                           libusb_get_device_address(device),
			                           { descriptor.idVendor, descriptor.idProduct } });
		return 0;
	}
	if (known != bus->attached_.end()) {
		libusb_unref_device(known->device);
		bus->attached_.erase(known);
	}
	for (const std::shared_ptr<UsbCamera> &camera : bus->cameras_) {
		if (camera->Device() == device)
			camera->MarkGone();
	}
	return 0;
}

std::shared_ptr<UsbCamera> UsbBus::FindLocked(std::string_view name,
                                              std::vector<std::shared_ptr<UsbCamera>> &dropped)
{
	for (auto it = cameras_.begin(); it != cameras_.end();) {
		if ((*it)->Gone()) {
			// Its old handles keep it (failing) while the name is
			// looked for afresh.
			dropped.push_back(std::move(*it));
			it = cameras_.erase(it);
		} else if ((*it)->Name() == name) {
			return *it;
		} else {
			++it;
		}
	}
	return nullptr;
}

std::vector<UsbBus::Attached> UsbBus::Candidates(const std::vector<usb::UsbId> &ids)
{
	std::vector<Attached> matches;
	auto listed = [&ids](usb::UsbId id) {
		return std::find(ids.begin(), ids.end(), id) != ids.end();
	};
	if (hotplug_) {
		std::lock_guard lock(mutex_);
		for (const Attached &attached : attached_) {
			if (listed(attached.id)) {
				matches.push_back(attached);
				libusb_ref_device(attached.device);
			}
		}
		return matches;
	}
	libusb_device **list = nullptr;
	const ssize_t count = libusb_get_device_list(context_, &list);
	for (ssize_t i = 0; i < count; ++i) {
		libusb_device_descriptor descriptor {};
		if (libusb_get_device_descriptor(list[i], &descriptor) != 0)
			continue;
		const usb::UsbId id { descriptor.idVendor, descriptor.idProduct };
		if (listed(id))
			matches.push_back({ libusb_ref_device(list[i]),
			                    libusb_get_bus_number(list[i]),
			                    libusb_get_device_address(list[i]), id });
	}
	if (count >= 0)
		libusb_free_device_list(list, 1);
	return matches;
}

std::unique_ptr<Handle> UsbBus::Open(std::string_view name, const usb::CameraName &parsed,
                                     const std::vector<usb::UsbId> &ids)
{
	// Released after the locks below, in reverse order of declaration.
	std::vector<std::shared_ptr<UsbCamera>> dropped;
	{
		std::lock_guard lock(mutex_);
		if (std::shared_ptr<UsbCamera> camera = FindLocked(name, dropped))
			return std::make_unique<UsbHandle>(std::move(camera));
	}

	std::lock_guard openLock(openMutex_);
	{
		// Another thread may have claimed it meanwhile.
		std::lock_guard lock(mutex_);
		if (std::shared_ptr<UsbCamera> camera = FindLocked(name, dropped))
			return std::make_unique<UsbHandle>(std::move(camera));
	}
	std::vector<Attached> matches = Candidates(ids);
	// libusb lists devices in no promised order; names count in bus order.
	std::sort(matches.begin(), matches.end(), [](const Attached &a, const Attached &b) {
		return std::tie(a.bus, a.address) < std::tie(b.bus, b.address);
	});
	std::shared_ptr<UsbCamera> camera;
	if (parsed.index < matches.size()) {
		const Attached &match = matches[parsed.index];
		camera = UsbCamera::Open(context_, match.device, std::string(name), match.bus,
		                         match.address);
	}
	for (const Attached &match : matches)
		libusb_unref_device(match.device);
	if (!camera)
		return nullptr;
	std::lock_guard lock(mutex_);
	cameras_.push_back(camera);
	return std::make_unique<UsbHandle>(std::move(camera));
}

class UsbTransportImpl final : public Transport {
public:
	std::unique_ptr<Handle> Open(std::string_view name) override
	{
		std::optional<usb::CameraName> parsed = usb::ParseCameraName(name);
		if (!parsed)
			return nullptr;
		// Without ids nothing is a camera, and libusb is not even started.
		std::vector<usb::UsbId> ids = usb::IdsForModel(parsed->model);
		if (ids.empty())
			return nullptr;
		UsbBus *bus = UsbBus::Get();
		return bus ? bus->Open(name, *parsed, ids) : nullptr;
	}
};

} // namespace

Transport &UsbTransport()
{
	static UsbTransportImpl transport;
	return transport;
}

} // namespace devlink::driver
