// The viewer's artwork: bitmaps and icons from the compiled-in resource file, by number.
#include "resources/viewer/viewer_resources.h"

#include <map>
#include <mutex>

#include <QFile>

// Outside any namespace, as Q_INIT_RESOURCE requires; it pulls the resource
// object out of the static library.
static void InitViewerArt()
{
	Q_INIT_RESOURCE(viewer_art);
}

namespace viewer_resources {

namespace {

std::once_flag initOnce;
std::mutex cacheMutex; // guards cache
std::map<int, QImage> cache;

QString BitmapPath(int id)
{
	return QStringLiteral(":/viewer/bitmaps/%1.png").arg(id);
}

} // namespace

QImage Bitmap(int id)
{
	std::call_once(initOnce, InitViewerArt);
	std::lock_guard lock(cacheMutex);
	auto it = cache.find(id);
	if (it != cache.end())
		return it->second;
	QImage image(BitmapPath(id));
	if (!image.isNull())
		image = image.convertToFormat(QImage::Format_RGB888);
	cache.emplace(id, image);
	return image;
}

bool HasBitmap(int id)
{
	std::call_once(initOnce, InitViewerArt);
	return QFile::exists(BitmapPath(id));
}

QIcon Icon(int id)
{
	std::call_once(initOnce, InitViewerArt);
	QIcon icon;
	for (int size : { 16, 24, 32, 48, 64, 128, 256 }) {
		const QString path = QStringLiteral(":/viewer/icons/%1/%2.png").arg(id).arg(size);
		if (QFile::exists(path))
			icon.addFile(path, QSize(size, size));
	}
	return icon;
}

} // namespace viewer_resources
