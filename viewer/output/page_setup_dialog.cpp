// The page setup dialog, its sample page and position buttons, and DrawPrintPreview.
#include "viewer/output/page_setup_dialog.h"

#include "platform/message.h"
#include "viewer/output/page_setup_layout.h"
#include "viewer/output/save.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>

namespace output {

namespace {

using namespace page_setup;

const char *const kTextMarginsTooLarge =
    "The margins do not fit on the paper.\nEnter smaller margins.";

// The page as the sample shows it.
class SamplePage : public QWidget {
public:
	SamplePage(PageSetupDialog *dialog, QWidget *parent) : QWidget(parent), dialog_(dialog) {}

protected:
	// Painting is left to the dialog, which holds the layout and the fields; through
	// DrawPrintPreview a paint also updates the layout's print size.
	void paintEvent(QPaintEvent *) override
	{
		QPainter painter(this);
		dialog_->PaintSample(painter);
	}

private:
	PageSetupDialog *dialog_;
};

// QPrinter::Auto and every source without a case of its own get the default text.
QString SourceName(QPrinter::PaperSource source)
{
	switch (source) {
	case QPrinter::Upper:
		return QStringLiteral("Upper");
	case QPrinter::Lower:
		return QStringLiteral("Lower");
	case QPrinter::Middle:
		return QStringLiteral("Middle");
	case QPrinter::Manual:
		return QStringLiteral("Manual Feed");
	case QPrinter::Envelope:
		return QStringLiteral("Envelope");
	case QPrinter::EnvelopeManual:
		return QStringLiteral("Manual Envelope");
	case QPrinter::Tractor:
		return QStringLiteral("Tractor");
	case QPrinter::SmallFormat:
		return QStringLiteral("Small Format");
	case QPrinter::LargeFormat:
		return QStringLiteral("Large Format");
	case QPrinter::LargeCapacity:
		return QStringLiteral("Large Capacity");
	case QPrinter::Cassette:
		return QStringLiteral("Cassette");
	case QPrinter::FormSource:
		return QStringLiteral("Form Source");
	case QPrinter::CustomSource:
		return QStringLiteral("Custom");
	default:
		return QStringLiteral("Automatically Select");
	}
}

} // namespace

// The page turned a quarter clockwise: the upright bottom becomes the left side, the left the top,
// the top the right. Upright borders of 3 left, 5 top, 4 right and 12 bottom give 12 left, 3 top,
// 5 right and 4 bottom.
QMarginsF LandscapeBorders(const QMarginsF &upright)
{
	return { upright.bottom(), upright.left(), upright.top(), upright.right() };
}

// Returns the unprintable borders in points, already turned to the chosen orientation.
// setup.margins is not applied here, and since the printer is left in full-page mode with zero
// margins, Qt keeps no drawing off those borders.
QMarginsF ApplyPageSetup(QPrinter &printer, const PageSetup &setup)
{
	// The device's unprintable borders, as a fresh printer of the same
	// queue reports them for the upright paper: the print dialog may have
	// left other margins.
	QPrinter probe(QPrinterInfo::printerInfo(printer.printerName()), QPrinter::HighResolution);
	probe.setPageOrientation(QPageLayout::Portrait);
	probe.setPageSize(setup.pageSize);
	QPageLayout device = probe.pageLayout();
	// minimumMargins() answers in the layout's own units, so they are set before it is read.
	device.setUnits(QPageLayout::Point);
	const QMarginsF upright = device.minimumMargins();

	// Full page: the printable area is ours to place, since Qt would keep
	// the upright borders on a landscape page.
	printer.setFullPage(true);
	printer.setPageOrientation(setup.orientation);
	printer.setPageSize(setup.pageSize);
	// In standard mode Qt holds margins to the device's minimum, so these zeros depend on
	// setFullPage having come first.
	printer.setPageMargins(QMarginsF(), QPageLayout::Point);
	printer.setPaperSource(setup.paperSource);
	return setup.orientation == QPageLayout::Landscape ? LandscapeBorders(upright) : upright;
}

// Returns an index into papers, or -1 just for an empty list. The choice goes from the default's
// own key, to a bordered paper of its size, to a borderless one of its size, to the first entry.
// With Letter, A4 borderless, A4 and a borderless A4 default, the key search is skipped, index 1
// is remembered and 2 is returned.
int PreferredPaper(const QList<QPageSize> &papers, const QPageSize &defaultPaper)
{
	if (papers.isEmpty())
		return -1;
	// Either the key or the displayed name may carry the mark, so both are searched, ignoring
	// case.
	const auto borderless = [](const QPageSize &size) {
		return size.key().contains(QLatin1String("Fullbleed"), Qt::CaseInsensitive) ||
		       size.key().contains(QLatin1String("Borderless"), Qt::CaseInsensitive) ||
		       size.name().contains(QLatin1String("Borderless"), Qt::CaseInsensitive);
	};
	if (!borderless(defaultPaper))
		for (int i = 0; i < papers.size(); ++i)
			if (papers[i].key() == defaultPaper.key() && !borderless(papers[i]))
				return i;
	// The first borderless paper of the right size, used if no bordered one turns up later in the
	// list.
	int sameSize = -1;
	for (int i = 0; i < papers.size(); ++i) {
		if (!papers[i].isEquivalentTo(defaultPaper))
			continue;
		if (!borderless(papers[i]))
			return i;
		if (sameSize < 0)
			sameSize = i;
	}
	return sameSize < 0 ? 0 : sameSize;
}

// Besides drawing, this stores the computed print size in layout. That happens before the picture
// is looked at, so the size is kept up to date even with no picture to show; an invalid placement
// leaves the former size alone.
void DrawPrintPreview(QPainter &painter, PrintLayout &layout, int widthEdit, int heightEdit)
{
	const PreviewPlacement p = ComputePrintPreview(layout, widthEdit, heightEdit);
	if (!p.valid)
		return;
	layout.printWidth = p.printWidth;
	layout.printHeight = p.printHeight;
	if (!layout.picture || p.w <= 0 || p.h <= 0)
		return;
	// The image wraps the picture's memory without copying it. The line length is given explicitly
	// because QImage otherwise expects each row to be padded to four bytes.
	const QSize size = PictureSizeForKind(layout.resolutionKind);
	const QImage rows(layout.picture, size.width(), size.height(), size.width() * 3,
	                  QImage::Format_BGR888);
	// A plain stretch, as without smoothing; the bottom row in memory
	// lands at the bottom.
	painter.save();
	painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
	// Moves the origin to the bottom edge and turns y upwards, so the first row in memory is drawn
	// lowest. With p.y 10 and p.h 90, local y 0 falls at 100 and local y 90 at 10.
	painter.translate(p.x, p.y + p.h);
	painter.scale(1, -1);
	painter.drawImage(QRect(0, 0, p.w, p.h), rows);
	painter.restore();
}

// position counts from 1 to 9, row by row from the top left, as paintEvent decodes it.
PositionButton::PositionButton(int position, QWidget *parent)
    : QAbstractButton(parent), position_(position)
{
	setFocusPolicy(Qt::StrongFocus);
}

QSize PositionButton::sizeHint() const
{
	return { kPositionButtonWidth, kPositionButtonHeight };
}

void PositionButton::paintEvent(QPaintEvent *)
{
	QPainter p(this);
	const bool down = isDown();
	const QRect r = rect();
	// Face: a raised or sunken bevel.
	p.fillRect(r, down ? QColor(200, 200, 204) : QColor(232, 232, 236));
	// Light edges at the top and left with dark ones opposite look raised; swapping the two pens
	// makes the button look pressed.
	p.setPen(down ? QColor(110, 110, 120) : Qt::white);
	p.drawLine(r.topLeft(), r.topRight());
	p.drawLine(r.topLeft(), r.bottomLeft());
	p.setPen(down ? Qt::white : QColor(110, 110, 120));
	p.drawLine(r.bottomLeft(), r.bottomRight());
	p.drawLine(r.topRight(), r.bottomRight());
	// The page outline, landscape like the picture, and the picture at
	// this button's place.
	const int off = down ? 1 : 0;
	const QRect page(8 + off, 5 + off, r.width() - 16, r.height() - 10);
	p.fillRect(page, Qt::white);
	p.setPen(QColor(60, 60, 70));
	// An outline drawn with a one-pixel pen reaches one pixel past its rectangle, hence the
	// smaller one.
	p.drawRect(page.adjusted(0, 0, -1, -1));
	const int pw = page.width() * 2 / 5, ph = page.height() * 2 / 5;
	// Position 6 gives column 2 and row 1: the right column of the middle row.
	const int col = (position_ - 1) % 3, row = (position_ - 1) / 3;
	// The space left beside the picture is split in two steps, with 2 pixels kept free at each
	// side. On a page 40 wide the picture is 16 wide and starts at 2, 12 or 22.
	const int x = page.x() + 2 + col * (page.width() - 4 - pw) / 2;
	const int y = page.y() + 2 + row * (page.height() - 4 - ph) / 2;
	p.fillRect(QRect(x, y, pw, ph), QColor(40, 90, 170));
	if (hasFocus()) {
		p.setPen(QPen(QColor(60, 60, 70), 1, Qt::DotLine));
		p.drawRect(r.adjusted(2, 2, -3, -3));
	}
}

// Builds the controls from kPageSetupControls, keeps pointers to those used later, connects them
// and then sets the starting values. printer and layout are held by reference and must outlive the
// dialog; edits go into layout as they are made, not on OK.
PageSetupDialog::PageSetupDialog(QWidget *owner, QPrinter &printer, PrintLayout &layout)
    : QDialog(owner), printer_(printer), layout_(layout)
{
	setWindowTitle(QString::fromLatin1(kPageSetupTitle));
	setFixedSize(kPageSetupWidth, kPageSetupHeight);
	QFont font(QStringLiteral("Liberation Sans"));
	font.setPointSize(8);
	setFont(font);

	// Radio buttons with the same parent exclude each other by default. The two groups keep the
	// orientation choice and the size choice independent.
	auto *sizeModes = new QButtonGroup(this);
	auto *orientations = new QButtonGroup(this);
	QLabel *lastLabel = nullptr;
	for (const PageControl &c : kPageSetupControls) {
		const QRect at(c.x, c.y, c.width, c.height);
		const QString caption = QString::fromUtf8(c.caption);
		QWidget *w = nullptr;
		switch (c.kind) {
		case PageControlKind::Group:
			w = new QGroupBox(caption, this);
			break;
		case PageControlKind::Label:
			w = lastLabel = new QLabel(caption, this);
			break;
		case PageControlKind::Combo:
			w = new QComboBox(this);
			break;
		case PageControlKind::Radio: {
			auto *radio = new QRadioButton(caption, this);
			(c.id == kPortrait || c.id == kLandscape ? orientations : sizeModes)
			    ->addButton(radio, c.id);
			w = radio;
			break;
		}
		case PageControlKind::Edit: {
			auto *edit = new QLineEdit(this);
			// An empty field is still possible while typing, and ReadNumber takes it as 0. The
			// upper limit keeps accept's scaling by 100 at 9999900 or less, well within an int.
			edit->setValidator(new QIntValidator(0, 99999, edit));
			w = edit;
			break;
		}
		case PageControlKind::Check:
			w = new QCheckBox(caption, this);
			break;
		case PageControlKind::Push: {
			auto *button = new QPushButton(caption, this);
			if (c.id == kOk) {
				button->setDefault(true);
				connect(button, &QPushButton::clicked, this, &QDialog::accept);
			} else {
				connect(button, &QPushButton::clicked, this, &QDialog::reject);
			}
			w = button;
			break;
		}
		// One table entry stands for the whole grid of nine buttons, numbered from kPosition1 on.
		// Button i = 5 sits in column 2 of row 1 and stores position 6.
		case PageControlKind::Position:
			for (int i = 0; i < 9; ++i) {
				auto *b = new PositionButton(i + 1, this);
				b->setObjectName(QString::number(kPosition1 + i));
				b->setGeometry(kPositionGridX + (i % 3) * kPositionStepX,
				               kPositionGridY + (i / 3) * kPositionStepY,
				               kPositionButtonWidth, kPositionButtonHeight);
				connect(b, &QAbstractButton::clicked, this, [this, i] {
					layout_.position = i + 1;
					RedrawSample();
				});
				positions_[i] = b;
			}
			// The buttons have been named and placed above and w is still null, so the shared
			// steps after the switch must be skipped.
			continue;
		case PageControlKind::Sample:
			if (c.id == kSample) {
				w = sample_ = new SamplePage(this, this);
				// PaintSample fills the whole widget itself, so a background fill would be wasted.
				sample_->setAutoFillBackground(false);
			} else {
				w = new QWidget(this);
				w->setAutoFillBackground(true);
				QPalette palette = w->palette();
				palette.setColor(QPalette::Window, QColor(128, 128, 128));
				w->setPalette(palette);
				(c.id == kShadowRight ? shadowRight_ : shadowBottom_) = w;
			}
			break;
		}
		// The id as object name is what control() searches for.
		w->setObjectName(QString::number(c.id));
		w->setGeometry(at);
		// A label names the control that follows it (its mnemonic).
		if (c.kind != PageControlKind::Label && c.kind != PageControlKind::Group &&
		    lastLabel) {
			lastLabel->setBuddy(w);
			lastLabel = nullptr;
		}
		// The casts rely on the table giving each of these ids the matching kind; an id moved to
		// another kind needs its case changed too.
		switch (c.id) {
		case kPaperSize:
			paperSize_ = static_cast<QComboBox *>(w);
			break;
		case kPaperSource:
			paperSource_ = static_cast<QComboBox *>(w);
			break;
		case kPortrait:
			portrait_ = static_cast<QRadioButton *>(w);
			break;
		case kLandscape:
			landscape_ = static_cast<QRadioButton *>(w);
			break;
		case kFitToPage:
			fit_ = static_cast<QRadioButton *>(w);
			break;
		case kSpecifiedSize:
			specified_ = static_cast<QRadioButton *>(w);
			break;
		case kWidth:
			width_ = static_cast<QLineEdit *>(w);
			break;
		case kHeight:
			height_ = static_cast<QLineEdit *>(w);
			break;
		case kKeepAspect:
			keepAspect_ = static_cast<QCheckBox *>(w);
			break;
		case kMarginLeft:
		case kMarginTop:
		case kMarginRight:
		case kMarginBottom:
			// This needs the four ids to be consecutive in the order left, top, right, bottom.
			// PaintSample and accept read the array by that order.
			margins_[c.id - kMarginLeft] = static_cast<QLineEdit *>(w);
			break;
		default:
			break;
		}
	}
	// The groups lie under their controls.
	for (QGroupBox *group : findChildren<QGroupBox *>(Qt::FindDirectChildrenOnly))
		group->lower();

	connect(paperSize_, &QComboBox::currentIndexChanged, this, [this] { PaperChanged(); });
	// Portrait and landscape exclude each other, so either choice toggles this button, and one
	// connection covers both without running PaperChanged twice.
	connect(portrait_, &QRadioButton::toggled, this, [this] { PaperChanged(); });
	connect(keepAspect_, &QCheckBox::toggled, this,
	        [this](bool checked) { layout_.keepAspect = checked ? 1 : 0; });
	// clicked reports the user's action and not setChecked, so InitDialog has to set the flag and
	// disable the fields itself.
	connect(fit_, &QRadioButton::clicked, this, [this] {
		layout_.fitToPage = 1;
		width_->setEnabled(false);
		height_->setEnabled(false);
		RedrawSample();
	});
	connect(specified_, &QRadioButton::clicked, this, [this] {
		layout_.fitToPage = 0;
		width_->setEnabled(true);
		height_->setEnabled(true);
		RedrawSample();
	});
	// Only what the user types counts, not the numbers the dialog writes.
	connect(width_, &QLineEdit::textEdited, this, [this] { WidthEdited(); });
	connect(height_, &QLineEdit::textEdited, this, [this] { HeightEdited(); });
	for (int i = 0; i < 4; ++i)
		connect(margins_[i], &QLineEdit::textEdited, this,
		        [this, i] { MarginEdited(kMarginLeft + i); });

	// Comes last because it uses the control pointers gathered above.
	InitDialog();
}

// Finds a control by its table id, or a position button by kPosition1 plus its index; null if
// there is none.
QWidget *PageSetupDialog::control(int id) const
{
	return findChild<QWidget *>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// Fills sizes_ and the paper list in the same order, since PaperChanged and accept use the list's
// index to look up sizes_.
void PageSetupDialog::FillPaperSizes()
{
	sizes_ = QPrinterInfo(printer_).supportedPageSizes();
	// A printer that reports no sizes still gets a usable list.
	if (sizes_.isEmpty())
		for (QPageSize::PageSizeId id :
		     { QPageSize::A4, QPageSize::Letter, QPageSize::Legal, QPageSize::A3,
		       QPageSize::A5, QPageSize::B5 })
			sizes_.append(QPageSize(id));
	// The printer's default paper, not the last paper of the same size.
	QPageSize wanted = QPrinterInfo(printer_).defaultPageSize();
	if (!wanted.isValid())
		wanted = printer_.pageLayout().pageSize();
	// Clearing and filling the list would emit index changes and run PaperChanged on a half-built
	// state; InitDialog calls it once when everything is set.
	QSignalBlocker block(paperSize_);
	paperSize_->clear();
	for (const QPageSize &size : sizes_)
		paperSize_->addItem(size.name());
	paperSize_->setCurrentIndex(std::max(0, PreferredPaper(sizes_, wanted)));

	// Qt lists a printer's paper sources on Windows only; elsewhere the
	// printer picks its tray itself.
	QList<QPrinter::PaperSource> sources;
#ifdef Q_OS_WIN
	sources = printer_.supportedPaperSources();
#endif
	if (sources.isEmpty())
		sources.append(QPrinter::Auto);
	QSignalBlocker blockSources(paperSource_);
	paperSource_->clear();
	for (QPrinter::PaperSource s : sources)
		paperSource_->addItem(SourceName(s), int(s));
	// The source's number was stored as item data, which accept reads back. A source the list
	// lacks falls back to the first entry.
	const int source = paperSource_->findData(int(printer_.paperSource()));
	paperSource_->setCurrentIndex(source < 0 ? 0 : source);
}

// Resets everything but the picture position, which stays as the caller had it. The start is a
// fitted picture with 5 mm margins; 180 by 135 is the 4:3 size waiting in the disabled fields.
void PageSetupDialog::InitDialog()
{
	layout_.keepAspect = 1;
	layout_.fitToPage = 1;
	FillPaperSizes();
	{
		QSignalBlocker block(portrait_);
		const bool landscape =
		    printer_.pageLayout().orientation() == QPageLayout::Landscape;
		(landscape ? landscape_ : portrait_)->setChecked(true);
	}
	// Writing text into the fields does not emit textEdited, so MarginEdited will not run and the
	// layout is set here as well.
	layout_.marginLeft = layout_.marginTop = layout_.marginRight = layout_.marginBottom = 5;
	for (QLineEdit *edit : margins_)
		edit->setText(QStringLiteral("5"));
	width_->setText(QStringLiteral("180"));
	height_->setText(QStringLiteral("135"));
	keepAspect_->setChecked(layout_.keepAspect != 0);
	fit_->setChecked(true);
	width_->setEnabled(false);
	height_->setEnabled(false);
	PaperChanged();
}

// Recomputes all that follows from paper and orientation: the paper size in the layout, the
// sample's shape and shadows, and the preview area.
void PageSetupDialog::PaperChanged()
{
	const int index = paperSize_->currentIndex();
	// A4 stands in when no listed paper is selected.
	const QSizeF mm = index >= 0 && index < sizes_.size()
	                      ? sizes_[index].size(QPageSize::Millimeter)
	                      : QSizeF(210, 297);
	// The layout counts paper in hundredths of a millimetre, so A4 is 21000 by 29700.
	int w = qRound(mm.width() * 100), h = qRound(mm.height() * 100);
	const bool landscape = landscape_->isChecked();
	// Swaps the sides only if their shape disagrees with the chosen orientation. A4 in landscape
	// becomes 29700 by 21000, while a paper already listed wider than high is left as it is.
	if (landscape != (w > h))
		std::swap(w, h);
	layout_.paperWidth = w;
	layout_.paperHeight = h;

	// The sample page takes the paper's shape, its longer side kSampleSide.
	// Its preview area is that page seen upright: in landscape the paper's
	// width lies along the area's height.
	const int longSide = kSampleSide;
	const int shortSide = qRound(double(longSide) * std::min(w, h) / std::max(w, h));
	const QSize shown = w < h ? QSize(shortSide, longSide) : QSize(longSide, shortSide);
	// Centres the page in the square sample box.
	const QRect page(kSampleBoxX + (kSampleSide - shown.width()) / 2,
	                 kSampleBoxY + (kSampleSide - shown.height()) / 2, shown.width(),
	                 shown.height());
	sample_->setGeometry(page);
	// right() and bottom() name the last pixel inside the page, so adding 1 puts each shadow
	// directly against it; the shift by 4 makes it look cast.
	shadowRight_->setGeometry(page.right() + 1, page.top() + 4, 4, page.height());
	shadowBottom_->setGeometry(page.left() + 4, page.bottom() + 1, page.width(), 4);
	layout_.previewArea = w < h ? QRect(0, 0, shown.width(), shown.height())
	                            : QRect(0, 0, shown.height(), shown.width());
	RedrawSample();
}

void PageSetupDialog::RedrawSample()
{
	// This only schedules a paint, so the layout's print size may lag behind the fields until
	// then; accept therefore computes it anew.
	sample_->update();
}

// Empty text or anything else that is not an unsigned number counts as 0.
int PageSetupDialog::ReadNumber(const QLineEdit *edit) const
{
	bool ok = false;
	const uint value = edit->text().toUInt(&ok);
	return ok ? static_cast<int>(value) : 0;
}

// Keeps the height at three quarters of the width, rounded down: 100 gives 75, and so does 101.
// setText does not emit textEdited, so the two edit handlers cannot set each other off.
void PageSetupDialog::WidthEdited()
{
	if (layout_.keepAspect)
		height_->setText(QString::number(ReadNumber(width_) * 3 / 4));
	RedrawSample();
}

void PageSetupDialog::HeightEdited()
{
	// Multiplying first keeps the precision: 100 gives 133, where dividing first would give 132.
	if (layout_.keepAspect)
		width_->setText(QString::number(ReadNumber(height_) * 4 / 3));
	RedrawSample();
}

// Margins go into the layout in whole millimetres, unlike the paper size; accept scales its own
// copy by 100.
void PageSetupDialog::MarginEdited(int id)
{
	const int value = ReadNumber(margins_[id - kMarginLeft]);
	switch (id) {
	case kMarginLeft:
		layout_.marginLeft = value;
		break;
	case kMarginTop:
		layout_.marginTop = value;
		break;
	case kMarginRight:
		layout_.marginRight = value;
		break;
	default:
		layout_.marginBottom = value;
		break;
	}
	RedrawSample();
}

void PageSetupDialog::PaintSample(QPainter &painter)
{
	const QRect page = sample_->rect();
	painter.fillRect(page, Qt::white);
	const bool fit = layout_.fitToPage != 0;
	// When fitting, zeros are passed so that the numbers in the disabled fields play no part.
	DrawPrintPreview(painter, layout_, fit ? 0 : ReadNumber(width_),
	                 fit ? 0 : ReadNumber(height_));
	// The margin outline over it, from the margins as typed.
	const int pw = layout_.paperWidth / 100, ph = layout_.paperHeight / 100;
	// Paper under a millimetre would make the divisions below divide by zero.
	if (pw <= 0 || ph <= 0)
		return;
	// Scales millimetres to sample pixels: on a sample 150 pixels wide showing 210 mm, a 5 mm
	// margin lies at 750 / 210 = 3.
	const int l = page.width() * ReadNumber(margins_[0]) / pw;
	const int t = page.height() * ReadNumber(margins_[1]) / ph;
	const int r = page.width() - page.width() * ReadNumber(margins_[2]) / pw;
	const int b = page.height() - page.height() * ReadNumber(margins_[3]) / ph;
	painter.setPen(QPen(QColor(128, 128, 128), 1, Qt::DotLine));
	painter.drawRect(QRect(QPoint(l, t), QPoint(r - 1, b - 1)));
	painter.setPen(QColor(0, 0, 0));
	// Drawn last, so the page's edge stays solid where a zero margin puts the dotted line on it.
	painter.drawRect(page.adjusted(0, 0, -1, -1));
}

// Checks the margins, then fills setup_ and the final print size, and only then closes the dialog.
void PageSetupDialog::accept()
{
	PageMargins m;
	m.left = ReadNumber(margins_[0]) * 100;
	m.top = ReadNumber(margins_[1]) * 100;
	m.right = ReadNumber(margins_[2]) * 100;
	m.bottom = ReadNumber(margins_[3]) * 100;
	// Margins that use up the paper exactly are refused too: on upright A4, 105 and 105 mm reach
	// 21000 and fail, while 105 and 104 pass. Returning before QDialog::accept keeps the dialog
	// open and setup_ unchanged.
	if (m.left + m.right >= layout_.paperWidth || m.top + m.bottom >= layout_.paperHeight) {
		platform::ShowMessage(this, kTextMarginsTooLarge, kPageSetupTitle,
		                      platform::MessageIcon::Warning);
		return;
	}
	const int index = paperSize_->currentIndex();
	setup_.pageSize = index >= 0 && index < sizes_.size() ? sizes_[index] : QPageSize();
	setup_.orientation =
	    landscape_->isChecked() ? QPageLayout::Landscape : QPageLayout::Portrait;
	setup_.paperSource = QPrinter::PaperSource(paperSource_->currentData().toInt());
	setup_.margins = m;
	// The print size of the sample as it stands now, even if its last
	// change has not been painted yet.
	const bool fit = layout_.fitToPage != 0;
	const PreviewPlacement p = ComputePrintPreview(layout_, fit ? 0 : ReadNumber(width_),
	                                               fit ? 0 : ReadNumber(height_));
	if (p.valid) {
		layout_.printWidth = p.printWidth;
		layout_.printHeight = p.printHeight;
	}
	QDialog::accept();
}

// Returns true only on OK; otherwise *setup is untouched. setup may be null. The dialog just reads
// the printer, and ApplyPageSetup is what writes a setup to it.
bool RunPageSetupDialog(QWidget *owner, QPrinter &printer, PrintLayout &layout, PageSetup *setup)
{
	PageSetupDialog dialog(owner, printer, layout);
	if (dialog.exec() != QDialog::Accepted)
		return false;
	if (setup)
		*setup = dialog.setup();
	return true;
}

} // namespace output
