// The viewer's entry.
#include "viewer/shell/viewer_entry.h"

#include "devlink/device_link.h"
#include "platform/message.h"
#include "platform/single_instance_lock.h"
#include "platform/thread.h"
#include "viewer/pipeline/viewer_state.h"
#include "viewer/shell/main_window.h"

#include <QThreadPool>

#include <cstdio>
#include <cstdlib>

namespace shell {

namespace {

constexpr const char *kCaptionAlreadyRunning = "Error (AWN00001)";
constexpr const char *kTextAlreadyRunning =
    "프로그램이 이미 실행중이거나 종료중입니다. \n"
    "잠시후에 다시 시도해 보세요. \n"
    "다른 Lumo 프로그램 시리즈가 실행중이면 프로그램을 종료하시기 바라며 \n"
    "프로그램이 비정상적으로 종료된 경우, USB 코드를 뽑았다가 다시 연결해보시기 바랍니다.   ";

} // namespace

int RunViewer(const ViewerRunOptions &options)
{
	// Held until the process ends; the kernel drops it however it ends.
	platform::SingleInstanceLock lock(kInstanceLockName);
	if (!lock.TryAcquire()) {
		// A lock that cannot be used safely is not another instance running.
		if (!lock.failure().empty()) {
			std::fprintf(stderr, "deskcam: %s\n", lock.failure().c_str());
			return 1;
		}
		platform::ShowMessage(nullptr, kTextAlreadyRunning, kCaptionAlreadyRunning,
		                      platform::MessageIcon::Error);
		return 1;
	}

	platform::MapLargeBuffersApart();

	// Qt's image work (scaling and painting large pictures) runs on its
	// global pool; its threads are kept once made rather than ended after
	// 30 idle seconds and made again at the next still or effect.
	QThreadPool::globalInstance()->setExpiryTimeout(-1);

	devlink::DeviceLinkOptions linkOptions;
	linkOptions.namePattern = devlink::kViewerNamePattern;
	linkOptions.requestAfterReady = true;
	linkOptions.readyPollIntervalMs = options.readyPollIntervalMs;
	devlink::DeviceLink link(linkOptions);
	pipeline::ViewerState state;

	auto *window = new MainWindow(state, link, options.window);
	// Every start-up failure has shown its message; after the dialog only
	// the closing steps of Exit set exitRequested before ShutDown does, so
	// an end without it is a fatal failure's.
	int status = 1;
	if (window->StartUp()) {
		if (options.started)
			options.started(*window);
		window->Run();
		status = state.exitRequested ? 0 : 1;
	}
	if (!window->ShutDown()) {
		// A loop thread still runs (a read stuck in the driver, say): end
		// the process without destroying what it may touch.
		std::fflush(nullptr);
		std::_Exit(status);
	}
	delete window;
	return status;
}

} // namespace shell
