// The main window: start-up order, buttons, dragging, closing, and the pipeline's window hooks.
#include "viewer/shell/main_window.h"

#include "devlink/device_link.h"
#include "platform/message.h"
#include "platform/ui_call.h"
#include "platform/ui_signal.h"
#include "resources/viewer/viewer_resources.h"
#include "viewer/output/still_output.h"
#include "viewer/panels/about_box.h"
#include "viewer/panels/control_panel.h"
#include "viewer/panels/looks.h"
#include "viewer/panels/skin_button.h"
#include "viewer/share/camera_share.h"
#include "viewer/shell/picture_area.h"
#include "viewer/shell/settings.h"
#include "viewer/shell/shell_layout.h"
#include "viewer/shell/splash_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <thread>

namespace shell {

namespace {

constexpr const char *kTitleHighSpeed = "Corvi View Panel - USB2.0 High Speed Mode";
constexpr const char *kTitleFullSpeed = "Corvi View Panel - USB1.1 Full Speed Mode";

constexpr const char *kCaptionNotReady = "Error (AWN00003)";
constexpr const char *kCaptionSmallScreen = "ERROR (AWN00002)";
constexpr const char *kTextSmallScreen =
    "프로그램이 실행되기 위해서는 최소 1024x768 이상의 해상도가 필요합니다. ";

QRect ToQRect(const Rect &r)
{
	return QRect(r.x, r.y, r.width, r.height);
}

QSize ScreenSize()
{
	if (const QScreen *screen = QGuiApplication::primaryScreen())
		return screen->geometry().size();
	return {};
}

// The status words last handed to the GUI thread's indicator update (render
// and reader threads).
struct HandedWords {
	std::atomic<devlink::StatusWord> word1 { 0 };
	std::atomic<devlink::StatusWord> word2 { 0 };
};

// The picture rectangle of a view in client coordinates.
QRect PictureRect(uint8_t view, const pipeline::ViewerState &state)
{
	const pipeline::Placement place = pipeline::PlacementForView(
	    view, state.screenOriginX.load(), state.screenOriginY.load());
	const pipeline::StreamGeometry geometry =
	    pipeline::GeometryForView(view, state.highSpeed.load(), state.alwaysFull.load());
	return QRect(place.x, place.y, geometry.displayWidth, geometry.displayHeight);
}

} // namespace

MainWindow::MainWindow(pipeline::ViewerState &state, devlink::DeviceLink &link,
                       MainWindowOptions options)
    : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint),
      state_(state), link_(link), options_(options), drag_(this, kDragStripHeight)
{
	setObjectName("mainWindow");
	setModal(true);

	client_ = new QWidget(this);
	client_->setObjectName("client");
	client_->installEventFilter(this);
	// The client area is one line taller than the skin; that line and
	// anything the skin does not cover stay dark.
	QPalette dark = client_->palette();
	dark.setColor(QPalette::Window, QColor(0x10, 0x10, 0x12));
	client_->setPalette(dark);
	client_->setAutoFillBackground(true);

	skin_ = new QLabel(client_);
	skin_->setObjectName("skin");
	skin2_ = new QLabel(client_);
	skin2_->setObjectName("skin2");
	backdrop_ = new QWidget(client_);
	backdrop_->setObjectName("backdrop");
	backdrop_->setAutoFillBackground(true);
	QPalette black = backdrop_->palette();
	black.setColor(QPalette::Window, Qt::black);
	backdrop_->setPalette(black);

	// Above the skins and the backdrop, below the buttons.
	picture_ = new PictureArea(client_);

	const panels::LookChooser chooser = [](const panels::DrawNotification &n) {
		return panels::MainButtonLook(n);
	};
	for (size_t i = 0; i < kMainButtons.size(); ++i) {
		const ButtonPlace &place = kMainButtons[i];
		auto *b = new panels::SkinButton(place.id, QString::fromUtf8(place.caption),
		                                 chooser, client_);
		b->setObjectName(QString::fromUtf8(place.caption));
		b->setFocusPolicy(Qt::NoFocus);
		b->hide();
		const int id = place.id;
		connect(b, &QAbstractButton::clicked, this, [this, id] { OnButton(id); });
		buttons_[i] = b;
	}
	skin_->hide();
	skin2_->hide();
	backdrop_->hide();

	// Messages owned by this window before it is shown centre on its
	// place-to-be rather than on a corner of the screen.
	const QSize screen = ScreenSize();
	setGeometry(ToQRect(MainWindowRect(screen.width(), screen.height())));

	LayoutTargets targets { this,     client_, skin_, skin2_, backdrop_, picture_,
		                buttons_, {},      {},    {},     {} };
	targets.controlPanel = [this]() -> QWidget * { return controlPanel_; };
	targets.miniBar = [this]() -> QWidget * { return miniBar_; };
	targets.enableControl = [this](pipeline::Window window, int id, bool enable) {
		EnableControl(window, id, enable);
	};
	targets.showPanelControl = [this](int id, bool shown) {
		if (controlPanel_)
			controlPanel_->ShowControl(id, shown);
	};
	views_ = new ViewModes(state_, std::move(targets), this);
	views_->toggleAcquisition = [this] {
		if (acquisition_)
			acquisition_->ToggleAcquisition();
	};
	views_->quickSave = [this] { QuickSave(); };
	// The hook acts on the keys of the viewer's own windows: this one and
	// the child windows as they are made.
	filter_.AddWindow(this);
	filter_.SetHandlers(
	    { [this](int key, bool alt) { return views_->KeyPressed(key, alt); },
	      [this](const QPoint &last, const QPoint &now) { views_->MouseMoved(last, now); },
	      [this](bool down) { views_->LeftButton(down); } });
}

