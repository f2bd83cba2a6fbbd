// The Option dialog: its controls from the layout table, loading, reloading at each show, OK,
// Cancel.
#include "viewer/shell/option_dialog.h"

#include "platform/message.h"
#include "viewer/output/save.h"
#include "viewer/pipeline/viewer_state.h"
#include "viewer/shell/option_layout.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSlider>

#include <algorithm>
#include <climits>

namespace shell {

namespace {

// Builds a fixed-size settings dialog from the kOptionControls table and moves values between the
// settings store, the widgets and the shared viewer state. The constructor creates the widgets,
// then loads the store into both widgets and state; each later show by the program reloads part of
// the widgets only. Edits live in the widgets until accept() reads them back, saves them and then
// updates the state. The seconds label, not the slider, holds the delay that is saved.
constexpr const char *kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

QRect ToQRect(const Rect &r)
{
	return QRect(r.x, r.y, r.width, r.height);
}

} // namespace

OptionDialogFolders DefaultOptionDialogFolders()
{
	return { output::PicturesFolder() };
}

OptionDialog::OptionDialog(pipeline::ViewerState &state, QWidget *owner,
                           OptionDialogFolders folders)
    // A caption with its close box only: the dialog has a fixed size.
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      state_(state), folders_(std::move(folders))
{
	setObjectName("optionDialog");
	setModal(false);
	setWindowTitle(QString::fromUtf8(kOptionTitle));

	QFont font(QStringLiteral("Arial"));
	font.setPointSize(kOptionFontPoints);
	setFont(font);
	const QFontMetrics metrics(font);
	const BaseUnits base = BaseUnitsFromMetrics(
	    metrics.horizontalAdvance(QLatin1String(kLetters)), metrics.height());

	for (const OptionControl &c : kOptionControls) {
		const QString label = QString::fromUtf8(c.label);
		QWidget *w = nullptr;
		switch (c.kind) {
		case OptionKind::GroupBox:
			w = new QGroupBox(label, this);
			break;
		case OptionKind::Static: {
			auto *l = new QLabel(label, this);
			l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
			w = l;
			break;
		}
		case OptionKind::PushButton:
		case OptionKind::DefaultButton: {
			auto *b = new QPushButton(label, this);
			b->setDefault(c.kind == OptionKind::DefaultButton);
			b->setAutoDefault(false);
			w = b;
			break;
		}
		case OptionKind::Trackbar: {
			auto *s = new QSlider(Qt::Horizontal, this);
			s->setTickPosition(QSlider::TicksBelow);
			s->setTickInterval(1);
			w = s;
			break;
		}
		case OptionKind::CheckBox:
			w = new QCheckBox(label, this);
			break;
		}
		w->setObjectName(QString::number(c.id));
		QRect place = ToQRect(DialogUnitsToPixels(c.dlu, base));
		// A one-line text whose glyphs (Korean from a fallback face) stand
		// taller than its box grows downwards, so it is never cut off.
		if (c.kind == OptionKind::Static)
			place.setHeight(std::max(place.height(), w->sizeHint().height()));
		w->setGeometry(place);
	}
	folder_ = findChild<QLabel *>(QString::number(control::kQuickFolder));
	folder_->setWordWrap(true);
	folder_->setTextFormat(Qt::PlainText);
	change_ = findChild<QPushButton *>(QString::number(control::kChangeFolder));
	delay_ = findChild<QSlider *>(QString::number(control::kDelayTrackbar));
	seconds_ = findChild<QLabel *>(QString::number(control::kDelaySeconds));
	alwaysFull_ = findChild<QCheckBox *>(QString::number(control::kAlwaysFull));
	safeMode_ = findChild<QCheckBox *>(QString::number(control::kSafeMode));

	connect(change_, &QPushButton::clicked, this, [this] { ChangeFolder(); });
	connect(findChild<QPushButton *>(QString::number(control::kOptionOk)),
	        &QPushButton::clicked, this, [this] { accept(); });
	connect(findChild<QPushButton *>(QString::number(control::kOptionCancel)),
	        &QPushButton::clicked, this, [this] { reject(); });
	connect(delay_, &QSlider::valueChanged, this,
	        [this](int position) { seconds_->setText(QString::number(position)); });

	const Rect client = DialogUnitsToPixels({ 0, 0, kOptionWidthDlu, kOptionHeightDlu }, base);
	setFixedSize(client.width, client.height);
	if (const QScreen *screen = QGuiApplication::primaryScreen()) {
		const QRect area = screen->availableGeometry();
		const Point at = CentredIn(area.x(), area.y(), area.width(), area.height(),
		                           client.width, client.height);
		move(at.x, at.y);
	}

	// Creation loads the settings into the program.
	const UserSettings settings = Load(true);
	ShowValues(settings);
	safeMode_->setChecked(settings.safeMode);
	state_.autoHideDelay = int(std::min<uint32_t>(settings.delayTime, INT_MAX));
	state_.alwaysFull = settings.alwaysFull;
	state_.safeMode = settings.safeMode;
}

void OptionDialog::EnableControl(int id, bool enable)
{
	if (QWidget *w = control(id))
		w->setEnabled(enable);
}

// The disabling lasts across shows, since ShowValues() sets values only; accept() still saves what
// the disabled controls hold.
void OptionDialog::DisableHighSpeedControls()
{
	for (int id : { control::kQuickFolder, control::kChangeFolder, control::kSafeMode })
		EnableControl(id, false);
}

QWidget *OptionDialog::control(int id) const
{
	return findChild<QWidget *>(QString::number(id), Qt::FindDirectChildrenOnly);
}

UserSettings OptionDialog::Load(bool reportFailure)
{
	UserSettings settings;
	if (LoadSettings(settings, folders_.pictures) == LoadOutcome::CreateFailed && reportFailure)
		platform::ShowMessage(nullptr, kTextStoreErrorAtLoad, kCaptionStoreError,
		                      platform::MessageIcon::Warning);
	return settings;
}

void OptionDialog::ShowValues(const UserSettings &settings)
{
	folder_->setText(settings.quickCap);
	// Whole seconds only: a stored 5500 shows as 5, and OK then writes 5000.
	const int seconds = int(std::min<uint32_t>(settings.delayTime / 1000, INT_MAX));
	seconds_->setText(QString::number(seconds));
	// The trackbar keeps to its range; the number shown is the stored one.
	const QSignalBlocker quiet(delay_);
	delay_->setPageStep(1);
	delay_->setRange(kDelayMinSeconds, kDelayMaxSeconds);
	// A stored 45000 puts the slider at 30 while the label keeps 45. With the signals blocked the
	// label is not overwritten, so OK without moving the slider writes 45000 again.
	delay_->setValue(seconds);
	alwaysFull_->setChecked(settings.alwaysFull);
}

void OptionDialog::showEvent(QShowEvent *event)
{
	// A show by the program (not the window system's restore) reloads the
	// stored values; the safe-mode box and the program state stay. A store
	// that cannot be made is reported at creation and at OK only.
	if (!event->spontaneous())
		ShowValues(Load(false));
	QDialog::showEvent(event);
}

void OptionDialog::ChangeFolder()
{
	// The Quick Save folder is made by the first Quick Save; until then the
	// browser opens at the nearest folder above it that exists.
	QString start = QDir::fromNativeSeparators(folder_->text());
	while (!start.isEmpty() && !QFileInfo(start).isDir()) {
		const QString up = QFileInfo(start).path();
		if (up == start)
			break;
		start = up;
	}
	const QString chosen = QFileDialog::getExistingDirectory(
	    this, QString::fromUtf8(kFolderBrowserTitle), start, QFileDialog::ShowDirsOnly);
	if (!chosen.isEmpty())
		folder_->setText(QDir::toNativeSeparators(chosen));
}

void OptionDialog::accept()
{
	UserSettings settings;
	settings.quickCap = folder_->text();
	bool ok = false;
	const qlonglong seconds = seconds_->text().trimmed().toLongLong(&ok);
	// Text that is no number, or not above zero, gives 0; large values stop at UINT32_MAX instead
	// of wrapping.
	settings.delayTime =
	    ok && seconds > 0 ? uint32_t(std::min<qlonglong>(seconds * 1000, UINT32_MAX)) : 0;
	settings.alwaysFull = alwaysFull_->isChecked();
	settings.safeMode = safeMode_->isChecked();
	// Saving comes before the state changes, so a failure leaves the state as it was and the edits
	// on screen.
	if (!SaveSettings(settings)) {
		platform::ShowMessage(nullptr, kTextStoreErrorAtOk, kCaptionStoreError,
		                      platform::MessageIcon::Warning);
		return;
	}
	state_.autoHideDelay = int(std::min<uint32_t>(settings.delayTime, INT_MAX));
	state_.safeMode = settings.safeMode;
	// Hiding without QDialog::accept() emits neither accepted() nor finished().
	hide();
}

void OptionDialog::reject()
{
	hide();
}

} // namespace shell
