// The artwork tool: two runs give the same bytes, and the packaged icons are what it draws.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Runs the tool through the shell with two targets, the folder itself and its "theme" subfolder,
// so one recursive listing of the folder covers both outputs. The single quotes keep a path with
// spaces as one argument. True only when the exit status is 0.
bool Draw(const QString &folder)
{
	const std::string command = std::string(SKIN_ARTIST) + " '" + folder.toStdString() + "' '" +
	                            folder.toStdString() + "/theme' 2>/dev/null";
	return std::system(command.c_str()) == 0;
}

// Paths are relative to the folder, so listings of two different folders can be compared directly.
// They are sorted because QDirIterator promises no order.
QStringList Files(const QString &folder)
{
	QStringList files;
	QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
	while (it.hasNext())
		files << QDir(folder).relativeFilePath(it.next());
	files.sort();
	return files;
}

// Empty when the file cannot be opened, just as for an empty file.
QByteArray Bytes(const QString &path)
{
	QFile f(path);
	return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Qt's raster engine picks its blending code by processor: another machine
// draws a few anti-aliased pixels a level or two apart. The same picture, in
// colours weighed by their alpha: no channel of a pixel more than 7 levels
// (3 %) apart, and at most 5 % of the pixels different at all (a tint).
// Returns what differs, empty when the pictures are the same.
std::string PictureDifference(const QImage &drawn, const QImage &kept)
{
	if (drawn.size() != kept.size())
		return "sizes differ";
	const QImage a = drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied);
	const QImage b = kept.convertToFormat(QImage::Format_ARGB32_Premultiplied);
	int worst = 0;
	qsizetype different = 0;
	for (int y = 0; y < a.height(); ++y) {
		for (int x = 0; x < a.width(); ++x) {
			const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
			const int apart = std::max(
			    { std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
			      std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
			worst = std::max(worst, apart);
			different += apart > 0;
		}
	}
	const qsizetype pixels = qsizetype(a.width()) * a.height();
	if (worst > 7)
		return "a pixel " + std::to_string(worst) + " levels apart";
	if (different * 100 > pixels * 5)
		return std::to_string(different) + " of " + std::to_string(pixels) +
		       " pixels differ";
	return {};
}

} // namespace

TEST(ArtworkTool, DrawsTheSameBytesEveryRun)
{
	QTemporaryDir first, second;
	ASSERT_TRUE(first.isValid() && second.isValid());
	ASSERT_TRUE(Draw(first.path()));
	ASSERT_TRUE(Draw(second.path()));
	const QStringList files = Files(first.path());
	EXPECT_EQ(files, Files(second.path()));
	EXPECT_TRUE(files.contains("viewer_art.qrc"));
	EXPECT_TRUE(files.contains("bitmaps/429.png"));
	// Goes by the first run's list. A file the second run lacks has already failed the list
	// comparison.
	for (const QString &f : files) {
		EXPECT_EQ(Bytes(first.filePath(f)), Bytes(second.filePath(f))) << f.toStdString();
	}
}

TEST(ArtworkTool, PackagedIconsMatchTheDrawnOnes)
{
	QTemporaryDir out;
	ASSERT_TRUE(out.isValid());
	ASSERT_TRUE(Draw(out.path()));
	const QString packaged = QStringLiteral(PACKAGED_ICONS);
	const QStringList drawn = Files(out.filePath("theme"));
	ASSERT_FALSE(drawn.isEmpty());
	// The viewer's icons; the recorder's share the folder.
	const QStringList viewerIcons =
	    Files(packaged).filter(QRegularExpression(QStringLiteral("/deskcam\\.png$")));
	EXPECT_EQ(drawn, viewerIcons);
	for (const QString &f : drawn) {
		const QImage a(out.filePath("theme/" + f));
		const QImage b(packaged + "/" + f);
		ASSERT_FALSE(a.isNull() || b.isNull()) << f.toStdString();
		// Pixels, not bytes: a different zlib may pack the same picture differently.
		EXPECT_EQ(PictureDifference(a, b), "")
		    << f.toStdString() << ": refresh packaging/icons from the tool";
	}
}

// The rule above tells a stale icon from the drawn one, and takes a level's
// rounding on a few pixels for the same picture.
TEST(ArtworkTool, TheIconRuleTellsAStaleIcon)
{
	QTemporaryDir out;
	ASSERT_TRUE(out.isValid());
	ASSERT_TRUE(Draw(out.path()));
	const QImage drawn = QImage(out.filePath("theme/hicolor/48x48/apps/deskcam.png"))
	                         .convertToFormat(QImage::Format_ARGB32);
	ASSERT_FALSE(drawn.isNull());
	const auto altered = [&](const std::function<QRgb(int, int, QRgb)> &change) {
		QImage image = drawn;
		for (int y = 0; y < image.height(); ++y)
			for (int x = 0; x < image.width(); ++x)
				image.setPixel(x, y, change(x, y, drawn.pixel(x, y)));
		return image;
	};
	const auto add = [](QRgb p, int r, int g, int b) {
		return qRgba(std::clamp(qRed(p) + r, 0, 255), std::clamp(qGreen(p) + g, 0, 255),
		             std::clamp(qBlue(p) + b, 0, 255), qAlpha(p));
	};
	const QImage level = altered([&](int x, int y, QRgb p) {
		return y == 20 && x >= 20 && x < 23 && qAlpha(p) == 255 ? add(p, 0, 0, 1) : p;
	});
	EXPECT_EQ(PictureDifference(drawn, level), "");

	const struct {
		const char *what;
		QImage image;
	} stale[] = {
		{ "moved by a pixel", altered([&](int x, int y, QRgb) {
		          return drawn.pixel((x + drawn.width() - 1) % drawn.width(), y);
		  }) },
		{ "red 10 levels up", altered([&](int, int, QRgb p) { return add(p, 10, 0, 0); }) },
		{ "the whole 3 levels lighter",
		  altered([&](int, int, QRgb p) { return add(p, 3, 3, 3); }) },
		{ "a 2 x 2 dot", altered([&](int x, int y, QRgb p) {
		          return x >= 23 && x < 25 && y >= 23 && y < 25 ? qRgb(255, 0, 0) : p;
		  }) },
		{ "smaller", drawn.copy(0, 0, 47, 47) },
	};
	for (const auto &c : stale)
		EXPECT_NE(PictureDifference(drawn, c.image), "") << c.what;
}
