// Message boxes reachable from any thread, behind one replaceable seam.
#pragma once

#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace platform {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageResult { Ok, Yes, No, Cancel };

struct Message {
	QWidget *owner;   // may be null; never dereferenced outside the GUI thread
	std::string text; // UTF-8
	std::string caption;
	MessageIcon icon;
	MessageButtons buttons;
	// A fatal failure's message: the program ends once it is answered.
	bool fatal = false;
};

using MessageHandler = std::function<MessageResult(const Message &)>;

// Shows a message box and blocks the calling thread until it is dismissed.
// Callable from any thread: the installed handler decides how (the Qt
// handler of qt_platform.h shows a QMessageBox on the GUI thread). With no
// handler installed the message goes to stderr and Ok is returned.
MessageResult ShowMessage(QWidget *owner, std::string_view text, std::string_view caption,
                          MessageIcon icon, MessageButtons buttons = MessageButtons::Ok);

// The message of a fatal failure, with an Ok button: as ShowMessage, marked
// fatal. The caller ends the program once it returns. Once a handler has a
// fatal message it shows no other (qt_platform.h).
MessageResult ShowFatalMessage(QWidget *owner, std::string_view text, std::string_view caption,
                               MessageIcon icon);

// What a message that is not shown answers: Ok, No or Cancel.
MessageResult DefaultAnswer(MessageButtons buttons);

// Replaces the handler; returns the previous one. Tests install a recorder.
MessageHandler SetMessageHandler(MessageHandler handler);

} // namespace platform
