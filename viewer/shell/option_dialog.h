// The Option dialog: the Quick Save folder, the mini bar's auto-hide delay, "AlwaysFull", safe
// mode.
#pragma once

#include <QDialog>
#include <QString>

#include "viewer/shell/settings.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;

namespace pipeline {
struct ViewerState;
}

namespace shell {

// Where the first-run Quick Save folder goes: the user's pictures folder
// by default (output::PicturesFolder()).
struct OptionDialogFolders {
	QString pictures;
};
OptionDialogFolders DefaultOptionDialogFolders();

// A modeless dialog owned by the main window, created hidden at start-up
// and shown by 'Op.'. Its creation loads the settings into the program
// (state.autoHideDelay, alwaysFull, safeMode), making the store on the
// first run; a store that cannot be made shows "Registry Open Error!  "
// ("(AWN000020)", warning, no owner) and the program goes on with the
// defaults. Each show reloads the folder, the delay and "AlwaysFull" (not the
// safe-mode box), trying again to make a missing store without a message, and
// changes no program state. OK writes the four values,
// sets autoHideDelay and safeMode at once and hides; a store that cannot be
// written shows "Registry Open Error! " and keeps the dialog open with
// nothing changed. Cancel (and the window's close) hides and writes nothing.
// "AlwaysFull" takes effect at the next start. Controls are named by their
// ids (objectName). GUI thread only.
class OptionDialog : public QDialog {
public:
	OptionDialog(pipeline::ViewerState &state, QWidget *owner,
	             OptionDialogFolders folders = DefaultOptionDialogFolders());

	// Enables or disables one control (start-up at full speed: 2154, 2155,
	// 2164).
	void EnableControl(int id, bool enable);

	// Start-up step at full speed: Quick Save and safe mode serve only the
	// high-speed link.
	void DisableHighSpeedControls();

	QWidget *control(int id) const;

protected:
	void showEvent(QShowEvent *event) override;
	void accept() override; // OK
	void reject() override; // Cancel, Escape, the window's close

private:
	// Loads the store (making it on a first run); reports a store that
	// cannot be made when reportFailure. Returns the values read or the
	// defaults.
	UserSettings Load(bool reportFailure);
	void ShowValues(const UserSettings &settings);
	void ChangeFolder();

	pipeline::ViewerState &state_;
	const OptionDialogFolders folders_;
	QLabel *folder_ = nullptr;
	QPushButton *change_ = nullptr;
	QSlider *delay_ = nullptr;
	QLabel *seconds_ = nullptr;
	QCheckBox *alwaysFull_ = nullptr;
	QCheckBox *safeMode_ = nullptr;
};

} // namespace shell
