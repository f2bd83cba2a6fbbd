// The command words of the Control Panel's clicks: plain functions of the
// button, the keypad mode and the status words as last reported.
#pragma once

#include "devlink/command_set.h"

#include <cstdint>

namespace panels {

// The word a click of a one-shot camera button queues ('AF', 'AWC', the
// lamp, 'Nega', 'Aper', 'Frez', 'NTSC', 'INT', 'Rot.', 'Shift', 'Div9',
// 'Free'), chosen by the status bits where the button toggles; 0 for any
// other id. Any thread.
devlink::CommandWord ClickCommand(int controlId, devlink::StatusWord word1,
                                  devlink::StatusWord word2);

// The word number key n (1 to 8) queues in keypadMode; 0 when it sends
// nothing (keys 5 to 8 of the preset modes, no mode). Any thread.
devlink::CommandWord NumberKeyCommand(uint8_t keypadMode, int n);

// The keypad mode a mode button starts ('PExe', 'PSav', 'Save' 2037,
// 'Rcal', 'Div2'); 0 for any other id.
uint8_t KeypadModeOf(int controlId);

} // namespace panels
