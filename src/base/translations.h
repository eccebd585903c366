#pragma once

#include <QLocale>

class QCoreApplication;

// Puts the program's texts into the user's language when the bundle carries a translation for it,
// together with Qt's own (the standard buttons) when the system has those. English is the language
// the texts are written in: a C, POSIX or English locale installs nothing, so they stay as written.
class Translations
{
public:
    static constexpr const char *kDirectory = ":/i18n";
    static constexpr const char *kFilePrefix = "vantor-updater_";

    // Walks the locale's languages in the user's order of preference (LANGUAGE=de:ja falls through
    // to Japanese when there is no German) and stops at the first one the program speaks. The
    // translators are children of the application; call it once, before any window is built.
    static void install(QCoreApplication &app, const QLocale &locale = QLocale::system());
};