MainWindow::~MainWindow()
{
	filter_.Remove();
	// The loop's threads have ended (ShutDown) before the window goes; the
	// acquisition goes before the canvas it paints into.
	acquisition_.reset();
}

bool MainWindow::StartUp()
{
	// Step 1: the window has no caption bar (frameless, with a painted
	// 1-pixel border).
	QPointer<MainWindow> self(this);

	// Step 2: the link's failure messages belong to this window, and a
	// fatal failure ends the modal dialog.
	link_.SetMessageOwner(this);
	link_.SetFatalHandler([self] {
		platform::PostUiCall([self] {
			if (self)
				self->EndMainDialog();
		});
	});

	// Step 3.
	if (!link_.ProbeDevice()) {
		ended_ = true;
		return false;
	}

	// Steps 4 and 5.
	ShowSplash();
	if (!WaitForCamera()) {
		DismissSplash();
		platform::ShowMessage(this, devlink::kTextUsbProblem, kCaptionNotReady,
		                      platform::MessageIcon::Warning);
		ended_ = true;
		return false;
	}

	// A fatal failure of the request that follows the wait ends the program
	// once its message has been answered; nothing more is started for it.
	if (ended_ || link_.failed()) {
		DismissSplash();
		AwaitEnd();
		return false;
	}

	// Step 6.
	filter_.Install();

	// Step 7.
	const QSize screen = ScreenSize();
	const Point origin = ScreenViewOrigin(screen.width(), screen.height());
	state_.screenOriginX = origin.x;
	state_.screenOriginY = origin.y;
	if (!ScreenLargeEnough(screen.width(), screen.height())) {
		DismissSplash();
		platform::ShowMessage(nullptr, kTextSmallScreen, kCaptionSmallScreen,
		                      platform::MessageIcon::Error);
		ended_ = true;
		return false;
	}

	// Steps 8 and 9 (the Control Panel's Save and Print are disabled by the
	// panel as it is made).
	CreateChildWindows();

	// Steps 10 and 11.
	const Rect place = MainWindowRect(screen.width(), screen.height());
	setGeometry(ToQRect(place));
	setFixedSize(place.width, place.height);
	LayoutControls(screen.width(), screen.height());

	// Steps 12 and 13 (the Option dialog's labels belong to it).
	state_.memoryFeatureLock = true;
	if (controlPanel_) {
		for (int id :
		     { control::kFree, control::kImageSave, control::kRecall, control::kDivide2,
		       control::kShift, control::kDivide9, control::kRotate })
			controlPanel_->EnableControl(id, false);
	}

	// Step 14.
	const devlink::LinkSpeed speed = link_.DetectHighSpeed(this);
	if (speed == devlink::LinkSpeed::Unknown) {
		// The link has shown "Error (AHL00002)" and queued the end of the
		// dialog; nothing more starts.
		DismissSplash();
		ended_ = true;
		return false;
	}
	const bool highSpeed = speed == devlink::LinkSpeed::High;
	state_.highSpeed = highSpeed;
	setWindowTitle(QString::fromUtf8(highSpeed ? kTitleHighSpeed : kTitleFullSpeed));

	// Step 15: the pipeline's events live in its run objects.
	CreateAcquisition();

	// Step 16.
	state_.stillMode = false;
	state_.running = true;
	state_.currentView = pipeline::ViewHalf;
	picture_->SetPictureRect(PictureRect(pipeline::ViewHalf, state_));

	// Step 17.
	if (!highSpeed) {
		if (panels::SkinButton *quick = button(kIdQuick))
			quick->setEnabled(false);
		if (controlPanel_) {
			controlPanel_->ShowControl(control::kPanelUsb11Strip, true);
			controlPanel_->EnableControl(control::kPanelDip, false);
		}
		if (miniBar_)
			miniBar_->EnableControl(control::kMiniDip, false);
		if (optionDialog_)
			optionDialog_->DisableHighSpeedControls();
	}

	// Step 18.
	acquisition_->StartFirstRun();

	// Step 19.
	DismissSplash();
	return true;
}

