#pragma once

#include <cstdint>
#include <vector>

// The reference for the updater's host cost: the same requests, built by the same frame
// functions, sent straight through hidapi on the calling thread. No Qt objects, no signals, no
// worker thread, no HidLink.
class BareLoop
{
public:
    struct Package
    {
        int binType;
        const std::uint8_t *header; // 128 bytes
        const std::uint8_t *payload;
        int payloadSize;
    };

    // Identity query, start, data and end frames for each package in turn, with no pause between
    // them. False when the monitor is missing or anything is not accepted.
    static bool run(const std::vector<Package> &packages);
};
