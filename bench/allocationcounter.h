#pragma once

#include <cstdint>

// Counts heap allocations (malloc, calloc, realloc, and so operator new) made on the threads that
// asked to be counted. Allocations made inside the test rig (the virtual monitor behind the hidapi
// shim) are counted apart, so what the updater's own code allocates can be told from what the
// stand-in device allocates.
class AllocationCounter
{
public:
    struct Counts
    {
        std::uint64_t own = 0;
        std::uint64_t rig = 0;
    };

    // Switches counting on or off for the calling thread.
    static void countThisThread(bool on);
    static void reset();
    static Counts counts();

    // Marks the calling thread as being inside the rig while it lives.
    class RigScope
    {
    public:
        RigScope();
        ~RigScope();
        RigScope(const RigScope &) = delete;
        RigScope &operator=(const RigScope &) = delete;
    };
};
