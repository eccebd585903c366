/*
 * Holds the bench's rows and renders each BenchRow as text, colour, icon, tool tip and progress
 * for a table view. It decides no state itself: callers hand in complete rows through append() and
 * setRow(), and everything shown is derived from the row when asked. stateText() is the central
 * wording, used for the State cell and as the first line of detailsText(). Rows are addressed by
 * number, which rowOf() finds from a path; a removal shifts the numbers of the rows after it, so a
 * number kept across one may point to another row.
 */
#include "benchtablemodel.h"

#include "config/devfilter.h"
#include "update/updatepackage.h"
#include "update/updateresult.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QStringList>
#include <QStyle>

namespace {

// Light enough for black text, far enough apart to be told from across the bench; the icon and
// the text say the same for those who cannot tell them apart.
const QColor kDoneColour(0xCC, 0xEE, 0xCC);
const QColor kFailedColour(0xF6, 0xC6, 0xC6);
const QColor kAttentionColour(0xF8, 0xE8, 0xB0);

// An invalid colour means the state has none, and data() tests for exactly that to leave the
// view's own background and text colour alone. Waiting, updating and unfit rows fall there.
QColor colourOf(BenchState state)
{
    switch (state) {
    case BenchState::Done:
    case BenchState::Current:
        return kDoneColour;
    case BenchState::Failed:
        return kFailedColour;
    case BenchState::InUse:
    case BenchState::Denied:
    case BenchState::NoAnswer:
    case BenchState::Newer:
        return kAttentionColour;
    default:
        return QColor();
    }
}

// Follows the grouping of colourOf() except for Unfit, which gets an icon but no colour. The style
// is asked on each call, so an application style changed meanwhile takes effect at the next paint.
QIcon iconOf(BenchState state)
{
    QStyle *style = QApplication::style();
    switch (state) {
    case BenchState::Done:
    case BenchState::Current:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case BenchState::Failed:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case BenchState::InUse:
    case BenchState::Denied:
    case BenchState::NoAnswer:
    case BenchState::Newer:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case BenchState::Unfit:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    default:
        return QIcon();
    }
}

} // namespace

int BenchTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int BenchTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

// Free functions have no tr() of their own; going through BenchTableModel keeps their texts in its
// translation context. Anything but kAppBinType is called the language package, so a caller has to
// rule out a negative type first, as stateText() does.
QString benchPackageName(int binType)
{
    return binType == kAppBinType ? BenchTableModel::tr("application package")
                                  : BenchTableModel::tr("language package");
}

// Where a failed update stopped, as "application frame 5": short, for a line beside eight
// columns.
QString whereItStopped(const BenchRow &row)
{
    // Either fact missing gives an empty string. The texts below start with a space, so that the
    // callers' "Refused%1. Retry." becomes "Refused at application frame 5. Retry." with a place
    // and "Refused. Retry." without one.
    if (row.failedPackage < 0 || row.failedFrame < 0)
        return QString();
    return row.failedPackage == kAppBinType
               ? BenchTableModel::tr(" at application frame %1").arg(row.failedFrame)
               : BenchTableModel::tr(" at language frame %1").arg(row.failedFrame);
}

