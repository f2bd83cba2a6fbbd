// SavePicture, SaveKitPicture, the save dialog and the Quick Save name.
#include "viewer/output/save.h"

#include "platform/message.h"
#include "viewer/output/gui_call.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace output {

namespace {

// Writes a still picture to a JPEG or BMP file, under a name from the save dialog or under a
// time-stamped Quick Save name. Both entry points reduce the two ways to one Target, from
// QuickSaveTarget or from ShowSaveDialog followed by CheckedTarget, and hand it to Write.
// SavePicture first builds a kit bitmap from raw pixels, whereas SaveKitPicture starts from the
// caller's bitmap. A cancelled dialog ends silently with 0.
const char *const kTextBitmapHandle = "비트맵 핸들 생성 실패";
const char *const kTextBitmapConvert = "비트맵 변환 실패";
const char *const kTextFormat =
    "이미지 저장에 실패하였습니다.\nBMP와 JPEG형식의 포맷만 지원합니다.  ";
const char *const kTextWrite = "이미지 저장에 실패하였습니다. ";
// The numbers do not follow the order of the steps: SavePicture prepares the bitmap (00002) before
// it loads the pixels (00001).
constexpr const char *kCaptionPrepare = "ERROR (AIG00002)";
constexpr const char *kCaptionLoad = "ERROR (AIG00001)";
constexpr const char *kCaptionFormat = "Error (AIG00003)";
constexpr const char *kCaptionWrite = "Error (AIG00004)";

void ShowError(const char *text, const char *caption)
{
	ShowOutputMessage(text, caption);
}

// The file to write and its format, or nothing after the message or cancel.
struct Target {
	// Callers test this before Write, so a refused name brings its own message and not a second
	// one about writing.
	bool ok = false;
	QString fileName;
	int format = 0;
	int quality = 0;
};

Target QuickSaveTarget(const SaveOptions &options)
{
	Target t;
	// Calling an empty std::function throws, so each hook is tested first. A hook that returns an
	// empty folder counts the same as no hook.
	QString folder = options.quickSaveFolder ? options.quickSaveFolder() : QString();
	if (folder.isEmpty())
		folder = DefaultQuickSaveFolder();
	const QDateTime now =
	    options.localTime ? options.localTime() : QDateTime::currentDateTime();
	t.ok = true;
	t.format = pipeline::kFormatJpeg;
	t.quality = pipeline::kQualityJpegHigh;
	// Made now, not before: a folder that cannot be made fails the write.
	QDir().mkpath(folder);
	// The folder may carry native separators, as DefaultQuickSaveFolder gives them, while
	// QuickSaveName joins with a forward slash.
	t.fileName = QuickSaveName(QDir::fromNativeSeparators(folder), now);
	return t;
}

// Checks the dialog's name; shows "Error (AIG00003)" when it is refused.
Target CheckedTarget(const SaveChoice &choice)
{
	Target t;
	t.format = FormatForTitle(choice.fileTitle);
	if (t.format == 0) {
		ShowError(kTextFormat, kCaptionFormat);
		return t;
	}
	t.ok = true;
	t.fileName = choice.fileName;
	t.quality =
	    t.format == pipeline::kFormatJpeg ? pipeline::kQualityJpegHigh : pipeline::kQualityBmp;
	return t;
}

bool Write(const Target &t, const pipeline::KitBitmap &bitmap)
{
	// An empty name goes straight to the message without reaching the kit.
	if (!t.fileName.isEmpty() && pipeline::SaveBitmapFile(t.fileName, bitmap, t.format, 24,
	                                                      t.quality) == pipeline::kKitSuccess)
		return true;
	ShowError(kTextWrite, kCaptionWrite);
	return false;
}

} // namespace

QString PicturesFolder()
{
	const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
	// writableLocation gives an empty string when it cannot determine the folder.
	return pictures.isEmpty() ? QDir::homePath() : pictures;
}

QString DefaultQuickSaveFolder(const QString &picturesFolder)
{
	return QDir::toNativeSeparators(QDir(picturesFolder).filePath(QStringLiteral("QuickCap")));
}

QString QuickSaveName(const QString &folder, const QDateTime &localTime)
{
	const QDate d = localTime.date();
	const QTime t = localTime.time();
	// The .2 precision pads with zeros, so names sort by time: 3 July at 09:05:02 ends in
	// 0703_090502.jpg. The slash is added here, so folder comes without a trailing one.
	return folder + QString::asprintf("/%4d%2.2d%2.2d_%2.2d%2.2d%2.2d.jpg", d.year(), d.month(),
	                                  d.day(), t.hour(), t.minute(), t.second());
}

