// Preloaded into the program under measurement (and into the minimal reference program). It
// changes nothing in the program: it only watches its events and its hid_close.

#include "showwatcher.h"

#include <QCoreApplication>

#include <hidapi.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

void install()
{
    if (!std::getenv("BENCH_HOOK_FD"))
        return;
    const char *mode = std::getenv("BENCH_HOOK_MODE");
    const bool update = mode && std::strcmp(mode, "update") == 0;
    auto *watcher =
        new ShowWatcher(update ? ShowWatcher::Mode::Update : ShowWatcher::Mode::StartUp);
    watcher->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watcher);
}

// Runs the watcher's installation from the QApplication constructor, before main() goes on.
struct Registration
{
    Registration() { qAddPreRoutine(&install); }
} registration;

} // namespace

extern "C" void HID_API_EXPORT HID_API_CALL hid_close(hid_device *device)
{
    using Close = void (*)(hid_device *);
    static const auto next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "hid_close"));
    if (next)
        next(device);
    ShowWatcher::deviceClosed();
}
