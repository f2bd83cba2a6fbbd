// The Control Panel: layout, buttons, number-key entry, hold buttons and status indicators.
#include "viewer/panels/control_panel.h"

#include "resources/viewer/viewer_resources.h"
#include "viewer/control_ids.h"
#include "viewer/panels/panel_commands.h"
#include "viewer/panels/panel_layout.h"
#include "viewer/panels/skin_button.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimerEvent>

namespace panels {

namespace {

// Builds the Control Panel and turns its clicks into camera words, requests in the shared state or
// calls on its links. The controls sit in two maps by id, through which the panel itself, the
// indicator rules and outside callers enable and show them alike. A click enters at OnButton:
// number keys and mode buttons run the key entry, some ids act on windows or state, and what
// remains is looked up as a command word and queued. Status words come the other way through
// UpdateStatusIndicators, which can also start a key entry.
QRect ToQRect(const PanelRect &r)
{
	return QRect(r.x, r.y, r.width, r.height);
}

bool IsNumberKey(int id)
{
	// The key ids follow one another from kNumberKey1, so a range test is enough.
	return id >= control::kNumberKey1 && id < control::kNumberKey1 + control::kNumberKeyCount;
}

} // namespace

// The panel's controls as UpdateStatusIndicators sees them.
class ControlPanel::Controls : public PanelControls {
public:
	explicit Controls(ControlPanel &panel) : panel_(panel) {}
	void Show(int id, bool shown) override { panel_.ShowControl(id, shown); }
	void Enable(int id, bool enabled) override { panel_.EnableControl(id, enabled); }
	void BeginKeyEntry(bool noTimer) override { panel_.BeginKeyEntry(noTimer); }

private:
	ControlPanel &panel_;
};

ControlPanel::ControlPanel(pipeline::ViewerState &state, ControlPanelLinks links, QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), state_(state), links_(std::move(links)),
      drag_(this, kPanelDragStripHeight)
{
	setObjectName("controlPanel");
	setWindowTitle(QStringLiteral("Control Panel"));

	// Beside the main window, on the primary screen.
	QSize screen(1024, 768);
	if (const QScreen *s = QGuiApplication::primaryScreen())
		screen = s->geometry().size();
	setGeometry(ToQRect(ControlPanelRect(screen.width(), screen.height())));
	setFixedSize(kPanelWidth, kPanelHeight);

	client_ = new QWidget(this);
	client_->setObjectName("client");
	// Inset by one pixel on each side, so the border drawn in paintEvent stays uncovered.
	client_->setGeometry(1, 1, kPanelWidth - 2, kPanelHeight - 2);
	// Mouse events over the client area go to client_, not to the panel, so dragging has to be
	// picked up by a filter.
	client_->installEventFilter(this);

	// Statics first, so that the buttons lie above them; the background
	// at the bottom and the empty message line below the messages.
	for (auto it = kPanelBitmaps.rbegin(); it != kPanelBitmaps.rend(); ++it) {
		// The table is walked backwards and Qt stacks each new child above its earlier siblings,
		// so an earlier table entry covers a later one.
		auto *label = new QLabel(client_);
		label->setObjectName(QStringLiteral("bitmap%1").arg(it->id));
		label->setGeometry(ToQRect(it->rect));
		label->setPixmap(
		    QPixmap::fromImage(viewer_resources::Bitmap(PanelStaticBitmap(it->id))));
		// Presses on a picture fall through to client_, where the event filter can start a drag.
		label->setAttribute(Qt::WA_TransparentForMouseEvents);
		bitmaps_[it->id] = label;
	}
	bitmaps_[control::kPanelBackground]->lower();
	bitmaps_[control::kMessageEmpty]->raise();
	for (int id = control::kMessageRotation90; id <= control::kMessageDivided; ++id)
		bitmaps_[id]->raise();
	bitmaps_[control::kPanelUsb11Strip]->raise();

	// One chooser serves all the buttons. It reads stillMode at each call, so a face follows the
	// mode at that moment.
	const LookChooser chooser = [this](const DrawNotification &n) {
		return PanelButtonLook(n, state_.stillMode.load(), looks_, links_.hold);
	};
	for (const PanelPlace &place : kPanelButtons) {
		auto *b =
		    new SkinButton(place.id, QString::fromUtf8(place.caption), chooser, client_);
		b->setObjectName(QStringLiteral("button%1").arg(place.id));
		b->Place(place.rect.x, place.rect.y, place.rect.width, place.rect.height);
		const int id = place.id;
		connect(b, &QAbstractButton::clicked, this, [this, id] { OnButton(id); });
		buttons_[id] = b;
	}

	// The keys, 'Free', 'Shift', 'Mini' and 'Half' start disabled; 'Half',
	// the black freeze, the message line's messages and the USB 1.1 strip
	// start hidden. Nothing is shown on the message line before the camera
	// has reported.
	for (int key = 0; key < control::kNumberKeyCount; ++key)
		EnableControl(control::kNumberKey1 + key, false);
	for (int id : { control::kFree, control::kShift, control::kPanelMini, control::kPanelHalf })
		EnableControl(id, false);
	ShowControl(control::kPanelHalf, false);
	ShowControl(control::kFreezeBlack, false);
	// The indicators start as a camera reporting no bits would set them:
	// the caches start at 0, so such a camera's words change nothing later.
	for (int id : { control::kApertureGrey, control::kExternal, control::kLampBlack })
		ShowControl(id, false);
	for (int id = control::kMessageRotation90; id <= control::kMessageDivided; ++id)
		ShowControl(id, false);
	ShowControl(control::kPanelUsb11Strip, false);
}

ControlPanel::~ControlPanel() = default;

SkinButton *ControlPanel::button(int id) const
{
	// Uses find rather than [], so an unknown id gives null and leaves no empty entry in the map.
	const auto it = buttons_.find(id);
	return it == buttons_.end() ? nullptr : it->second;
}

QLabel *ControlPanel::bitmap(int id) const
{
	const auto it = bitmaps_.find(id);
	return it == bitmaps_.end() ? nullptr : it->second;
}

void ControlPanel::EnableControl(int id, bool enable)
{
	if (SkinButton *b = button(id))
		b->setEnabled(enable);
}

void ControlPanel::ShowControl(int id, bool shown)
{
	// The bitmaps are searched first; an id found in neither map is ignored.
	if (QLabel *label = bitmap(id))
		label->setVisible(shown);
	else if (SkinButton *b = button(id))
		b->setVisible(shown);
}

void ControlPanel::UpdateStatusIndicators()
{
	// Each word is loaded once, so the test and the update below work on the same pair even if a
	// new status arrives in between.
	const devlink::StatusWord word1 = state_.StatusWord1.load();
	const devlink::StatusWord word2 = state_.StatusWord2.load();
	if (!StatusIndicators::WouldChange(word1, word2, indicators_.cache1(),
	                                   indicators_.cache2()))
		return;
	flags_.memoryFeatureLock = state_.memoryFeatureLock.load();
	flags_.cameraViewAltered = state_.cameraViewAltered.load();
	flags_.splitViewActive = state_.splitViewActive.load();
	Controls controls(*this);
	// Update gets flags_ itself, because it can call back into BeginKeyEntry, which reads
	// keypadMode from there. Afterwards the two view flags are written back to the state, while
	// memoryFeatureLock is only read.
	indicators_.Update(word1, word2, controls, flags_);
	state_.cameraViewAltered = flags_.cameraViewAltered;
	state_.splitViewActive = flags_.splitViewActive;
}

void ControlPanel::BeginKeyEntry(bool noTimer)
{
	// Needed even with noTimer: a timer left from an earlier entry would otherwise end this one.
	keyEntryTimer_.stop();
	for (int id = control::kMessagePresetExecute; id <= control::kMessageDivided; ++id)
		ShowControl(id, false);
	// A prompt of 0 means that the mode has none, and the message line stays empty.
	if (const int prompt = PromptForMode(flags_.keypadMode))
		ShowControl(prompt, true);
	// Keys 1 to 4 work in every mode, the higher ones from mode 3 on. In mode 2 key 5 is disabled,
	// in mode 3 it is enabled.
	for (int key = 1; key <= control::kNumberKeyCount; ++key)
		EnableControl(control::kNumberKey1 + key - 1, key <= 4 || flags_.keypadMode > 2);
	if (!noTimer)
		keyEntryTimer_.start(keyEntryMs_, Qt::PreciseTimer, this);
}

void ControlPanel::EndKeyEntry()
{
	keyEntryTimer_.stop();
	for (int key = 0; key < control::kNumberKeyCount; ++key)
		EnableControl(control::kNumberKey1 + key, false);
	// Stops at kMessageImageDivide, where BeginKeyEntry goes on to kMessageDivided, so ending an
	// entry does not hide that last message.
	for (int id = control::kMessagePresetExecute; id <= control::kMessageImageDivide; ++id)
		ShowControl(id, false);
	// In still mode the keys and prompts are cleared, but the memory buttons below are left as
	// they are.
	if (state_.stillMode.load())
		return;

	namespace s1 = devlink::status1;
	namespace s2 = devlink::status2;
	const devlink::StatusWord word1 = state_.StatusWord1.load();
	const devlink::StatusWord word2 = state_.StatusWord2.load();
	const bool locked = state_.memoryFeatureLock.load();
	const bool memoryInput = !(word1 & (s1::kBit4 | s1::kExternalInput));
	// Each of the three buttons is switched off and comes back only if its own rule holds. With no
	// lock, memory input and a divided picture, kRecall stays off while kDivide2 comes on.
	EnableControl(control::kImageSave, false);
	if (!locked && !(word2 & s2::kSaveLockMask) && memoryInput)
		EnableControl(control::kImageSave, true);
	EnableControl(control::kRecall, false);
	if (!locked && memoryInput && !(word2 & s2::kDivided))
		EnableControl(control::kRecall, true);
	EnableControl(control::kDivide2, false);
	if (!locked && memoryInput)
		EnableControl(control::kDivide2, true);

	// Disabling and enabling again redraws the preset buttons; a disabled
	// button gives up the focus, so the chosen mode's focus face goes too.
	for (int id : { control::kPresetExecute, control::kPresetSave }) {
		if (SkinButton *b = button(id)) {
			if (b->hasFocus())
				b->clearFocus();
			b->setEnabled(false);
			b->setEnabled(true);
		}
	}
}

void ControlPanel::OnButton(int id)
{
	if (IsNumberKey(id)) {
		OnNumberKey(id - control::kNumberKey1 + 1);
		return;
	}
	// A mode button sends nothing yet: it stores the mode, and the number key that follows picks
	// the word.
	if (const uint8_t mode = KeypadModeOf(id)) {
		flags_.keypadMode = mode;
		BeginKeyEntry(false);
		return;
	}
	switch (id) {
	case control::kPanelClose:
		// Undoes what showEvent did, so the panel can be opened again from the main window.
		Enable(pipeline::Window::Main, control::kCtrl, true);
		if (pipeline::IsFullResolutionView(state_.currentView.load())) {
			state_.miniBarShown = true;
			state_.panelChosen = false;
			if (links_.showMiniBar)
				links_.showMiniBar();
		}
		hide();
		return;
	case control::kFree:
		// Breaks instead of returning: the entry ends, and the click still goes on to ClickCommand
		// below.
		EndKeyEntry();
		break;
	case control::kCap:
		if (links_.toggleAcquisition)
			links_.toggleAcquisition();
		return;
	case control::kSave:
		// Just raises the request; a still thread serves it, so the GUI thread does not wait for
		// the save here.
		state_.saveRequest = true;
		return;
	case control::kPrint:
		state_.printRequest = true;
		return;
	case control::kPanelMini:
		state_.panelChosen = false;
		if (links_.showMiniBar)
			links_.showMiniBar();
		hide();
		return;
	case control::kPanelHalf:
		RequestHalf();
		return;
	case control::kPanelDip:
		if (links_.showImageDialog)
			links_.showImageDialog();
		return;
	default:
		break;
	}
	// The status words go in because the word for a button may depend on the camera's state. A
	// word of 0 means there is nothing to send.
	const devlink::CommandWord word =
	    ClickCommand(id, state_.StatusWord1.load(), state_.StatusWord2.load());
	if (word && links_.hold.queue)
		links_.hold.queue(word);
}

void ControlPanel::OnNumberKey(int n)
{
	const devlink::CommandWord word = NumberKeyCommand(flags_.keypadMode, n);
	if (word && links_.hold.queue)
		links_.hold.queue(word);
	// Runs even when the key gave no word, so a number key always closes the entry.
	EndKeyEntry();
}

void ControlPanel::RequestHalf()
{
	// Stored before viewSwitchPending goes up, so the wanted view is in place by then. If the half
	// view is already current, the live loop is left running.
	state_.requestedView = pipeline::ViewHalf;
	if (state_.currentView.load() == pipeline::ViewHalf)
		return;
	state_.running = false;
	state_.viewSwitchPending = true;
	// 'Mini' and both 'Cap' buttons are shut, so no click on them can interfere while the switch
	// is pending.
	EnableControl(control::kPanelMini, false);
	Enable(pipeline::Window::MiniBar, control::kCap, false);
	EnableControl(control::kCap, false);
}

void ControlPanel::Enable(pipeline::Window window, int id, bool enable)
{
	if (links_.enableControl)
		links_.enableControl(window, id, enable);
}

void ControlPanel::paintEvent(QPaintEvent *)
{
	// The thin border around the background.
	QPainter painter(this);
	painter.setPen(QColor(0x10, 0x10, 0x12));
	painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ControlPanel::showEvent(QShowEvent *event)
{
	QWidget::showEvent(event);
	Enable(pipeline::Window::Main, control::kCtrl, false);
}

void ControlPanel::timerEvent(QTimerEvent *event)
{
	if (event->timerId() != keyEntryTimer_.timerId()) {
		QWidget::timerEvent(event);
		return;
	}
	// Cleared first, so a time-out leaves no mode chosen for a later key.
	flags_.keypadMode = 0;
	EndKeyEntry();
}

bool ControlPanel::eventFilter(QObject *watched, QEvent *event)
{
	// Events used for dragging stop here; the others go on to client_ as usual.
	if (watched == client_ && drag_.Handle(event))
		return true;
	return QWidget::eventFilter(watched, event);
}

} // namespace panels
