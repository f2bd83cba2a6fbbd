// The usb transport over libusb (not yet written: opens nothing).
#include "devlink/driver/driver.h"

namespace devlink::driver {

namespace {

class UsbTransportImpl final : public Transport {
public:
	std::unique_ptr<Handle> Open(std::string_view) override { return nullptr; }
};

} // namespace

Transport &UsbTransport()
{
	static UsbTransportImpl transport;
	return transport;
}

} // namespace devlink::driver
