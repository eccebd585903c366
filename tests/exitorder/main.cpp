// Shows the exit order: the singletons are deleted while the bundle is still registered, and the
// bundle is unregistered after them.
#include "config/config.h"
#include "update/packageset.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

const char *bundleState()
{
    return QFile::exists(QStringLiteral(":/config.ini")) ? "registered" : "unregistered";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QObject::connect(Config::instance(), &QObject::destroyed,
                     [] { std::printf("config deleted: bundle %s\n", bundleState()); });
    std::printf("package set valid: %d\n", PackageSet::instance()->isValid());
    return 0;
}
