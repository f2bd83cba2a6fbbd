// Saving through the real save dialog, Quick Save, the page setup dialog and
// PrintPages into PDF files, each output read back by a tool we did not write.
#include "tests/common/message_log.h"
#include "tests/gui/output/output_test_support.h"
#include "viewer/output/page_setup_dialog.h"
#include "viewer/output/page_setup_layout.h"
#include "viewer/output/printing.h"
#include "viewer/output/save.h"
#include "viewer/shell/input_filter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <vector>

using namespace output;
using output_test::DialogDriver;

namespace {

// A bottom-up 24-bit picture: colour bands that change along both axes.
std::vector<uint8_t> TestPicture(int width, int height)
{
	// Rows are packed with no padding, width * 3 bytes each. The widths used here, 256, 512 and
	// 1024, give row sizes that are multiples of four, so this also matches a row layout aligned
	// to four bytes. The cast makes the product size_t from its first factor.
	std::vector<uint8_t> pixels(size_t(width) * height * 3);
	for (int row = 0; row < height; ++row) {
		uint8_t *p = pixels.data() + size_t(row) * width * 3;
		for (int x = 0; x < width; ++x, p += 3) {
			// Dark and coloured everywhere, so that its box stands out on
			// white paper and from grey lines.
			p[0] = uint8_t(x * 180 / width);    // blue
			// The scale stays below 180: row 383 of 384 gives 383 * 180 / 384 = 179, so the byte
			// cannot wrap.
			p[1] = uint8_t(row * 180 / height); // green (row 0 at the bottom)
			// The checks are 64 pixels wide. At x = 64, row = 0 the sum is 1 and red is 160; at x
			// = 64, row = 64 it is 2 and red is 40.
			p[2] = uint8_t((x / 64 + row / 64) % 2 ? 160 : 40); // red checks
		}
	}
	return pixels;
}

// The same picture as it should look upright, RGB.
QImage Upright(const std::vector<uint8_t> &pixels, int width, int height)
{
	// This QImage only borrows the caller's buffer, and the explicit stride says that the rows are
	// unpadded. mirrored() then makes a new image with row 0 at the bottom, so the result does not
	// depend on pixels staying alive.
	const QImage rows(pixels.data(), width, height, width * 3, QImage::Format_BGR888);
	return rows.mirrored(false, true).convertToFormat(QImage::Format_RGB888);
}

// A step that types name into the save dialog and presses Enter.
DialogDriver::Step TypeName(const QString &name, const QString &filter = {})
{
	// The lambda copies name and filter, because it runs after TypeName has returned. It returns
	// false when the modal is not a file dialog with the expected edit, and true once Enter has
	// been queued.
	return [=](QWidget *modal) {
		auto *dialog = qobject_cast<QFileDialog *>(modal);
		if (!dialog)
			return false;
		// The filter is chosen before the name is set, so the name stands as typed when Enter
		// arrives.
		if (!filter.isEmpty())
			dialog->selectNameFilter(filter);
		// fileNameEdit is the object name inside Qt's own widget-based file dialog. A native
		// dialog has no such child, and the step would return false.
		auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
		if (!edit)
			return false;
		edit->setFocus();
		edit->setText(name);
		// Later, so that a dialog it opens runs outside this step.
		QTimer::singleShot(0, edit, [edit] { QTest::keyClick(edit, Qt::Key_Return); });
		return true;
	};
}

// A step that answers the overwrite question with Yes.
DialogDriver::Step ConfirmOverwrite()
{
	// The click is queued for the same reason as the Enter key in TypeName: the step returns
	// before the box closes.
	return [](QWidget *modal) {
		auto *box = qobject_cast<QMessageBox *>(modal);
		if (!box)
			return false;
		QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Yes)->click(); });
		return true;
	};
}

// An unreadable file and an empty one both give an empty array, so a caller that compares contents
// must first check that the bytes it holds are not empty.
QByteArray FileBytes(const QString &path)
{
	QFile f(path);
	return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// There is no type check here: whatever modal is up gets Escape. That lets the same step cancel
// the save dialog, the page setup and the print dialog.
DialogDriver::Step Cancel()
{
	return [](QWidget *modal) {
		QTimer::singleShot(0, modal, [modal] { QTest::keyClick(modal, Qt::Key_Escape); });
		return true;
	};
}

// Gives each test a temporary folder and message log of its own, so message counts start at zero
// and file listings show only what that test wrote.
class SaveTest : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
	QString Path(const QString &name) const { return dir_.filePath(name); }
	// Runs one save through the dialog and returns SavePicture's result, 1 for saved and 0 for
	// not. SavePicture gets a bare pointer, so the buffer must match kind: the tests pair 1 with
	// 1024 x 768, 2 with 512 x 384 and 4 with 256 x 192.
	int Save(const std::vector<uint8_t> &pixels, uint8_t kind, QList<DialogDriver::Step> steps,
	         DialogDriver **driverOut = nullptr)
	{
		// The driver must exist before the save starts, since the dialogs it answers open during
		// that call.
		DialogDriver driver(std::move(steps));
		if (driverOut)
			*driverOut = &driver;
		const int result = output_test::RunOnWorker(
		    [&] { return SavePicture(pixels.data(), nullptr, kind, false); });
		// A step left over, such as an overwrite question that never came, fails here with the
		// dialogs that were seen. EXPECT is needed because the ASSERT macros cannot be used in a
		// function that returns a value.
		EXPECT_TRUE(driver.done()) << driver.seen().join(", ").toStdString();
		return result;
	}

	QTemporaryDir dir_;
	testing_support::MessageLog messages_;
};