QString failureText(const BenchRow &row)
{
    // Checked ahead of the code: the restart showed that the old firmware still runs, which says
    // more than any result code.
    if (row.verification == HistoryEntry::Verification::NotTaken)
        return BenchTableModel::tr("Not taken: still %1 after its restart. Retry.")
            .arg(row.firmwareAfter);
    const QString where = whereItStopped(row);
    switch (row.code) {
    case ResultDeviceRefused:
        return BenchTableModel::tr("Refused%1. Retry.").arg(where);
    // The same code has two wordings: a monitor that is gone has to be plugged in, one still there
    // needs its cable checked. stateText() relies on the first already saying that it is
    // unplugged.
    case ResultLinkFailure:
        if (!row.attached)
            return BenchTableModel::tr("Unplugged%1. Plug it in again.").arg(where);
        return BenchTableModel::tr("Link lost%1. Check the cable, retry.").arg(where);
    case ResultNoDevice:
        return BenchTableModel::tr("No reply%1. Switch it off and on, retry.").arg(where);
    case ResultStopped:
        return BenchTableModel::tr("Stopped%1. Retry.").arg(where);
    case ResultMonitorNotFound:
        return BenchTableModel::tr("Gone before it started. Plug it in again.");
    case ResultBadPackages:
        return BenchTableModel::tr("This build's packages are damaged. Reinstall the updater.");
    case ResultModelMismatch:
    case ResultHardwareRefused:
        return BenchTableModel::tr("Not for this build: %1").arg(row.buildTarget);
    case ResultSerialMismatch:
        // An empty serial would leave the second sentence without its end, so it has its own
        // wording.
        return row.serial.isEmpty()
                   ? BenchTableModel::tr("Label %1 but the unit says no serial").arg(row.label)
                   : BenchTableModel::tr("Label %1 but the unit says %2")
                         .arg(row.label, row.serial);
    // Codes without a short hint of their own borrow the general result text.
    default:
        return BenchTableModel::tr("Failed: %1").arg(updateResultText(row.code));
    }
}

} // namespace

// Builds the line in two steps: the switch words the state, then the end adds whether the monitor
// is unplugged. Branches that already account for the unplugging return early and skip that second
// step.
QString BenchTableModel::stateText(const BenchRow &row)
{
    QString text;
    switch (row.state) {
    case BenchState::Waiting:
        text = row.awaitingScan ? tr("Waiting for its label to be scanned") : tr("Waiting");
        break;
    case BenchState::Unfit:
        text = row.buildTarget.isEmpty() ? tr("Not for this build")
                                         : tr("Not for this build: %1").arg(row.buildTarget);
        break;
    case BenchState::NoAnswer:
        text = tr("No answer. Check the cable, retry.");
        break;
    case BenchState::Updating: {
        // A negative type means no package is under way yet, so there is neither a name nor a
        // percentage to show.
        if (row.binType < 0) {
            text = tr("Starting");
            break;
        }
        const QString package = benchPackageName(row.binType);
        text = row.erasing ? tr("Erasing the %1").arg(package)
                           : tr("Updating the %1: %2 %").arg(package).arg(row.percent);
        break;
    }
    case BenchState::Done:
        // Comes before the verification, which is of interest only once the restart is over.
        // Returning here also keeps "(unplugged)" off a monitor that is merely restarting.
        if (row.restarting)
            // Gone for a moment is what a restart looks like, not an unplug.
            return row.attached ? tr("Updated; waiting for it to restart")
                                : tr("Updated; restarting");
        if (row.verification == HistoryEntry::Verification::Verified)
            text = tr("Updated and verified: %1").arg(row.firmwareAfter);
        else if (row.verification == HistoryEntry::Verification::NotBack)
            text = tr("Updated; no restart seen, not read again");
        else
            text = tr("Updated");
        break;
    case BenchState::Failed:
        text = failureText(row);
        // It says so itself.
        if (row.code == ResultLinkFailure && !row.attached)
            return text;
        break;
    case BenchState::InUse:
        text = row.holder.isEmpty() ? tr("In use by another program")
                                    : tr("In use by %1").arg(row.holder);
        break;
    case BenchState::Denied:
        text = tr("No permission: the fix is in the details");
        break;
    case BenchState::Current:
        text = tr("Already %1").arg(row.info.firmwareText());
        break;
    case BenchState::Newer:
        text = tr("Newer (%1): not flashed").arg(row.info.firmwareText());
        break;
    }
    if (row.attached)
        return text;
    // A monitor unplugged before anything happened has nothing else to say.
    return row.state == BenchState::Waiting ? tr("Unplugged") : tr("%1 (unplugged)").arg(text);
}

