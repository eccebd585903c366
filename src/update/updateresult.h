#pragma once

#include <QString>

// Outcome of an update, carried by VantorDevice::updateEnd. The numbers are what the window maps
// to its messages; gaps are codes this system never produces.
enum UpdateResult : int {
    ResultOk = 0,
    ResultModelMismatch = 1,
    ResultHardwareRefused = 2,
    ResultLinkFailure = 5,
    ResultDeviceRefused = 6,
    ResultNoDevice = 7,
    // Only the command line asks for a stop; the worker then finishes the frame on the wire and
    // closes the package with its end frame. The number is the exit code of an interrupted program.
    ResultStopped = 130,
};

// The window's text for a code, translated in the window's context; empty for success and for any
// code the window shows no box for.
QString updateResultText(int code);
