// PrintPicture, ChoosePrinter and PrintPages.
#include "viewer/output/printing.h"

#include "platform/message.h"
#include "viewer/output/gui_call.h"
#include "viewer/output/page_setup_dialog.h"
#include "viewer/output/save.h"
#include "viewer/pipeline/imaging_kit.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

namespace output {

namespace {

void ShowError(const char *text, const char *caption)
{
	ShowOutputMessage(text, caption);
}

} // namespace

int ChoosePrinter(QWidget *owner, QPrinter &printer)
{
	int result = 0;
	RunOnGuiThread([&] {
		QPrintDialog dialog(&printer, owner);
		dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
		result = dialog.exec() == QDialog::Accepted ? 1 : 0;
	});
	return result;
}

int PrintPicture(QWidget *owner, const uint8_t *pixels, uint8_t resolutionKind)
{
	PrintLayout &layout = ProgramPrintLayout();
	layout.picture = pixels;
	layout.resolutionKind = resolutionKind & 0x0F;

	QPrinter printer(QPrinter::HighResolution);
	PageSetup setup;
	bool confirmed = false;
	RunOnGuiThread([&] { confirmed = RunPageSetupDialog(owner, printer, layout, &setup); });
	if (!confirmed || !ChoosePrinter(owner, printer))
		return 0;
	// The print dialog may have picked another printer: the page is the one
	// of the page setup, inside that printer's own unprintable borders only,
	// so that its printable size is that of the device as the arithmetic wants.
	const QMarginsF borders = ApplyPageSetup(printer, setup);
	const int copies = printer.copyCount();
	PrintPages(printer, pixels, layout, setup.margins, copies, borders);
	return 1;
}

int PrintPages(QPrinter &printer, const uint8_t *pixels, const PrintLayout &layout,
               const PageMargins &margins, int copies, const QMarginsF &borders)
{
	printer.setDocName(QString::fromLatin1(kPrintDocumentName));
	printer.setCopyCount(1);
	// A document begins with its first page here, so no copies means no
	// document at all rather than a blank page.
	if (copies <= 0)
		return 0;
	QPainter painter;
	if (!painter.begin(&printer)) {
		ShowError("출력을 진행할 수 없습니다. ", "Error (APT00001)");
		return 0;
	}
	// The printable area in device pixels, the painter's origin at its top
	// left corner.
	QRect area(0, 0, printer.width(), printer.height());
	if (printer.fullPage()) {
		const double scale = printer.resolution() / 72.0;
		const QRectF paper = printer.paperRect(QPrinter::DevicePixel);
		area = paper
		           .adjusted(borders.left() * scale, borders.top() * scale,
		                     -borders.right() * scale, -borders.bottom() * scale)
		           .toRect();
		painter.translate(area.topLeft());
	}
	const PagePlacement at = PlacePicture(layout, margins, area.width(), area.height());
	const QSize size = PictureSizeForKind(layout.resolutionKind);

	int pages = 0;
	pipeline::KitBitmap bitmap;
	if (pipeline::PrepareBitmap(bitmap, size.width(), size.height(), 24) == 0) {
		ShowError("비트맵 핸들 생성 실패 ", "Error (APT00002)");
	} else if (pipeline::LoadFromDib(bitmap,
	                                 pipeline::MakeDibHeader(size.width(), size.height()),
	                                 pixels) != pipeline::kKitSuccess) {
		ShowError("비트맵 변환 실패 ", "Error (APT00003)");
	} else {
		for (int copy = 0; copy < copies; ++copy) {
			// The document's first page starts with the painter.
			if (copy > 0 && !printer.newPage()) {
				ShowError("출력을 시작할 수 없습니다. ", "Error (APT00004)");
				break;
			}
			if (pipeline::PrintBitmap(painter, bitmap, at.x, at.y, at.width,
			                          at.height) != &painter) {
				ShowError("이미지 출력에 실패하였습니다. ", "Error (APT00005)");
				break;
			}
			// A page ends with the next one or with the document; neither
			// reports a failure of its own here.
			++pages;
		}
	}
	pipeline::ReleaseImage(bitmap);
	// Nothing printed after a failure: the job is cancelled where the printer
	// allows it rather than sent as a blank page.
	if (pages == 0)
		printer.abort();
	painter.end();
	return pages;
}

} // namespace output
