// The message seam: one handler, replaceable by the programs and tests.
#include "platform/message.h"

#include <cstdio>
#include <mutex>

namespace platform {

namespace {

std::mutex handlerMutex; // guards handler
MessageHandler handler;

} // namespace

MessageResult ShowMessage(QWidget *owner, std::string_view text, std::string_view caption,
                          MessageIcon icon, MessageButtons buttons)
{
	MessageHandler current;
	{
		std::lock_guard lock(handlerMutex);
		// The copy lets the handler run unlocked: it may block for long, and may itself show a
		// message or replace the handler.
		current = handler;
	}

	Message message { owner, std::string(text), std::string(caption), icon, buttons };
	if (current)
		return current(message);

	std::fprintf(stderr, "%s: %s\n", message.caption.c_str(), message.text.c_str());
	// With no handler nobody is asked: YesNo yields Yes, while Ok and OkCancel yield Ok.
	return buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
}

MessageHandler SetMessageHandler(MessageHandler newHandler)
{
	std::lock_guard lock(handlerMutex);
	// After the swap the parameter holds the previous handler, ready to return.
	std::swap(handler, newHandler);
	return newHandler;
}

} // namespace platform
