#pragma once

// Descriptors 0, 1 and 2 are stdin, stdout and stderr to everyone who writes to them. When the
// program is started with one of them closed, the next file or socket it opens would take that
// number and receive its output (or be read as its input).
class StandardDescriptors
{
public:
    // Opens /dev/null on each of 0, 1, 2 that is closed. On Windows, where the program has no
    // console of its own, it writes to the console it was started from instead, unless its
    // output goes to a file or pipe. Call first thing in main.
    static void reserve();
};