TEST_F(SaveTest, TheNameDecidesTheFormatNeverTheFilter)
{
	const auto pixels = TestPicture(512, 384);
	const QImage want = Upright(pixels, 512, 384);
	struct Case {
		const char *typed;
		const char *filter;
		const char *file;
		const char *format;
	};
	// Each filter contradicts the typed name or, for the bare name "c", the default suffix, so a
	// format taken from the filter would fail every row.
	const Case cases[] = {
		{ "a.JPG", "BITMAP File(*.bmp)", "a.JPG", "JPEG" },
		{ "b.bmp", "JPEG File(*.jpg)", "b.bmp", "BMP" },
		{ "c", "JPEG File(*.jpg)", "c.bmp", "BMP" }, // the default suffix
	};
	for (const Case &c : cases) {
		EXPECT_EQ(Save(pixels, 2, { TypeName(Path(c.typed), c.filter) }), 1) << c.typed;
		const QString file = Path(c.file);
		ASSERT_TRUE(QFile::exists(file)) << c.file;
		const QString identified = output_test::Identify(file);
		const QStringList fields = identified.split(' ');
		// A good answer has four fields, such as "JPEG 512 384 8". The check must stop the test,
		// because the lines below index into the list.
		ASSERT_EQ(fields.size(), 4) << identified.toStdString();
		EXPECT_TRUE(fields[0].startsWith(QString::fromLatin1(c.format)))
		    << c.file << ": " << identified.toStdString();
		EXPECT_EQ(fields.mid(1).join(' '), "512 384 8") << c.file;
		const double difference =
		    output_test::MeanDifference(output_test::Decode(file, 512, 384), want);
		// BMP is exact; JPEG at its high quality stays close.
		EXPECT_LE(difference, QString(c.format) == "BMP" ? 0.0 : 2.0) << c.file;
	}
	EXPECT_TRUE(messages_.messages().empty()) << messages_.Captions();
}

