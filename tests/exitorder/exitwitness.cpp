#include <QFile>

#include <cstdio>

namespace {

// Linked ahead of the bundle, so it is built before the bundle registers and destroyed after the
// bundle has been unregistered: the last word on the exit order.
struct ExitWitness
{
    // One lookup now builds Qt's own statics (locale, file engines) before this object exists, so
    // they are destroyed after it and the lookup at exit still has them.
    ExitWitness() { QFile::exists(QStringLiteral(":/config.ini")); }

    ~ExitWitness()
    {
        std::printf("after exit: bundle %s\n",
                    QFile::exists(QStringLiteral(":/config.ini")) ? "registered" : "unregistered");
        std::fflush(stdout);
    }
} witness;

} // namespace
