// The artwork tool: two runs give the same bytes, and the packaged icons are what it draws.
#include <cstdlib>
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
	// A missing folder also lists as empty, and the loop below would then compare nothing.
	ASSERT_FALSE(drawn.isEmpty());
	// The viewer's icons; the recorder's share the folder.
	const QStringList viewerIcons =
	    Files(packaged).filter(QRegularExpression(QStringLiteral("/deskcam\\.png$")));
	EXPECT_EQ(drawn, viewerIcons);
	for (const QString &f : drawn) {
		const QImage a(out.filePath("theme/" + f));
		const QImage b(packaged + "/" + f);
		ASSERT_FALSE(a.isNull() || b.isNull()) << f.toStdString();
		// Must hold before the loop, which reads b at a's coordinates.
		ASSERT_EQ(a.size(), b.size()) << f.toStdString();
		// Pixels, not bytes: a different zlib may pack the same picture differently.
		int worst = 0;
		for (int y = 0; y < a.height(); ++y) {
			for (int x = 0; x < a.width(); ++x) {
				const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
				// Keeps the largest difference of any channel at any pixel: red 10 against 12
				// gives 2 and passes, while a single 13 fails the picture.
				worst = std::max({ worst, std::abs(qRed(p) - qRed(q)),
				                   std::abs(qGreen(p) - qGreen(q)),
				                   std::abs(qBlue(p) - qBlue(q)),
				                   std::abs(qAlpha(p) - qAlpha(q)) });
			}
		}
		EXPECT_LE(worst, 2) << f.toStdString() << ": refresh packaging/icons from the tool";
	}
}
