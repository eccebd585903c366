/*
 * Turns a hardware type code into a translated display name by searching a constant table, with a
 * fallback for unlisted codes.
 */
#include "devfilter.h"

#include <QtGlobal>

namespace {

struct ModelEntry
{
    int hwType;
    // Untranslated source text: the macro in the table only marks it for extraction, so the
    // language in force at the lookup decides the result. Two codes share one name, so a name
    // cannot be mapped back to its code.
    const char *name;
};

// Matched on the whole code: a non-zero low byte is not a known type.
constexpr ModelEntry kModels[] = {
    {0x0000, QT_TRANSLATE_NOOP("DevFilter", "Vantor Orvel")},
    {0x0100, QT_TRANSLATE_NOOP("DevFilter", "Vantor Pelka")},
    {0x0200, QT_TRANSLATE_NOOP("DevFilter", "Vantor Lorsk")},
    {0x0300, QT_TRANSLATE_NOOP("DevFilter", "Vantor Rendo")},
    {0x0400, QT_TRANSLATE_NOOP("DevFilter", "Celvane")},
    {0x0500, QT_TRANSLATE_NOOP("DevFilter", "Vantor Tissa")},
    {0x0600, QT_TRANSLATE_NOOP("DevFilter", "Quorvix")},
    {0x0700, QT_TRANSLATE_NOOP("DevFilter", "Vantor Orvel")},
    {0x0800, QT_TRANSLATE_NOOP("DevFilter", "Vantor Mirel")},
    {0x0900, QT_TRANSLATE_NOOP("DevFilter", "Talmaro")},
    {0x1000, QT_TRANSLATE_NOOP("DevFilter", "0X10")},
    {0x1100, QT_TRANSLATE_NOOP("DevFilter", "FDA(0X11)")},
    {0x1200, QT_TRANSLATE_NOOP("DevFilter", "Vantor Brevo")},
    {0x1300, QT_TRANSLATE_NOOP("DevFilter", "Vantor Wexa")},
    {0x3100, QT_TRANSLATE_NOOP("DevFilter", "Vantor Zeph")},
};

} // namespace

QString DevFilter::modelName(int hwType)
{
    for (const ModelEntry &entry : kModels) {
        // 0x0100 finds the second entry, while 0x0101 matches none and yields the fallback.
        if (entry.hwType == hwType)
            return tr(entry.name);
    }
    return tr("Unknown");
}
