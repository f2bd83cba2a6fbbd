// Parked worker threads for the link's short jobs, reused so that a steady
// stream of requests and bulk reads creates no thread and allocates nothing.
#pragma once

namespace devlink {

using WorkerFunction = void (*)(void *argument);

// Runs fn(argument) on a worker thread at the highest priority: an idle
// parked worker if there is one, else a new one (which then stays parked for
// the next job). Never runs fn on the calling thread. Any thread.
void RunOnWorker(WorkerFunction fn, void *argument);

} // namespace devlink
