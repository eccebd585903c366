/*
 * Presents the station's stored history as a flat, read-only table. The model is in one of two
 * modes chosen by m_failed: the entries, or a single row carrying the read error. setEntries() and
 * setReadError() switch the mode inside a model reset, so a view drops the old rows before asking
 * for new ones. data() sends the outcome and source through messageText() and sourceText(), which
 * build translated words from stored facts instead of repeating stored text.
 */
#include "benchhistorymodel.h"

#include "update/updatepackage.h"

namespace {

constexpr const char *kStartedFormat = "yyyy-MM-dd HH:mm:ss";

} // namespace

// A valid parent means a cell is being asked for children; a flat table has none. In the failed
// mode the count is 1 although m_entries is empty, so a row number alone doesn't prove that an
// entry exists.
int BenchHistoryModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return m_failed ? 1 : m_entries.size();
}

int BenchHistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The comparisons use the untranslated stored words; only the result is translated. Translating
// the literals on the left would stop the match in other languages.
QString BenchHistoryModel::sourceText(const QString &source)
{
    // The faces' names as the history stores them.
    if (source == QLatin1String("window"))
        return tr("window");
    if (source == QLatin1String("command line"))
        return tr("command line");
    if (source == QLatin1String("bench window"))
        return tr("bench window");
    return source;
}

QString BenchHistoryModel::messageText(const HistoryEntry &entry)
{
    // Every value other than kAppBinType gets the language wording, a negative one included, so
    // the name may only be used when `where` holds.
    const QString package =
        entry.failedPackage == kAppBinType ? tr("application package") : tr("language package");
    // Both facts are needed to name a place. Frame 0 counts as known: it reads "Failed at frame 0
    // of the ...", while a negative frame gives "Failed before the first frame".
    const bool where = entry.failedPackage >= 0 && entry.failedFrame >= 0;
    switch (entry.outcome) {
    case HistoryEntry::Outcome::Running:
        return QString();
    case HistoryEntry::Outcome::Ok:
        switch (entry.verification) {
        case HistoryEntry::Verification::Verified:
            return tr("Updated; runs %1 after its restart").arg(entry.firmwareAfter);
        case HistoryEntry::Verification::NotTaken:
            return tr("Not taken: still runs %1 after its restart").arg(entry.firmwareAfter);
        case HistoryEntry::Verification::NotBack:
            return tr("Updated; not seen restarting");
        // No restart check was recorded, so the text claims no more than the update itself.
        case HistoryEntry::Verification::None:
            break;
        }
        return tr("Updated");
    case HistoryEntry::Outcome::Current:
        return tr("Already %1").arg(entry.firmwareBefore);
    case HistoryEntry::Outcome::OlderPackage:
        return tr("Runs %1, newer than the build").arg(entry.firmwareBefore);
    case HistoryEntry::Outcome::Failed:
        return where ? tr("Failed at frame %1 of the %2").arg(entry.failedFrame).arg(package)
                     : tr("Failed before the first frame");
    case HistoryEntry::Outcome::Interrupted:
        return where ? tr("Interrupted at frame %1 of the %2").arg(entry.failedFrame).arg(package)
                     : tr("Interrupted");
    case HistoryEntry::Outcome::Stopped:
        return where ? tr("Stopped at frame %1 of the %2").arg(entry.failedFrame).arg(package)
                     : tr("Stopped");
    }
    // Reached only by an outcome value outside the cases above; the stored text is then the best
    // there is.
    return entry.message;
}

QVariant BenchHistoryModel::data(const QModelIndex &index, int role) const
{
    // By hand rather than checkIndex(), which Qt 5.10 lacks.
    if (!index.isValid() || index.model() != this || index.parent().isValid() ||
        index.row() >= rowCount() || index.column() >= ColumnCount)
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return QVariant();
    // Has to come before m_entries.at(): the error row has no entry behind it. The error stands in
    // the first column, and the others stay empty.
    if (m_failed)
        return index.column() == 0 ? tr("The history cannot be read: %1").arg(m_error) : QVariant();
    const HistoryEntry &entry = m_entries.at(index.row());
    switch (index.column()) {
    case Started:
        return entry.started.toLocalTime().toString(QLatin1String(kStartedFormat));
    case Serial:
        return entry.serial;
    case Outcome:
        return HistoryEntry::outcomeText(entry.outcome);
    case Message:
        // Only this column has a tool tip differing from its cell. An entry without a stored
        // message falls through to the rendered one. The two-argument arg() fills both places in
        // one pass, so a "%2" inside the stored message is not taken for a placeholder.
        if (role == Qt::ToolTipRole && !entry.message.isEmpty())
            return entry.reason.isEmpty() ? entry.message
                                          : tr("%1\n%2").arg(entry.message, entry.reason);
        return messageText(entry);
    case Source:
        return sourceText(entry.source);
    case Path:
        return entry.path;
    case Time:
        // kNone marks a duration that was not recorded, shown as an empty cell and not as a time.
        // Otherwise 83400 ms becomes "83.4 s".
        return entry.durationMs == HistoryEntry::kNone
                   ? QString()
                   : tr("%1 s").arg(double(entry.durationMs) / 1000.0, 0, 'f', 1);
    default:
        return QVariant();
    }
}

QVariant BenchHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Started:
        return tr("Started");
    case Serial:
        return tr("Serial");
    case Outcome:
        return tr("Outcome");
    case Message:
        return tr("Message");
    case Source:
        return tr("Source");
    case Path:
        return tr("Path");
    case Time:
        return tr("Time");
    default:
        return QVariant();
    }
}

void BenchHistoryModel::setEntries(const QList<HistoryEntry> &entries)
{
    // rowCount() depends on both m_entries and m_failed, so both change between begin and end; a
    // view never sees one without the other.
    beginResetModel();
    m_entries = entries;
    m_error.clear();
    m_failed = false;
    endResetModel();
}

void BenchHistoryModel::setReadError(const QString &error)
{
    beginResetModel();
    // Emptied so that entries() doesn't hand out rows from an earlier, successful read while the
    // error is shown.
    m_entries.clear();
    m_error = error;
    m_failed = true;
    endResetModel();
}
