// The Control Panel's indicators and enabling as the camera's status words
// dictate: plain logic over an interface to the panel's controls.
#pragma once

#include "devlink/command_set.h"

#include <cstdint>

namespace panels {

// What the logic changes on the panel. The Control Panel implements it on
// its widgets; tests record the calls.
class PanelControls {
public:
	virtual ~PanelControls() = default;
	virtual void Show(int id, bool shown) = 0;
	virtual void Enable(int id, bool enabled) = 0;
	// A number-key entry in the current keypad mode (BeginKeyEntry).
	virtual void BeginKeyEntry(bool noTimer) = 0;
};

// The flags the update reads and writes beside the panel's controls.
struct PanelFlags {
	bool memoryFeatureLock = false; // read: never enable the memory and rotation buttons
	bool cameraViewAltered = false; // written
	bool splitViewActive = false;   // written
	uint8_t keypadMode = 0;         // written on a recall selection
};

// UpdateStatusIndicators with its two caches (the low 16 bits of each word
// as last handled, both 0 at start). One per panel; GUI thread.
class StatusIndicators {
public:
	// Handles one pair of status words: a valid StatusWord1 whose low half
	// differs from the cache updates aperture, input and lamp; a valid
	// StatusWord2 whose low half differs updates freeze, rotation, the
	// memory picture states, the recall selection and their enabling. An
	// invalid word changes nothing of its own.
	void Update(devlink::StatusWord word1, devlink::StatusWord word2, PanelControls &panel,
	            PanelFlags &flags);

	// Both caches to 0 (each USB 2.0 run start).
	void ResetCaches() { cache1_ = cache2_ = 0; }

	devlink::StatusWord cache1() const { return cache1_; }
	devlink::StatusWord cache2() const { return cache2_; }

	// Whether Update would change anything for these words: a cheap test
	// any thread may make against the caches last handed over (the caller
	// keeps its own copy of them).
	static bool WouldChange(devlink::StatusWord word1, devlink::StatusWord word2,
	                        devlink::StatusWord cache1, devlink::StatusWord cache2);

private:
	void UpdateWord1(devlink::StatusWord word1, devlink::StatusWord word2, PanelControls &panel,
	                 const PanelFlags &flags);
	void UpdateWord2(devlink::StatusWord word1, devlink::StatusWord word2, PanelControls &panel,
	                 PanelFlags &flags);

	devlink::StatusWord cache1_ = 0;
	devlink::StatusWord cache2_ = 0;
};

} // namespace panels
