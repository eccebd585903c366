#include "translations.h"

#include "base/qtcompat.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

constexpr const char *kQtFilePrefix = "qtbase_";

QTranslator *loadFile(QCoreApplication &app, const QString &name, const QString &directory)
{
    auto *translator = new QTranslator(&app);
    if (translator->load(name, directory))
        return translator;
    delete translator;
    return nullptr;
}

} // namespace

void Translations::install(QCoreApplication &app, const QLocale &locale)
{
    for (const QString &uiLanguage : locale.uiLanguages()) {
        const QLocale candidate(uiLanguage);
        if (candidate.language() == QLocale::English || uiLanguage == QLatin1String("C"))
            return; // the language the texts are written in
        if (candidate.language() == QLocale::C)
            continue; // a name Qt does not know
        // QTranslator tries "ja_JP" before "ja", so a file for one country would win if added.
        const QString name = candidate.name();
        QTranslator *own =
            loadFile(app, QLatin1String(kFilePrefix) + name, QLatin1String(kDirectory));
        if (!own)
            continue;
        // Qt's own first: translators are searched newest first, so the program's file decides
        // should both carry a text.
        if (QTranslator *qt =
                loadFile(app, QLatin1String(kQtFilePrefix) + name, QtCompat::qtTranslationsPath()))
            app.installTranslator(qt);
        app.installTranslator(own);
        return;
    }
}