// Starts with the State cell's own line and adds what that has no room for. The additions are
// independent of one another, so a row can collect several; reason and path come last and are left
// out when empty.
QString BenchTableModel::detailsText(const BenchRow &row)
{
    QStringList lines{stateText(row)};
    // The short text for this state points to the details, so the full explanation has to appear
    // here.
    if (row.state == BenchState::Denied)
        lines << updateResultText(ResultPermissionDenied);
    if (row.state == BenchState::InUse)
        lines << tr("The other updater keeps the monitor until its update has ended; nothing is "
                    "sent to it from here before then.");
    if (row.state == BenchState::Newer || row.state == BenchState::Current)
        lines << tr("\"Flash anyway\" flashes it with this build all the same.");
    if (row.awaitingScan)
        lines << tr("Nothing is sent to it until the label scanned is its USB serial: scan the "
                    "label on this unit's case.");
    if (!row.reason.isEmpty())
        lines << tr("Reason: %1").arg(row.reason);
    if (!row.path.isEmpty())
        lines << tr("Path: %1").arg(QString::fromLocal8Bit(row.path));
    return lines.join(QLatin1Char('\n'));
}

// Tallies only four groups. Current, newer, unfit, denied, busy and silent monitors fall in none,
// so the sum can be smaller than the number of rows.
BenchTableModel::Counts BenchTableModel::counts() const
{
    Counts counts;
    for (const BenchRow &row : m_rows) {
        switch (row.state) {
        case BenchState::Waiting:
            // An unplugged row that never started isn't waiting for anything, so it is left out;
            // the other tallies count rows whether plugged in or not.
            counts.waiting += row.attached ? 1 : 0;
            break;
        case BenchState::Updating:
            ++counts.updating;
            break;
        case BenchState::Done:
            ++counts.updated;
            break;
        case BenchState::Failed:
            ++counts.failed;
            break;
        default:
            break;
        }
    }
    return counts;
}

// StateRole and the colours answer alike for every column, so a whole row is tinted; progress,
// icon and tool tip belong to the State column only. Display text is handled last, after the
// switch on the role.
QVariant BenchTableModel::data(const QModelIndex &index, int role) const
{
    // By hand rather than checkIndex(), which Qt 5.10 lacks.
    if (!index.isValid() || index.model() != this || index.parent().isValid() ||
        index.row() >= m_rows.size() || index.column() >= ColumnCount)
        return QVariant();
    const BenchRow &row = m_rows.at(index.row());
    switch (role) {
    case StateRole:
        return int(row.state);
    case ProgressRole:
        // Mirrors the conditions under which stateText() shows a percentage. -1 stands for no
        // progress, which keeps it apart from a real 0 %; change both places together.
        return index.column() == State && row.state == BenchState::Updating && row.binType >= 0 &&
                       !row.erasing
                   ? row.percent
                   : -1;
    case Qt::BackgroundRole: {
        const QColor colour = colourOf(row.state);
        return colour.isValid() ? QVariant(QBrush(colour)) : QVariant();
    }
    case Qt::ForegroundRole:
        // Dark themes draw light text, which the pale colours would swallow.
        return colourOf(row.state).isValid() ? QVariant(QBrush(Qt::black)) : QVariant();
    case Qt::DecorationRole:
        if (index.column() == State) {
            const QIcon icon = iconOf(row.state);
            // A null icon is turned into an empty QVariant, so the view treats the cell as having
            // no decoration.
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        return QVariant();
    case Qt::ToolTipRole:
        if (index.column() == State)
            return detailsText(row);
        return QVariant();
    case Qt::DisplayRole:
        break;
    default:
        return QVariant();
    }

    switch (index.column()) {
    case Path:
        return QString::fromLocal8Bit(row.path);
    case Serial:
        // Until the identity has been read, the row's own serial fills the cell; the model,
        // revision and firmware cells have no such stand-by and remain empty.
        return row.identityRead ? row.info.serialText() : row.serial;
    case Model:
        return row.identityRead ? tr("%1 (%2)").arg(DevFilter::modelName(row.info.model << 8),
                                                    row.info.modelText())
                                : QString();
    case HwRevision:
        // As the command line shows it: the byte in hex.
        return row.identityRead ? QStringLiteral("0x%1").arg(quint8(row.info.hwRevision), 2, 16,
                                                             QLatin1Char('0'))
                                : QString();
    case Firmware:
        return row.identityRead ? row.info.firmwareText() : QString();
    case FirmwareAfter:
        return row.firmwareAfter;
    case Verdict:
        return updateResultWord(row.verdict);
    case State:
        return stateText(row);
    case Time:
        // Negative means that no duration is known, so the cell is empty; 0 would still be shown,
        // as "0.0 s".
        return row.durationMs < 0 ? QString()
                                  : tr("%1 s").arg(double(row.durationMs) / 1000.0, 0, 'f', 1);
    default:
        return QVariant();
    }
}

QVariant BenchTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Taken before the general test below, which passes every role but DisplayRole to the base
    // class and would lose these tool tips.
    if (orientation == Qt::Horizontal && role == Qt::ToolTipRole)
        return headerToolTip(section);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case Path:
        return tr("Path");
    case Serial:
        return tr("Serial");
    case Model:
        return tr("Model");
    case HwRevision:
        // Two lines each: the state needs the width more than the headers do.
        return tr("Hardware\nrevision");
    case Firmware:
        return tr("Firmware\nbefore");
    case FirmwareAfter:
        return tr("Firmware\nafter");
    case Verdict:
        return tr("Verdict");
    case State:
        return tr("State");
    case Time:
        return tr("Time");
    default:
        return QVariant();
    }
}

