// The Option dialog against a real settings file: first run, reading, OK, Cancel, the folder
// browser, and stores that cannot be written.
#include "dialog_driver.h"

#include "platform/message.h"
#include "viewer/control_ids.h"
#include "viewer/pipeline/viewer_state.h"
#include "viewer/shell/option_dialog.h"
#include "viewer/shell/settings.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <sys/stat.h>
#include <vector>

namespace {

using dialog_driver::Settle;
using dialog_driver::SpinUntil;

class OptionDialogTest : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(dir_.isValid());
		config_ = dir_.filePath("config");
		ASSERT_TRUE(QDir().mkpath(config_));
		// Only "program" is made. "pictures" stays missing, so a test that ends up there also
		// shows that the folder gets created.
		ASSERT_TRUE(QDir().mkpath(dir_.filePath("program")));
		// The store follows $XDG_CONFIG_HOME, which Qt reads once per
		// process; each test gets a folder of its own.
		QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config_);
		// Messages are recorded and answered with Ok, so no message box waits for a user.
		previous_ = platform::SetMessageHandler([this](const platform::Message &m) {
			messages_.push_back(m);
			return platform::MessageResult::Ok;
		});
	}
	void TearDown() override
	{
		// The dialog is destroyed while the handler is still in place, so nothing it might report
		// gets past the list.
		dialog_.reset();
		// Some tests leave the folder at 0555, and QTemporaryDir could not delete the store out of
		// it. Where no store exists the second chmod just fails, which does no harm.
		chmod(config_.toLocal8Bit().constData(), 0755);
		chmod(Store().toLocal8Bit().constData(), 0644);
		platform::SetMessageHandler(previous_);
	}

	QString Store() const { return config_ + "/Nelt_Pardo.conf"; }
	shell::OptionDialogFolders Folders() const { return { dir_.filePath("pictures") }; }
	void Create()
	{
		dialog_ = std::make_unique<shell::OptionDialog>(state_, nullptr, Folders());
	}
	void Show()
	{
		dialog_->show();
		Settle();
	}
	void WriteStore(const QByteArray &text)
	{
		QFile f(Store());
		ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
		f.write(text);
	}
	QByteArray StoreBytes() const
	{
		QFile f(Store());
		return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
	}
	// The store read as plain text, key by key, not through QSettings.
	std::map<std::string, std::string> StoreValues() const
	{
		std::map<std::string, std::string> values;
		for (const QByteArray &line : StoreBytes().split('\n')) {
			const int eq = line.indexOf('=');
			if (eq > 0)
				values[line.left(eq).trimmed().toStdString()] =
				    line.mid(eq + 1).trimmed().toStdString();
		}
		return values;
	}

	// Gives null when the control is of another class. The helpers below use the result unchecked,
	// so the id and the class must match.
	template <typename T> T *Control(int id) { return qobject_cast<T *>(dialog_->control(id)); }
	QString Seconds() { return Control<QLabel>(control::kDelaySeconds)->text(); }
	QSlider *Trackbar() { return Control<QSlider>(control::kDelayTrackbar); }
	void Press(int id) { Control<QPushButton>(id)->click(); }

	QTemporaryDir dir_;
	QString config_;
	platform::MessageHandler previous_;
	std::vector<platform::Message> messages_;
	// Declared before dialog_, so it is destroyed after the dialog that was given it.
	pipeline::ViewerState state_;
	std::unique_ptr<shell::OptionDialog> dialog_;
};

