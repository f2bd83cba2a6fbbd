// The message seam: one handler, replaceable by the programs and tests.
#include "platform/message.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

// Wraps a caller's text in a Message and gives it to the installed handler, or prints it to stderr
// when there is none. Ordinary and fatal messages both pass through Show, which runs in the
// calling thread.
std::mutex handlerMutex; // guards handler
MessageHandler handler;

MessageResult Show(const Message &message)
{
	MessageHandler current;
	{
		std::lock_guard lock(handlerMutex);
		// Copied so that the handler runs without the mutex: a box may stay open for long, and
		// other threads can still show messages or replace the handler meanwhile. A replaced
		// handler may therefore still be running.
		current = handler;
	}

	if (current)
		return current(message);

	std::fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
	return message.buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
}

} // namespace

MessageResult ShowMessage(QWidget *owner, std::string_view text, std::string_view caption,
                          MessageIcon icon, MessageButtons buttons)
{
	return Show({ owner, std::string(text), std::string(caption), icon, buttons });
}

MessageResult ShowFatalMessage(QWidget *owner, std::string_view text, std::string_view caption,
                               MessageIcon icon)
{
	return Show(
	    { owner, std::string(text), std::string(caption), icon, MessageButtons::Ok, true });
}

MessageResult DefaultAnswer(MessageButtons buttons)
{
	switch (buttons) {
	case MessageButtons::YesNo:
		return MessageResult::No;
	case MessageButtons::OkCancel:
		return MessageResult::Cancel;
	case MessageButtons::Ok:
		break;
	}
	return MessageResult::Ok;
}

MessageHandler SetMessageHandler(MessageHandler newHandler)
{
	std::lock_guard lock(handlerMutex);
	// After the swap the parameter holds the previous handler; an empty one passed in brings back
	// stderr.
	std::swap(handler, newHandler);
	return newHandler;
}

} // namespace platform
