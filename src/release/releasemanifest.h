#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// What a release says of itself: the build configuration's fields, the lowest firmware it may
// update from, when it was made, its notes per language and each package's size and digest.
// Written as strict `key=value` lines (docs/release-format.md): every field exactly once, nothing
// unknown, every value of its type, UTF-8 throughout.
struct ReleaseManifest
{
    // Notes are for people; a manifest is a few kilobytes at most.
    static constexpr int kMaxBytes = 64 * 1024;

    QString version; // "V2.3.7"
    int hwType = 0;
    int hwLimit = 0;
    QString language;
    bool installsApp = true;
    bool installsLang = true;
    QString minFrom; // empty: any firmware
    QDateTime made;  // UTC, whole seconds
    QString notesEn;
    QString notesJa;
    qint64 appSize = 0;
    QString appSha256; // lowercase hex
    qint64 langSize = 0;
    QString langSha256;

    QByteArray toText() const;
    // `why` names the line or field that is refused.
    static bool parse(const QByteArray &text, ReleaseManifest *manifest, QString *why);

    // The notes for a language code ("ja", "ja_JP"); English otherwise.
    QString notesFor(const QString &locale) const;
};
