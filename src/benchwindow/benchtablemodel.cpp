#include "benchtablemodel.h"

#include "config/devfilter.h"
#include "update/updatepackage.h"
#include "update/updateresult.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QIcon>
#include <QStyle>

namespace {

// Light enough for black text, far enough apart to be told from across the bench; the icon and
// the text say the same for those who cannot tell them apart.
const QColor kDoneColour(0xCC, 0xEE, 0xCC);
const QColor kFailedColour(0xF6, 0xC6, 0xC6);
const QColor kAttentionColour(0xF8, 0xE8, 0xB0);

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

QString BenchTableModel::stateText(const BenchRow &row)
{
    QString text;
    switch (row.state) {
    case BenchState::Waiting:
        text = tr("Waiting");
        break;
    case BenchState::Unfit:
        text = tr("Not for this build");
        break;
    case BenchState::NoAnswer:
        text = tr("No answer");
        break;
    case BenchState::Updating: {
        if (row.binType < 0) {
            text = tr("Starting");
            break;
        }
        const QString package =
            row.binType == kAppBinType ? tr("application package") : tr("language package");
        text = row.erasing ? tr("Erasing the %1").arg(package)
                           : tr("Updating the %1: %2 %").arg(package).arg(row.percent);
        break;
    }
    case BenchState::Done:
        if (row.restarting)
            // Gone for a moment is what a restart looks like, not an unplug.
            return row.attached ? tr("Updated; waiting for it to restart")
                                : tr("Updated; restarting");
        if (row.verification == HistoryEntry::Verification::Verified)
            text = tr("Updated; runs %1 after its restart").arg(row.firmwareAfter);
        else if (row.verification == HistoryEntry::Verification::NotBack)
            text = tr("Updated; not seen restarting, so not read again");
        else
            text = tr("Updated");
        break;
    case BenchState::Failed:
        if (row.verification == HistoryEntry::Verification::NotTaken)
            text =
                tr("Failed: it still runs %1 after its restart. Retry it.").arg(row.firmwareAfter);
        else
            text = tr("Failed: %1").arg(updateResultText(row.code));
        break;
    case BenchState::Current:
        text = tr("Already %1").arg(row.info.firmwareText());
        break;
    case BenchState::Newer:
        text = tr("Runs %1, newer than this build: not flashed").arg(row.info.firmwareText());
        break;
    case BenchState::InUse:
        text = tr("In use by another program");
        break;
    case BenchState::Denied:
        text = tr("Permission denied");
        break;
    }
    if (row.attached)
        return text;
    // A monitor unplugged before anything happened has nothing else to say.
    return row.state == BenchState::Waiting ? tr("Unplugged") : tr("%1 (unplugged)").arg(text);
}

QString BenchTableModel::verdictText(const QString &verdict)
{
    // `list`'s words, which scripts read; the person at the bench reads them in their language.
    static const struct
    {
        const char *key;
        const char *text;
    } kVerdicts[] = {
        {"ok", QT_TR_NOOP("ok")},
        {"model-mismatch", QT_TR_NOOP("model-mismatch")},
        {"hardware-refused", QT_TR_NOOP("hardware-refused")},
        {"link-failure", QT_TR_NOOP("link-failure")},
        {"device-refused", QT_TR_NOOP("device-refused")},
        {"no-reply", QT_TR_NOOP("no-reply")},
        {"bad-packages", QT_TR_NOOP("bad-packages")},
        {"not-found", QT_TR_NOOP("not-found")},
        {"permission-denied", QT_TR_NOOP("permission-denied")},
        {"in-use", QT_TR_NOOP("in-use")},
        {"current", QT_TR_NOOP("current")},
        {"older-package", QT_TR_NOOP("older-package")},
        {"stopped", QT_TR_NOOP("stopped")},
    };
    for (const auto &known : kVerdicts) {
        if (verdict == QLatin1String(known.key))
            return tr(known.text);
    }
    return verdict;
}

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
            return icon.isNull() ? QVariant() : QVariant(icon);
        }
        return QVariant();
    case Qt::ToolTipRole:
        if (index.column() == State && row.state == BenchState::InUse && !row.holder.isEmpty())
            return row.holder;
        if (index.column() == State)
            return stateText(row);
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
        return verdictText(row.verdict);
    case State:
        return stateText(row);
    case Time:
        return row.durationMs < 0 ? QString()
                                  : tr("%1 s").arg(double(row.durationMs) / 1000.0, 0, 'f', 1);
    default:
        return QVariant();
    }
}

QVariant BenchTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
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

int BenchTableModel::rowOf(const QByteArray &path) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).path == path)
            return i;
    }
    return -1;
}

int BenchTableModel::append(const BenchRow &row)
{
    const int index = m_rows.size();
    beginInsertRows(QModelIndex(), index, index);
    m_rows.append(row);
    endInsertRows();
    return index;
}

void BenchTableModel::setRow(int index, const BenchRow &row)
{
    m_rows[index] = row;
    emit dataChanged(this->index(index, 0), this->index(index, ColumnCount - 1));
}

int BenchTableModel::removeUnplugged()
{
    int removed = 0;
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

void BenchTableModel::removeAt(int index)
{
    beginRemoveRows(QModelIndex(), index, index);
    m_rows.remove(index);
    endRemoveRows();
}
