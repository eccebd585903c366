/*
 * Asks one monitor who it is and judges the answer against the build's configuration. ask() takes
 * the monitor's lock, opens the link, reads the identity, checks the gates and then the version; a
 * failure to lock or open returns early with both verdicts set alike.
 */
#include "identityprobe.h"

#include "device/devicedialogue.h"
#include "device/hidlink.h"
#include "device/monitorlock.h"
#include "update/vantordevice.h"

IdentityProbe::Answer IdentityProbe::ask(const Config &config, const QByteArray &path)
{
    Answer answer;
    // Held for the question alone; a monitor another updater holds is sent nothing.
    MonitorLock lock;
    // lock is declared before link and so is destroyed after it: the link is gone before another
    // updater can take the monitor.
    if (!lock.acquire(path)) {
        answer.verdict = lock.heldElsewhere() ? ResultInUse : ResultPermissionDenied;
        answer.reason = lock.error();
        answer.versionVerdict = answer.verdict;
        return answer;
    }
    HidLink link;
    if (!link.openPath(path)) {
        answer.verdict = link.lastOpenFailure() == HidLink::OpenFailure::PermissionDenied
                             ? ResultPermissionDenied
                             : ResultNoDevice;
        answer.reason = link.lastError();
        answer.versionVerdict = answer.verdict;
        return answer;
    }
    // Without an answer the verdict keeps its initial ResultNoDevice, and no end frame is sent.
    if (DeviceDialogue::queryIdentity(link, &answer.info, &answer.reason)) {
        answer.identityRead = true;
        answer.verdict =
            UpdateResult(VantorDevice::checkGates(config, answer.info, &answer.reason));
        // As after a refusing gate: the monitor leaves its update mode's dialogue cleanly.
        DeviceDialogue::sendEnd(link);
    }
    link.close();
    // Versions are compared only after the gates have passed; otherwise the earlier verdict is
    // repeated.
    answer.versionVerdict = answer.verdict == ResultOk && answer.identityRead
                                ? UpdateResult(VantorDevice::checkVersion(
                                      config, answer.info, VantorDevice::CompareVersions))
                                : answer.verdict;
    return answer;
}
