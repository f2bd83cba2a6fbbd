// What the measured-run benchmarks share: a counting operator new, and medians and percentiles.
#pragma once

#include <atomic>
#include <cstdint>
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

} // namespace bench