TEST_F(SaveTest, RefusedNamesAndCancelling)
{
	const auto pixels = TestPicture(256, 192);
	// The suffix is matched by spelling and not by meaning: "a.JPG" is accepted in the test above,
	// while "photo.jpeg" is refused.
	EXPECT_EQ(Save(pixels, 4, { TypeName(Path("photo.jpeg")) }), 0);
	EXPECT_FALSE(QFile::exists(Path("photo.jpeg")));
	ASSERT_EQ(messages_.messages().size(), 1u);
	EXPECT_EQ(messages_.messages()[0].caption, "Error (AIG00003)");
	EXPECT_EQ(messages_.messages()[0].text,
	          "이미지 저장에 실패하였습니다.\nBMP와 JPEG형식의 포맷만 지원합니다.  ");
	EXPECT_EQ(messages_.messages()[0].icon, platform::MessageIcon::Error);
	EXPECT_EQ(messages_.messages()[0].owner, nullptr);

	EXPECT_EQ(Save(pixels, 4, { Cancel() }), 0);
	EXPECT_EQ(messages_.messages().size(), 1u) << "a cancelled dialog says nothing";
	// The listing covers both attempts, so neither the refused name nor the cancelled dialog may
	// leave a file.
	EXPECT_TRUE(QDir(dir_.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(SaveTest, AnExistingFileIsReplacedAfterConfirming)
{
	const auto first = TestPicture(512, 384);
	// This has to succeed, because without the first file no overwrite question would appear for
	// the second save.
	ASSERT_EQ(Save(first, 2, { TypeName(Path("same.bmp")) }), 1);
	// One grey value in all three channels makes the check below independent of row order and
	// channel order, so a single pixel tells the new picture from the old.
	std::vector<uint8_t> second(first.size(), 0x7F);
	EXPECT_EQ(Save(second, 2, { TypeName(Path("same.bmp")), ConfirmOverwrite() }), 1);
	const QImage back = output_test::Decode(Path("same.bmp"), 512, 384);
	ASSERT_FALSE(back.isNull());
	EXPECT_EQ(back.pixel(10, 10), qRgb(0x7F, 0x7F, 0x7F));
}

TEST_F(SaveTest, AFolderThatCannotBeWrittenGivesAig00004)
{
	if (geteuid() == 0)
		GTEST_SKIP() << "root writes into read-only folders";
	const QString locked = Path("locked");
	ASSERT_TRUE(QDir().mkpath(locked));
	ASSERT_EQ(chmod(locked.toLocal8Bit().constData(), 0555), 0);
	const auto pixels = TestPicture(512, 384);
	EXPECT_EQ(Save(pixels, 2, { TypeName(locked + "/x.jpg") }), 0);
	// Write permission returns before the assertions, which may leave the test early, so that
	// removing the temporary folder is not hindered.
	chmod(locked.toLocal8Bit().constData(), 0755);
	ASSERT_EQ(messages_.messages().size(), 1u);
	EXPECT_EQ(messages_.messages()[0].caption, "Error (AIG00004)");
	EXPECT_EQ(messages_.messages()[0].text, "이미지 저장에 실패하였습니다. ");
}

TEST_F(SaveTest, AFullDiskGivesAig00004AndLeavesNoFile)
{
	// As `ulimit -f`: files of this process may not grow past 64 KB.
	struct rlimit saved {};
	ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
	// Going past the limit raises SIGXFSZ, which ends the process by default. When the signal is
	// ignored, the write fails with an error instead, as it would on a full disk.
	signal(SIGXFSZ, SIG_IGN);
	// Only the soft limit is lowered. An ordinary user may raise it again up to the hard limit,
	// but could not undo a lowered hard limit.
	struct rlimit small = saved;
	small.rlim_cur = 64 * 1024;
	ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
	const auto pixels = TestPicture(512, 384); // 590 KB as BMP
	const int result = Save(pixels, 2, { TypeName(Path("big.bmp")) });
	// The limit applies to the whole process, so it is lifted before anything is checked; later
	// tests and any log file need to write too.
	setrlimit(RLIMIT_FSIZE, &saved);
	EXPECT_EQ(result, 0);
	EXPECT_FALSE(QFile::exists(Path("big.bmp")));
	ASSERT_EQ(messages_.messages().size(), 1u) << messages_.Captions();
	EXPECT_EQ(messages_.messages()[0].caption, "Error (AIG00004)");
	EXPECT_EQ(messages_.messages()[0].text, "이미지 저장에 실패하였습니다. ");
}

// A small tmpfs of the test's own, filled up: a full disk for real. Mounting
// needs root, which CI has; elsewhere these tests skip.
class FullDiskTest : public SaveTest {
protected:
	void SetUp() override
	{
		// The base class comes first, because Path() needs the temporary folder in which the mount
		// point is made.
		SaveTest::SetUp();
		if (geteuid() != 0)
			GTEST_SKIP() << "mounting a small tmpfs needs root";
		disk_ = Path("disk");
		ASSERT_TRUE(QDir().mkpath(disk_));
		if (mount("tmpfs", disk_.toLocal8Bit().constData(), "tmpfs", 0,
		          "size=1m,mode=0755") != 0)
			GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
		// Set only after the mount worked. TearDown also runs after a skipped SetUp and must not
		// unmount a folder that was never mounted.
		mounted_ = true;
	}
	void TearDown() override
	{
		// The disk has to go before dir_ is destroyed and its tree removed. MNT_DETACH takes it
		// out of the tree even if something still holds a file open on it.
		if (mounted_)
			umount2(disk_.toLocal8Bit().constData(), MNT_DETACH);
	}
	// Writes a filler file until the disk refuses a single byte more.
	void Fill()
	{
		const int fd = open((disk_ + "/filler").toLocal8Bit().constData(),
		                    O_WRONLY | O_CREAT | O_TRUNC, 0644);
		ASSERT_GE(fd, 0);
		std::vector<char> block(65536, 'x');
		// Block sizes halve from 65536 down to 1. A short or failed write moves on to the next
		// smaller size, so the last gaps are filled byte by byte.
		for (size_t size = block.size(); size > 0; size /= 2)
			while (write(fd, block.data(), size) == ssize_t(size)) {
			}
		// Not one byte more, not even in a file of its own.
		const ssize_t more = write(fd, "x", 1);
		close(fd);
		ASSERT_LT(more, 1) << "the disk is not full";
	}
	QStringList Files(const QString &folder) const
	{
		// Hidden and system files are listed too, so a temporary file left behind by a failed save
		// shows up. A folder that does not exist gives an empty list.
		return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
	}

	QString disk_;
	bool mounted_ = false;
};

TEST_F(FullDiskTest, NewNameOverwriteAndQuickSaveFailWithAig00004AndLoseNothing)
{
	const auto first = TestPicture(512, 384);
	const QString old = disk_ + "/old.jpg";
	// The old picture is saved while there is still room; Fill() then leaves none for the three
	// saves that follow.
	ASSERT_EQ(Save(first, 2, { TypeName(old) }), 1);
	const QByteArray oldBytes = FileBytes(old);
	// Without this check, an unreadable old file would equal another unreadable read further down
	// and the comparison would prove nothing.
	ASSERT_FALSE(oldBytes.isEmpty());
	Fill();

	const std::vector<uint8_t> second(first.size(), 0x7F);
	EXPECT_EQ(Save(second, 2, { TypeName(disk_ + "/new.jpg") }), 0);
	EXPECT_FALSE(QFile::exists(disk_ + "/new.jpg"));
	EXPECT_EQ(Save(second, 2, { TypeName(old), ConfirmOverwrite() }), 0);
	EXPECT_TRUE(FileBytes(old) == oldBytes) << "the old file changed";
	EXPECT_TRUE(output_test::Identify(old).startsWith("JPEG 512 384"))
	    << output_test::Identify(old).toStdString();
	EXPECT_LE(output_test::MeanDifference(output_test::Decode(old, 512, 384),
	                                      Upright(first, 512, 384)),
	          2.0);

	SaveOptions options;
	options.quickSaveFolder = [&] { return disk_ + "/QuickCap"; };
	pipeline::KitBitmap kit;
	ASSERT_EQ(pipeline::LoadFromPixels(kit, second.data(), 512, 384), pipeline::kKitSuccess);
	EXPECT_EQ(SaveKitPicture(kit, nullptr, 2, true, options), 0);
	// The failed save must leave the kit's picture in place, since the same kit is saved again
	// once there is room.
	EXPECT_TRUE(kit.HasImage()) << "the still stays";
	EXPECT_TRUE(Files(disk_ + "/QuickCap").isEmpty())
	    << Files(disk_ + "/QuickCap").join(' ').toStdString();

	// One message for each failure: the new name, the overwrite and the Quick Save.
	EXPECT_EQ(messages_.Count("Error (AIG00004)"), 3) << messages_.Captions();
	EXPECT_EQ(messages_.messages().size(), 3u) << messages_.Captions();
	// Only files are counted here, so a QuickCap folder may exist. The partly written new.jpg or a
	// temporary file may not.
	EXPECT_EQ(Files(disk_), QStringList({ "filler", "old.jpg" }));

	// Room again: the same Quick Save is written whole.
	QFile::remove(disk_ + "/filler");
	EXPECT_EQ(SaveKitPicture(kit, nullptr, 2, true, options), 1);
	const QStringList saved = Files(disk_ + "/QuickCap");
	ASSERT_EQ(saved.size(), 1);
	EXPECT_TRUE(
	    output_test::Identify(disk_ + "/QuickCap/" + saved[0]).startsWith("JPEG 512 384"));
}

TEST_F(SaveTest, QuickSaveWritesATimeNamedJpegIntoItsFolder)
{
	const QString folder = Path("pictures/QuickCap"); // missing: created
	SaveOptions options;
	options.quickSaveFolder = [&] { return folder; };
	// A fixed clock makes the file name predictable: 2 March 2007, 09:05:03 becomes
	// 20070302_090503.jpg.
	options.localTime = [] { return QDateTime(QDate(2007, 3, 2), QTime(9, 5, 3)); };
	const auto pixels = TestPicture(1024, 768);
	EXPECT_EQ(SavePicture(pixels.data(), nullptr, 1, true, options), 1);
	const QString file = folder + "/20070302_090503.jpg";
	EXPECT_TRUE(output_test::Identify(file).startsWith("JPEG 1024 768"))
	    << output_test::Identify(file).toStdString();

	// The same second again: the one file is replaced.
	std::vector<uint8_t> grey(pixels.size(), 0x40);
	pipeline::KitBitmap kit;
	// The second save goes through SaveKitPicture where the first used SavePicture, so both entry
	// points must arrive at the same name and replace the same file.
	ASSERT_EQ(pipeline::LoadFromPixels(kit, grey.data(), 1024, 768), pipeline::kKitSuccess);
	EXPECT_EQ(SaveKitPicture(kit, nullptr, 1, true, options), 1);
	EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
	const QImage back = output_test::Decode(file, 1024, 768);
	ASSERT_FALSE(back.isNull());
	// JPEG is lossy, so the grey may be off by a little.
	EXPECT_NEAR(qRed(back.pixel(500, 400)), 0x40, 2);
	EXPECT_TRUE(messages_.messages().empty()) << messages_.Captions();
}

// One rule for a Quick Save without a folder (no setting, or an empty one):
// the user's pictures folder, as XDG_PICTURES_DIR names it, + "/QuickCap",
// made by that Quick Save.
TEST_F(SaveTest, QuickSaveWithoutAFolderGoesToThePicturesFolder)
{
	const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME");
	const QString config = Path("config");
	ASSERT_TRUE(QDir().mkpath(config));
	const QString pictures = Path("Bilder");
	{
		// The inner block closes the file, which flushes it, before PicturesFolder() has to read
		// it.
		QFile dirs(config + "/user-dirs.dirs");
		ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
		dirs.write("XDG_PICTURES_DIR=\"" + pictures.toUtf8() + "\"\n");
	}
	qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
	EXPECT_EQ(PicturesFolder(), pictures);
	EXPECT_EQ(DefaultQuickSaveFolder(), QDir::toNativeSeparators(pictures + "/QuickCap"));
	EXPECT_FALSE(QFileInfo::exists(pictures + "/QuickCap")) << "made by a Quick Save only";

	const auto pixels = TestPicture(512, 384);
	SaveOptions none;
	none.localTime = [] { return QDateTime(QDate(2007, 1, 31), QTime(14, 5, 9)); };
	// Copied before its own folder and clock are set, so "none" keeps no folder function at all,
	// while "empty" has one that returns an empty string.
	SaveOptions empty = none;
	empty.quickSaveFolder = [] { return QString(); };
	// One second later than the clock above, so the two saves get different names and the second
	// does not replace the first.
	empty.localTime = [] { return QDateTime(QDate(2007, 1, 31), QTime(14, 5, 10)); };
	EXPECT_EQ(SavePicture(pixels.data(), nullptr, 2, true, none), 1);
	EXPECT_EQ(SavePicture(pixels.data(), nullptr, 2, true, empty), 1);
	// A null array means the variable was not set, which differs from set but empty. The
	// environment is shared by the whole process, so it is put back before the files are checked.
	if (savedConfig.isNull())
		qunsetenv("XDG_CONFIG_HOME");
	else
		qputenv("XDG_CONFIG_HOME", savedConfig);

	for (const char *name : { "20070131_140509.jpg", "20070131_140510.jpg" }) {
		const QString file = pictures + "/QuickCap/" + name;
		EXPECT_TRUE(output_test::Identify(file).startsWith("JPEG 512 384"))
		    << name << ": " << output_test::Identify(file).toStdString();
	}
	EXPECT_TRUE(messages_.messages().empty()) << messages_.Captions();
}

TEST_F(SaveTest, QuickSaveFolderThatCannotBeMadeGivesAig00004)
{
	// A file stands where the folder would go.
	QFile blocker(Path("blocker"));
	ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
	blocker.close();
	SaveOptions options;
	// A folder cannot be created beneath a regular file whatever the user's rights, so this test
	// needs no skip for root, unlike the read-only one.
	options.quickSaveFolder = [&] { return Path("blocker/QuickCap"); };
	const auto pixels = TestPicture(512, 384);
	EXPECT_EQ(SavePicture(pixels.data(), nullptr, 2, true, options), 0);
	ASSERT_EQ(messages_.messages().size(), 1u) << messages_.Captions();
	EXPECT_EQ(messages_.messages()[0].caption, "Error (AIG00004)");
	EXPECT_EQ(messages_.messages()[0].text, "이미지 저장에 실패하였습니다. ");
	EXPECT_EQ(messages_.messages()[0].icon, platform::MessageIcon::Error);
}

TEST_F(SaveTest, QuickSaveIntoAReadOnlyFolderGivesAig00004)
{
	if (geteuid() == 0)
		GTEST_SKIP() << "root writes into read-only folders";
	const QString parent = Path("ro");
	ASSERT_TRUE(QDir().mkpath(parent));
	ASSERT_EQ(chmod(parent.toLocal8Bit().constData(), 0555), 0);
	SaveOptions options;
	options.quickSaveFolder = [&] { return parent + "/QuickCap"; }; // cannot be created
	const auto pixels = TestPicture(512, 384);
	pipeline::KitBitmap kit;
	ASSERT_EQ(pipeline::LoadFromPixels(kit, pixels.data(), 512, 384), pipeline::kKitSuccess);
	// The first attempt fails on creating the folder, the second on writing into a folder that is
	// already there. Both must end in the same message.
	EXPECT_EQ(SaveKitPicture(kit, nullptr, 2, true, options), 0);
	options.quickSaveFolder = [&] { return parent; }; // exists, not writable
	EXPECT_EQ(SaveKitPicture(kit, nullptr, 2, true, options), 0);
	chmod(parent.toLocal8Bit().constData(), 0755);
	EXPECT_EQ(messages_.Count("Error (AIG00004)"), 2) << messages_.Captions();
	EXPECT_TRUE(kit.HasImage()) << "the caller's picture stays";
}

// The viewer's key filter swallows Enter, Escape and Space for its own
// windows; the save dialog, not one of them, takes its keys.
TEST_F(SaveTest, TheKeyFilterLetsTheSaveDialogHaveItsKeys)
{
	shell::InputFilter filter;
	shell::InputFilter::Handlers handlers;
	int swallowed = 0;
	// Returning true swallows the key. The counter shows whether a key reached this handler, which
	// the save dialog's keys must not do.
	handlers.key = [&](int key, bool) {
		if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape &&
		    key != Qt::Key_Space)
			return false;
		++swallowed;
		return true;
	};
	filter.SetHandlers(handlers);
	filter.Install();

	// A dialog of the viewer's own: Escape does not reach it.
	QDialog own;
	// Adding the window is what makes the filter treat it as the viewer's own; the save dialog
	// below is never added.
	filter.AddWindow(&own);
	own.show();
	QTest::keyClick(&own, Qt::Key_Escape);
	// Escape would have closed an ordinary QDialog, so its staying visible shows that the key was
	// taken.
	EXPECT_TRUE(own.isVisible());
	EXPECT_EQ(swallowed, 1);
	own.hide();

	const auto pixels = TestPicture(256, 192);
	EXPECT_EQ(Save(pixels, 4, { TypeName(Path("keys.jpg")) }), 1);
	EXPECT_TRUE(QFile::exists(Path("keys.jpg")));
	EXPECT_EQ(Save(pixels, 4, { Cancel() }), 0);
	EXPECT_EQ(swallowed, 1) << "Enter and Escape went to the save dialog";
	// Taken out while the counter and the window it refers to are still alive; both are destroyed
	// before the filter.
	filter.Remove();
}

// ---------------------------------------------------------------------------
// The page setup dialog.

class PageSetupTest : public ::testing::Test {
protected:
	// Writing to a PDF means that no real printer is needed. The page size and orientation are
	// fixed because the expected numbers in the tests are worked out for A4 portrait.
	void SetUp() override
	{
		ASSERT_TRUE(dir_.isValid());
		printer_.setOutputFormat(QPrinter::PdfFormat);
		printer_.setOutputFileName(dir_.filePath("sample.pdf"));
		printer_.setPageSize(QPageSize(QPageSize::A4));
		printer_.setPageOrientation(QPageLayout::Portrait);
		pixels_ = TestPicture(512, 384);
		// layout_ only points into pixels_, so pixels_ must not be resized or replaced while a
		// dialog or a print uses it.
		layout_.picture = pixels_.data();
		layout_.resolutionKind = 2;
	}
	// A missing control and one of another type both give null, which is reported together with
	// its id.
	template <typename T> T *Control(PageSetupDialog &d, int id)
	{
		T *w = qobject_cast<T *>(d.control(id));
		EXPECT_NE(w, nullptr) << id;
		return w;
	}
	// Selecting everything first makes the keys replace the old text. Real key presses also emit
	// textEdited, which setText would not, and the dialog sees every intermediate value, such as
	// 1, 10 and 100.
	void Type(QLineEdit *edit, const QString &text)
	{
		edit->setFocus();
		edit->selectAll();
		QTest::keyClicks(edit, text);
	}

	QTemporaryDir dir_;
	QPrinter printer_ { QPrinter::HighResolution };
	std::vector<uint8_t> pixels_;
	PrintLayout layout_;
	testing_support::MessageLog messages_;
};

TEST_F(PageSetupTest, OpensWithFitToPageAndTheLastPosition)
{
	// Apart from the position, these values are meant to be overwritten: the dialog's constructor
	// writes its defaults back into layout_, which is checked below.
	layout_.position = 7;
	layout_.fitToPage = 0;
	layout_.keepAspect = 0;
	layout_.marginLeft = 20;
	PageSetupDialog d(nullptr, printer_, layout_);
	EXPECT_EQ(d.windowTitle().toStdString(), "Corvi Print Page Setup");
	EXPECT_TRUE(Control<QRadioButton>(d, page_setup::kFitToPage)->isChecked());
	EXPECT_TRUE(Control<QCheckBox>(d, page_setup::kKeepAspect)->isChecked());
	auto *w = Control<QLineEdit>(d, page_setup::kWidth);
	auto *h = Control<QLineEdit>(d, page_setup::kHeight);
	EXPECT_EQ(w->text(), "180");
	EXPECT_EQ(h->text(), "135");
	EXPECT_FALSE(w->isEnabled());
	EXPECT_FALSE(h->isEnabled());
	// The loop relies on the four margin ids being consecutive, from left to bottom.
	for (int id = page_setup::kMarginLeft; id <= page_setup::kMarginBottom; ++id)
		EXPECT_EQ(Control<QLineEdit>(d, id)->text(), "5") << id;
	EXPECT_EQ(layout_.position, 7);
	EXPECT_EQ(layout_.fitToPage, 1);
	EXPECT_EQ(layout_.keepAspect, 1);
	EXPECT_EQ(layout_.marginLeft, 5);
	// Paper sizes are in hundredths of a millimetre, so 210 mm is 21000, while the margins in the
	// layout are whole millimetres.
	EXPECT_EQ(layout_.paperWidth, 21000);
	EXPECT_EQ(layout_.paperHeight, 29700);
	EXPECT_TRUE(Control<QRadioButton>(d, page_setup::kPortrait)->isChecked());
}

TEST_F(PageSetupTest, WidthAndHeightFollowEachOtherAtFourToThree)
{
	PageSetupDialog d(nullptr, printer_, layout_);
	d.show();
	Control<QRadioButton>(d, page_setup::kSpecifiedSize)->click();
	auto *w = Control<QLineEdit>(d, page_setup::kWidth);
	auto *h = Control<QLineEdit>(d, page_setup::kHeight);
	ASSERT_TRUE(w->isEnabled());
	Type(w, "100");
	// 100 * 3 / 4 = 75. The other way, 100 * 4 / 3 = 133.3 is shown as 133.
	EXPECT_EQ(h->text(), "75");
	Type(h, "100");
	EXPECT_EQ(w->text(), "133");
	Control<QCheckBox>(d, page_setup::kKeepAspect)->click();
	EXPECT_EQ(layout_.keepAspect, 0);
	Type(w, "150");
	// With the ratio kept, 150 would have changed the height to about 112.
	EXPECT_EQ(h->text(), "100") << "the height stays";
}

TEST_F(PageSetupTest, TheSampleShowsWhatPrints)
{
	PageSetupDialog d(nullptr, printer_, layout_);
	d.show();
	QWidget *sample = d.control(page_setup::kSample);
	ASSERT_NE(sample, nullptr);
	// The height follows the paper's shape: 150 * 297 / 210 = 212 in whole pixels.
	EXPECT_EQ(sample->size(), QSize(150, 212)); // A4 portrait
	EXPECT_EQ(layout_.previewArea, QRect(0, 0, 150, 212));
	Control<QRadioButton>(d, page_setup::kSpecifiedSize)->click();
	Type(Control<QLineEdit>(d, page_setup::kWidth), "180");
	const QImage shown = sample->grab().toImage();
	// 180 was typed, but 179 fits a trip through whole sample pixels: 180 * 150 / 210 = 128, and
	// 128 * 210 / 150 = 179. The height goes from 135 to 96 pixels and back to 134 in the same
	// way.
	EXPECT_EQ(layout_.printWidth, 179);
	EXPECT_EQ(layout_.printHeight, 134);
	// The picture box in the sample: x0 = 3, 128 x 96, centred.
	QImage inner = shown.copy(1, 1, shown.width() - 2, shown.height() - 2);
	// The copy leaves out the sample's one-pixel border, which would count as ink; translated()
	// brings the box back to the sample's own coordinates.
	QRect box = output_test::InkBox(inner, true).translated(1, 1);
	// The dotted margin outline is light grey and not counted; the
	// picture's dark checks are.
	EXPECT_NEAR(box.width(), 128, 1);
	EXPECT_NEAR(box.height(), 96, 1);
	// A 5 mm margin is 5 * 150 / 210 = 3 pixels, which leaves 144 between the margins. Centring
	// 128 in that gives a left edge of 3 + 8 = 11.
	EXPECT_NEAR(box.left(), 3 + (144 - 128) / 2, 1);

	// Position 1 puts it at the margins' corner.
	qobject_cast<QAbstractButton *>(d.findChild<QWidget *>("2091"))->click();
	EXPECT_EQ(layout_.position, 1);
	box = output_test::InkBox(sample->grab().toImage().copy(1, 1, 148, 210), true)
	          .translated(1, 1);
	EXPECT_NEAR(box.left(), 3, 1);
	// The top margin uses the vertical scale: 212 * 5 / 297 = 3 pixels.
	EXPECT_NEAR(box.top(), 212 * 5 / 297, 1);

	QTest::keyClick(&d, Qt::Key_Return);
	EXPECT_EQ(d.result(), QDialog::Accepted);
	// The accepted setup gives margins in hundredths of a millimetre, so 5 mm comes out as 500.
	EXPECT_EQ(d.setup().margins.left, 500);
	EXPECT_EQ(d.setup().orientation, QPageLayout::Portrait);
}

TEST_F(PageSetupTest, MarginsLargerThanThePaperAreRefusedOnOk)
{
	PageSetupDialog d(nullptr, printer_, layout_);
	d.show();
	// 120 + 100 = 220 mm is wider than the 210 mm sheet. Typing such values is allowed and reaches
	// layout_ at once; only OK refuses them.
	Type(Control<QLineEdit>(d, page_setup::kMarginLeft), "120");
	Type(Control<QLineEdit>(d, page_setup::kMarginRight), "100");
	EXPECT_EQ(layout_.marginLeft, 120);
	Control<QPushButton>(d, page_setup::kOk)->click();
	EXPECT_TRUE(d.isVisible()) << "the dialog stays open";
	ASSERT_EQ(messages_.messages().size(), 1u);
	EXPECT_EQ(messages_.messages()[0].caption, "Corvi Print Page Setup");
	// 120 + 5 = 125 mm fits, so the same dialog can now be accepted without being reopened.
	Type(Control<QLineEdit>(d, page_setup::kMarginRight), "5");
	Control<QPushButton>(d, page_setup::kOk)->click();
	EXPECT_EQ(d.result(), QDialog::Accepted);
	EXPECT_EQ(d.setup().margins.left, 12000);
}

TEST_F(PageSetupTest, EscapeCancels)
{
	PageSetupDialog d(nullptr, printer_, layout_);
	d.show();
	QTest::keyClick(&d, Qt::Key_Escape);
	EXPECT_EQ(d.result(), QDialog::Rejected);
	EXPECT_FALSE(d.isVisible());
}

TEST_F(PageSetupTest, LandscapeSampleLiesOnItsSide)
{
	PageSetupDialog d(nullptr, printer_, layout_);
	d.show();
	Control<QRadioButton>(d, page_setup::kLandscape)->click();
	QWidget *sample = d.control(page_setup::kSample);
	EXPECT_EQ(sample->size(), QSize(212, 150));
	EXPECT_EQ(layout_.paperWidth, 29700);
	EXPECT_EQ(layout_.paperHeight, 21000);
	// The preview area is the page seen upright: width 150, height 212.
	EXPECT_EQ(layout_.previewArea, QRect(0, 0, 150, 212));
	const QImage shown = sample->grab().toImage();
	const QRect box = output_test::InkBox(shown.copy(1, 1, 210, 148), true).translated(1, 1);
	// The expected box is computed from the layout that the dialog has just filled in. Width and
	// height are compared unswapped, although the sample itself is lying down.
	const PreviewPlacement p = ComputePrintPreview(layout_, 0, 0);
	EXPECT_NEAR(box.width(), p.w, 1);
	EXPECT_NEAR(box.height(), p.h, 1);
	// The sample is 212 pixels wide, so its last column is 211.
	EXPECT_LE(box.right(), 211) << "the picture lies inside the landscape page";
	EXPECT_EQ(layout_.printWidth, p.printWidth);
}

TEST_F(PageSetupTest, CancellingEitherDialogPrintsNothingAndSaysNothing)
{
	// Escape on the page setup: no print dialog follows.
	DialogDriver first({ Cancel() });
	EXPECT_EQ(
	    output_test::RunOnWorker([&] { return PrintPicture(nullptr, pixels_.data(), 2); }), 0);
	EXPECT_TRUE(first.done());
	// Exactly one dialog was seen, which shows that the print dialog did not open after the
	// cancel.
	ASSERT_EQ(first.seen().size(), 1);
	EXPECT_TRUE(first.seen()[0].endsWith("Corvi Print Page Setup"))
	    << first.seen()[0].toStdString();

	// Enter on the page setup, Escape on the print dialog.
	DialogDriver second({ [](QWidget *modal) {
		                     // The title check keeps Enter from reaching any other modal; in the
		                     // print dialog it could start a print.
		                     if (modal->windowTitle() != "Corvi Print Page Setup")
			                     return false;
		                     QTimer::singleShot(0, modal, [modal] {
			                     QTest::keyClick(modal, Qt::Key_Return);
		                     });
		                     return true;
	                     },
	                      Cancel() });
	EXPECT_EQ(
	    output_test::RunOnWorker([&] { return PrintPicture(nullptr, pixels_.data(), 2); }), 0);
	EXPECT_TRUE(second.done()) << second.seen().join(", ").toStdString();
	EXPECT_EQ(second.seen().size(), 2);
	EXPECT_TRUE(messages_.messages().empty()) << messages_.Captions();
}

// ---------------------------------------------------------------------------
// PrintPages into a PDF file.

class PrintPagesTest : public PageSetupTest {
protected:
	// Calls PrintPages without the dialog, so the paper and picture sizes that the dialog would
	// have written are set here by hand. The page count goes to pages_ and the file's path is
	// returned.
	QString Print(int copies, int position, int widthMm, int heightMm, const char *name)
	{
		const QString file = dir_.filePath(name);
		printer_.setOutputFileName(file);
		// The tests rasterise the PDF at 300 as well, so printer units and image pixels can be
		// compared one to one.
		printer_.setResolution(300);
		printer_.setFullPage(false);
		printer_.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
		layout_.position = position;
		layout_.paperWidth = 21000;
		layout_.paperHeight = 29700;
		layout_.printWidth = widthMm;
		layout_.printHeight = heightMm;
		pages_ = PrintPages(printer_, pixels_.data(), layout_, PageMargins {}, copies);
		return file;
	}
	int pages_ = 0;
};

TEST_F(PrintPagesTest, OnePagePerCopy)
{
	const QString three = Print(3, 5, 100, 75, "three.pdf");
	EXPECT_EQ(pages_, 3);
	EXPECT_EQ(output_test::PdfPages(three), 3);
	const QString none = Print(0, 5, 100, 75, "none.pdf");
	EXPECT_EQ(pages_, 0);
	// Zero and negative counts both pass, so the check holds even if the reader finds no usable
	// PDF.
	EXPECT_LE(output_test::PdfPages(none), 0) << "0 copies print nothing";
	EXPECT_EQ(printer_.docName().toStdString(), "Corvi Printing Images");
	EXPECT_TRUE(messages_.messages().empty()) << messages_.Captions();
}

TEST_F(PrintPagesTest, ThePictureLandsWhereTheArithmeticSays)
{
	for (int position : { 9, 5, 1 }) {
		const QString file = Print(1, position, 100, 75, "place.pdf");
		// Worked out after Print(), which has set the layout and the printer's resolution and
		// margins that the placement depends on.
		const PagePlacement want =
		    PlacePicture(layout_, PageMargins {}, printer_.width(), printer_.height());
		const QImage page = output_test::RasterisePage(file, 1, 300);
		ASSERT_FALSE(page.isNull());
		const QRect box = output_test::InkBox(page);
		EXPECT_NEAR(box.left(), want.x, 1) << "position " << position;
		EXPECT_NEAR(box.top(), want.y, 1) << "position " << position;
		EXPECT_NEAR(box.width(), want.width, 1) << "position " << position;
		EXPECT_NEAR(box.height(), want.height, 1) << "position " << position;
		if (position == 9) {
			// QRect::right() is the last column inside the box, left + width - 1, so one is added
			// to compare it with an edge just past the picture.
			EXPECT_NEAR(box.right() + 1, want.right, 1);
			EXPECT_NEAR(box.bottom() + 1, want.bottom, 1);
		}
	}
}

} // namespace

int main(int argc, char **argv)
{
	// Listing the tests at build time runs without the test environment.
	if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
		qputenv("QT_QPA_PLATFORM", "offscreen");
	// Qt picks its platform plugin while this object is built, so the variable has to be set above
	// it. The object must also exist before any test creates a widget.
	QApplication app(argc, argv);
	::testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
