// The splash dialog.
#include "viewer/shell/splash_window.h"

#include "resources/viewer/viewer_resources.h"
#include "viewer/shell/shell_layout.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLibrary>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>

#if QT_CONFIG(xcb) && __has_include(<xcb/xcb.h>)
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace shell {

namespace {

#if QT_CONFIG(xcb) && __has_include(<xcb/xcb.h>)

// The calls of libxcb used here, taken from the library Qt's own X11
// connection runs on.
struct Xcb {
	decltype(&xcb_intern_atom) internAtom;
	decltype(&xcb_intern_atom_reply) internAtomReply;
	decltype(&xcb_get_setup) getSetup;
	decltype(&xcb_setup_roots_iterator) rootsIterator;
	decltype(&xcb_generate_id) generateId;
	decltype(&xcb_create_window) createWindow;
	decltype(&xcb_destroy_window) destroyWindow;
	decltype(&xcb_send_event) sendEvent;
	decltype(&xcb_flush) flush;
	decltype(&xcb_get_property) getProperty;
	decltype(&xcb_get_property_reply) getPropertyReply;
	decltype(&xcb_get_property_value) propertyValue;
	decltype(&xcb_get_property_value_length) propertyValueLength;

	bool Load(QLibrary &library)
	{
		auto get = [&library](auto &function, const char *name) {
			function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
			    library.resolve(name));
			return function != nullptr;
		};
		return get(internAtom, "xcb_intern_atom") &&
		       get(internAtomReply, "xcb_intern_atom_reply") &&
		       get(getSetup, "xcb_get_setup") &&
		       get(rootsIterator, "xcb_setup_roots_iterator") &&
		       get(generateId, "xcb_generate_id") &&
		       get(createWindow, "xcb_create_window") &&
		       get(destroyWindow, "xcb_destroy_window") &&
		       get(sendEvent, "xcb_send_event") && get(flush, "xcb_flush") &&
		       get(getProperty, "xcb_get_property") &&
		       get(getPropertyReply, "xcb_get_property_reply") &&
		       get(propertyValue, "xcb_get_property_value") &&
		       get(propertyValueLength, "xcb_get_property_value_length");
	}

	xcb_atom_t Atom(xcb_connection_t *c, const char *name) const
	{
		xcb_intern_atom_reply_t *reply = internAtomReply(
		    c, internAtom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
		const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
		std::free(reply);
		return atom;
	}

	// The 32-bit items of a window's property (empty when it has none).
	std::vector<uint32_t> Property(xcb_connection_t *c, xcb_window_t window, xcb_atom_t name,
	                               xcb_atom_t type, uint32_t items) const
	{
		std::vector<uint32_t> values;
		xcb_get_property_reply_t *reply =
		    getPropertyReply(c, getProperty(c, 0, window, name, type, 0, items), nullptr);
		if (reply && reply->format == 32) {
			const auto *data = static_cast<const uint32_t *>(propertyValue(reply));
			values.assign(data, data + propertyValueLength(reply) / 4);
		}
		std::free(reply);
		return values;
	}
};

// The caption height of a window frame: the top of the frame extents the
// window manager gives a new, plain top-level window, asked for without
// showing one (_NET_REQUEST_FRAME_EXTENTS). 0 without a window manager that
// answers.
int CaptionHeight()
{
	auto *x11 =
	    qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
	xcb_connection_t *c = x11 ? x11->connection() : nullptr;
	if (!c)
		return 0;
	QLibrary library(QStringLiteral("xcb"), 1);
	Xcb xcb {};
	if (!library.load() || !xcb.Load(library))
		return 0;

	const xcb_window_t root = xcb.rootsIterator(xcb.getSetup(c)).data->root;
	const xcb_atom_t request = xcb.Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
	const xcb_atom_t extents = xcb.Atom(c, "_NET_FRAME_EXTENTS");
	const std::vector<uint32_t> supported =
	    xcb.Property(c, root, xcb.Atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 1024);
	if (request == XCB_ATOM_NONE ||
	    std::find(supported.begin(), supported.end(), request) == supported.end())
		return 0;

	const xcb_window_t probe = xcb.generateId(c);
	xcb.createWindow(c, XCB_COPY_FROM_PARENT, probe, root, 0, 0, kSplashWidth, kSplashHeight, 0,
	                 XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
	xcb_client_message_event_t event {};
	event.response_type = XCB_CLIENT_MESSAGE;
	event.format = 32;
	event.window = probe;
	event.type = request;
	xcb.sendEvent(c, 0, root,
	              XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
	              reinterpret_cast<const char *>(&event));
	xcb.flush(c);

	// The manager answers by setting the property; it is given a moment.
	int top = 0;
	QElapsedTimer timer;
	timer.start();
	while (timer.elapsed() < 300) {
		const std::vector<uint32_t> values =
		    xcb.Property(c, probe, extents, XCB_ATOM_CARDINAL, 4);
		if (values.size() == 4) {
			top = int(values[2]); // left, right, top, bottom
			break;
		}
		QThread::msleep(5);
	}
	xcb.destroyWindow(c, probe);
	xcb.flush(c);
	return top;
}

#else

int CaptionHeight()
{
	return 0;
}

#endif

} // namespace

SplashWindow::SplashWindow(QWidget *owner)
    : QDialog(owner, Qt::SplashScreen | Qt::FramelessWindowHint)
{
	setObjectName("splash");
	setModal(false);

	// Centred on the work area less a caption's height, as the full-screen
	// client area of a captioned window is.
	QSize work(kSplashWidth, kSplashHeight);
	if (const QScreen *screen = QGuiApplication::primaryScreen())
		work = screen->availableGeometry().size();
	const Rect place = SplashRect(work.width(), work.height() - CaptionHeight());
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
