#include "allocationcounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>

// glibc's own entry points; replacing malloc, calloc, realloc and free in the executable routes
// every allocation of the process (Qt and libstdc++ included) through the counters below.
extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *pointer, std::size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<std::uint64_t> ownCount{0};
std::atomic<std::uint64_t> rigCount{0};
// Plain thread-locals of the executable live in static TLS, so malloc may read them on any thread
// at any time without allocating.
thread_local bool counting = false;
thread_local int rigDepth = 0;

inline void note()
{
    if (!counting)
        return;
    if (rigDepth > 0)
        rigCount.fetch_add(1, std::memory_order_relaxed);
    else
        ownCount.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" {

void *malloc(std::size_t size) noexcept
{
    note();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) noexcept
{
    note();
    return __libc_calloc(count, size);
}

void *realloc(void *pointer, std::size_t size) noexcept
{
    note();
    return __libc_realloc(pointer, size);
}

void free(void *pointer) noexcept
{
    __libc_free(pointer);
}

} // extern "C"

void AllocationCounter::countThisThread(bool on)
{
    counting = on;
}

void AllocationCounter::reset()
{
    ownCount = 0;
    rigCount = 0;
}

AllocationCounter::Counts AllocationCounter::counts()
{
    return Counts{ownCount.load(), rigCount.load()};
}

AllocationCounter::RigScope::RigScope()
{
    ++rigDepth;
}

AllocationCounter::RigScope::~RigScope()
{
    --rigDepth;
}
