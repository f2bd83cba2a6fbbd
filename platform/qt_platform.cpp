// QMessageBox on the GUI thread for any caller, one at a time; UI calls queued to qApp.
#include "platform/qt_platform.h"

#include "platform/message.h"
#include "platform/ui_call.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// The box of a message, not yet shown.
std::unique_ptr<QMessageBox> MakeBox(const Message &message)
{
	// An owner that is not on screen (a window before start-up has shown
	// it) would place the box at its own hidden place: such a box is
	// centred on the screen instead.
	QWidget *owner = message.owner && message.owner->isVisible() ? message.owner : nullptr;
	auto box = std::make_unique<QMessageBox>(owner);
	// The caption alone: with no application display name set, the window
	// system gets it unchanged in both title properties.
	box->setWindowTitle(QString::fromStdString(message.caption));
	box->setText(QString::fromStdString(message.text));
	switch (message.icon) {
	case MessageIcon::None:
		box->setIcon(QMessageBox::NoIcon);
		break;
	case MessageIcon::Information:
		box->setIcon(QMessageBox::Information);
		break;
	case MessageIcon::Warning:
		box->setIcon(QMessageBox::Warning);
		break;
	case MessageIcon::Error:
		box->setIcon(QMessageBox::Critical);
		break;
	case MessageIcon::Question:
		box->setIcon(QMessageBox::Question);
		break;
	}
	switch (message.buttons) {
	case MessageButtons::Ok:
		box->setStandardButtons(QMessageBox::Ok);
		break;
	case MessageButtons::YesNo:
		box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
		break;
	case MessageButtons::OkCancel:
		box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
		break;
	}
	return box;
}

MessageResult AnswerOf(const QMessageBox &box, MessageButtons buttons)
{
	switch (box.standardButton(box.clickedButton())) {
	case QMessageBox::Ok:
		return MessageResult::Ok;
	case QMessageBox::Yes:
		return MessageResult::Yes;
	case QMessageBox::No:
		return MessageResult::No;
	case QMessageBox::Cancel:
		return MessageResult::Cancel;
	default:
		return DefaultAnswer(buttons);
	}
}

// The messages on their way to the screen. Workers hand theirs in and wait;
// the GUI thread shows them one after another.
class MessageQueue {
public:
	MessageResult FromWorker(const Message &message);
	MessageResult OnGuiThread(const Message &message);

private:
	struct Pending {
		explicit Pending(const Message &m) : message(m) {}
		const Message message;
		MessageResult result = MessageResult::Ok;
		bool answered = false;
	};
	using PendingPtr = std::shared_ptr<Pending>;

	// Whether the message is shown at all; when not, *result is its answer.
	// A later fatal message waits here for the first one's answer.
	bool Admit(std::unique_lock<std::mutex> &lock, const Message &message,
	           MessageResult *result);
	void Answer(Pending &pending, MessageResult result); // mutex_ held
	void Finished(const Message &message);               // mutex_ held
	void PostShowNext();
	void ShowNext(); // GUI thread

	std::mutex mutex_; // guards everything below
	std::condition_variable changed_;
	std::deque<PendingPtr> queue_;
	bool workerBoxOpen_ = false;
	int guiBoxesOpen_ = 0;
	bool fatalHandedIn_ = false;
	bool fatalAnswered_ = false;
};

// Never destroyed: a worker may still wait in it while the process ends.
MessageQueue &Queue()
{
	static auto *queue = new MessageQueue;
	return *queue;
}

bool MessageQueue::Admit(std::unique_lock<std::mutex> &lock, const Message &message,
                         MessageResult *result)
{
	*result = DefaultAnswer(message.buttons);
	if (fatalHandedIn_) {
		if (message.fatal && QThread::currentThread() != qApp->thread())
			changed_.wait(lock, [this] { return fatalAnswered_; });
		return false;
	}
	if (message.fatal) {
		fatalHandedIn_ = true;
		for (const PendingPtr &queued : queue_)
			Answer(*queued, DefaultAnswer(queued->message.buttons));
		queue_.clear();
	}
	return true;
}

void MessageQueue::Answer(Pending &pending, MessageResult result)
{
	if (pending.answered)
		return;
	pending.result = result;
	pending.answered = true;
	changed_.notify_all();
}

void MessageQueue::Finished(const Message &message)
{
	if (message.fatal)
		fatalAnswered_ = true;
	changed_.notify_all();
}

MessageResult MessageQueue::FromWorker(const Message &message)
{
	auto pending = std::make_shared<Pending>(message);
	std::unique_lock lock(mutex_);
	MessageResult result;
	if (!Admit(lock, message, &result))
		return result;
	queue_.push_back(pending);
	lock.unlock();
	PostShowNext();
	lock.lock();
	changed_.wait(lock, [&] { return pending->answered; });
	return pending->result;
}

MessageResult MessageQueue::OnGuiThread(const Message &message)
{
	{
		std::unique_lock lock(mutex_);
		MessageResult result;
		if (!Admit(lock, message, &result))
			return result;
		++guiBoxesOpen_;
	}
	std::unique_ptr<QMessageBox> box = MakeBox(message);
	box->exec();
	const MessageResult result = AnswerOf(*box, message.buttons);
	{
		std::lock_guard lock(mutex_);
		--guiBoxesOpen_;
		Finished(message);
	}
	PostShowNext();
	return result;
}

void MessageQueue::PostShowNext()
{
	if (QCoreApplication *app = QCoreApplication::instance())
		QMetaObject::invokeMethod(
		    app, [this] { ShowNext(); }, Qt::QueuedConnection);
}

void MessageQueue::ShowNext()
{
	PendingPtr next;
	{
		std::lock_guard lock(mutex_);
		if (workerBoxOpen_ || guiBoxesOpen_ > 0 || queue_.empty())
			return;
		next = queue_.front();
		queue_.pop_front();
		workerBoxOpen_ = true;
	}

	QMessageBox *box = MakeBox(next->message).release();
	box->setWindowModality(Qt::ApplicationModal);
	// A box that was the last window on screen does not end the event loop
	// it was shown from.
	box->setAttribute(Qt::WA_QuitOnClose, false);
	// Answered once: by a button, Enter or Escape, or by the box going with
	// its owner.
	auto done = [this, next](MessageResult result) {
		{
			std::lock_guard lock(mutex_);
			if (next->answered)
				return;
			workerBoxOpen_ = false;
			Answer(*next, result);
			Finished(next->message);
		}
		PostShowNext();
	};
	QObject::connect(box, &QDialog::finished, box,
	                 [box, done, buttons = next->message.buttons] {
		                 done(AnswerOf(*box, buttons));
		                 box->deleteLater();
	                 });
	QObject::connect(box, &QObject::destroyed, qApp,
	                 [done, buttons = next->message.buttons] { done(DefaultAnswer(buttons)); });
	box->show();
}

} // namespace

void InstallQtPlatform()
{
	SetMessageHandler([](const Message &message) {
		QCoreApplication *app = QCoreApplication::instance();
		if (!app)
			return DefaultAnswer(message.buttons);
		if (QThread::currentThread() == app->thread())
			return Queue().OnGuiThread(message);
		return Queue().FromWorker(message);
	});

	SetUiDispatcher([](UiCall call) {
		if (QCoreApplication *app = QCoreApplication::instance())
			QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
	});
}

} // namespace platform