int MainWindow::Run()
{
	if (ended_)
		return 1;
	inExec_ = true;
	const int result = exec();
	inExec_ = false;
	ended_ = true;
	return result;
}

bool MainWindow::ShutDown()
{
	// The dialog's end: the flags first, so the loop sees them.
	state_.exitRequested = true;
	state_.running = false;
	state_.stillMode = false;

	bool ended = true;
	if (acquisition_) {
		if (state_.highSpeed.load()) {
			// The loop ends by itself once it sees the flags; it is given
			// time so that nothing it touches is destroyed under it.
			ended = acquisition_->WaitForThreads(options_.threadsEndWaitMs);
		} else {
			ended = acquisition_->CloseFullSpeed();
		}
	}
	// The still threads use the state, the link and the canvas as well. One
	// that waits for a dialog on this thread cannot end now: its wait is
	// bounded, and the process then ends without destroying them.
	if (stillOutput_ && !stillOutput_->WaitForThreads(1000))
		ended = false;

	screenSaver_.SetActive(true);
	filter_.Remove();
	link_.SetFatalHandler({});
	return ended;
}

void MainWindow::CloseProgram()
{
	DestroyChildWindows();
	hide();
	state_.exitRequested = true;
	state_.running = false;
	state_.stillMode = false;
	std::this_thread::sleep_for(std::chrono::milliseconds(options_.closingPauseMs));
	EndMainDialog();
	if (state_.highSpeed.load())
		link_.Request(devlink::cmd::kClosing);
}

void MainWindow::EndMainDialog()
{
	ended_ = true;
	if (endLoop_)
		endLoop_->quit();
	if (inExec_)
		done(1);
}

void MainWindow::AwaitEnd()
{
	if (ended_)
		return;
	QEventLoop loop;
	endLoop_ = &loop;
	loop.exec();
	endLoop_ = nullptr;
}

void MainWindow::RequestView(uint8_t view, ViewCaller caller)
{
	views_->RequestView(view, caller);
}

void MainWindow::QuickSave()
{
	if (state_.saveRequest.load() || state_.printRequest.load() || state_.quickSaveBusy.load())
		return;
	if (!state_.running.load() || !state_.highSpeed.load())
		return;
	// Quick Save stops live view for one picture, which the still picture
	// thread saves before it restarts the loop. Without that thread a stop
	// would leave the picture frozen for good.
	if (!stillPictureWired_ || !acquisition_)
		return;
	state_.quickSaveActive = true;
	state_.quickSaveBusy = true;
	acquisition_->ToggleAcquisition();
}

void MainWindow::ApplyLayout(uint8_t view)
{
	views_->ApplyLayout(view);
}

void MainWindow::EnableControl(pipeline::Window window, int id, bool enable)
{
	switch (window) {
	case pipeline::Window::Main:
		if (panels::SkinButton *b = button(id))
			b->setEnabled(enable);
		break;
	case pipeline::Window::ControlPanel:
		if (controlPanel_)
			controlPanel_->EnableControl(id, enable);
		break;
	case pipeline::Window::MiniBar:
		if (miniBar_)
			miniBar_->EnableControl(id, enable);
		break;
	}
}

void MainWindow::QueueCommand(devlink::CommandWord word)
{
	link_.QueueCommand(word);
}

void MainWindow::RefreshMainButtons()
{
	if (controlPanel_)
		controlPanel_->update();
	for (panels::SkinButton *b : buttons_) {
		if (b->isVisible()) {
			b->hide();
			b->show();
		}
	}
	if (controlPanel_)
		controlPanel_->update();
}

SplashWindow *MainWindow::splash() const
{
	return splash_.data();
}

