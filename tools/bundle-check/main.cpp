// Says what is wrong with the files a build puts into its bundle: the configuration and the two
// packages. A malformed variant still builds (the program then reports "File format error."), so
// this check is what tells the person making the variant, before a user sees it.
//
//   bundle-check CONFIG APP_PACKAGE LANG_PACKAGE RES_DIR
#include "bundlecheck.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() != 5) {
        out << "usage: bundle-check CONFIG APP_PACKAGE LANG_PACKAGE RES_DIR\n";
        return 2;
    }
    const BundleCheck check(args[1], args[2], args[3], args[4]);
    for (const QString &line : check.report())
        out << line << '\n';
    return check.problems().isEmpty() ? 0 : 1;
}