TEST_F(OptionDialogTest, FirstRunWritesTheDefaults)
{
	state_.autoHideDelay = 1;
	Create();
	EXPECT_TRUE(messages_.empty());
	const auto values = StoreValues();
	const std::string folder =
	    QDir::toNativeSeparators(dir_.filePath("pictures/QuickCap")).toStdString();
	EXPECT_EQ(values.at("QuickCap"), folder);
	EXPECT_EQ(values.at("DelayTime"), "5000");
	EXPECT_EQ(values.at("AlwaysFull"), "0");
	EXPECT_EQ(values.at("SafeMode"), "0");
	EXPECT_FALSE(values.at("Version").empty());
	// Made by the first Quick Save, not by the first start; nothing is put
	// beside the program.
	EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder)));
	EXPECT_FALSE(QFileInfo::exists(dir_.filePath("pictures")));
	EXPECT_FALSE(QFileInfo::exists(dir_.filePath("program/QuickCap")));

	EXPECT_EQ(Control<QLabel>(control::kQuickFolder)->text().toStdString(), folder);
	EXPECT_EQ(Seconds(), "5");
	EXPECT_EQ(Trackbar()->value(), 5);
	EXPECT_EQ(Trackbar()->minimum(), 0);
	EXPECT_EQ(Trackbar()->maximum(), 30);
	EXPECT_EQ(Trackbar()->pageStep(), 1);
	EXPECT_EQ(state_.autoHideDelay.load(), 5000);
	EXPECT_FALSE(dialog_->isVisible());
	EXPECT_EQ(shell::SettingsStorePath(), Store());
}

TEST_F(OptionDialogTest, FirstRunFolderFollowsThePicturesFolderWhateverTheProgramsFolder)
{
	// The program's own folder is never used.
	const QString program = QCoreApplication::applicationDirPath();
	const QString pictures = dir_.filePath("Bilder");
	shell::UserSettings settings;
	ASSERT_EQ(shell::LoadSettings(settings, pictures), shell::LoadOutcome::Created);
	EXPECT_EQ(settings.quickCap, QDir::toNativeSeparators(pictures + "/QuickCap"));
	EXPECT_EQ(shell::ReadQuickSaveFolder(), settings.quickCap);
	EXPECT_FALSE(QFileInfo::exists(pictures));
	EXPECT_FALSE(QFileInfo::exists(program + "/QuickCap"));
}

TEST_F(OptionDialogTest, StoredValuesAreReadAndMissingOnesKeepTheirDefaults)
{
	// 2500 ms shows as 2 seconds because the fraction is dropped, while the state keeps the exact
	// 2500. AlwaysFull=7 counts as on, since a value other than 1 can also mean true. QuickCap is
	// missing and gives an empty label: the default folder is for a first run, not for a store
	// that lacks the key.
	WriteStore("[General]\nDelayTime=2500\nAlwaysFull=7\nVersion=x\n");
	const QByteArray before = StoreBytes();
	Create();
	EXPECT_EQ(StoreBytes(), before); // an existing store is only read
	EXPECT_EQ(Control<QLabel>(control::kQuickFolder)->text(), QString());
	EXPECT_EQ(Seconds(), "2");
	EXPECT_EQ(Trackbar()->value(), 2);
	EXPECT_EQ(state_.autoHideDelay.load(), 2500);
	EXPECT_TRUE(Control<QCheckBox>(control::kAlwaysFull)->isChecked());
	EXPECT_TRUE(state_.alwaysFull.load());
	EXPECT_FALSE(state_.safeMode.load());

	Show();
	Press(control::kOptionOk);
	EXPECT_FALSE(dialog_->isVisible());
	// OK stores the trackbar's position times 1000. The 2500 read earlier becomes 2 x 1000 = 2000,
	// although the user moved nothing.
	EXPECT_EQ(StoreValues().at("DelayTime"), "2000");
	EXPECT_EQ(state_.autoHideDelay.load(), 2000);
}

TEST_F(OptionDialogTest, UnreadableNumbersReadAsTheirDefaults)
{
	// "soon" is no number and -1 is negative, so the delay becomes 5000 and safe mode stays off.
	// One bad value does not spoil the others: the folder is still read.
	WriteStore("[General]\nDelayTime=soon\nSafeMode=-1\nQuickCap=/pictures/here\n");
	Create();
	EXPECT_EQ(Seconds(), "5");
	EXPECT_EQ(state_.autoHideDelay.load(), 5000);
	EXPECT_FALSE(state_.safeMode.load());
	EXPECT_EQ(Control<QLabel>(control::kQuickFolder)->text(), "/pictures/here");
}

