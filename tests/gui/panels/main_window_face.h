// A stand-in main window face for tests: the skin with the eleven skinned buttons at their places.
#pragma once

#include <map>

#include <QWidget>

#include "viewer/panels/skin_button.h"

class QLabel;

// The skin 429 at (0, 0) and every main-window button at its place, choosing
// its looks with MainButtonLook.
class MainWindowFace : public QWidget {
public:
	explicit MainWindowFace(QWidget *parent = nullptr);

	panels::SkinButton *Button(int controlId) const { return buttons_.at(controlId); }
	const std::map<int, panels::SkinButton *> &Buttons() const { return buttons_; }

private:
	QLabel *skin_;
	std::map<int, panels::SkinButton *> buttons_;
};
