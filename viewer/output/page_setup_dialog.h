// The page setup dialog "Corvi Print Page Setup": paper, margins, the picture's size and place.
#pragma once

#include "viewer/output/print_layout.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <array>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace output {

// What the dialog chose, in the terms the printer takes.
struct PageSetup {
	QPageSize pageSize;
	QPageLayout::Orientation orientation = QPageLayout::Portrait;
	QPrinter::PaperSource paperSource = QPrinter::Auto;
	PageMargins margins; // hundredths of a millimetre
};

// Paper, orientation and source of setup on printer, in full-page mode.
// Returns the device's unprintable borders for that paper in that
// orientation, in points (left, top, right, bottom of the page as printed):
// Qt reports a CUPS queue's borders for the upright paper whatever the
// orientation, so a landscape page takes them turned with it. PrintPages
// prints inside them.
QMarginsF ApplyPageSetup(QPrinter &printer, const PageSetup &setup);

// The borders of a landscape page from those of the same paper upright: the
// page is the paper turned a quarter turn counter-clockwise (a PPD's
// default, Plus90), its top on the paper's left edge.
QMarginsF LandscapeBorders(const QMarginsF &upright);

// Of a printer's papers, the one to offer first for its default paper:
// the paper of the same name, else the first of the same size that is not
// borderless, else the first of that size, else the first; -1 for none.
// A borderless paper is the user's choice, never the default's stand-in.
int PreferredPaper(const QList<QPageSize> &papers, const QPageSize &defaultPaper);

// Draws the sample page's picture (the layout's picture, stretched without
// smoothing, bottom-up rows) at the place ComputePrintPreview gives, with the
// painter's origin at the preview area's top left, and stores the print width
// and height in layout. Nothing is drawn (and nothing stored) for a paper or
// area of no size.
void DrawPrintPreview(QPainter &painter, PrintLayout &layout, int widthEdit, int heightEdit);

// One of the 3 x 3 position buttons: a page outline with a small picture at
// its place; a resting and a pressed face, neither showing the choice.
class PositionButton : public QAbstractButton {
public:
	PositionButton(int position, QWidget *parent);
	int position() const { return position_; }
	QSize sizeHint() const override;

protected:
	void paintEvent(QPaintEvent *event) override;

private:
	int position_;
};

// The dialog. GUI thread. Opening sets fit to page, keep aspect, margins 5
// and Width 180 x Height 135 (disabled); the position stays from the last
// opening. Every change redraws the sample page, whose preview sets the
// layout's print width and height. OK checks the margins against the paper
// (a message, and the dialog stays) and writes the choice to setup().
class PageSetupDialog : public QDialog {
public:
	PageSetupDialog(QWidget *owner, QPrinter &printer, PrintLayout &layout);

	const PageSetup &setup() const { return setup_; }
	PrintLayout &layout() { return layout_; }

	// The control of a template id (tests); null for an unknown id.
	QWidget *control(int id) const;

	// The sample page's widget calls this to paint.
	void PaintSample(QPainter &painter);

	void accept() override;

private:
	void InitDialog();
	void FillPaperSizes();
	void PaperChanged();
	void RedrawSample();
	int ReadNumber(const QLineEdit *edit) const;
	void WidthEdited();
	void HeightEdited();
	void MarginEdited(int id);

	QPrinter &printer_;
	PrintLayout &layout_;
	PageSetup setup_;
	QList<QPageSize> sizes_;

	QComboBox *paperSize_ = nullptr;
	QComboBox *paperSource_ = nullptr;
	QRadioButton *portrait_ = nullptr;
	QRadioButton *landscape_ = nullptr;
	QRadioButton *fit_ = nullptr;
	QRadioButton *specified_ = nullptr;
	QLineEdit *width_ = nullptr;
	QLineEdit *height_ = nullptr;
	QCheckBox *keepAspect_ = nullptr;
	std::array<QLineEdit *, 4> margins_ {}; // left, top, right, bottom
	std::array<PositionButton *, 9> positions_ {};
	QWidget *sample_ = nullptr;
	QWidget *shadowRight_ = nullptr;
	QWidget *shadowBottom_ = nullptr;
};

// Runs the dialog modally for owner (GUI thread). True on OK, with *setup
// filled and the layout's paper, margins and print size set.
bool RunPageSetupDialog(QWidget *owner, QPrinter &printer, PrintLayout &layout, PageSetup *setup);

} // namespace output