panels::SkinButton *MainWindow::button(int id) const
{
	for (panels::SkinButton *b : buttons_) {
		if (b->controlId() == id)
			return b;
	}
	return nullptr;
}

void MainWindow::paintEvent(QPaintEvent *)
{
	QPainter painter(this);
	painter.setPen(QColor(0x10, 0x10, 0x12));
	painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
	if (watched != client_)
		return QDialog::eventFilter(watched, event);
	// The full-resolution views do not drag.
	if (event->type() == QEvent::MouseButtonPress &&
	    pipeline::IsFullResolutionView(state_.currentView.load()))
		return false;
	return drag_.Handle(event);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
	// A close request from the window system is the dialog's cancel
	// command, which is 'Exit' (id 2).
	event->ignore();
	if (inExec_ && isVisible())
		CloseProgram();
}

void MainWindow::reject()
{
	// Escape belongs to the view modes; the main dialog ends only by its
	// own closing steps.
}

bool MainWindow::WaitForCamera()
{
	// The wait takes up to about ten seconds. It runs on a helper thread
	// while this thread keeps the splash painted (user input is held back);
	// the order of the start-up steps is unchanged.
	bool ready = false;
	QEventLoop loop;
	std::thread waiter([this, &ready, &loop] {
		ready = link_.WaitCameraReady();
		platform::PostUiCall([&loop] { loop.quit(); });
	});
	loop.exec(QEventLoop::ExcludeUserInputEvents);
	waiter.join();
	return ready;
}

void MainWindow::ShowSplash()
{
	splash_ = new SplashWindow(this);
	splash_->ShowNow();
}

void MainWindow::DismissSplash()
{
	if (splash_)
		splash_->Dismiss();
	splash_ = nullptr;
}

void MainWindow::CreateChildWindows()
{
	// In this order, all owned by this window: the mini control bar
	// (hidden), the Control Panel (shown, placing itself to the right of
	// this window), the image processing dialog, the About box and the
	// Option dialog (hidden; it loads the settings).

	// The About box exists before the panels, whose hold buttons use its
	// motion timers; it is shown no earlier than the Part's order would.
	aboutBox_ = new panels::AboutBox(state_, this);

	QPointer<MainWindow> self(this);
	CreateMiniBar();

	panels::ControlPanelLinks links;
	links.hold.queue = [self](devlink::CommandWord word) {
		if (self)
			self->QueueCommand(word);
	};
	QPointer<panels::AboutBox> about = aboutBox_;
	links.hold.zoomHold = [about](bool pressed) {
		if (about)
			about->motionTimers().ZoomHold(pressed);
	};
	links.hold.irisHold = [about](bool pressed) {
		if (about)
			about->motionTimers().IrisHold(pressed);
	};
	links.toggleAcquisition = [self] {
		if (self && self->acquisition_)
			self->acquisition_->ToggleAcquisition();
	};
	links.enableControl = [self](pipeline::Window window, int id, bool enable) {
		if (self)
			self->EnableControl(window, id, enable);
	};
	links.showMiniBar = [self] {
		if (self && self->miniBar_)
			self->miniBar_->show();
	};
	links.showImageDialog = [self] {
		if (self && self->imageDialog_)
			self->imageDialog_->Show();
	};
	controlPanel_ = new panels::ControlPanel(state_, std::move(links), this);
	controlPanel_->show();

	imageDialog_ = new pipeline::ImageDialog(
	    state_,
	    [self](pipeline::Window window, int id, bool enable) {
		    if (self)
			    self->EnableControl(window, id, enable);
	    },
	    this);
	// Its creation loads the settings: "AlwaysFull", "SafeMode", the delay.
	optionDialog_ = new OptionDialog(state_, this);

	for (QWidget *own : std::initializer_list<QWidget *> {
	         miniBar_, controlPanel_, imageDialog_, aboutBox_, optionDialog_ })
		filter_.AddWindow(own);

	// Step 9.
	controlPanel_->EnableControl(control::kSave, false);
	controlPanel_->EnableControl(control::kPrint, false);
}

