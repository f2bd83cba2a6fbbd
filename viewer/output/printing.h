// Printing the still picture: page setup, the print dialog, one page per copy.
#pragma once

#include "viewer/output/print_layout.h"

#include <QMarginsF>

#include <cstdint>

class QPrinter;
class QWidget;

namespace output {

// The print job's document name.
constexpr const char *kPrintDocumentName = "Corvi Printing Images";

// PrintPicture: the page setup dialog, then the print dialog (printer and
// copies), then PrintPages; both dialogs modal to owner on the GUI thread
// while the calling still thread waits. Returns 1 when both dialogs were
// confirmed and printing was attempted, 0 when either was cancelled (no
// message). Sets the picture fields of ProgramPrintLayout().
int PrintPicture(QWidget *owner, const uint8_t *pixels, uint8_t resolutionKind);

// ChoosePrinter: the print dialog for printer (GUI thread, from any thread).
// Returns non-zero when confirmed.
int ChoosePrinter(QWidget *owner, QPrinter &printer);

// PrintPages: prints the picture copies times (one page each; 0 prints
// nothing) on printer, placed by PlacePicture with the printable size in
// device pixels: in full-page mode the paper inside borders (points, as
// ApplyPageSetup gives them), else the printer's page rectangle. The printer's own copy count is
// set to 1, so a copy is a page of the job. Any thread. Messages (error icon, no owner): "Error
// (APT00001)" the document does not start, "Error (APT00002)" / "Error (APT00003)" the kit refuses
// the picture, "Error (APT00004)" a page does not start, "Error (APT00005)" the kit does not print,
// "Error (APT00006)" a page does not end; printing stops after any of them.
// Returns the pages printed; with no copies nothing is started.
int PrintPages(QPrinter &printer, const uint8_t *pixels, const PrintLayout &layout,
               const PageMargins &margins, int copies, const QMarginsF &borders = {});

} // namespace output
