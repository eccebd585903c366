#pragma once

#include <QString>

class HidLink;
struct DeviceInfo;

// The two requests that frame every conversation with the monitor, apart from any transfer: the
// identity question that opens it and the end frame that leaves the monitor's update mode. The
// worker and the identity probe both speak them, so they are written once.
class DeviceDialogue
{
public:
    // Asks for the identity and parses the reply into *info. False, with *why, when the request
    // could not be written, no (complete) reply came or the monitor answered with a bad status.
    static bool queryIdentity(HidLink &link, DeviceInfo *info, QString *why);
    // Sends the end frame and waits for its reply, whose content changes nothing.
    static void sendEnd(HidLink &link);
};
