// Saving the still picture: the save dialog, JPEG or BMP by the name, and Quick Save.
#pragma once

#include "viewer/pipeline/imaging_kit.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace output {

// Where a Quick Save goes and what time it is; tests and the settings set
// them. Either may be empty, and so may the folder it gives: the folder is
// then DefaultQuickSaveFolder(), the time the local time now.
struct SaveOptions {
	std::function<QString()> quickSaveFolder;
	std::function<QDateTime()> localTime;
};

// The user's pictures folder (QStandardPaths::PicturesLocation, which
// follows XDG_PICTURES_DIR), or the home folder where there is none.
QString PicturesFolder();

// The Quick Save folder of a first run and of an empty setting: picturesFolder
// + "/QuickCap", native separators. Makes nothing: a Quick Save creates its
// folder when it writes.
QString DefaultQuickSaveFolder(const QString &picturesFolder = PicturesFolder());

// "FOLDER/YYYYMMDD_HHMMSS.jpg" of the given local time.
QString QuickSaveName(const QString &folder, const QDateTime &localTime);

// The format a file title asks for by its last three characters in any
// case: kFormatJpeg for "jpg", kFormatBmp for "bmp", else 0.
int FormatForTitle(const QString &fileTitle);

// The picture size of a resolution kind by its low four bits: 1024 x 768
// for 1, 256 x 192 for 4, else 512 x 384.
QSize PictureSizeForKind(uint8_t resolutionKind);

// What the save dialog returned.
struct SaveChoice {
	bool accepted = false;
	QString fileName;  // the full name
	QString fileTitle; // the name without its folder
};

// The save dialog, modal to owner, on the GUI thread (called from any
// thread, which waits in it): filters "JPEG File(*.jpg)" (selected) and
// "BITMAP File(*.bmp)", default suffix "bmp", overwriting confirmed, new
// names accepted. Enter, Escape and Space reach it. Not accepted on cancel.
SaveChoice ShowSaveDialog(QWidget *owner);

// SavePicture: saves a plain bottom-up 24-bit picture of the kind's size.
// Without quick, through the save dialog; with it, as a Quick Save JPEG.
// Runs on the still thread (any thread but the GUI thread's own waits).
// Returns 1 when the file was written, else 0 after its message (error
// icon, no owner): "ERROR (AIG00002)" and "ERROR (AIG00001)" when the kit
// refuses the picture, "Error (AIG00003)" for a name ending in neither bmp
// nor jpg, "Error (AIG00004)" when the file is not written. A cancelled
// dialog returns 0 and shows nothing.
int SavePicture(const uint8_t *pixels, QWidget *owner, uint8_t resolutionKind, bool quick,
                const SaveOptions &options = {});

// SaveKitPicture: the same for a picture held in a kit bitmap (effects
// included), which stays the caller's; "Error (AIG00003)" and "Error
// (AIG00004)" as above. The resolution kind is not used.
int SaveKitPicture(const pipeline::KitBitmap &bitmap, QWidget *owner, uint8_t resolutionKind,
                   bool quick, const SaveOptions &options = {});

} // namespace output
