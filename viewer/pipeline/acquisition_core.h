// Internal: the shared core of the live loop, seen by the readers and the
// render threads.
#pragma once

#include "platform/canvas.h"
#include "platform/thread.h"
#include "viewer/pipeline/acquisition.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace pipeline {

struct Acquisition::Core {
	Core(ViewerState &s, devlink::DeviceLink &l, platform::Canvas &c, PipelineHooks h,
	     QWidget *o, AcquisitionOptions opt)
	    : state(s), link(l), canvas(c), hooks(std::move(h)), owner(o), options(opt)
	{
	}

	ViewerState &state;
	devlink::DeviceLink &link;
	platform::Canvas &canvas;
	const PipelineHooks hooks;
	QWidget *const owner;
	const AcquisitionOptions options;

	platform::AutoResetEvent shutdown; // created once, for the program's life
	std::weak_ptr<Core> self;          // the threads' way to a shared reference

	mutable std::mutex mutex; // guards run and liveThreads
	std::condition_variable threadsChanged;
	std::shared_ptr<AcquisitionRun> run;
	int liveThreads = 0;

	// Starts fn on a detached loop thread that holds the core; counted for
	// WaitForThreads until fn has returned and released what it held.
	void StartLoopThread(platform::ThreadPriority priority, std::string name,
	                     std::function<void()> fn);

	void EnableControl(Window window, int id, bool enable) const
	{
		if (hooks.enableControl)
			hooks.enableControl(window, id, enable);
	}
	template <typename Hook, typename... Args>
	static void Call(const Hook &hook, Args &&...args)
	{
		if (hook)
			hook(std::forward<Args>(args)...);
	}

	std::shared_ptr<AcquisitionRun> NewRun();
	void StartReader(const std::shared_ptr<AcquisitionRun> &run);
	void Toggle();
	void EnableCameraControls(bool enable);
};

} // namespace pipeline
