#include "historyprinter.h"

#include "base/isotime.h"
#include "base/textescape.h"
#include "cli/jsonline.h"
#include "history/historyentry.h"
#include "history/resultfields.h"
#include "update/updatepackage.h"

#include <QCoreApplication>
#include <QFileDevice>
#include <QTextStream>
#include <QVector>

#include <algorithm>

namespace {

using Fields = ResultFields::Fields;

// Whether the role that sent a server's row may name the row's station: each station logs in
// as a role of its own name (its certificate's). Null for a row from before the server kept it.
QVariant stationMatchesLogin(const HistoryEntry &e)
{
    return e.loginRole.isEmpty() ? QVariant() : QVariant(e.loginRole == e.station);
}

// Who sent a server's row.
QVariant loginRole(const HistoryEntry &e)
{
    return ResultFields::text(!e.loginRole.isEmpty(), e.loginRole);
}

// One row in the order of the CSV columns; JSON carries the same keys. A server's row also says
// who sent it.
Fields fields(const HistoryEntry &e, bool server)
{
    Fields row = ResultFields::row(e);
    if (server)
        row += Fields{{QStringLiteral("login_role"), loginRole(e)},
                      {QStringLiteral("station_matches_login"), stationMatchesLogin(e)}};
    return row;
}

// The fields of another row put into those fields() made, keys kept: an export of many rows
// makes the keys and the room for the values once.
void refill(const HistoryEntry &e, bool server, Fields *row)
{
    ResultFields::refillRow(e, row);
    if (server) {
        const int last = row->size() - 1;
        (*row)[last - 1].second = loginRole(e);
        (*row)[last].second = stationMatchesLogin(e);
    }
}

bool isText(const QVariant &value)
{
    return value.userType() == QMetaType::QString;
}

// RFC 4180 quoting; a cell a spreadsheet would take for a formula (a serial comes from the device)
// is led by an apostrophe so that it stays text. Controls and characters that reorder or hide
// text are shown by their codes, as in the text form: a CSV file is read in terminals too.
QString csvCell(const QVariant &value)
{
    // null: empty; a bool: true or false
    QString cell = isText(value) ? TextEscape::printable(value.toString()) : value.toString();
    if (isText(value) && !cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.at(0)))
        cell.prepend(QLatin1Char('\''));
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
        cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

QString detail(const HistoryEntry &e)
{
    if (e.outcome == HistoryEntry::Outcome::Interrupted) {
        // How far it got: the last frame the monitor acknowledged.
        const int binType = e.lastFrame[1] != HistoryEntry::kNone ? 1 : 0;
        if (e.lastFrame[binType] == HistoryEntry::kNone)
            return QString();
        return QCoreApplication::translate("HistoryCommand",
                                           "last acknowledged: %1 package, frame %2")
            .arg(packageName(binType))
            .arg(e.lastFrame[binType]);
    }
    if (e.outcome != HistoryEntry::Outcome::Failed && e.outcome != HistoryEntry::Outcome::Stopped)
        return e.message;
    QString where;
    if (e.failedPackage != HistoryEntry::kNone && e.failedFrame > 0)
        where = QCoreApplication::translate("HistoryCommand", "%1 package, frame %2")
                    .arg(packageName(e.failedPackage))
                    .arg(e.failedFrame);
    else if (e.failedPackage != HistoryEntry::kNone)
        where = QCoreApplication::translate("HistoryCommand", "%1 package")
                    .arg(packageName(e.failedPackage));
    const QString message =
        e.message.isEmpty() ? QCoreApplication::translate("HistoryCommand", "code %1").arg(e.code)
                            : e.message;
    return where.isEmpty() ? message : QStringLiteral("%1 (%2)").arg(message, where);
}

// What the read after the restart found: "V2.3.6 verified", "not-back"; "-" when nobody read.
QString after(const HistoryEntry &e)
{
    const QString verification = HistoryEntry::verificationName(e.verification);
    if (verification.isNull())
        return QStringLiteral("-");
    return e.firmwareAfter.isEmpty()
               ? verification
               : TextEscape::printable(e.firmwareAfter) + QLatin1Char(' ') + verification;
}

QStringList columnHeader(bool pushed, bool station)
{
    QStringList header{QCoreApplication::translate("HistoryCommand", "STARTED (UTC)"),
                       QCoreApplication::translate("HistoryCommand", "SOURCE"),
                       QCoreApplication::translate("HistoryCommand", "SERIAL"),
                       QCoreApplication::translate("HistoryCommand", "MODEL"),
                       QCoreApplication::translate("HistoryCommand", "BEFORE"),
                       QCoreApplication::translate("HistoryCommand", "BUILD"),
                       QCoreApplication::translate("HistoryCommand", "AFTER"),
                       QCoreApplication::translate("HistoryCommand", "OUTCOME")};
    if (station)
        header << QCoreApplication::translate("HistoryCommand", "STATION")
               << QCoreApplication::translate("HistoryCommand", "LOGIN ROLE");
    if (pushed)
        header << QCoreApplication::translate("HistoryCommand", "PUSHED");
    return header << QCoreApplication::translate("HistoryCommand", "DETAIL");
}

QStringList columnCells(const HistoryEntry &e, bool pushed, bool station)
{
    const QString none = QStringLiteral("-");
    QStringList cells{e.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      TextEscape::printable(e.source),
                      e.serial.isEmpty() ? none : TextEscape::printable(e.serial),
                      e.identityRead ? ResultFields::hex(e.model, 2) : none,
                      e.firmwareBefore.isEmpty() ? none : TextEscape::printable(e.firmwareBefore),
                      TextEscape::printable(e.buildVersion),
                      after(e),
                      HistoryEntry::outcomeName(e.outcome)};
    if (station) {
        cells << (e.station.isEmpty() ? none : TextEscape::printable(e.station));
        const QString role = TextEscape::printable(e.loginRole);
        cells << (e.loginRole.isEmpty() ? none
                  : stationMatchesLogin(e).toBool()
                      ? role
                      : QCoreApplication::translate("HistoryCommand",
                                                    "%1 (NOT this station's role)")
                            .arg(role));
    }
    if (pushed)
        cells << (e.pushed ? QCoreApplication::translate("HistoryCommand", "yes")
                           : QCoreApplication::translate("HistoryCommand", "no"));
    return cells << TextEscape::printable(detail(e));
}

} // namespace

