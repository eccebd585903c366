#include "standarddescriptors.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <cstdio>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
namespace {

// A stream without a handle (nothing redirected) goes to the console.
void toConsole(DWORD which, const char *device, const char *mode, FILE *stream)
{
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
        return;
    FILE *reopened = nullptr;
    freopen_s(&reopened, device, mode, stream);
}

} // namespace
#endif

void StandardDescriptors::reserve()
{
#ifdef Q_OS_WIN
    // A windowed program typed at a prompt: its commands print where they were typed.
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        toConsole(STD_INPUT_HANDLE, "CONIN$", "r", stdin);
        toConsole(STD_OUTPUT_HANDLE, "CONOUT$", "w", stdout);
        toConsole(STD_ERROR_HANDLE, "CONOUT$", "w", stderr);
    }
#else
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // open() returns the lowest free number, which is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened > 2)
            ::close(opened);
    }
#endif
}
