// The viewer's four user settings in the settings store ("Nelt_Pardo"): defaults, loading, saving.
#pragma once

#include <cstdint>
#include <memory>

#include <QString>

class QSettings;

namespace shell {

// Texts and caption of the store's failure messages (warning icon, no owner).
constexpr const char *kTextStoreErrorAtLoad = "Registry Open Error!  "; // two trailing blanks
constexpr const char *kTextStoreErrorAtOk = "Registry Open Error! ";    // one trailing blank
constexpr const char *kCaptionStoreError = "(AWN000020)";

constexpr uint32_t kDefaultDelayTime = 5000; // ms

// The settings as the store holds them.
struct UserSettings {
	QString quickCap; // "QuickCap": the Quick Save folder
	uint32_t delayTime =
	    kDefaultDelayTime;   // "DelayTime": mini bar auto-hide delay, ms; 0 never
	bool alwaysFull = false; // "AlwaysFull"
	bool safeMode = false;   // "SafeMode"
};

// The store: QSettings in the native format, user scope, organisation
// "Nelt_Pardo" ($XDG_CONFIG_HOME/Nelt_Pardo.conf here, the registry key
// Software\Nelt_Pardo under the current user on Windows). Any thread, one
// object per thread.
std::unique_ptr<QSettings> OpenSettingsStore();

// The file behind the store (empty where the store is not a file).
QString SettingsStorePath();

// What LoadSettings found.
enum class LoadOutcome {
	Read,         // the store existed; missing values kept their defaults
	Created,      // first run: the store was made with the defaults
	CreateFailed, // first run and the store cannot be written: the defaults, nothing stored
};

// Loads the settings. A store that holds no value is a first run: it is
// made and given "QuickCap" (output::DefaultQuickSaveFolder of
// picturesFolder, which is not made here), "DelayTime" 5000,
// "AlwaysFull" 0, "SafeMode" 0, "ShareCamera" 1 and "Version". Otherwise
// each value is read; a missing or unreadable one reads as empty (the
// folder) or as its default (the numbers), and any nonzero number sets its
// flag. Shows nothing: the
// caller reports CreateFailed. GUI thread or any other.
LoadOutcome LoadSettings(UserSettings &settings, const QString &picturesFolder);

// Writes "QuickCap", "DelayTime", "AlwaysFull" and "SafeMode". Returns false,
// writing nothing, when the store cannot be opened for writing (a read-only
// file or folder) or the write did not reach it. Shows nothing.
bool SaveSettings(const UserSettings &settings);

// "ShareCamera": whether the picture is offered to the desktop as a camera
// (through PipeWire). Not in the Option dialog; the first run writes 1, and
// a missing or unreadable value reads as 1, any other number as its flag.
// Read once at start-up. Shows nothing.
bool ReadShareCamera();

// "QuickCap" as stored, for each Quick Save; empty when missing (the Quick
// Save then goes to output::DefaultQuickSaveFolder()).
QString ReadQuickSaveFolder();

// The text written once into "Version".
constexpr const char *kVersionText = "Corvi View Panel - Nelt Pardo software team";

} // namespace shell
