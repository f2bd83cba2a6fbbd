// The counting global operator new and delete, and the order statistics of the benchmarks.
#include "bench/common/bench_support.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include <spawn.h>
#include <unistd.h>

// Routes the process's global operator new and delete through malloc and free, counting each
// request in one shared atomic, so a benchmark gets its allocations by subtracting two readings.
// The statistics sort their own copy of the samples and pick one by index. The launcher spawns a
// child process and polls for its socket file before handing back the process id.
extern char **environ;

namespace {

// Never reset. Relaxed order is enough, since no other memory is published through it.
std::atomic<uint64_t> allocations { 0 };

void *Allocate(size_t size)
{
	allocations.fetch_add(1, std::memory_order_relaxed);
	// malloc(0) may return null, which would pass for a failure here, so an empty request takes
	// one byte.
	if (void *p = std::malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

void *AllocateAligned(size_t size, std::align_val_t align)
{
	allocations.fetch_add(1, std::memory_order_relaxed);
	const size_t a = static_cast<size_t>(align);
	// The size is rounded up to a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64
	// = 128.
	if (void *p = std::aligned_alloc(a, (size + a - 1) / a * a))
		return p;
	throw std::bad_alloc();
}

void *AllocateNoThrow(size_t size) noexcept
{
	allocations.fetch_add(1, std::memory_order_relaxed);
	return std::malloc(size ? size : 1);
}

} // namespace

void *operator new(size_t size)
{
	return Allocate(size);
}
void *operator new[](size_t size)
{
	return Allocate(size);
}
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
	return AllocateNoThrow(size);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
	return AllocateNoThrow(size);
}
void *operator new(size_t size, std::align_val_t align)
{
	return AllocateAligned(size, align);
}
void *operator new[](size_t size, std::align_val_t align)
{
	return AllocateAligned(size, align);
}
void operator delete(void *p) noexcept
{
	std::free(p);
}
void operator delete[](void *p) noexcept
{
	std::free(p);
}
void operator delete(void *p, size_t) noexcept
{
	std::free(p);
}
void operator delete[](void *p, size_t) noexcept
{
	std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
	// free also takes memory from aligned_alloc, so the alignment is not needed.
	std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
	std::free(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept
{
	std::free(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept
{
	std::free(p);
}

namespace bench {

uint64_t Allocations()
{
	return allocations.load(std::memory_order_relaxed);
}

double Median(std::vector<double> v)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	// Adding 0.5 before truncation rounds to nearest: 10 samples at 0.95 give 9.05, index 9.
	const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
	return v[i];
}

int SpawnCamsim(const std::string &program, const std::string &dir,
                std::vector<std::string> options)
{
	std::vector<std::string> words = { program, "--dir", dir };
	words.insert(words.end(), options.begin(), options.end());
	// These pointers lead into words, which must stay unchanged until the spawn returns.
	std::vector<char *> args;
	for (auto &w : words)
		args.push_back(w.data());
	args.push_back(nullptr);
	pid_t pid = 0;
	if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, args.data(), environ) != 0)
		return -1;
	const std::string socket = dir + "/LumoPel-0";
	for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	// The loop also ends after 500 tries, so the path is checked again.
	return std::filesystem::exists(socket) ? pid : -1;
}

} // namespace bench
