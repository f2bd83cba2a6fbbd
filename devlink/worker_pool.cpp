// The worker pool: idle workers wait on their own condition; a job goes to
// the most recently parked one.
#include "devlink/worker_pool.h"

#include "platform/thread.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace devlink {

namespace {

struct Worker {
	std::condition_variable wake;
	WorkerFunction fn = nullptr; // set by RunOnWorker while the worker is idle
	void *argument = nullptr;
};

class Pool {
public:
	void Run(WorkerFunction fn, void *argument)
	{
		std::unique_lock lock(mutex_);
		if (!idle_.empty()) {
			Worker *worker = idle_.back();
			idle_.pop_back();
			worker->fn = fn;
			worker->argument = argument;
			// Woken after the unlock, so that it does not wake only to wait
			// for the lock (workers are never freed).
			lock.unlock();
			worker->wake.notify_one();
			return;
		}
		lock.unlock();

		// A new worker runs its first job, then parks. Workers are never
		// freed: the pool lives for the whole process.
		auto *worker = new Worker {};
		worker->fn = fn;
		worker->argument = argument;
		platform::StartDetachedThread(
		    platform::ThreadPriority::Highest, [this, worker] { Loop(worker); },
		    "devlink-worker");
	}

private:
	void Loop(Worker *worker)
	{
		for (;;) {
			WorkerFunction fn;
			void *argument;
			{
				std::unique_lock lock(mutex_);
				worker->wake.wait(lock, [worker] { return worker->fn != nullptr; });
				fn = worker->fn;
				argument = worker->argument;
			}
			fn(argument);

			std::lock_guard lock(mutex_);
			worker->fn = nullptr;
			worker->argument = nullptr;
			idle_.push_back(worker);
		}
	}

	std::mutex mutex_; // guards idle_ and each worker's fn and argument
	std::vector<Worker *> idle_;
};

Pool &ThePool()
{
	// Deliberately leaked: parked workers use it until the process ends.
	static Pool *pool = new Pool;
	return *pool;
}

} // namespace

void RunOnWorker(WorkerFunction fn, void *argument)
{
	ThePool().Run(fn, argument);
}

} // namespace devlink