TEST_F(OptionDialogTest, TrackbarTwelveAndOkStoresTwelveSeconds)
{
	Create();
	Show();
	// The label follows the trackbar at once; the store and the state wait for OK.
	Trackbar()->setValue(12);
	EXPECT_EQ(Seconds(), "12");
	EXPECT_EQ(state_.autoHideDelay.load(), 5000); // not before OK
	Press(control::kOptionOk);
	EXPECT_FALSE(dialog_->isVisible());
	EXPECT_EQ(StoreValues().at("DelayTime"), "12000");
	EXPECT_EQ(state_.autoHideDelay.load(), 12000);

	Show();
	// Zero is a valid delay and must be stored as 0, not taken for a missing value and replaced by
	// 5000.
	Trackbar()->setValue(0);
	Press(control::kOptionOk);
	EXPECT_EQ(StoreValues().at("DelayTime"), "0");
	EXPECT_EQ(state_.autoHideDelay.load(), 0);
}

TEST_F(OptionDialogTest, CancelStoresNothingAndTheNextShowReloads)
{
	Create();
	Show();
	// Taken after Show, so whatever loading did to the file is already in it and only Cancel is
	// measured.
	const QByteArray before = StoreBytes();
	Trackbar()->setValue(20);
	Control<QCheckBox>(control::kAlwaysFull)->setChecked(true);
	Control<QCheckBox>(control::kSafeMode)->setChecked(true);
	Press(control::kOptionCancel);
	EXPECT_FALSE(dialog_->isVisible());
	EXPECT_EQ(StoreBytes(), before);
	EXPECT_EQ(state_.autoHideDelay.load(), 5000);
	EXPECT_FALSE(state_.safeMode.load());
	EXPECT_EQ(Seconds(), "20"); // the controls keep the change until the next show

	// Showing again reads the delay and AlwaysFull from the store. The safe-mode box is left as
	// the user last set it, so it can be checked while state_.safeMode is false.
	Show();
	EXPECT_EQ(Seconds(), "5");
	EXPECT_EQ(Trackbar()->value(), 5);
	EXPECT_FALSE(Control<QCheckBox>(control::kAlwaysFull)->isChecked());
	EXPECT_TRUE(Control<QCheckBox>(control::kSafeMode)->isChecked()); // not reloaded

	// The window's close is Cancel as well.
	Trackbar()->setValue(9);
	// Closing by the window must discard the 9 just set, so the bytes still equal those from
	// before the first change.
	dialog_->close();
	EXPECT_FALSE(dialog_->isVisible());
	EXPECT_EQ(StoreBytes(), before);
}

TEST_F(OptionDialogTest, SettingsSurviveARestart)
{
	Create();
	Show();
	Trackbar()->setValue(7);
	Control<QCheckBox>(control::kAlwaysFull)->setChecked(true);
	Control<QCheckBox>(control::kSafeMode)->setChecked(true);
	Press(control::kOptionOk);
	// Safe mode at once, "AlwaysFull" at the next start.
	EXPECT_TRUE(state_.safeMode.load());
	// The box was checked and "1" is stored below, yet the running program keeps the old value.
	EXPECT_FALSE(state_.alwaysFull.load());
	const auto values = StoreValues();
	EXPECT_EQ(values.at("DelayTime"), "7000");
	EXPECT_EQ(values.at("AlwaysFull"), "1");
	EXPECT_EQ(values.at("SafeMode"), "1");

	// The next run: a new program state and a new dialog read the file.
	dialog_.reset();
	// A fresh state holds nothing from the first dialog, so the values checked below can only have
	// come through the file.
	pipeline::ViewerState next;
	shell::OptionDialog again(next, nullptr, Folders());
	EXPECT_TRUE(next.alwaysFull.load());
	EXPECT_TRUE(next.safeMode.load());
	EXPECT_EQ(next.autoHideDelay.load(), 7000);
	EXPECT_EQ(qobject_cast<QLabel *>(again.control(control::kDelaySeconds))->text(), "7");
	EXPECT_TRUE(qobject_cast<QCheckBox *>(again.control(control::kSafeMode))->isChecked());
}

