#pragma once

// Outcome of an update, carried by VantorDevice::updateEnd. The numbers are what the window maps
// to its messages; gaps are codes this system never produces.
enum UpdateResult : int {
    ResultOk = 0,
    ResultModelMismatch = 1,
    ResultHardwareRefused = 2,
    ResultLinkFailure = 5,
    ResultDeviceRefused = 6,
    ResultNoDevice = 7,
};
