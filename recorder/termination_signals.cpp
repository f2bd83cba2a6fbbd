// The self-pipe behind TerminationSignals.
#include "recorder/termination_signals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace recorder {

namespace {

// Signal delivery is split in two: the handler only writes one byte into a non-blocking pipe, and
// a socket notifier drains that pipe from the event loop, where ordinary code may run. Both pipe
// ends sit in file-level variables because a plain signal handler receives no object pointer. The
// constructor makes the pipe and notifier before it installs the handlers, and the destructor
// undoes this in reverse.
constexpr int kSignals[] = { SIGTERM, SIGINT, SIGHUP };

// Written by the handler, read by the notifier; -1 while none is installed.
int pipeRead = -1;
volatile sig_atomic_t pipeWrite = -1;

extern "C" void OnTerminationSignal(int signal)
{
	// write can change errno, which the interrupted code may be about to read.
	const int saved = errno;
	const unsigned char number = static_cast<unsigned char>(signal);
	if (pipeWrite >= 0) {
		// A full pipe already holds a pending signal; losing this one is harmless.
		[[maybe_unused]] ssize_t written = ::write(pipeWrite, &number, 1);
	}
	errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal)
    : onSignal_(std::move(onSignal))
{
	int fds[2];
	// A second object made while one lives also stops here; its notifier_ stays null, so its
	// destructor leaves the first one's handlers and pipe alone.
	if (pipeRead >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
		return;
	pipeRead = fds[0];
	pipeWrite = fds[1];

	notifier_ = new QSocketNotifier(pipeRead, QSocketNotifier::Read);
	QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] {
		unsigned char number;
		// Several signals may be waiting; the non-blocking read ends the loop once the pipe is
		// empty.
		while (::read(pipeRead, &number, 1) == 1) {
			if (onSignal_)
				onSignal_(number);
		}
	});

	struct sigaction action {};
	action.sa_handler = OnTerminationSignal;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	for (int signal : kSignals)
		::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
	if (!notifier_)
		return;
	struct sigaction action {};
	action.sa_handler = SIG_DFL;
	sigemptyset(&action.sa_mask);
	for (int signal : kSignals)
		::sigaction(signal, &action, nullptr);
	delete notifier_;
	const int writeEnd = pipeWrite;
	// Cleared before the close, so the handler's check never passes a closed descriptor.
	pipeWrite = -1;
	::close(writeEnd);
	::close(pipeRead);
	pipeRead = -1;
}

} // namespace recorder
