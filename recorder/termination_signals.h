// Termination signals (SIGTERM, SIGINT, SIGHUP) turned into a call on the GUI thread.
#pragma once

#include <functional>

class QSocketNotifier;

namespace recorder {

// While it lives, the three signals no longer end the process: their
// handler only writes the signal number into a pipe, and a socket notifier
// on the GUI thread reads it and calls onSignal (once per signal). Nothing
// else runs inside the handler. One object per process; GUI thread.
class TerminationSignals {
public:
	explicit TerminationSignals(std::function<void(int signal)> onSignal);
	~TerminationSignals(); // restores the default handling
	TerminationSignals(const TerminationSignals &) = delete;
	TerminationSignals &operator=(const TerminationSignals &) = delete;

	// Whether the handlers are in place (false when the pipe could not be made).
	bool installed() const { return notifier_ != nullptr; }

private:
	std::function<void(int)> onSignal_;
	QSocketNotifier *notifier_ = nullptr;
};

} // namespace recorder
