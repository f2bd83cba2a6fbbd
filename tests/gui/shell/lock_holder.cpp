// Holds the viewer's single-instance lock until killed, as a running viewer or recorder does.
#include "platform/single_instance_lock.h"

#include <cstdio>
#include <unistd.h>

int main()
{
	platform::SingleInstanceLock lock("Pardo_USBVIEWER");
	if (!lock.TryAcquire()) {
		std::puts("busy");
		return 1;
	}
	std::puts("held");
	std::fflush(stdout);
	for (;;)
		pause();
}
