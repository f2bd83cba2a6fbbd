// The viewer's shared flags, settings and reply words, and the view geometry tables.
#pragma once

#include "devlink/command_set.h"

#include <atomic>
#include <cstdint>

namespace pipeline {

// The four views; the low four bits select the camera resolution, so
// ViewScreen streams like ViewFull.
enum ViewMode : uint8_t {
	ViewFull = 1,
	ViewHalf = 2,
	ViewQuarter = 4,
	ViewScreen = 17,
};

constexpr bool IsFullResolutionView(uint8_t view)
{
	return (view & 0x0F) == 1;
}

// What one run streams for a view. Plain data; any thread.
struct StreamGeometry {
	int width = 0; // the picture the camera sends
	int height = 0;
	uint32_t frameBytes = 0; // width x height x 2
	devlink::CommandWord resolutionCommand = 0;
	uint32_t chunkBytes = 0;      // USB 1.1 chunk size
	uint32_t chunksPerFrame = 0;  // frameBytes / chunkBytes
	bool fullPictureCase = false; // USB 1.1 with "AlwaysFull" in Half or Quarter
	int displayWidth = 0;         // the size painted: the view's own size
	int displayHeight = 0;
};

// The geometry of a view. highSpeed picks the USB 2.0 rule (whole frames,
// "AlwaysFull" ignored); over USB 1.1 alwaysFull in Half or Quarter view
// streams 1024 x 768 in 64 KB chunks shown at the view's size. An unknown
// view streams as Half.
StreamGeometry GeometryForView(uint8_t view, bool highSpeed, bool alwaysFull);

// Where a view's picture and its value line go in the main window's client
// area. screenX, screenY: the Screen-view origin.
struct Placement {
	int x = 0;
	int y = 0;
	int valueLineOffset = 0; // the value line's top is at (x + 9, y + offset)
};
Placement PlacementForView(uint8_t view, int screenX, int screenY);

// Every flag and setting the pipeline shares with the windows. The shell
// owns one for the program's life and passes it to the pipeline; it must
// outlive every pipeline thread (Acquisition::WaitForThreads). Each member is
// written by the parties named beside it and read at fixed check points, so
// plain atomics with their default ordering are all the synchronisation.
struct ViewerState {
	// Loop control.
	std::atomic<bool> running {
		false
	}; // ToggleAcquisition, closing, view switch, readers on failure
	std::atomic<bool> stillMode { false };     // ToggleAcquisition, closing
	std::atomic<bool> exitRequested { false }; // closing
	std::atomic<bool> viewSwitchPending {
		false
	}; // view buttons and keys; cleared by the ending reader
	std::atomic<uint8_t> currentView {
		ViewHalf
	}; // written by the ending reader of a view switch
	std::atomic<uint8_t> requestedView { ViewHalf }; // view buttons and keys
	std::atomic<bool> usbFailure { false };          // readers
	std::atomic<bool> highSpeed { false };           // start-up, after DetectHighSpeed
	std::atomic<bool> stillThreadActive {
		false
	}; // readers (0 at start), PrimaryReader and ChunkRenderer (1)
	std::atomic<bool> buttonsRefreshed {
		false
	}; // SecondaryRenderer, ChunkRenderer: once per program run

	// Which optional status request the readers send and which value line
	// the renderers draw (the zoom and iris hold buttons).
	std::atomic<bool> zoomOverlay { false };
	std::atomic<bool> irisOverlay { false };

	// Last replies of the frame-slot status reads (readers write, panels and
	// renderers read); they keep their values while the loop is stopped.
	std::atomic<devlink::StatusWord> StatusWord1 { 0 };
	std::atomic<devlink::StatusWord> StatusWord2 { 0 };
	std::atomic<devlink::StatusWord> ZoomWord { 0 };
	std::atomic<devlink::StatusWord> IrisWord { 0 };

	// Effect choice of the image processing dialog, read once per frame.
	std::atomic<uint8_t> EffectCode { 0x80 }; // "Normal"
	std::atomic<uint8_t> binarizeThreshold { 128 };
	std::atomic<int> rotationSetting { 180 }; // slider 0..360; angle = setting - 180 degrees
	std::atomic<int> sharpnessSetting { 8 };  // 0..16
	std::atomic<bool> imageDialogShown {
		false
	}; // the image processing dialog is visible ("DIP" stays disabled)

	// Panel state read by EnableCameraControls and the renderers.
	std::atomic<bool> memoryFeatureLock { false }; // start-up sets it to 1
	std::atomic<bool> cameraViewAltered { false }; // UpdateStatusIndicators
	std::atomic<bool> splitViewActive { false };   // UpdateStatusIndicators
	std::atomic<bool> miniBarShown { true };       // mouse hook, auto-hide timer
	std::atomic<bool> panelChosen { true };        // mini bar 'CTRL', panel 'Mini' and 'X'

	// Still output requests (panels set, still threads clear).
	std::atomic<bool> saveRequest { false };
	std::atomic<bool> printRequest { false };
	std::atomic<bool> quickSaveActive { false };
	std::atomic<bool> quickSaveBusy { false };

	// Settings of the Option dialog ("SafeMode", "AlwaysFull").
	std::atomic<bool> safeMode { false };   // 75 ms pause after each USB 2.0 read
	std::atomic<bool> alwaysFull { false }; // USB 1.1 streams 1024 x 768 in every view
	// "DelayTime": the mini bar's auto-hide delay in ms, 0 = never hide (Option
	// dialog at creation and at OK; read by the mini bar's auto-hide).
	std::atomic<int> autoHideDelay { 5000 };

	// The Screen-view origin ((screen width - 1024) / 2, (screen height - 768) / 2).
	std::atomic<int> screenOriginX { 0 };
	std::atomic<int> screenOriginY { 0 };
};

} // namespace pipeline
