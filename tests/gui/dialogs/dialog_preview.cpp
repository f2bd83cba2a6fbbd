// Writes pictures of the image processing dialog and the Option dialog to look at them.
//
// Usage: dialog_preview OUTPUT_FOLDER
// Writes dip.png (as opened), dip_binarize.png ("Binarization" chosen, its
// slider shown), dip_rotate.png and dip_rotate_min.png (the angle 0 and
// -180) and option.png. Settings go to a temporary configuration
// folder.
#include <cstdio>

#include <QApplication>
#include <QSlider>
#include <QTemporaryDir>

#include "dialog_driver.h"

#include "viewer/control_ids.h"
#include "viewer/panels/image_dialog.h"
#include "viewer/panels/skin_button.h"
#include "viewer/pipeline/viewer_state.h"
#include "viewer/shell/option_dialog.h"

int main(int argc, char **argv)
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: dialog_preview OUTPUT_FOLDER\n");
		return 2;
	}
	QTemporaryDir config;
	qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
	QApplication app(argc, argv);
	const QString out = QString::fromLocal8Bit(argv[1]);
	bool ok = true;

	pipeline::ViewerState state;
	state.highSpeed = true;
	pipeline::ImageDialog dip(state, {});
	dip.Show();
	dialog_driver::Settle(50);
	ok = dip.grab().save(out + "/dip.png") && ok;
	dialog_driver::Click(dip.button(control::kDipBinarize));
	dialog_driver::Settle(50);
	ok = dip.grab().save(out + "/dip_binarize.png") && ok;
	dialog_driver::Click(dip.button(control::kDipRotate));
	dialog_driver::Settle(50);
	ok = dip.grab().save(out + "/dip_rotate.png") && ok;
	if (auto *rotate = qobject_cast<QSlider *>(dip.control(control::kDipRotateSlider)))
		rotate->setValue(0); // the widest angle, -180
	dialog_driver::Settle(50);
	ok = dip.grab().save(out + "/dip_rotate_min.png") && ok;

	shell::OptionDialog option(state, nullptr, { config.path() + "/pictures" });
	option.show();
	dialog_driver::Settle(50);
	ok = option.grab().save(out + "/option.png") && ok;
	return ok ? 0 : 1;
}