// Two passes, so that the columns line up without holding the rows: the widths, then the lines.
bool HistoryPrinter::printColumns(const EachRow &each, bool pushed, bool station, QTextStream &out,
                                  int *count, QString *error)
{
    const QStringList header = columnHeader(pushed, station);
    QVector<int> widths(header.size(), 0);
    const auto widen = [&widths](const QStringList &row) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], int(row.at(i).size()));
    };
    widen(header);
    *count = 0;
    const bool measured = each(
        [&](const HistoryEntry &e) {
            widen(columnCells(e, pushed, station));
            ++*count;
            return true;
        },
        error);
    if (!measured || *count == 0)
        return measured;
    const auto print = [&](const QStringList &row) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        out << line.trimmed() << '\n';
    };
    print(header);
    int printed = 0;
    // Rows added between the passes are left out, so that the widths still hold.
    return each(
        [&](const HistoryEntry &e) {
            print(columnCells(e, pushed, station));
            return ++printed < *count;
        },
        error);
}

namespace {

// UTF-8 straight to the stream's device in large writes, past the stream's own encoding; through
// the stream when it has no device (a string). A failed write marks the stream as its own would.
class ByteOutput
{
public:
    static constexpr int kChunkBytes = 64 * 1024;

    explicit ByteOutput(QTextStream &out) : m_out(out) { m_buffer.reserve(2 * kChunkBytes); }
    ~ByteOutput() { flush(); }
    ByteOutput(const ByteOutput &) = delete;
    ByteOutput &operator=(const ByteOutput &) = delete;

    QByteArray &buffer() { return m_buffer; }
    // False once output has failed: nothing more is worth producing.
    bool spill() { return m_buffer.size() < kChunkBytes ? ok() : flush(); }
    bool flush()
    {
        if (m_buffer.isEmpty())
            return ok();
        m_out.flush(); // what the stream holds goes first
        QIODevice *device = m_out.device();
        if (!device) {
            m_out << QString::fromUtf8(m_buffer);
        } else if (ok()) {
            auto *file = qobject_cast<QFileDevice *>(device);
            if (device->write(m_buffer) != m_buffer.size() || (file && !file->flush()))
                m_out.setStatus(QTextStream::WriteFailed);
        }
        m_buffer.resize(0); // keeps the reserved capacity
        return ok();
    }

private:
    bool ok() const { return m_out.status() == QTextStream::Ok; }

    QTextStream &m_out;
    QByteArray m_buffer;
};

} // namespace

bool HistoryPrinter::printJson(const EachRow &each, bool server, QTextStream &out, QString *error)
{
    Fields row = fields(HistoryEntry(), server);
    const JsonLine line(row);
    ByteOutput bytes(out);
    bytes.buffer().append('[');
    bool first = true;
    const bool ok = each(
        [&](const HistoryEntry &entry) {
            bytes.buffer().append(first ? "\n" : ",\n");
            refill(entry, server, &row);
            line.append(row, &bytes.buffer());
            first = false;
            return bytes.spill();
        },
        error);
    if (!ok) {
        // A failed read is never a whole array: what was not written yet goes, and no ']'.
        bytes.buffer().clear();
        return false;
    }
    bytes.buffer().append(first ? "]\n" : "\n]\n");
    bytes.flush();
    return true;
}

QString HistoryPrinter::csvField(const QVariant &value)
{
    return csvCell(value);
}

bool HistoryPrinter::printCsv(const EachRow &each, bool server, QTextStream &out, QString *error)
{
    Fields row = fields(HistoryEntry(), server);
    QStringList header;
    for (const auto &field : qAsConst(row))
        header << field.first;
    ByteOutput bytes(out);
    bytes.buffer().append(header.join(QLatin1Char(',')).toUtf8()).append("\r\n");
    const bool ok = each(
        [&](const HistoryEntry &entry) {
            refill(entry, server, &row);
            QStringList cells;
            for (const auto &field : qAsConst(row))
                cells << csvCell(field.second);
            bytes.buffer().append(cells.join(QLatin1Char(',')).toUtf8()).append("\r\n");
            return bytes.spill();
        },
        error);
    bytes.flush();
    return ok;
}
