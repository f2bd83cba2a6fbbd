// What the measured-run benchmarks share: a counting operator new, and medians and percentiles.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// Every operator new of the process counts here (the library replaces the
// global allocation functions; linking it is enough). Any thread.
uint64_t Allocations();

// The median of v (the upper one of an even count), 0 for none.
double Median(std::vector<double> v);

// The value at fraction p (0 to 1) of v sorted, rounded to the nearest rank;
// 0 for none.
double Percentile(std::vector<double> v, double p);

// Starts the camsim program serving its default camera in folder dir, with
// options after "--dir DIR", and waits up to 5 s for the camera's socket.
// Returns its process id, or -1 when it did not start or come up.
int SpawnCamsim(const std::string &program, const std::string &dir,
                std::vector<std::string> options = {});

} // namespace bench
