// X11Presenter over Qt's xcb connection and the MIT-SHM extension.
#include "platform/x11_present.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QStringList>

#include <cstdlib>

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace platform {

namespace {

// True when depth 24 is stored as 32 bits a pixel in the order of
// QImage::Format_RGB32 on this machine (blue in the lowest byte).
bool ServerTakesRgb32(xcb_connection_t *c)
{
	const xcb_setup_t *setup = xcb_get_setup(c);
	if (!setup)
		return false;
	const bool littleEndian = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
	if (setup->image_byte_order !=
	    (littleEndian ? XCB_IMAGE_ORDER_LSB_FIRST : XCB_IMAGE_ORDER_MSB_FIRST))
		return false;
	for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
		if (f.data->depth == 24)
			return f.data->bits_per_pixel == 32;
	return false;
}

} // namespace

X11Presenter::X11Presenter()
{
	auto *x11 =
	    qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
	xcb_connection_t *qt = x11 ? x11->connection() : nullptr;
	if (!qt || xcb_connection_has_error(qt))
		return;
	// The display Qt was started on: its -display argument, else $DISPLAY.
	const QByteArray display = qgetenv("DISPLAY");
	QByteArray name = display;
	const QStringList arguments = QCoreApplication::arguments();
	const qsizetype at = arguments.indexOf(QLatin1String("-display"));
	if (at >= 0 && at + 1 < arguments.size())
		name = arguments.at(at + 1).toLocal8Bit();
	xcb_connection_t *c = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
	if (xcb_connection_has_error(c)) {
		xcb_disconnect(c);
		return;
	}
	const xcb_query_extension_reply_t *shm = xcb_get_extension_data(c, &xcb_shm_id);
	if (!shm || !shm->present || !ServerTakesRgb32(c)) {
		xcb_disconnect(c);
		return;
	}
	qt_ = qt;
	connection_ = c;
}

X11Presenter::~X11Presenter()
{
	Release();
	if (connection_)
		xcb_disconnect(connection_);
}

void X11Presenter::Release()
{
	if (!connection_)
		return;
	Finish();
	if (segment_ >= 0)
		xcb_shm_detach(connection_, seg_);
	if (window_ != 0)
		xcb_free_gc(connection_, gc_);
	xcb_flush(connection_);
	segment_ = -1;
	window_ = 0;
}

X11Presenter::Fit X11Presenter::WindowFits(uint32_t window)
{
	xcb_get_geometry_reply_t *ours =
	    xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
	xcb_get_geometry_reply_t *theirs =
	    xcb_get_geometry_reply(qt_, xcb_get_geometry(qt_, window), nullptr);
	Fit fit = Fit::No;
	if (ours && theirs && ours->depth == 24 && ours->root == theirs->root &&
	    ours->depth == theirs->depth) {
		// A window resized between the two questions is asked about again.
		fit = ours->width == theirs->width && ours->height == theirs->height ? Fit::Yes
		                                                                     : Fit::NotYet;
	}
	std::free(ours);
	std::free(theirs);
	return fit;
}

bool X11Presenter::Prepare(uint32_t window, int segment)
{
	xcb_connection_t *c = connection_;
	if (window != window_) {
		const Fit fit = WindowFits(window);
		if (fit == Fit::NotYet)
			return false;
		if (window_ != 0)
			xcb_free_gc(c, gc_);
		window_ = window;
		gc_ = xcb_generate_id(c);
		const uint32_t noExposures = 0;
		xcb_create_gc(c, gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
		windowFits_ = fit == Fit::Yes;
	}
	if (!windowFits_)
		return false;
	if (segment != segment_) {
		if (segment == refused_)
			return false;
		if (segment_ >= 0)
			xcb_shm_detach(c, seg_);
		segment_ = -1;
		const uint32_t seg = xcb_generate_id(c);
		xcb_generic_error_t *error = xcb_request_check(
		    c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(segment), 1));
		if (error) {
			std::free(error);
			refused_ = segment;
			return false;
		}
		seg_ = seg;
		segment_ = segment;
	}
	return true;
}

bool X11Presenter::Put(uint32_t window, const QImage &surface, int segment, const QRect &source,
                       const QPoint &dest)
{
	if (!connection_ || segment < 0 || window == 0 || surface.depth() != 32 ||
	    surface.bytesPerLine() % 4 != 0 || xcb_connection_has_error(connection_))
		return false;
	const QRect rect = source & surface.rect();
	if (rect.isEmpty())
		return true;
	if (!Prepare(window, segment))
		return false;
	// The previous put's answer, long there by now: a refusal is reported
	// to the caller once, and nothing is sent this time.
	Finish();
	if (refusedPut_.load())
		return false;
	xcb_connection_t *c = connection_;
	const QPoint at = dest + (rect.topLeft() - source.topLeft());
	const xcb_void_cookie_t put = xcb_shm_put_image_checked(
	    c, window, gc_, static_cast<uint16_t>(surface.bytesPerLine() / 4),
	    static_cast<uint16_t>(surface.height()), static_cast<uint16_t>(rect.x()),
	    static_cast<uint16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
	    static_cast<uint16_t>(rect.height()), static_cast<int16_t>(at.x()),
	    static_cast<int16_t>(at.y()), 24, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg_, 0);
	// The server answers requests in order: when this one's reply is in,
	// it has taken the pixels of the put (or refused it).
	const xcb_get_input_focus_cookie_t done = xcb_get_input_focus(c);
	xcb_flush(c);
	putSequence_ = put.sequence;
	doneSequence_ = done.sequence;
	pending_ = true;
	return true;
}

void X11Presenter::Finish()
{
	if (!pending_)
		return;
	pending_ = false;
	xcb_connection_t *c = connection_;
	// A later reply is on its way, so the check sends nothing itself.
	if (xcb_generic_error_t *error = xcb_request_check(c, { putSequence_ })) {
		std::free(error);
		refusedPut_.store(true);
	}
	std::free(xcb_get_input_focus_reply(c, { doneSequence_ }, nullptr));
	// Nobody else reads this connection: the errors of unchecked requests
	// (a gc of a window gone) end here.
	while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c))
		std::free(event);
}

} // namespace platform