void MainWindow::CreateMiniBar()
{
	QPointer<MainWindow> self(this);
	QPointer<panels::AboutBox> about = aboutBox_;
	panels::MiniBarLinks links;
	links.hold.queue = [self](devlink::CommandWord word) {
		if (self)
			self->QueueCommand(word);
	};
	links.hold.zoomHold = [about](bool pressed) {
		if (about)
			about->motionTimers().ZoomHold(pressed);
	};
	links.toggleAcquisition = [self] {
		if (self && self->acquisition_)
			self->acquisition_->ToggleAcquisition();
	};
	links.stopAutoHide = [self] {
		if (self)
			self->views_->StopAutoHide();
	};
	links.requestHalf = [self] {
		if (self)
			self->RequestView(pipeline::ViewHalf, ViewCaller::MiniBarExit);
	};
	links.showControlPanel = [self] {
		if (self && self->controlPanel_)
			self->controlPanel_->show();
	};
	links.showImageDialog = [self] {
		if (self && self->imageDialog_)
			self->imageDialog_->Show();
	};
	miniBar_ = new panels::MiniBar(state_, std::move(links), this);
}

void MainWindow::DestroyChildWindows()
{
	// The Control Panel, the mini control bar, the About box and the
	// Option dialog, once they exist.
	if (controlPanel_)
		delete controlPanel_.data();
	if (miniBar_)
		delete miniBar_.data();
	if (aboutBox_)
		delete aboutBox_.data();
	if (optionDialog_)
		delete optionDialog_.data();
	// The image processing dialog lives on to the end, off the screen.
	if (imageDialog_)
		imageDialog_->hide();
}

void MainWindow::LayoutControls(int screenWidth, int screenHeight)
{
	client_->setGeometry(kBorder, kBorder, width() - 2 * kBorder, height() - 2 * kBorder);
	picture_->SetArea(QRect(QPoint(0, 0), client_->size()));

	const QPixmap skin = QPixmap::fromImage(viewer_resources::Bitmap(kBitmapSkin));
	skin_->setGeometry(ToQRect(kSkinRect));
	skin_->setPixmap(skin);
	skin2_->setGeometry(ToQRect(kSkinRect));
	skin2_->setPixmap(QPixmap::fromImage(viewer_resources::Bitmap(kBitmapSkin2)));
	backdrop_->setGeometry(ToQRect(BackdropRect(screenWidth, screenHeight)));
	skin_->show();
	skin2_->hide();
	backdrop_->hide();

	for (size_t i = 0; i < kMainButtons.size(); ++i) {
		const Rect &r = kMainButtons[i].rect;
		buttons_[i]->Place(r.x, r.y, r.width, r.height);
		buttons_[i]->show();
	}
	setWindowIcon(viewer_resources::Icon(kIconViewer));
}