// Answers the folder browser once it is up: chooses folder, or cancels when
// folder is empty. Records its title. The browser fills its view on a
// thread of its own, so the choice is made once the browser has taken it;
// after two seconds it is answered all the same (and the test fails rather
// than waits for ever).
void AnswerFolderBrowser(const QString &folder, QString &title)
{
	// Call this before the click that opens the browser: the click does not return until the
	// browser is closed, and the timer fires inside the browser's own event loop. title is held by
	// reference and must live until then. The timer has no parent and deletes itself once it has
	// answered.
	QTimer *poll = new QTimer;
	// The lambda's captures are const, so the count sits behind a shared pointer where it can
	// still change.
	auto tries = std::make_shared<int>(0);
	QObject::connect(poll, &QTimer::timeout, [poll, folder, tries, &title] {
		for (QWidget *w : QApplication::topLevelWidgets()) {
			auto *browser = qobject_cast<QFileDialog *>(w);
			if (!browser || !browser->isVisible())
				continue;
			title = browser->windowTitle();
			if (folder.isEmpty()) {
				browser->reject();
			} else {
				// In a folder with nothing typed, the browser's choice
				// is that folder.
				if (browser->directory().absolutePath() != folder)
					browser->setDirectory(folder);
				// The count grows only while the selection does not match. The first 99 mismatches
				// wait for another tick and the hundredth goes on to accept: 100 ticks of 20 ms
				// are the two seconds.
				if (browser->selectedFiles() != QStringList { folder } &&
				    ++*tries < 100)
					return; // look again at the next tick
				// QFileDialog's own accept is protected.
				static_cast<QDialog *>(browser)->accept();
			}
			// Stopped so that no later tick answers a second browser. Deletion is deferred because
			// this code runs inside the timer's own signal.
			poll->stop();
			poll->deleteLater();
			return;
		}
	});
	poll->start(20);
}

TEST_F(OptionDialogTest, FolderBrowserShowsTheChoiceAndStoresItOnlyAtOk)
{
	Create();
	Show();
	QLabel *folder = Control<QLabel>(control::kQuickFolder);
	const QString before = folder->text();
	// The bytes are kept to show that picking a folder changes only the label.
	const QByteArray stored = StoreBytes();

	QString title;
	AnswerFolderBrowser(QString(), title);
	// Returns only after the browser has closed, so title is already filled in on the next line.
	Press(control::kChangeFolder);
	EXPECT_EQ(title.toStdString(), "빠른 저장(Q-Save) 폴더를 고르세요...");
	EXPECT_EQ(folder->text().toStdString(), before.toStdString());

	const QString chosen = dir_.filePath("pictures");
	// The folder has to exist before the browser can be sent into it.
	ASSERT_TRUE(QDir().mkpath(chosen));
	AnswerFolderBrowser(chosen, title);
	Press(control::kChangeFolder);
	EXPECT_EQ(folder->text().toStdString(), QDir::toNativeSeparators(chosen).toStdString());
	EXPECT_EQ(StoreBytes(), stored);
	Press(control::kOptionOk);
	EXPECT_EQ(StoreValues().at("QuickCap"), QDir::toNativeSeparators(chosen).toStdString());
	// The separate reader must see the same folder, so it agrees with the dialog on where the
	// store is and which key it uses.
	EXPECT_EQ(shell::ReadQuickSaveFolder(), QDir::toNativeSeparators(chosen));
}

// Compares the whole text, trailing spaces included. The failure on loading ends in two spaces and
// the one on OK in a single space, which tells the two apart.
void ExpectStoreError(const platform::Message &m, const char *text)
{
	EXPECT_EQ(m.text, text);
	EXPECT_EQ(m.caption, "(AWN000020)");
	EXPECT_EQ(m.icon, platform::MessageIcon::Warning);
	EXPECT_EQ(m.owner, nullptr);
}

