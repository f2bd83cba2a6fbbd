// The recorder's main dialog: controls at their dialog-unit places, start-up,
// Capture / Stop, the timers and shutdown.
#include "recorder/recorder_dialog.h"

#include "devlink/device_link.h"
#include "platform/canvas.h"
#include "platform/message.h"
#include "platform/screen_saver.h"
#include "platform/ui_call.h"
#include "recorder/frame_intake.h"
#include "recorder/recorder_checks.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

namespace recorder {

namespace {

const char *const kTextAlreadyRunning = "프로그램이 이미 실행중이거나 종료중입니다. \n잠시후에 "
                                        "다시 시도해 보세요. \n다른 Quill 프로그램 시리즈가 "
                                        "실행중이면 프로그램을 종료하시기 바라며 \n프로그램이 "
                                        "비정상적으로 종료된 경우, USB 코드를 뽑았다가 다시 "
                                        "연결해보시기 바랍니다.   ";
const char *const kTextNotHighSpeed = "AVI Capture 프로그램은 USB2.0 에서만 동작합니다.  ";
const char *const kTextFrameRate = "프레임 속도는 5~20 사이로 지정되어야 합니다.   ";
const char *const kTextCaptionTooLong = "사용자 문구는 25자 이내로 작성해주셔야 합니다.   ";
const char *const kTextNoSpace = "하드디스크에 저장 공간이 부족합니다.   ";
const char *const kTextFat =
    "사용자의 파일시스템이 FAT32 입니다. 한개 파일의 용량은 4 GB를 넘을 수 없습니다.    \n"
    "(압축안함 : 최대 6분, 고화질 : 최대 12시간, 저화질 : 최대 40시간)";
const char *const kTextSaved = "저장이 완료되었습니다.  ";

// A timer's interval is an int of milliseconds; one step of the time limit
// stays far below that, and the deadline decides when the recording ends.
constexpr int64_t kTimeLimitStepMs = 3600 * 1000;
// Bounds of the waits for a stream's threads. The intake wakes at once when
// stopped; what can take longer is a consumer finishing its work.
constexpr int kPreviewEndLimitMs = 3000;
constexpr int kRecordingEndLimitMs = 60000;
constexpr int kPollMs = 10;

QString Q(const char *utf8)
{
	return QString::fromUtf8(utf8);
}

// The dialog's font: Arial 9 point (Liberation Sans has Arial's metrics),
// at the 96-dpi pixel size so the layout does not depend on the screen.
QFont DialogFont()
{
	QFont font(QStringLiteral("Arial"));
	font.setPixelSize(12);
	font.setStyleHint(QFont::SansSerif);
	return font;
}

// The save dialog's own refusals, as a save dialog gives them: the folder
// (or the file) named, then what is wrong with it; the caption is the
// dialog's title.
const char *const kTextFolderMissing = "\n경로가 없습니다.\n경로를 확인하고 다시 시도하십시오.";
const char *const kTextFolderReadOnly =
    "\n이 폴더에 저장할 수 있는 권한이 없습니다.\n다른 폴더를 선택하십시오.";
const char *const kTextFileReadOnly =
    "\n이 파일에 저장할 수 있는 권한이 없습니다.\n다른 이름을 사용하십시오.";

// Shows why a name cannot be taken; false when it can.
bool RefuseTarget(QWidget *owner, const QString &title, const QString &path)
{
	const TargetFolder state = CheckTargetFolder(path.toStdString());
	if (state == TargetFolder::Usable)
		return false;
	const QFileInfo target(path);
	const QString named =
	    state == TargetFolder::FileReadOnly ? target.absoluteFilePath() : target.absolutePath();
	const char *text = state == TargetFolder::Missing    ? kTextFolderMissing
	                   : state == TargetFolder::ReadOnly ? kTextFolderReadOnly
	                                                     : kTextFileReadOnly;
	platform::ShowMessage(owner, (named + QString::fromUtf8(text)).toStdString(),
	                      title.toStdString(), platform::MessageIcon::Warning);
	return true;
}

// Refuses a name in a missing or read-only folder, or of a file that cannot
// be written, and stays open (before asking to overwrite), as a save dialog
// that requires an existing folder does.
class SaveDialog : public QFileDialog {
public:
	SaveDialog() : QFileDialog(nullptr, QString(), QString(), QStringLiteral("AVI File(*.avi)"))
	{
		setAcceptMode(QFileDialog::AcceptSave);
		setFileMode(QFileDialog::AnyFile);
		setDefaultSuffix(QStringLiteral("avi"));
		selectFile(QStringLiteral("sample"));
	}

protected:
	void accept() override
	{
		const QStringList files = selectedFiles();
		// A folder's name opens the folder (the base class does that).
		if (!files.isEmpty() && !QFileInfo(files.first()).isDir() &&
		    RefuseTarget(this, windowTitle(), files.first()))
			return;
		QFileDialog::accept();
	}
};

QPixmap ResourcePixmap(const char *path, QSize size, QColor fallback)
{
	QPixmap pixmap(QString::fromLatin1(path));
	if (pixmap.isNull()) {
		pixmap = QPixmap(size);
		pixmap.fill(fallback);
	}
	return pixmap;
}

} // namespace

DialogUnits DialogUnitsFor(const QFont &font)
{
	const QFontMetrics metrics(font);
	const int width = metrics.horizontalAdvance(
	    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
	return DialogUnits { (width / 26 + 1) / 2, metrics.height() };
}

DialogUnits RecorderLayout(const QFont &font)
{
	DialogUnits du = DialogUnitsFor(font);
	// The frames start at 206 units; keep a 2-pixel gap under the picture.
	du.offsetY = std::max(0, kFrameHeight + 2 - du.Y(206));
	return du;
}

RecorderDialog::RecorderDialog(RecorderDialogOptions options, QWidget *parent)
    : QDialog(parent), options_(std::move(options)),
      settings_(std::make_shared<RecorderSettings>()),
      canvas_(std::make_shared<platform::Canvas>(QSize(kFrameWidth, kFrameHeight), Qt::black)),
      window_(std::make_shared<RecorderWindow>()),
      screenSaver_(std::make_unique<platform::ScreenSaver>())
{
	setWindowTitle(Q(kProgramTitle));
	setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
	               Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
	               Qt::WindowCloseButtonHint);
	const QIcon icon(QStringLiteral(":/recorder/cliprec.png"));
	setWindowIcon(icon);
	setFont(DialogFont());
	BuildControls();

	// Workers reach the dialog only through these: a queued repaint of the
	// canvas, a posted close and the radio change of AVI00012.
	QPointer<RecorderDialog> self(this);
	canvas_->SetUpdateHandler([self](const QRect &rect) {
		platform::PostUiCall([self, rect] {
			if (self)
				self->update(rect);
		});
	});
	window_->canvas = canvas_;
	window_->messageOwner = this;
	// Workers post this only after a fatal failure's message.
	window_->requestClose = [self, failed = failed_] {
		*failed = true;
		platform::PostUiCall([self] {
			if (self)
				self->RequestClose();
		});
	};
	window_->recordingNotStarted = [self] {
		platform::PostUiCall([self] {
			if (self)
				self->RecordingNotStarted();
		});
	};
	window_->selectUncompressed = [self] {
		platform::PostUiCall([self] {
			if (!self)
				return;
			// Only what is shown changes; the setting stays, so the next
			// Capture looks for the compressor again.
			const bool blocked = self->uncompressed_->blockSignals(true);
			self->high_->blockSignals(true);
			self->low_->blockSignals(true);
			self->uncompressed_->setChecked(true);
			self->uncompressed_->blockSignals(blocked);
			self->high_->blockSignals(blocked);
			self->low_->blockSignals(blocked);
		});
	};
}

RecorderDialog::~RecorderDialog()
{
	if (!closedThroughCancel_ && stream_) {
		stream_->shuttingDown = 1;
		stream_->Stop(true);
		stream_->frameReady.Set();
		// Bounded: a worker could be waiting for this thread's message box.
		stream_->WaitFinished(1100);
	}
	screenSaver_->SetActive(true);
}

void RecorderDialog::BuildControls()
{
	const DialogUnits du = RecorderLayout(font());
	auto place = [&](QWidget *w, int x, int y, int cx, int cy) {
		w->setGeometry(du.X(x), du.Top(y), du.X(cx), du.Y(cy));
	};

	// The client is the template's 291 x 317 units, widened where needed so
	// that the whole 512 x 384 preview fits.
	clientSize_ = QSize(std::max(du.X(291), kFrameWidth), du.Top(317));
	setFixedSize(clientSize_);

	// 1004: the preview area; the picture comes from the canvas in paintEvent.
	preview_ = new QWidget(this);
	preview_->setObjectName(QStringLiteral("1004"));
	preview_->setAttribute(Qt::WA_TransparentForMouseEvents);
	preview_->setGeometry(0, 0, kFrameWidth, kFrameHeight);

	auto *limitGroup = new QGroupBox(this);
	place(limitGroup, 3, 206, 118, 53);
	auto *radioGroup = new QGroupBox(this);
	place(radioGroup, 126, 206, 118, 53);

	timeLimit_ = new QCheckBox(Q("동영상 캡쳐 시간 제한"), this);
	timeLimit_->setObjectName(QStringLiteral("1010"));
	place(timeLimit_, 12, 217, 88, 11);
	auto *timeLabel = new QLabel(Q("시간:"), this);
	timeLabel->setObjectName(QStringLiteral("1017"));
	place(timeLabel, 16, 233, 24, 9);
	minutes_ = new QLineEdit(this);
	minutes_->setObjectName(QStringLiteral("1003"));
	minutes_->setAlignment(Qt::AlignRight);
	minutes_->setValidator(new QRegularExpressionValidator(
	    QRegularExpression(QStringLiteral("[0-9]*")), minutes_));
	place(minutes_, 50, 231, 24, 12);
	auto *minutesLabel = new QLabel(Q("분"), this);
	minutesLabel->setObjectName(QStringLiteral("1018"));
	place(minutesLabel, 77, 233, 26, 9);
	estimate_ = new QLabel(this);
	estimate_->setObjectName(QStringLiteral("1011"));
	place(estimate_, 17, 245, 97, 10);

	uncompressed_ = new QRadioButton(Q("압축안함"), this);
	uncompressed_->setObjectName(QStringLiteral("1007"));
	place(uncompressed_, 136, 215, 79, 14);
	high_ = new QRadioButton(Q("압축 (MPEG-4, 고화질)"), this);
	high_->setObjectName(QStringLiteral("1008"));
	place(high_, 136, 229, 105, 12);
	low_ = new QRadioButton(Q("압축 (MPEG-4, 저화질)"), this);
	low_->setObjectName(QStringLiteral("1009"));
	place(low_, 136, 241, 106, 15);

	auto *statusLabel = new QLabel(QStringLiteral("Status"), this);
	statusLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
	place(statusLabel, 256, 214, 23, 8);
	// Static bitmaps take the size of their 33 x 33 bitmaps.
	idleLamp_ = new QLabel(this);
	idleLamp_->setObjectName(QStringLiteral("1012"));
	idleLamp_->setPixmap(ResourcePixmap(":/recorder/lamp_idle.png", QSize(33, 33), Qt::gray));
	idleLamp_->setGeometry(du.X(259), du.Top(224), 33, 33);
	recordingLamp_ = new QLabel(this);
	recordingLamp_->setObjectName(QStringLiteral("1013"));
	recordingLamp_->setPixmap(
	    ResourcePixmap(":/recorder/lamp_recording.png", QSize(33, 33), Qt::red));
	recordingLamp_->setGeometry(du.X(259), du.Top(225), 33, 33);
	recordingLamp_->hide();
	elapsed_ = new QLabel(QStringLiteral("00:00:00"), this);
	elapsed_->setObjectName(QStringLiteral("1014"));
	elapsed_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
	// 29 units are too narrow for "00:00:00" in this font; centred on the
	// same place so the digits are not cut.
	{
		const int width =
		    std::max(du.X(29), fontMetrics().horizontalAdvance(elapsed_->text()) + 4);
		const int centre = du.X(255) + du.X(29) / 2;
		elapsed_->setGeometry(centre - width / 2, du.Top(251), width, du.Y(8) + 2);
	}

	flip_ = new QCheckBox(Q("이미지 상하 뒤집기"), this);
	flip_->setObjectName(QStringLiteral("1020"));
	place(flip_, 9, 266, 110, 9);
	auto *rateLabel = new QLabel(Q("프레임 속도 : "), this);
	rateLabel->setObjectName(QStringLiteral("1022"));
	place(rateLabel, 127, 266, 43, 9);
	frameRate_ = new QLineEdit(QStringLiteral("20"), this);
	frameRate_->setObjectName(QStringLiteral("1021"));
	frameRate_->setAlignment(Qt::AlignHCenter);
	frameRate_->setValidator(new QRegularExpressionValidator(
	    QRegularExpression(QStringLiteral("[0-9]*")), frameRate_));
	place(frameRate_, 170, 265, 16, 12);
	auto *rateUnit = new QLabel(QStringLiteral("frame/sec (5~20)"), this);
	place(rateUnit, 191, 266, 66, 9);

	stampTime_ = new QCheckBox(Q("동영상에 현재시각을 표시합니다."), this);
	stampTime_->setObjectName(QStringLiteral("1006"));
	place(stampTime_, 9, 277, 136, 12);
	stampCaption_ = new QCheckBox(Q("동영상에 사용자 문구를 삽입합니다."), this);
	stampCaption_->setObjectName(QStringLiteral("1015"));
	place(stampCaption_, 9, 289, 150, 11);
	caption_ = new QLineEdit(this);
	caption_->setObjectName(QStringLiteral("1016"));
	caption_->setEnabled(false);
	place(caption_, 13, 301, 146, 12);

	capture_ = new QPushButton(Q("캡쳐(&C)"), this);
	capture_->setObjectName(QStringLiteral("1000"));
	place(capture_, 169, 281, 60, 32);
	stop_ = new QPushButton(Q("정지(&S)"), this);
	stop_->setObjectName(QStringLiteral("1001"));
	stop_->setEnabled(false);
	place(stop_, 233, 281, 50, 14);
	exit_ = new QPushButton(QStringLiteral("E&xit"), this);
	exit_->setObjectName(QStringLiteral("2"));
	place(exit_, 233, 299, 50, 14);
	for (QPushButton *button : { capture_, stop_, exit_ })
		button->setAutoDefault(false);

	// Start-up states (the template's texts are listed above).
	timeLimit_->setChecked(false);
	minutes_->setEnabled(false);
	high_->setChecked(true);

	connect(minutes_, &QLineEdit::textChanged, this, [this] { UpdateSizeEstimate(); });
	minutes_->setText(QStringLiteral("60"));
	auto choose = [this](QRadioButton *radio, CompressionChoice choice, const char *minutes) {
		connect(radio, &QRadioButton::clicked, this, [this, choice, minutes] {
			settings_->compression = choice;
			// Set even when the text is the same, so the estimate follows
			// the new compression.
			minutes_->setText(QString::fromLatin1(minutes));
			UpdateSizeEstimate();
		});
	};
	choose(high_, CompressionChoice::Mpeg4High, "60");
	choose(low_, CompressionChoice::Mpeg4Low, "60");
	choose(uncompressed_, CompressionChoice::Uncompressed, "3");

	connect(timeLimit_, &QCheckBox::toggled, this, [this](bool on) {
		settings_->timeLimitOn = on;
		minutes_->setEnabled(on);
	});
	connect(stampCaption_, &QCheckBox::toggled, this, [this](bool on) {
		settings_->stampCaption = on;
		caption_->setEnabled(on);
	});
	connect(stampTime_, &QCheckBox::toggled, this,
	        [this](bool on) { settings_->stampLocalTime = on; });
	connect(flip_, &QCheckBox::toggled, this, [this](bool on) { settings_->flip = on; });
	connect(capture_, &QPushButton::clicked, this, [this] { Capture(); });
	connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
	connect(exit_, &QPushButton::clicked, this, [this] { RequestClose(); });
}

void RecorderDialog::UpdateSizeEstimate()
{
	const SizeEstimate estimate = EstimateSize(
	    ParseDecimalPrefix(minutes_->text().toStdString()), settings_->compression);
	settings_->estimateKB = estimate.kilobytes;
	estimate_->setText(QString::fromStdString(estimate.text));
}

void RecorderDialog::FailStartUp()
{
	// The window was never shown; the program ends without running it.
	*failed_ = true;
}

bool RecorderDialog::StartUp()
{
	if (startedUp_)
		return stream_ != nullptr;
	startedUp_ = true;

	if (!lock_.TryAcquire()) {
		// A lock that cannot be used safely is not another instance running.
		if (!lock_.failure().empty())
			std::fprintf(stderr, "cliprec: %s\n", lock_.failure().c_str());
		else
			platform::ShowMessage(this, kTextAlreadyRunning, "Error (AWN00001)",
			                      platform::MessageIcon::Error);
		FailStartUp();
		return false;
	}

	devlink::DeviceLink &link = *options_.link;
	link.SetMessageOwner(this);
	link.SetFatalHandler(window_->requestClose);

	if (!link.ProbeDevice()) {
		FailStartUp();
		return false;
	}

	// The wait takes up to about ten seconds: it runs on a helper thread
	// while this thread serves its events (messages of other threads, a
	// termination signal).
	bool ready = false;
	{
		QEventLoop loop;
		startingUp_ = true;
		std::thread waiter([&link, &ready, &loop] {
			ready = link.WaitCameraReady();
			QMetaObject::invokeMethod(
			    &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
		});
		loop.exec();
		waiter.join();
		startingUp_ = false;
	}
	if (closing_)
		return false; // ended by a signal meanwhile
	if (!ready) {
		platform::ShowMessage(this, devlink::kTextUsbProblem, "Error (AWN00003)",
		                      platform::MessageIcon::Warning);
		FailStartUp();
		return false;
	}
	if (link.DetectHighSpeed(this) != devlink::LinkSpeed::High) {
		platform::ShowMessage(this, kTextNotHighSpeed, "Error (USB00001)",
		                      platform::MessageIcon::Warning);
		FailStartUp();
		return false;
	}
	if (closing_)
		return false;

	StartStream(false);
	return true;
}

void RecorderDialog::StartStream(bool recordingMode)
{
	stream_ = std::make_shared<StreamState>();
	stream_->recordingMode = recordingMode ? 1 : 0;
	stream_->running = 1;

	IntakeContext context;
	context.stream = stream_;
	context.settings = settings_;
	context.window = window_;
	context.link = options_.link;
	context.recordingConsumer = options_.recordingConsumer;
	context.readTimeoutMs = options_.readTimeoutMs;
	platform::ScreenSaver *saver = screenSaver_.get();
	context.screenSaverOff = [saver] {
		if (saver->active())
			saver->SetActive(false);
	};
	StartFrameIntake(std::move(context));
}

void RecorderDialog::StartPreview()
{
	if (closing_)
		return;
	StartStream(false);
}

void RecorderDialog::StopStreamThen(bool clearIntakeActive, int limitMs, std::function<void()> next)
{
	std::shared_ptr<StreamState> stream = stream_;
	if (!stream) {
		next();
		return;
	}
	stream->Stop(clearIntakeActive);
	busy_ = true;
	// Polled from the event loop: a worker may be showing a message box on
	// this thread, so the GUI thread never blocks on the stream.
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
	auto poll = std::make_shared<std::function<void()>>();
	QPointer<RecorderDialog> self(this);
	*poll = [self, stream, deadline, next = std::move(next), poll]() mutable {
		if (!self)
			return;
		if (!stream->finished() && std::chrono::steady_clock::now() < deadline) {
			QTimer::singleShot(kPollMs, self, [poll] { (*poll)(); });
			return;
		}
		self->busy_ = false;
		auto proceed = std::move(next);
		*poll = nullptr; // breaks the self-reference
		proceed();
	};
	(*poll)();
}

void RecorderDialog::Capture()
{
	if (busy_ || recording_ || closing_ || !stream_)
		return;

	const int32_t rate = ParseDecimalPrefix(frameRate_->text().toStdString());
	if (rate < kFrameRateMin || rate > kFrameRateMax) {
		platform::ShowMessage(this, kTextFrameRate, "Error (AVI00031)",
		                      platform::MessageIcon::Warning);
		frameRate_->setFocus();
		return;
	}
	settings_->frameRate = rate;

	if (settings_->stampCaption) {
		// A pasted line break or control character would be drawn as a box
		// or run the words together in the stamp: both show one blank.
		const std::string text = CleanCaption(caption_->text().toStdString());
		if (text != caption_->text().toStdString())
			caption_->setText(QString::fromStdString(text));
		if (Cp949ByteCount(text) > kCaptionMaxBytes) {
			platform::ShowMessage(this, kTextCaptionTooLong, "Error (AVI00001)",
			                      platform::MessageIcon::Warning);
			caption_->setFocus();
			return;
		}
		settings_->caption = text;
	}

	capture_->setEnabled(false);
	stream_->recordingMode = 0;
	StopStreamThen(false, kPreviewEndLimitMs, [this] { ContinueCapture(); });
}

void RecorderDialog::ContinueCapture()
{
	if (closing_)
		return;

	std::optional<QString> chosen = ChooseOutputFile();
	capture_->setEnabled(true);

	if (closing_)
		return;
	if (!chosen || chosen->isEmpty()) {
		StartPreview();
		return;
	}

	const QFileInfo file(*chosen);
	const std::string folder = file.absolutePath().toStdString();
	if (settings_->timeLimitOn &&
	    !EnoughFreeSpace(settings_->estimateKB, FreeKilobytes(folder))) {
		StartPreview();
		platform::ShowMessage(this, kTextNoSpace, "Error (AVI00002)",
		                      platform::MessageIcon::Warning);
		return;
	}

	settings_->minutes = ParseDecimalPrefix(minutes_->text().toStdString());
	settings_->outputPath = file.absoluteFilePath().toStdString();

	// FAT caps a file at 4 GB (exFAT does not and is not meant); warn, then
	// record anyway.
	if (HasFatFileLimit(folder))
		platform::ShowMessage(this, kTextFat, "Infomation",
		                      platform::MessageIcon::Information);
	if (closing_)
		return;

	recording_ = true;
	StartStream(true);
	if (settings_->timeLimitOn) {
		timeLimitDeadline_ =
		    std::chrono::steady_clock::now() +
		    std::chrono::milliseconds(int64_t { settings_->minutes } * 60000);
		ArmTimeLimit();
	}
	elapsedTimer_.start(1000, this);
	settings_->recordStart = static_cast<int64_t>(std::time(nullptr));

	ShowLamp(true);
	stop_->setEnabled(true);
	capture_->setEnabled(false);
	EnableSettings(false);
}

std::optional<QString> RecorderDialog::ChooseOutputFile()
{
	for (;;) {
		std::optional<QString> chosen;
		QString title;
		if (options_.chooseOutputFile) {
			chosen = options_.chooseOutputFile();
			title = QStringLiteral("Save As");
		} else {
			SaveDialog dialog;
			if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
				chosen = dialog.selectedFiles().first();
			title = dialog.windowTitle();
		}
		if (!chosen || chosen->isEmpty() || closing_)
			return chosen;
		// A dialog that is not ours (a desktop's own) is checked here and
		// asked again.
		if (!RefuseTarget(this, title, *chosen))
			return chosen;
		if (closing_)
			return std::nullopt;
	}
}

void RecorderDialog::ArmTimeLimit()
{
	const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
	                      timeLimitDeadline_ - std::chrono::steady_clock::now())
	                      .count();
	timeLimitTimer_.start(static_cast<int>(std::clamp<int64_t>(left, 0, kTimeLimitStepMs)),
	                      this);
}

void RecorderDialog::EnableSettings(bool enabled)
{
	for (QWidget *w :
	     std::initializer_list<QWidget *> { stampTime_, stampCaption_, timeLimit_,
	                                        uncompressed_, high_, low_, frameRate_, flip_ })
		w->setEnabled(enabled);
	minutes_->setEnabled(enabled && timeLimit_->isChecked());
	caption_->setEnabled(enabled && stampCaption_->isChecked());
}

void RecorderDialog::ShowLamp(bool recordingLamp)
{
	recordingLamp_->setVisible(recordingLamp);
	idleLamp_->setVisible(!recordingLamp);
}

void RecorderDialog::Stop()
{
	if (!recording_ || busy_ || closing_)
		return;
	elapsed_->setText(QStringLiteral("00:00:00"));
	FinishRecording();
}

void RecorderDialog::RecordingNotStarted()
{
	// Only the recording stream's own engine posts this; a Stop already on
	// its way sees the stream's failure flag instead.
	if (!recording_ || busy_ || closing_)
		return;
	elapsed_->setText(QStringLiteral("00:00:00"));
	FinishRecording();
}

void RecorderDialog::FinishRecording()
{
	elapsedTimer_.stop();
	timeLimitTimer_.stop();
	stop_->setEnabled(false);
	std::shared_ptr<StreamState> stream = stream_;
	// The file is complete only when the engine has returned; the message
	// below says so, so it waits for that (the event loop runs meanwhile).
	// intakeActive stays set: the intake clears it once the engine has taken
	// the last frame read, so the file holds every frame the camera gave.
	StopStreamThen(false, kRecordingEndLimitMs, [this, stream] {
		recording_ = false;
		ShowLamp(false);
		if (closing_)
			return;
		// A file the engine could not write is not announced as saved; the
		// engine has shown why.
		if (!stream || !stream->recordingFailed)
			platform::ShowMessage(this, kTextSaved, "Capture Process",
			                      platform::MessageIcon::Information);
		if (closing_)
			return;
		StartPreview();
		capture_->setEnabled(true);
		EnableSettings(true);
	});
}

void RecorderDialog::timerEvent(QTimerEvent *event)
{
	if (event->timerId() == timeLimitTimer_.timerId()) {
		if (std::chrono::steady_clock::now() < timeLimitDeadline_) {
			ArmTimeLimit();
			return;
		}
		timeLimitTimer_.stop();
		if (recording_ && !busy_ && !closing_)
			FinishRecording();
		return;
	}
	if (event->timerId() == elapsedTimer_.timerId()) {
		elapsed_->setText(QString::fromStdString(FormatElapsed(
		    static_cast<int64_t>(std::time(nullptr)) - settings_->recordStart)));
		return;
	}
	QDialog::timerEvent(event);
}

void RecorderDialog::RequestClose()
{
	if (closing_)
		return;
	closing_ = true;
	elapsedTimer_.stop();
	timeLimitTimer_.stop();
	auto end = [this] {
		closedThroughCancel_ = true;
		QDialog::done(QDialog::Rejected);
	};
	if (!stream_) {
		end();
		return;
	}
	stream_->shuttingDown = 1;
	// A recording is completed (the engine takes the last frame read and
	// finishes its file) before the program ends; a preview only needs its
	// threads to return.
	StopStreamThen(!recording_, recording_ ? kRecordingEndLimitMs : kPreviewEndLimitMs, end);
}

void RecorderDialog::EndOnSignal()
{
	if (startingUp_) {
		// The camera wait cannot be cut short; StartUp sees this after it.
		closing_ = true;
		return;
	}
	if (!startedUp_ || closing_)
		return;
	DismissDialogs();
	RequestClose();
}

void RecorderDialog::DismissDialogs()
{
	// Message boxes and the save dialog run their own event loops on this
	// thread; each is answered as its default would be (a worker waiting on
	// its message goes on), so that the close below is not held up.
	for (QWidget *widget : QApplication::topLevelWidgets()) {
		auto *dialog = qobject_cast<QDialog *>(widget);
		if (dialog && dialog != this && dialog->isVisible())
			dialog->reject();
	}
}

void RecorderDialog::reject()
{
	RequestClose();
}

void RecorderDialog::closeEvent(QCloseEvent *event)
{
	if (closedThroughCancel_) {
		event->accept();
		return;
	}
	event->ignore();
	RequestClose();
}

void RecorderDialog::paintEvent(QPaintEvent *event)
{
	QDialog::paintEvent(event);
	QPainter painter(this);
	canvas_->Blit(painter, QRect(0, 0, kFrameWidth, kFrameHeight));
}

void RecorderDialog::contextMenuEvent(QContextMenuEvent *event)
{
	// The window menu of the desktop cannot be extended from here; the
	// About entry lives in the dialog's own context menu instead.
	QMenu menu(this);
	QAction *about = menu.addAction(Q("&About Marten AVI Capture..."));
	if (menu.exec(event->globalPos()) == about)
		ShowAbout();
}

void RecorderDialog::ShowAbout()
{
	QDialog about(this);
	about.setWindowTitle(QStringLiteral("About Marten AVI Capture"));
	about.setFont(font());
	auto *layout = new QHBoxLayout(&about);
	auto *icon = new QLabel(&about);
	icon->setPixmap(QIcon(QStringLiteral(":/recorder/about.png")).pixmap(32, 32));
	icon->setAlignment(Qt::AlignTop);
	layout->addWidget(icon);
	auto *texts = new QVBoxLayout;
	texts->addWidget(new QLabel(Q(kAboutLine), &about));
	texts->addWidget(new QLabel(
	    QStringLiteral("Copyright (C) Marten Imaging Co., Ltd. All rights reserved."), &about));
	layout->addLayout(texts);
	auto *ok = new QPushButton(QStringLiteral("OK"), &about);
	ok->setDefault(true);
	connect(ok, &QPushButton::clicked, &about, &QDialog::accept);
	auto *buttons = new QVBoxLayout;
	buttons->addWidget(ok);
	buttons->addStretch();
	layout->addLayout(buttons);
	about.exec();
}

} // namespace recorder
