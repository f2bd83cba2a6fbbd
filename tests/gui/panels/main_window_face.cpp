// A stand-in main window face for tests: the skin with the eleven skinned buttons at their places.
#include "main_window_face.h"

#include <QLabel>
#include <QPixmap>

#include "resources/viewer/artwork_layout.h"
#include "resources/viewer/viewer_resources.h"

MainWindowFace::MainWindowFace(QWidget *parent) : QWidget(parent)
{
	setFixedSize(artwork::kSkinWidth, artwork::kSkinHeight);
	skin_ = new QLabel(this);
	skin_->setGeometry(0, 0, artwork::kSkinWidth, artwork::kSkinHeight);
	skin_->setPixmap(QPixmap::fromImage(viewer_resources::Bitmap(panels::kBitmapMainSkin)));
	for (const artwork::ButtonArt &art : artwork::MainButtonArt()) {
		auto *button =
		    new panels::SkinButton(art.controlId, art.line1, panels::MainButtonLook, this);
		button->Place(art.place.x(), art.place.y(), art.place.width(), art.place.height());
		buttons_[art.controlId] = button;
	}
}