TEST_F(OptionDialogTest, FirstRunInAReadOnlyFolderGoesOnWithTheDefaults)
{
	ASSERT_EQ(chmod(config_.toLocal8Bit().constData(), 0555), 0);
	Create();
	ASSERT_EQ(messages_.size(), 1u);
	ExpectStoreError(messages_[0], "Registry Open Error!  ");
	EXPECT_FALSE(QFile::exists(Store()));
	EXPECT_EQ(Seconds(), "5");
	EXPECT_EQ(state_.autoHideDelay.load(), 5000);
	EXPECT_EQ(Control<QLabel>(control::kQuickFolder)->text(),
	          QDir::toNativeSeparators(dir_.filePath("pictures/QuickCap")));

	// Each show tries to make the store again, silently: the failure is
	// reported at the first run and at OK only.
	for (int i = 0; i < 3; ++i) {
		dialog_->hide();
		Show();
	}
	EXPECT_EQ(messages_.size(), 1u);
	EXPECT_FALSE(QFile::exists(Store()));

	Trackbar()->setValue(12);
	Control<QCheckBox>(control::kSafeMode)->setChecked(true);
	Press(control::kOptionOk);
	ASSERT_EQ(messages_.size(), 2u);
	ExpectStoreError(messages_[1], "Registry Open Error! ");
	EXPECT_TRUE(dialog_->isVisible());
	EXPECT_EQ(state_.autoHideDelay.load(), 5000);
	EXPECT_FALSE(state_.safeMode.load());
	EXPECT_FALSE(QFile::exists(Store()));
}

TEST_F(OptionDialogTest, ReadOnlyStoreKeepsTheDialogOpenAndChangesNothing)
{
	struct Case {
		mode_t file, folder;
		bool writable;
	};
	// The file's own mode decides. In the first row the folder would allow a new file to be
	// renamed over the read-only one, so a store written that way would wrongly succeed; that row
	// requires a refusal.
	const Case cases[] = {
		{ 0444, 0755, false },
		{ 0444, 0555, false },
		{ 0644, 0555, true }, // the file itself can still be written in place
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message()
		             << "file " << std::oct << c.file << ", folder " << c.folder);
		messages_.clear();
		// The case before may have left the folder at 0555, and removing a file needs write
		// permission on its folder.
		chmod(config_.toLocal8Bit().constData(), 0755);
		QFile::remove(Store());
		WriteStore("[General]\nDelayTime=3000\nSafeMode=0\nQuickCap=/q\n");
		ASSERT_EQ(chmod(Store().toLocal8Bit().constData(), c.file), 0);
		ASSERT_EQ(chmod(config_.toLocal8Bit().constData(), c.folder), 0);
		// A new state and dialog for each case, so no value set in one round can satisfy a check
		// in the next.
		pipeline::ViewerState state;
		shell::OptionDialog dialog(state, nullptr, Folders());
		dialog.show();
		Settle();
		EXPECT_TRUE(messages_.empty()); // reading needs no write
		const QByteArray before = StoreBytes();

		qobject_cast<QSlider *>(dialog.control(control::kDelayTrackbar))->setValue(12);
		qobject_cast<QCheckBox *>(dialog.control(control::kSafeMode))->setChecked(true);
		qobject_cast<QPushButton *>(dialog.control(control::kOptionOk))->click();
		if (c.writable) {
			EXPECT_TRUE(messages_.empty());
			EXPECT_FALSE(dialog.isVisible());
			EXPECT_EQ(StoreValues().at("DelayTime"), "12000");
			EXPECT_EQ(state.autoHideDelay.load(), 12000);
			EXPECT_TRUE(state.safeMode.load());
		} else {
			// The refused OK must leave all three alone: the dialog stays up, the bytes do not
			// change, and the state keeps the 3000 that was loaded.
			ASSERT_EQ(messages_.size(), 1u);
			ExpectStoreError(messages_[0], "Registry Open Error! ");
			EXPECT_TRUE(dialog.isVisible());
			EXPECT_EQ(StoreBytes(), before);
			EXPECT_EQ(state.autoHideDelay.load(), 3000);
			EXPECT_FALSE(state.safeMode.load());
			// The next show reads what is really stored.
			dialog.hide();
			dialog.show();
			Settle();
			EXPECT_EQ(
			    qobject_cast<QLabel *>(dialog.control(control::kDelaySeconds))->text(),
			    "3");
		}
		// Only the file is opened up here; the folder is handled at the top of the next round, or
		// by TearDown after the last.
		chmod(Store().toLocal8Bit().constData(), 0644);
	}
}

