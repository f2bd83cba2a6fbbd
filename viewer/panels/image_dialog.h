// The image processing dialog: the effect buttons, the histogram box and the three sliders.
#pragma once

#include <array>
#include <functional>

#include "viewer/panels/window_drag.h"

#include <QDialog>
#include <QPoint>

#include "viewer/panels/effect_looks.h"
#include "viewer/panels/image_dialog_layout.h"
#include "viewer/pipeline/acquisition.h"

class QCheckBox;
class QLabel;
class QSlider;

namespace panels {
class SkinButton;
}

namespace pipeline {

// Enables or disables a control of another window (the Control Panel's and
// the mini control bar's "DIP"); the main window's EnableControl does it.
using EnableControlFn = std::function<void(Window window, int id, bool enable)>;

// A modeless, frameless 400 x 106 skinned dialog owned by the main window,
// created hidden at start-up, placed directly below the main window and
// dragged by its top 18 pixels. It keeps no effect state of its own: every
// choice goes at once into the state's EffectCode, binarizeThreshold,
// rotationSetting and sharpnessSetting, which the render threads read per
// frame. Becoming visible disables "DIP" on the Control Panel (2127) and the
// mini bar (2056) and sets state.imageDialogShown; "X" hides it and, over
// USB 2.0 unless live view is stopped, enables both again (over USB 1.1 it
// disables both). Controls are named by their ids (objectName). GUI thread
// only.
class ImageDialog : public QDialog {
public:
	ImageDialog(ViewerState &state, EnableControlFn enableControl, QWidget *owner = nullptr);

	// The "DIP" buttons: shows the dialog and brings it to the front.
	void Show();

	panels::SkinButton *button(int id) const;
	QWidget *control(int id) const;
	const panels::EffectLookState &lookState() const { return looks_; }

protected:
	void showEvent(QShowEvent *event) override;
	void mousePressEvent(QMouseEvent *event) override;
	void mouseMoveEvent(QMouseEvent *event) override;
	void mouseReleaseEvent(QMouseEvent *event) override;
	void reject() override; // Escape is the close button's command (id 2)

private:
	void OnButton(int id);
	void ChooseEffect(const EffectChoice &choice);
	void OnHistogramClicked(bool ticked);
	void OnSlider(int slider, int position);
	void Reset();
	void Close();
	// Redraws the seven effect buttons except skip, so that only the chosen
	// one shows as active.
	void RedrawEffectButtons(int skip);
	void ShowOnlySlider(int slider);
	void ShowNumber(int slider, int position);

	ViewerState &state_;
	EnableControlFn enableControl_;
	panels::EffectLookState looks_;
	QLabel *background_ = nullptr;
	QCheckBox *histogram_ = nullptr;
	std::array<QSlider *, 3> sliders_ {};
	std::array<QLabel *, 3> fields_ {}; // read-only number fields
	panels::WindowDrag drag_;           // by the top 18 pixels
};

} // namespace pipeline