int FormatForTitle(const QString &fileTitle)
{
	// Compares the last three characters, not a suffix after a dot: "Scan.JPG" gives "jpg" and
	// kFormatJpeg, "scan.jpeg" gives "peg" and 0.
	const QString last = fileTitle.right(3).toLower();
	if (fileTitle.size() >= 3 && last == QLatin1String("bmp"))
		return pipeline::kFormatBmp;
	if (fileTitle.size() >= 3 && last == QLatin1String("jpg"))
		return pipeline::kFormatJpeg;
	return 0;
}

QSize PictureSizeForKind(uint8_t resolutionKind)
{
	// 0x21 masks to 1 and gives 1024 x 768. Pixels passed with a kind must fill its size: kind 2
	// needs 512 x 384 x 3 = 589,824 bytes. The row lengths of 768, 1536 and 3072 bytes are
	// multiples of four, so DIB rows need no padding.
	switch (resolutionKind & 0x0F) {
	case 1:
		return { 1024, 768 };
	case 4:
		return { 256, 192 };
	default:
		return { 512, 384 };
	}
}

SaveChoice ShowSaveDialog(QWidget *owner)
{
	SaveChoice choice;
	// The dialog is built inside the call because Qt widgets belong to the GUI thread. The lambda
	// fills choice by reference, which relies on the call returning only once the dialog has
	// closed.
	RunOnGuiThread([&] {
		QFileDialog dialog(owner);
		// The flags of the original ask for an existing file, which would
		// refuse every new name; a save dialog accepts new names and still
		// asks before replacing a file.
		dialog.setAcceptMode(QFileDialog::AcceptSave);
		dialog.setFileMode(QFileDialog::AnyFile);
		dialog.setOption(QFileDialog::DontUseNativeDialog);
		dialog.setNameFilters(
		    { QStringLiteral("JPEG File(*.jpg)"), QStringLiteral("BITMAP File(*.bmp)") });
		dialog.selectNameFilter(QStringLiteral("JPEG File(*.jpg)"));
		dialog.setDefaultSuffix(QStringLiteral("bmp"));
		// Acceptance without a file counts as a cancel, so first() below has an entry to return.
		if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
			return;
		choice.accepted = true;
		choice.fileName = dialog.selectedFiles().first();
		choice.fileTitle = QFileInfo(choice.fileName).fileName();
	});
	return choice;
}

int SavePicture(const uint8_t *pixels, QWidget *owner, uint8_t resolutionKind, bool quick,
                const SaveOptions &options)
{
	SaveChoice choice;
	if (!quick) {
		// Asked before a bitmap is prepared, so a cancel leaves nothing to release.
		choice = ShowSaveDialog(owner);
		if (!choice.accepted)
			return 0;
	}
	const QSize size = PictureSizeForKind(resolutionKind);
	pipeline::KitBitmap bitmap;
	if (pipeline::PrepareBitmap(bitmap, size.width(), size.height(), 24) == 0) {
		ShowError(kTextBitmapHandle, kCaptionPrepare);
		return 0;
	}
	const pipeline::DibHeader header = pipeline::MakeDibHeader(size.width(), size.height());
	if (pipeline::LoadFromDib(bitmap, header, pixels) != pipeline::kKitSuccess) {
		ShowError(kTextBitmapConvert, kCaptionLoad);
		return 0;
	}
	// Checked only once the bitmap is loaded, so a kit failure is reported ahead of a refused
	// name, and a Quick Save takes its time stamp here.
	const Target target = quick ? QuickSaveTarget(options) : CheckedTarget(choice);
	const bool written = target.ok && Write(target, bitmap);
	// Also reached after a refused name or a failed write, since both only leave written false.
	pipeline::ReleaseImage(bitmap);
	return written ? 1 : 0;
}

int SaveKitPicture(const pipeline::KitBitmap &bitmap, QWidget *owner, uint8_t, bool quick,
                   const SaveOptions &options)
{
	Target target;
	if (quick) {
		target = QuickSaveTarget(options);
	} else {
		const SaveChoice choice = ShowSaveDialog(owner);
		if (!choice.accepted)
			return 0;
		target = CheckedTarget(choice);
	}
	return target.ok && Write(target, bitmap) ? 1 : 0;
}

} // namespace output
