// Writes a picture of the main window face (skin and buttons) to look at the artwork.
//
// Usage: main_window_preview OUTPUT.png [disabled-id]... [pressed=id]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include "main_window_face.h"

int main(int argc, char **argv)
{
	qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	if (argc < 2) {
		std::fprintf(stderr,
		             "usage: main_window_preview OUTPUT.png [ID | pressed=ID]...\n");
		return 2;
	}
	MainWindowFace face;
	face.show();
	app.processEvents();
	for (int i = 2; i < argc; ++i) {
		if (std::strncmp(argv[i], "pressed=", 8) == 0)
			face.Button(std::atoi(argv[i] + 8))->setDown(true);
		else
			face.Button(std::atoi(argv[i]))->setEnabled(false);
	}
	app.processEvents();
	return face.grab().toImage().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
