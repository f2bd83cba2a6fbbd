// The image processing dialog: its controls from the layout table, the effect choices and dragging.
#include "viewer/panels/image_dialog.h"

#include "resources/viewer/viewer_resources.h"
#include "viewer/panels/skin_button.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>
#include <QWindow>

namespace pipeline {

namespace {

// The colour the dialog gives its static controls (check box, sliders,
// number fields): light grey 238.
const QColor kStaticGrey(238, 238, 238);

// Sets the roles for window, base and button alike, so the control is grey whichever of them the
// style draws with. Filling has to be switched on, since a child widget otherwise lets its parent
// show through.
void PaintStaticGrey(QWidget *w)
{
	QPalette p = w->palette();
	p.setColor(QPalette::Window, kStaticGrey);
	p.setColor(QPalette::Base, kStaticGrey);
	p.setColor(QPalette::Button, kStaticGrey);
	p.setColor(QPalette::WindowText, Qt::black);
	p.setColor(QPalette::Text, Qt::black);
	w->setPalette(p);
	w->setAutoFillBackground(true);
}

// Makes the field's font small enough that every number of its slider's
// range reads whole inside the field's frame: the ink and the advance of
// each, in the fonts this machine has.
void FitNumbers(QLabel *field, const SliderSpec &row)
{
	// Measured inside the frame: a 25 pixel field with a one-pixel frame leaves 23. The field must
	// therefore have its frame and geometry before this is called.
	const int room = field->contentsRect().width();
	QFont font = field->font();
	// Starting from 11, the sizes 11 down to 7 are tried and the first that fits is kept. If none
	// fits, the font ends at 7.
	for (int size = font.pixelSize(); size > 6; --size) {
		font.setPixelSize(size);
		const QFontMetrics metrics(font);
		bool fits = true;
		// Every number is measured, not just the two ends, because digits and the minus sign may
		// differ in width.
		for (int p = row.minimum; p <= row.maximum && fits; ++p) {
			const QString text = QString::number(
			    row.id == control::kDipRotateSlider ? AngleForRotation(p) : p);
			// Centred by its advance, the ink starts this far in.
			const int advance = metrics.horizontalAdvance(text);
			const int start = (room - advance) / 2;
			const QRect ink = metrics.boundingRect(text);
			// With a room of 23 and an advance of 20, start is 1; ink from 0 to 19 then ends at
			// pixel 20 and fits. QRect::right() is the last pixel inside, hence the strict
			// comparison.
			fits = advance <= room && start + ink.left() >= 0 &&
			       start + ink.right() < room;
		}
		if (fits)
			break;
	}
	field->setFont(font);
}

QRect ToQRect(const DipRect &r)
{
	return QRect(r.x, r.y, r.width, r.height);
}

} // namespace

ImageDialog::ImageDialog(ViewerState &state, EnableControlFn enableControl, QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::FramelessWindowHint), state_(state),
      enableControl_(std::move(enableControl)), drag_(this, kDipDragStripHeight)
{
	setObjectName("imageDialog");
	setModal(false);

	// The background bitmap, static 2127, under every control.
	background_ = new QLabel(this);
	background_->setObjectName(QString::number(control::kDipBackground));
	background_->setGeometry(0, 0, kDipWidth, kDipHeight);
	background_->setPixmap(
	    QPixmap::fromImage(viewer_resources::Bitmap(panels::kBitmapDipBackground)));
	// Lets presses on the background reach the dialog, whose mouse handlers do the dragging.
	background_->setAttribute(Qt::WA_TransparentForMouseEvents);

	QFont small(QStringLiteral("Liberation Sans"));
	small.setPixelSize(11);

	const panels::LookChooser chooser = [this](const panels::DrawNotification &n) {
		return panels::EffectButtonLook(n, looks_);
	};
	for (const DipControl &c : kDipControls) {
		QWidget *w = nullptr;
		switch (c.kind) {
		case DipKind::Button: {
			auto *b = new panels::SkinButton(c.id, QString::fromUtf8(c.caption),
			                                 chooser, this);
			const int id = c.id;
			connect(b, &QAbstractButton::clicked, this, [this, id] { OnButton(id); });
			w = b;
			break;
		}
		case DipKind::CheckBox:
			histogram_ = new QCheckBox(this);
			histogram_->setAccessibleName(QStringLiteral("Histogram"));
			// clicked reports the user's clicks but not setChecked, so ChooseEffect can clear the
			// tick without running OnHistogramClicked.
			connect(histogram_, &QCheckBox::clicked, this,
			        [this](bool ticked) { OnHistogramClicked(ticked); });
			w = histogram_;
			break;
		case DipKind::Slider: {
			auto *s = new QSlider(Qt::Horizontal, this);
			w = s;
			break;
		}
		case DipKind::NumberField: {
			// A one-pixel sunken frame, as a read-only edit field has,
			// leaves the most room for "-180" in 25 pixels.
			auto *e = new QLabel(this);
			e->setFrameStyle(QFrame::Panel | QFrame::Sunken);
			e->setLineWidth(1);
			e->setMargin(0);
			e->setAlignment(Qt::AlignCenter);
			e->setFont(small);
			e->setFocusPolicy(Qt::NoFocus);
			e->setTextFormat(Qt::PlainText);
			w = e;
			break;
		}
		}
		// The id doubles as the object name, by which button(), control() and the slider set-up
		// below find the widget, so each id may occur just once.
		w->setObjectName(QString::number(c.id));
		if (c.kind != DipKind::Button)
			PaintStaticGrey(w);
		w->setGeometry(ToQRect(c.rect));
	}

	// Opening: the place below the main window, the sliders' ranges and
	// positions, the number fields, and the sliders hidden.
	QSize screen(1024, 768);
	if (const QScreen *s = QGuiApplication::primaryScreen())
		screen = s->geometry().size();
	const DipRect place = ImageDialogRect(screen.width(), screen.height());
	setGeometry(ToQRect(place));
	setFixedSize(place.width, place.height);

	// In the order of kDipSliders, as the loop pairs the two by index.
	const std::array<int, 3> positions { state_.binarizeThreshold.load(), kResetRotation,
		                             state_.sharpnessSetting.load() };
	for (size_t i = 0; i < kDipSliders.size(); ++i) {
		const SliderSpec &row = kDipSliders[i];
		// Each row must name a slider and a field that the loop above has made, since both
		// pointers are used at once.
		sliders_[i] = findChild<QSlider *>(QString::number(row.id));
		fields_[i] = findChild<QLabel *>(QString::number(row.fieldId));
		FitNumbers(fields_[i], row);
		sliders_[i]->setRange(row.minimum, row.maximum);
		// Set after the range, to which QSlider clamps its value, and before the connection, so
		// that opening the dialog writes nothing back into the state.
		sliders_[i]->setValue(positions[i]);
		const int slider = int(i);
		connect(sliders_[i], &QSlider::valueChanged, this,
		        [this, slider](int position) { OnSlider(slider, position); });
		sliders_[i]->hide();
	}
	ShowNumber(kSliderThreshold, state_.binarizeThreshold.load());
	ShowNumber(kSliderRotate, state_.rotationSetting.load());
	ShowNumber(kSliderSharpness, state_.sharpnessSetting.load());
}

void ImageDialog::Show()
{
	show();
	raise();
}

panels::SkinButton *ImageDialog::button(int id) const
{
	return findChild<panels::SkinButton *>(QString::number(id), Qt::FindDirectChildrenOnly);
}

QWidget *ImageDialog::control(int id) const
{
	return findChild<QWidget *>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void ImageDialog::showEvent(QShowEvent *event)
{
	// Spontaneous show events come from the window system, for example when a window is restored;
	// those change nothing here.
	if (!event->spontaneous()) {
		// While the dialog is up the loop's restarts leave "DIP" alone.
		state_.imageDialogShown = true;
		if (enableControl_) {
			enableControl_(Window::ControlPanel, control::kPanelDip, false);
			enableControl_(Window::MiniBar, control::kMiniDip, false);
		}
	}
	QDialog::showEvent(event);
}

void ImageDialog::OnButton(int id)
{
	if (id == control::kDipClose) {
		Close();
	} else if (id == control::kDipReset) {
		Reset();
	} else if (const EffectChoice *choice = FindEffectChoice(id)) {
		ChooseEffect(*choice);
	}
}

void ImageDialog::ChooseEffect(const EffectChoice &choice)
{
	state_.EffectCode = EffectCodeAfter(choice, state_.EffectCode.load());
	if (choice.keepsHistogram) {
		histogram_->setEnabled(true);
	} else {
		// The box is unticked and locked for effects that do not keep the histogram. The effect
		// code has already been settled by EffectCodeAfter above.
		histogram_->setChecked(false);
		histogram_->setEnabled(false);
	}
	ShowOnlySlider(choice.slider);
	// The clicked button is skipped; the others are redrawn so that the one active before loses
	// its active face.
	RedrawEffectButtons(choice.id);
}

void ImageDialog::OnHistogramClicked(bool ticked)
{
	const uint8_t code = state_.EffectCode.load();
	// Changes the histogram bit alone, so the chosen effect stays in the code. The casts are
	// needed because the bit operations give an int.
	state_.EffectCode = ticked ? uint8_t(code | kHistogramBit) : uint8_t(code & ~kHistogramBit);
}

void ImageDialog::OnSlider(int slider, int position)
{
	switch (slider) {
	case kSliderThreshold:
		state_.binarizeThreshold = uint8_t(position & 0xFF);
		break;
	case kSliderRotate:
		state_.rotationSetting = position;
		break;
	case kSliderSharpness:
		state_.sharpnessSetting = position;
		break;
	default:
		// An unknown slider leaves before ShowNumber, which would index fields_ with it.
		return;
	}
	ShowNumber(slider, position);
}

void ImageDialog::Reset()
{
	state_.EffectCode = 0x80;
	state_.binarizeThreshold = kResetThreshold;
	state_.rotationSetting = kResetRotation;
	state_.sharpnessSetting = kResetSharpness;
	const std::array<int, 3> positions { kResetThreshold, kResetRotation, kResetSharpness };
	for (size_t i = 0; i < sliders_.size(); ++i) {
		// The state is already set, so valueChanged is held back and OnSlider does not store it
		// all again. That is why the number is updated by hand.
		const QSignalBlocker quiet(sliders_[i]);
		sliders_[i]->setValue(positions[i]);
		ShowNumber(int(i), positions[i]);
	}
	// The check box keeps its tick and whether it is enabled.
	RedrawEffectButtons(0);
	ShowOnlySlider(kSliderNone);
}

void ImageDialog::Close()
{
	hide();
	state_.imageDialogShown = false;
	if (!enableControl_)
		return;
	// While live view is stopped "DIP" waits for the next start to enable it.
	const bool highSpeed = state_.highSpeed.load();
	// In this case both buttons stay disabled, as showEvent left them.
	if (highSpeed && state_.stillMode.load())
		return;
	// Passing highSpeed covers two cases: on a high-speed link in live view both buttons come
	// back, on a slower one they are set disabled.
	enableControl_(Window::ControlPanel, control::kPanelDip, highSpeed);
	enableControl_(Window::MiniBar, control::kMiniDip, highSpeed);
}

void ImageDialog::reject()
{
	// Escape takes the same way as the close button; QDialog::reject would hide the dialog without
	// updating the state and the "DIP" buttons.
	Close();
}

void ImageDialog::RedrawEffectButtons(int skip)
{
	for (int id : panels::kEffectButtonIds) {
		// Reset passes 0, which matches no effect button, so all seven are redrawn.
		if (id == skip)
			continue;
		if (panels::SkinButton *b = button(id))
			b->update();
	}
}

void ImageDialog::ShowOnlySlider(int slider)
{
	for (size_t i = 0; i < sliders_.size(); ++i) {
		// kSliderNone matches no index, so every slider is hidden and their enabling is left
		// alone.
		const bool shown = int(i) == slider;
		sliders_[i]->setVisible(shown);
		// Where a slider is shown the two others are disabled as well.
		if (slider != kSliderNone)
			sliders_[i]->setEnabled(shown);
	}
	// Comes after the loop, since a hidden or disabled widget cannot take the focus. The arrow
	// keys then move the slider at once.
	if (slider != kSliderNone)
		sliders_[slider]->setFocus();
}

void ImageDialog::ShowNumber(int slider, int position)
{
	// The rotate field shows the angle, while the state and the slider keep the raw position.
	const int shown = slider == kSliderRotate ? AngleForRotation(position) : position;
	fields_[slider]->setText(QString::number(shown));
}

void ImageDialog::mousePressEvent(QMouseEvent *event)
{
	// What drag_ does not use goes on to QDialog; the move and release handlers below do the same.
	if (!drag_.Handle(event))
		QDialog::mousePressEvent(event);
}

void ImageDialog::mouseMoveEvent(QMouseEvent *event)
{
	if (!drag_.Handle(event))
		QDialog::mouseMoveEvent(event);
}

void ImageDialog::mouseReleaseEvent(QMouseEvent *event)
{
	if (!drag_.Handle(event))
		QDialog::mouseReleaseEvent(event);
}

} // namespace pipeline
