// Camera names of the usb transport and the ids files that say which USB devices are cameras.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devlink::driver::usb {

// The two models; their names are the prefixes of the camera names.
constexpr std::string_view kModelNames[] = { "LumoPel", "LumoOvt" };

struct UsbId {
	uint16_t vendor = 0;
	uint16_t product = 0;
	friend bool operator==(const UsbId &, const UsbId &) = default;
};

// "LumoPel-3" split into its model and index.
struct CameraName {
	std::string model;
	unsigned index = 0;
};

// Accepts exactly MODEL-N with a known model and N a decimal number without
// sign or leading zeros (below 1000); anything else gives nullopt. Pure.
std::optional<CameraName> ParseCameraName(std::string_view name);

// One model's line of an ids file.
struct IdsEntry {
	std::string model;
	UsbId id;
};

// Parses the text of an ids file: per line `MODEL VVVV:PPPP [VVVV:PPPP...]`,
// hexadecimal ids of one to four digits, '#' starts a comment, blank lines
// are ignored. A bad line is skipped whole and described in problems as
// "SOURCE:LINE: what is wrong" (one entry per bad line). Pure.
std::vector<IdsEntry> ParseUsbIds(std::string_view text, std::string_view source,
                                  std::vector<std::string> *problems);

// The ids files in reading order: $XDG_CONFIG_HOME/lumocam/usb-ids (else
// ~/.config/lumocam/usb-ids), then /etc/lumocam/usb-ids. Any thread.
std::vector<std::string> UsbIdsFiles();

// The ids listed for model in all ids files (the user's first, duplicates
// dropped); empty when no file lists the model or no file exists. A file is
// parsed again only when it changed; its bad lines are then reported on
// stderr, one line each. Any thread.
std::vector<UsbId> IdsForModel(std::string_view model);

} // namespace devlink::driver::usb
