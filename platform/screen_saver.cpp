// Screen-saver inhibition over D-Bus.
#include "platform/screen_saver.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace platform {

namespace {

constexpr const char *kService = "org.freedesktop.ScreenSaver";
constexpr const char *kPath = "/org/freedesktop/ScreenSaver";

bool BusAvailable()
{
	return QDBusConnection::sessionBus().isConnected();
}

} // namespace

ScreenSaver::~ScreenSaver()
{
	// Releases an inhibition still held; without one, no UnInhibit is sent.
	SetActive(true);
}

bool ScreenSaver::active() const
{
	std::lock_guard lock(mutex_);
	return !inhibited_ && BusAvailable();
}

bool ScreenSaver::SetActive(bool active)
{
	// Held across the bus calls, so that two threads cannot both find inhibited_ false and send
	// Inhibit twice, losing the first cookie.
	std::lock_guard lock(mutex_);
	if (!BusAvailable())
		return false;

	QDBusInterface saver(kService, kPath, kService, QDBusConnection::sessionBus());
	if (!saver.isValid())
		return false;

	if (!active && !inhibited_) {
		QDBusReply<uint32_t> reply = saver.call("Inhibit", "deskcam", "live picture");
		if (!reply.isValid())
			return false;
		// The cookie identifies this inhibition to the service, and UnInhibit has to send it back.
		cookie_ = reply.value();
		inhibited_ = true;
	} else if (active && inhibited_) {
		saver.call("UnInhibit", cookie_);
		inhibited_ = false;
	}
	// Also reached when the requested state already holds, with neither call sent.
	return true;
}

} // namespace platform
