// The splash dialog.
#include "viewer/shell/splash_window.h"

#include "resources/viewer/viewer_resources.h"
#include "viewer/shell/shell_layout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

namespace shell {

SplashWindow::SplashWindow(QWidget *owner)
    : QDialog(owner, Qt::SplashScreen | Qt::FramelessWindowHint)
{
	setObjectName("splash");
	setModal(false);

	QSize work(kSplashWidth, kSplashHeight);
	if (const QScreen *screen = QGuiApplication::primaryScreen())
		work = screen->availableGeometry().size();
	const Rect place = SplashRect(work.width(), work.height());
	setGeometry(place.x, place.y, place.width, place.height);
	setFixedSize(place.width, place.height);

	auto *picture = new QLabel(this);
	picture->setGeometry(0, 0, kSplashWidth, kSplashHeight);
	picture->setPixmap(QPixmap::fromImage(viewer_resources::Bitmap(kBitmapSplash)));
}

void SplashWindow::ShowNow()
{
	show();
	// The camera wait follows at once; give the window system a moment to
	// map the window so the picture is on screen during the wait.
	QElapsedTimer timer;
	timer.start();
	while (timer.elapsed() < 500 && !(windowHandle() && windowHandle()->isExposed()))
		QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
	repaint();
	QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void SplashWindow::Dismiss()
{
	done(1);
	deleteLater();
}

} // namespace shell
