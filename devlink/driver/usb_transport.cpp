// The usb transport: real cameras through libusb, one context per opened camera.
#include "devlink/driver/driver.h"
#include "devlink/driver/usb_ids.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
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
// How long the event thread sleeps in libusb before it looks at its stop flag.
constexpr int kEventWakeMs = 200;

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

// One attached camera with its own libusb context, shared by every handle
// opened on it. Its event thread runs the transfers' completions.
class UsbCamera {
public:
	// Finds the name's camera among the attached devices and claims it;
	// null when it is not attached, not listed or cannot be claimed.
	static std::unique_ptr<UsbCamera> Open(const usb::CameraName &name,
	                                       const std::vector<usb::UsbId> &ids);
	~UsbCamera();
	UsbCamera(const UsbCamera &) = delete;
	UsbCamera &operator=(const UsbCamera &) = delete;

	const std::string &Name() const { return name_; }
	bool Gone() const { return gone_.load(); }

	bool GetPipeInfo(void *output, uint32_t outputLength, uint32_t *bytesReturned);
	bool VendorRequest(const void *input, uint32_t inputLength, void *output,
	                   uint32_t outputLength, uint32_t *bytesReturned);
	bool Read(uint32_t pipe, void *output, uint32_t outputLength, uint32_t *bytesReturned);
	bool Abort(uint32_t pipe);

private:
	// A transfer in flight. It lives on its caller's stack; the event
	// thread touches it (under mutex_) until it marks it done.
	struct PendingTransfer {
		UsbCamera *camera = nullptr;
		libusb_transfer *transfer = nullptr;
		bool abortable = false; // a read, which Abort of its pipe cancels
		uint32_t pipe = 0;
		bool done = false;
	};

	UsbCamera() = default;
	void RunEvents();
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
	std::thread events_;
	std::atomic<bool> stopEvents_ { false };
	std::atomic<bool> gone_ { false };

	std::mutex mutex_; // guards transfers_ and every PendingTransfer in it
	std::condition_variable transferDone_;
	std::vector<PendingTransfer *> transfers_;
};

std::unique_ptr<UsbCamera> UsbCamera::Open(const usb::CameraName &name,
                                           const std::vector<usb::UsbId> &ids)
{
	std::unique_ptr<UsbCamera> camera(new UsbCamera);
	camera->name_ = name.model + "-" + std::to_string(name.index);
	if (libusb_init(&camera->context_) != 0) {
		camera->context_ = nullptr;
		return nullptr;
	}

	libusb_device **list = nullptr;
	ssize_t count = libusb_get_device_list(camera->context_, &list);
	if (count < 0)
		return nullptr;
	struct Candidate {
		uint8_t bus;
		uint8_t address;
		libusb_device *device;
	};
	std::vector<Candidate> matches;
	for (ssize_t i = 0; i < count; ++i) {
		libusb_device_descriptor descriptor {};
		if (libusb_get_device_descriptor(list[i], &descriptor) != 0)
			continue;
		usb::UsbId id { descriptor.idVendor, descriptor.idProduct };
		if (std::find(ids.begin(), ids.end(), id) != ids.end())
			matches.push_back({ libusb_get_bus_number(list[i]),
			                    libusb_get_device_address(list[i]), list[i] });
	}
	// libusb lists devices in no promised order; names count in bus order.
	std::sort(matches.begin(), matches.end(), [](const Candidate &a, const Candidate &b) {
		return std::tie(a.bus, a.address) < std::tie(b.bus, b.address);
	});

	libusb_device *chosen = nullptr;
	if (name.index < matches.size()) {
		const Candidate &match = matches[name.index];
		chosen = match.device;
		int error = libusb_open(chosen, &camera->device_);
		if (error != 0) {
			camera->device_ = nullptr;
			ReportOpenFailure(match.bus, match.address, "cannot open", error);
			chosen = nullptr;
		}
	}
	if (chosen) {
		// Frees the interface from a kernel driver and gives it back on release.
		libusb_set_auto_detach_kernel_driver(camera->device_, 1);
		libusb_config_descriptor *config = nullptr;
		int error = libusb_claim_interface(camera->device_, kCameraInterface);
		if (error == 0) {
			camera->claimed_ = true;
			error = libusb_get_active_config_descriptor(chosen, &config);
		}
		if (error != 0) {
			const Candidate &match = matches[name.index];
			ReportOpenFailure(match.bus, match.address,
			                  camera->claimed_ ? "no configuration"
			                                   : "cannot claim interface 0",
			                  error);
			chosen = nullptr;
		} else {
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
					info.pipes.push_back(
					    { ep.wMaxPacketSize, ep.bEndpointAddress, ep.bInterval,
					      static_cast<uint8_t>(ep.bmAttributes & 3) });
				}
			}
			libusb_free_config_descriptor(config);
		}
	}
	libusb_free_device_list(list, 1);
	if (!chosen)
		return nullptr;

	camera->events_ = std::thread([raw = camera.get()] { raw->RunEvents(); });
	return camera;
}