void MainWindow::CreateAcquisition()
{
	QPointer<MainWindow> self(this);
	// Every hook is called on a loop thread and only queues its change.
	auto post = [self](auto change) {
		platform::PostUiCall([self, change] {
			if (self)
				change(*self);
		});
	};

	pipeline::PipelineHooks hooks;
	hooks.enableControl = [post](pipeline::Window window, int id, bool enable) {
		post([window, id, enable](MainWindow &w) { w.EnableControl(window, id, enable); });
	};
	hooks.endMainDialog = [post] { post([](MainWindow &w) { w.EndMainDialog(); }); };
	// The picture surface takes the new view's size on the reader's
	// thread, before the run that paints it starts; the rest of the layout
	// follows on the GUI thread.
	hooks.applyLayout = [post, views = views_](uint8_t view) {
		views->PrepareCanvas(view);
		post([view](MainWindow &w) { w.ApplyLayout(view); });
	};
	// Screen view, every primary frame: a call is queued only when the bar
	// is not already as wanted, and one at a time.
	if (miniBar_) {
		auto shown = miniBar_->shownFlag();
		auto queued = std::make_shared<std::atomic<bool>>(false);
		hooks.showMiniBar = [self, shown, queued](bool wanted) {
			if (shown->load() == wanted || queued->exchange(true))
				return;
			platform::PostUiCall([self, queued] {
				queued->store(false);
				if (!self || !self->miniBar_ ||
				    self->state_.currentView.load() != pipeline::ViewScreen)
					return;
				const pipeline::ViewerState &s = self->state_;
				self->miniBar_->setVisible(s.miniBarShown.load() &&
				                           !s.panelChosen.load());
			});
		};
	}
	hooks.repaintAllWindows = [post] {
		post([](MainWindow &) {
			for (QWidget *top : QApplication::topLevelWidgets())
				top->update();
		});
	};
	hooks.refreshMainButtons = [post] { post([](MainWindow &w) { w.RefreshMainButtons(); }); };
	hooks.screenSaverOff = [post] {
		post([](MainWindow &w) {
			if (w.screenSaver_.active())
				w.screenSaver_.SetActive(false);
		});
	};
	// The status indicators run on the GUI thread, one update at a time.
	// A render thread wakes it only when a valid word's low half differs
	// from the last it handed over, so that an unchanged camera costs the
	// GUI thread nothing; the wake allocates nothing and folds wakes that
	// come before the update has run; the panel compares against its own
	// caches again.
	statusSignal_ = std::make_unique<platform::UiSignal>([self] {
		if (self && self->controlPanel_)
			self->controlPanel_->UpdateStatusIndicators();
	});
	auto handed = std::make_shared<HandedWords>();
	hooks.updateStatusIndicators = [handed, state = &state_, signal = statusSignal_.get()] {
		const devlink::StatusWord word1 = state->StatusWord1.load();
		const devlink::StatusWord word2 = state->StatusWord2.load();
		if (!panels::StatusIndicators::WouldChange(word1, word2, handed->word1.load(),
		                                           handed->word2.load()))
			return;
		if (devlink::IsValidStatus1(word1))
			handed->word1 = word1;
		if (devlink::IsValidStatus2(word2))
			handed->word2 = word2;
		signal->Raise();
	};
	hooks.resetStatusCaches = [post, handed] {
		handed->word1 = 0;
		handed->word2 = 0;
		post([](MainWindow &w) {
			if (w.controlPanel_)
				w.controlPanel_->ResetStatusCaches();
		});
	};

	// The still threads are started on the reader and renderer threads,
	// after stillOutput_ was made below.
	hooks.startStillGrabber = [this](platform::AutoResetEvent &started) {
		stillOutput_->StartStillGrabber(started);
	};
	hooks.startStillCapture = [this](const uint8_t *pixels, int width, int height, uint8_t kind,
	                                 platform::AutoResetEvent &started) {
		stillOutput_->StartStillCapture(pixels, width, height, kind, started);
	};

	// The desktop camera: made here, connected on its own thread; the hooks
	// keep it for as long as a render or still thread can offer a picture.
	std::shared_ptr<share::CameraShare> cameraShare;
	if (ReadShareCamera()) {
		share::ShareOptions shareOptions;
		const std::string name = link_.deviceName();
		shareOptions.description = "LumoPel document camera (" + name + ")";
		cameraShare = std::make_shared<share::CameraShare>(std::move(shareOptions));
		hooks.sharePicture = [cameraShare](const pipeline::SharedPicture &picture) {
			cameraShare->Offer(picture);
		};
	}

	acquisition_ = std::make_unique<pipeline::Acquisition>(
	    state_, link_, picture_->canvas(), std::move(hooks), this, options_.acquisition);

	output::StillOutputHooks still;
	still.enableControl = [post](pipeline::Window window, int id, bool enable) {
		post([window, id, enable](MainWindow &w) { w.EnableControl(window, id, enable); });
	};
	still.endMainDialog = [post] { post([](MainWindow &w) { w.EndMainDialog(); }); };
	// "QuickCap" as stored now; empty or missing, the save takes the
	// default folder.
	still.quickSaveFolder = [] { return ReadQuickSaveFolder(); };
	stillOutput_ = std::make_unique<output::StillOutput>(state_, link_, picture_->canvas(),
	                                                     *acquisition_, this, std::move(still));
	if (cameraShare)
		stillOutput_->SetSharePicture(
		    [cameraShare](const pipeline::SharedPicture &picture) {
			    cameraShare->Offer(picture);
		    });
	stillPictureWired_ = true;
}

void MainWindow::OnButton(int id)
{
	switch (id) {
	case kIdQuar:
		RequestView(pipeline::ViewQuarter);
		break;
	case kIdHalf:
		RequestView(pipeline::ViewHalf);
		break;
	case kIdFull:
		RequestView(pipeline::ViewFull);
		break;
	case kIdScreen:
		RequestView(pipeline::ViewScreen);
		break;
	case kIdCtrl:
		if (controlPanel_)
			controlPanel_->show();
		break;
	case kIdQuick:
		QuickSave();
		break;
	case kIdMinimise:
		showMinimized();
		break;
	case kIdOption:
		if (optionDialog_) {
			optionDialog_->show();
			optionDialog_->raise();
		}
		break;
	case kIdAbout:
		if (aboutBox_)
			aboutBox_->ShowCentred();
		break;
	case kIdExit:
	case kIdClose:
		CloseProgram();
		break;
	default:
		break;
	}
}

} // namespace shell
