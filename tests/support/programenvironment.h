#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment a test gives the real program: no display (nothing of the command line may need
// one), English messages, and the virtual monitor preloaded in place of hidapi. A test adds its
// own folders on top.
inline QProcessEnvironment programEnvironment(const QString &virtualMonitor)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // Under ASan its runtime stays first.
    const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("LD_PRELOAD"),
               preload.isEmpty() ? virtualMonitor : preload + QLatin1Char(':') + virtualMonitor);
    return env;
}