UsbCamera::~UsbCamera()
{
	// No read is in flight: each one is waited for by its Control() call,
	// and every handle (hence every caller) is gone by now.
	if (claimed_)
		libusb_release_interface(device_, kCameraInterface);
	if (events_.joinable()) {
		stopEvents_.store(true);
		libusb_interrupt_event_handler(context_);
		events_.join();
	}
	if (device_)
		libusb_close(device_);
	if (context_)
		libusb_exit(context_);
}

void UsbCamera::RunEvents()
{
	while (!stopEvents_.load()) {
		timeval wake { 0, kEventWakeMs * 1000 };
		libusb_handle_events_timeout_completed(context_, &wake, nullptr);
	}
}

void LIBUSB_CALL UsbCamera::TransferFinished(libusb_transfer *transfer)
{
	auto *pending = static_cast<PendingTransfer *>(transfer->user_data);
	UsbCamera *camera = pending->camera;
	if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE)
		camera->gone_.store(true);
	std::lock_guard lock(camera->mutex_);
	pending->done = true;
	camera->transferDone_.notify_all();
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
	// gone), so this wait ends, and the buffer is free after it. The
	// callback's lock makes the transfer's results visible here.
	transferDone_.wait(lock, [&pending] { return pending.done; });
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

// Every camera with at least one open handle, with its handle count. A
// camera is torn down under registryMutex, so that a new open of the same
// device never meets the old one's claim.
std::mutex registryMutex; // guards registry
struct RegistryEntry {
	UsbCamera *camera;
	unsigned handles;
};
std::vector<RegistryEntry> registry;

void ReleaseCamera(UsbCamera *camera)
{
	std::lock_guard lock(registryMutex);
	auto entry = std::find_if(registry.begin(), registry.end(),
	                          [camera](const RegistryEntry &e) { return e.camera == camera; });
	if (--entry->handles > 0)
		return;
	registry.erase(entry);
	delete camera;
}

class UsbHandle final : public Handle {
public:
	explicit UsbHandle(UsbCamera *camera) : camera_(camera) {}
	~UsbHandle() override { ReleaseCamera(camera_); }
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
	UsbCamera *camera_;
};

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

		std::lock_guard lock(registryMutex);
		for (RegistryEntry &entry : registry) {
			// A camera that went away keeps serving its old handles
			// (with failures) while a new open looks for it afresh.
			if (entry.camera->Name() == name && !entry.camera->Gone()) {
				++entry.handles;
				return std::make_unique<UsbHandle>(entry.camera);
			}
		}
		std::unique_ptr<UsbCamera> camera = UsbCamera::Open(*parsed, ids);
		if (!camera)
			return nullptr;
		registry.push_back({ camera.get(), 1 });
		return std::make_unique<UsbHandle>(camera.release());
	}
};

} // namespace

Transport &UsbTransport()
{
	static UsbTransportImpl transport;
	return transport;
}

} // namespace devlink::driver
