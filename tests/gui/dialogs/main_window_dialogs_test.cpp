// The main window's start-up makes both dialogs and loads the settings; 'Op.' shows the Option
// dialog; at full speed its Quick Save and safe-mode controls are disabled. Against camsim
// in-process.
#include "dialog_driver.h"

#include "camsim/camsim.h"
#include "devlink/driver/driver.h"
#include "platform/message.h"
#include "viewer/control_ids.h"
#include "viewer/panels/image_dialog.h"
#include "viewer/panels/skin_button.h"
#include "viewer/shell/main_window.h"
#include "viewer/shell/option_dialog.h"
#include "viewer/shell/shell_layout.h"
#include "viewer/shell/viewer_entry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <vector>

namespace {

// Runs the viewer against a simulated camera in the same process and checks the dialogs its main
// window makes at start-up. Each test may first write a settings store in a temporary folder, then
// starts the camera server and hands its checks to RunLive, which waits for a visible window and
// served frames before calling them and closing the window. Messages are answered with Ok and
// their captions kept, and both tests expect none.
class MainWindowDialogsTest : public testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(dir_.isValid());
		qputenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit());
		// The driver and the server in StartCamera must be given the same folder, or the viewer
		// would not find the simulated camera.
		devlink::driver::SetSimulatorDirectory(dir_.filePath("lumocam").toStdString());
		// Affects only QSettings objects made later, so it has to come before the viewer starts.
		QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
		                   dir_.filePath("config"));
		previous_ = platform::SetMessageHandler([this](const platform::Message &m) {
			captions_.push_back(m.caption);
			return platform::MessageResult::Ok;
		});
	}
	void TearDown() override
	{
		// The handler captures this fixture, so it must be replaced before the fixture is
		// destroyed.
		platform::SetMessageHandler(previous_);
		server_.reset();
		devlink::driver::SetSimulatorDirectory({});
	}

	void StartCamera(bool fullSpeed)
	{
		camsim::ServerOptions options;
		options.dir = dir_.filePath("lumocam").toStdString();
		options.pacing = false;
		options.fullSpeed = fullSpeed;
		server_ = std::make_unique<camsim::Server>(options);
		std::string error;
		ASSERT_TRUE(server_->Start(&error)) << error;
	}

	void WriteStore(const QByteArray &text)
	{
		// SetUp only names the config folder, so it is made here. The file is closed when f goes
		// out of scope, which puts the text on disk before the viewer reads it.
		ASSERT_TRUE(QDir().mkpath(dir_.filePath("config")));
		QFile f(dir_.filePath("config/Nelt_Pardo.conf"));
		ASSERT_TRUE(f.open(QIODevice::WriteOnly));
		f.write(text);
	}

	// Runs the viewer until it is live, calls check, then closes it.
	void RunLive(const std::function<void(shell::MainWindow &)> &check)
	{
		// Shows that the callback really ran; otherwise a viewer that ended early would pass
		// without a single check.
		bool checked = false;
		shell::ViewerRunOptions run;
		run.started = [&](shell::MainWindow &w) {
			// The zero timer lets started return first and runs the work from the event loop. The
			// references it captures stay valid because RunViewer has not returned yet.
			QTimer::singleShot(0, &w, [&] {
				const bool live = dialog_driver::SpinUntil([&] {
					return w.isVisible() &&
					       server_->framesServed("LumoPel-0") >= 4;
				});
				// EXPECT rather than ASSERT: after the five second limit the lambda must still go
				// on to close the window, or RunViewer would not return.
				EXPECT_TRUE(live);
				// A failed ASSERT inside check leaves only check, so the close below still
				// happens.
				check(w);
				checked = true;
				w.button(shell::kIdClose)->click();
			});
		};
		shell::RunViewer(run);
		EXPECT_TRUE(checked);
	}

	QTemporaryDir dir_;
	std::unique_ptr<camsim::Server> server_;
	platform::MessageHandler previous_;
	std::vector<std::string> captions_;
};

TEST_F(MainWindowDialogsTest, StartUpMakesBothDialogsHiddenAndLoadsTheSettings)
{
	// The delay is stored in milliseconds: 3000 is loaded unchanged into autoHideDelay and reads
	// "3" in the dialog's seconds label.
	WriteStore("[General]\nAlwaysFull=1\nSafeMode=1\nDelayTime=3000\nQuickCap=/q\n");
	StartCamera(false);
	RunLive([&](shell::MainWindow &w) {
		pipeline::ImageDialog *dip = w.imageDialog();
		shell::OptionDialog *option = w.optionDialog();
		ASSERT_NE(dip, nullptr);
		ASSERT_NE(option, nullptr);
		EXPECT_FALSE(dip->isVisible());
		EXPECT_FALSE(option->isVisible());
		EXPECT_EQ(dip->geometry(), QRect(88, 593, 400, 106));
		EXPECT_EQ(dip->parentWidget(), &w);
		EXPECT_EQ(option->parentWidget(), &w);
		EXPECT_TRUE(w.state().alwaysFull.load());
		EXPECT_TRUE(w.state().safeMode.load());
		EXPECT_EQ(w.state().autoHideDelay.load(), 3000);
		for (int id : { control::kQuickFolder, control::kChangeFolder, control::kSafeMode })
			EXPECT_TRUE(option->control(id)->isEnabled()) << id;

		w.button(shell::kIdOption)->click();
		dialog_driver::Settle();
		EXPECT_TRUE(option->isVisible());
		EXPECT_EQ(qobject_cast<QLabel *>(option->control(control::kDelaySeconds))->text(),
		          "3");
	});
	EXPECT_TRUE(captions_.empty());
}

TEST_F(MainWindowDialogsTest, FullSpeedDisablesQuickSaveFolderAndSafeMode)
{
	// No store is written beforehand, so this is also a first run, and the viewer has to create
	// the file checked at the end.
	StartCamera(true);
	RunLive([&](shell::MainWindow &w) {
		shell::OptionDialog *option = w.optionDialog();
		ASSERT_NE(option, nullptr);
		for (int id : { control::kQuickFolder, control::kChangeFolder, control::kSafeMode })
			EXPECT_FALSE(option->control(id)->isEnabled()) << id;
		// The delay does not depend on the connection speed, so its trackbar stays usable.
		EXPECT_TRUE(option->control(control::kDelayTrackbar)->isEnabled());
	});
	// The first run made the store.
	EXPECT_TRUE(QFile::exists(dir_.filePath("config/Nelt_Pardo.conf")));
	EXPECT_TRUE(captions_.empty());
}

} // namespace