QString BenchTableModel::headerToolTip(int section)
{
    switch (section) {
    case Path:
        return tr("Where the system lists the monitor");
    case Serial:
        return tr("The serial number the monitor reports");
    case Model:
        return tr("The model the monitor reports");
    case HwRevision:
        return tr("The hardware revision byte the monitor reports, in hex as the command line "
                  "shows it");
    case Firmware:
        return tr("The firmware the monitor ran when it was plugged in");
    case FirmwareAfter:
        return tr("The firmware it reports when it is read again after its restart");
    case Verdict:
        return tr("Whether this build fits the monitor, as the list command says it");
    case State:
        return tr("What happened, and what to do next; the details below say more");
    case Time:
        return tr("How long the last update took");
    default:
        return QString();
    }
}

// Compares the raw bytes, not the decoded text shown in the Path column. Returns the first match,
// or -1 when no row has the path, which must not be passed on to setRow().
int BenchTableModel::rowOf(const QByteArray &path) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).path == path)
            return i;
    }
    return -1;
}

// The insertion is announced with the index the row is about to get, so the size is taken before
// the list grows. An existing row with the same path isn't looked for; a caller wanting one row
// per path asks rowOf() first.
int BenchTableModel::append(const BenchRow &row)
{
    const int index = m_rows.size();
    beginInsertRows(QModelIndex(), index, index);
    m_rows.append(row);
    endInsertRows();
    return index;
}

// The index must name an existing row; it isn't checked. The whole row is reported as changed,
// since the state also drives the colours of every other column. No roles are listed, which tells
// views that all of them may have changed.
void BenchTableModel::setRow(int index, const BenchRow &row)
{
    m_rows[index] = row;
    emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

int BenchTableModel::removeUnplugged()
{
    int removed = 0;
    // Runs from the bottom up, so a removal moves only rows already looked at. With rows 1 and 2
    // of 0 to 3 unplugged, removing 2 leaves 1 in place; going upwards would skip the row that
    // moved into the gap.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        // An update still running keeps its row until it has ended.
        if (m_rows.at(i).attached || m_rows.at(i).state == BenchState::Updating ||
            m_rows.at(i).restarting)
            continue;
        removeAt(i);
        ++removed;
    }
    return removed;
}

// Each removal has its own begin and end pair, as the rows to go need not be adjacent. The index
// must exist.
void BenchTableModel::removeAt(int index)
{
    beginRemoveRows(QModelIndex(), index, index);
    m_rows.remove(index);
    endRemoveRows();
}
