#pragma once

// The few places where Qt 5 and Qt 6 spell one thing differently, so the rest of the code reads
// the same on both.

#include <QLibraryInfo>
#include <QString>
#include <QTextStream>
#include <QtGlobal>

namespace QtCompat {

// Where Qt's own translations (qtbase_ja.qm, ...) are installed.
inline QString qtTranslationsPath()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

// Qt 6 streams write UTF-8 unless told otherwise; Qt 5 follows the locale's codec.
inline void writeUtf8(QTextStream &stream)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    stream.setEncoding(QStringConverter::Utf8);
#else
    stream.setCodec("UTF-8");
#endif
}

} // namespace QtCompat