TEST_F(OptionDialogTest, LabelsTitleAndPlace)
{
	Create();
	EXPECT_EQ(dialog_->windowTitle(), "Option Dialog");
	const struct {
		int id;
		const char *text;
	} labels[] = {
		{ 2159, " 현재 빠른 저장(Q-SAVE) 폴더 : (USB2.0 전용)" },
		{ 2155, "변경" },
		{ 2160, " 미니바 자동 숨김 시간 " },
		{ 2161, "초" },
		{ 2163, "(0 초 = 항상 보임)" },
		{ 2156, "항상 FULL해상도로 저장/출력 (프로그램을 다시 시작해야 함)" },
		{ 2162, "(USB2.0이상 권장)" },
		{ 2164, "안전모드 (저사양 그래픽카드에서 사용)" },
		{ 1, "OK" },
		{ 2, "Cancel" },
	};
	for (const auto &l : labels) {
		QWidget *w = dialog_->control(l.id);
		ASSERT_NE(w, nullptr) << l.id;
		QString text;
		if (auto *g = qobject_cast<QGroupBox *>(w))
			text = g->title();
		else if (auto *b = qobject_cast<QAbstractButton *>(w))
			text = b->text();
		else if (auto *s = qobject_cast<QLabel *>(w))
			text = s->text();
		EXPECT_EQ(text.toStdString(), l.text) << l.id;
	}
	EXPECT_TRUE(Control<QPushButton>(control::kOptionOk)->isDefault());
	// The one-line texts stand whole in their boxes and overlap nothing below.
	for (int id : { 2163, 2162 }) {
		auto *label = Control<QLabel>(id);
		const QRect box = label->geometry();
		EXPECT_GE(box.height(), label->sizeHint().height()) << id;
		for (QWidget *other :
		     dialog_->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
			if (other != label && !qobject_cast<QGroupBox *>(other) &&
			    other->geometry().top() >= box.top()) {
				EXPECT_FALSE(other->geometry().intersects(box))
				    << id << " meets " << other->objectName().toStdString();
			}
		}
	}
	// Centred on the 1024 x 768 screen.
	const QPoint centre = dialog_->geometry().center();
	EXPECT_LE(std::abs(centre.x() - 511), 1) << centre.x();
	EXPECT_LE(std::abs(centre.y() - 383), 1) << centre.y();
}

TEST_F(OptionDialogTest, FullSpeedDisablesQuickSaveAndSafeMode)
{
	Create();
	// The dialog is never shown, which does not matter: whether a control is enabled is
	// independent of being visible.
	dialog_->DisableHighSpeedControls();
	for (int id : { 2154, 2155, 2164 })
		EXPECT_FALSE(dialog_->control(id)->isEnabled()) << id;
	for (int id : { 2156, 2157, 1, 2 })
		EXPECT_TRUE(dialog_->control(id)->isEnabled()) << id;
}

} // namespace

// "ShareCamera" is not the dialog's: the first run writes 1, the dialog's OK
// keeps what the user wrote, and a missing or unreadable value reads as 1.
TEST_F(OptionDialogTest, ShareCameraIsWrittenAtTheFirstRunAndKeptByOk)
{
	Create();
	EXPECT_EQ(StoreValues().at("ShareCamera"), "1");
	EXPECT_TRUE(shell::ReadShareCamera());

	const struct {
		const char *stored; // nullptr: no such line
		bool share;
	} cases[] = { { "0", false },    { "1", true },   { "7", true },
		      { nullptr, true }, { "off", true }, { "-1", true } };
	// Each file differs in size from the last: Qt reloads a store it has
	// cached only when the file's size or time changed.
	QByteArray pad;
	for (const auto &c : cases) {
		pad += 'x';
		QByteArray text = "[General]\nPad=" + pad + "\n";
		if (c.stored)
			text += QByteArray("ShareCamera=") + c.stored + "\n";
		WriteStore(text);
		EXPECT_EQ(shell::ReadShareCamera(), c.share) << (c.stored ? c.stored : "(missing)");
	}

	WriteStore("[General]\nDelayTime=5000\nShareCamera=0\nPad=" + pad + "x\n");
	Show();
	Trackbar()->setValue(7);
	Press(control::kOptionOk);
	EXPECT_EQ(StoreValues().at("DelayTime"), "7000");
	EXPECT_EQ(StoreValues().at("ShareCamera"), "0");
	EXPECT_FALSE(shell::ReadShareCamera());
}
