/*
 * Checks how BenchTableModel turns a BenchRow into cell text, colour, icon, progress and details,
 * and how its rows come and go. Rows start from identified(), which fills in a monitor that has
 * answered; a test then changes the fields it is about, appends the row and reads the cells back
 * through data(). No device, window or controller takes part: the state, the result code and the
 * attached flag are simply set. The first test runs under Qt's model checker, because it is the
 * one that changes and removes rows.
 */
#include "benchwindow/benchtablemodel.h"
#include "update/updateresult.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QIcon>
#include <QtTest>

#include <cstring>

// Needed for the BenchState columns of the data tables, since addColumn() and QFETCH pass values
// through QVariant.
Q_DECLARE_METATYPE(BenchState)

// The bench's table model, under Qt's own model checker and as a person reads its rows.
class TestBenchTableModel : public QObject
{
    Q_OBJECT

private slots:
    void checkedByQtsTester();
    void columns_data();
    void columns();
    void stateWords_data();
    void stateWords();
    void finishedRowsSayItThreeWays_data();
    void finishedRowsSayItThreeWays();
    void progressOnlyWhileSending_data();
    void progressOnlyWhileSending();
};

namespace {

// A row as it stands after a successful identity read. The raw numbers are chosen to match the
// texts in columns_data(): fwVersion 0x020305 reads "V2.3.5", hwRevision 0x41 reads "0x41".
// strncpy fills the rest of kSerialLength with zeros but adds no terminator to a serial of that
// length or longer.
BenchRow identified(const char *path, const char *serial)
{
    BenchRow row;
    row.path = path;
    row.identityRead = true;
    std::strncpy(row.info.serial, serial, DeviceInfo::kSerialLength);
    row.info.model = 0x12;
    row.info.hwRevision = 0x41;
    row.info.fwVersion = 0x020305;
    row.verdict = QStringLiteral("ok");
    return row;
}

QString cell(const BenchTableModel &model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

} // namespace

void TestBenchTableModel::checkedByQtsTester()
{
    BenchTableModel model;
    // Watches from the empty model on, so the appends, the row changes and the removals below are
    // all checked for matching signals.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.append(identified("vmon:1", "SN1"));
    model.append(identified("vmon:2", "SN2"));
    BenchRow third = identified("vmon:3", "SN3");
    third.attached = false;
    model.append(third);
    // A copy: the change reaches the model only through setRow(), so the checker sees it
    // announced.
    BenchRow second = model.row(1);
    second.attached = false;
    second.state = BenchState::Updating;
    model.setRow(1, second);

    // Of the rows, vmon:1 is attached, vmon:2 unplugged but Updating, and vmon:3 unplugged with
    // nothing running. Only vmon:3 goes, and the return value is the number removed.
    QCOMPARE(model.removeUnplugged(), 1); // the updating one stays until it has ended
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.rowOf("vmon:1"), 0);
    QCOMPARE(model.rowOf("vmon:2"), 1);
    // -1 stands for a path that has no row.
    QCOMPARE(model.rowOf("vmon:3"), -1);
    // With its update over, the unplugged vmon:2 no longer has a reason to stay, and the next call
    // removes it.
    second.state = BenchState::Failed;
    model.setRow(1, second);
    QCOMPARE(model.removeUnplugged(), 1);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.row(0).path, QByteArray("vmon:1"));
}

void TestBenchTableModel::columns_data()
{
    QTest::addColumn<bool>("identityRead");
    QTest::addColumn<QStringList>("cells"); // path .. verdict

    QTest::newRow("answered") << true
                              << QStringList{"vmon:7", "SN0000000007", "Vantor Brevo (0X12)",
                                             "0x41",   "V2.3.5",       "V2.3.6",
                                             "ok"};
    // The row still carries the info that identified() filled in, so the empty cells show that the
    // model ignores it while identityRead is false and takes the serial from row.serial instead.
    QTest::newRow("no answer: enumeration's serial, nothing invented")
        << false << QStringList{"vmon:7", "USB-SERIAL", "", "", "", "", "in-use"};
}

void TestBenchTableModel::columns()
{
    QFETCH(bool, identityRead);
    QFETCH(QStringList, cells);
    BenchTableModel model;
    BenchRow row = identified("vmon:7", "SN0000000007");
    row.identityRead = identityRead;
    row.serial = QStringLiteral("USB-SERIAL");
    // The last expected cell doubles as the input, so the verdict has to come through unchanged.
    row.verdict = cells.last();
    if (identityRead)
        row.firmwareAfter = QStringLiteral("V2.3.6");
    model.append(row);
    // Counts on the columns from path to verdict being numbered 0 to 6 in the order of the
    // expected list.
    for (int column = 0; column < cells.size(); ++column)
        QCOMPARE(cell(model, 0, column), cells.at(column));
    // The line break belongs to the heading: it splits it over two lines.
    QCOMPARE(model.headerData(BenchTableModel::Firmware, Qt::Horizontal).toString(),
             QStringLiteral("Firmware\nbefore"));
    QCOMPARE(model.headerData(BenchTableModel::FirmwareAfter, Qt::Horizontal).toString(),
             QStringLiteral("Firmware\nafter"));
}

void TestBenchTableModel::stateWords_data()
{
    QTest::addColumn<BenchState>("state");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("attached");
    QTest::addColumn<QString>("text");

    QTest::newRow("waiting") << BenchState::Waiting << 0 << true << "Waiting";
    QTest::newRow("unplugged before anything") << BenchState::Waiting << 0 << false << "Unplugged";
    QTest::newRow("done") << BenchState::Done << 0 << true << "Updated";
    QTest::newRow("done, then unplugged")
        << BenchState::Done << 0 << false << "Updated (unplugged)";
    QTest::newRow("refused: where, and the next step")
        << BenchState::Failed << int(ResultDeviceRefused) << true
        << "Refused at application frame 5. Retry.";
    // A broken link on a monitor that is gone is worded as unplugged, without the "(unplugged)"
    // that follows other results. The same code with attached true, in the next row, reads as a
    // lost link.
    QTest::newRow("unplugged during the update: says so once")
        << BenchState::Failed << int(ResultLinkFailure) << false
        << "Unplugged at application frame 5. Plug it in again.";
    QTest::newRow("link broke, still attached")
        << BenchState::Failed << int(ResultLinkFailure) << true
        << "Link lost at application frame 5. Check the cable, retry.";
    QTest::newRow("stopped answering")
        << BenchState::Failed << int(ResultNoDevice) << true
        << "No reply at application frame 5. Switch it off and on, retry.";
    QTest::newRow("refused, unplugged afterwards")
        << BenchState::Failed << int(ResultDeviceRefused) << false
        << "Refused at application frame 5. Retry. (unplugged)";
    QTest::newRow("wrong model: what the build is for")
        << BenchState::Failed << int(ResultModelMismatch) << true
        << "Not for this build: it is for Vantor Brevo";
    QTest::newRow("in use") << BenchState::InUse << 0 << true << "In use by another program";
    QTest::newRow("denied: the fix is in the details")
        << BenchState::Denied << 0 << true << "No permission: the fix is in the details";
    QTest::newRow("unfit") << BenchState::Unfit << 0 << true
                           << "Not for this build: it is for Vantor Brevo";
    QTest::newRow("no answer") << BenchState::NoAnswer << 0 << true
                               << "No answer. Check the cable, retry.";
}

void TestBenchTableModel::stateWords()
{
    QFETCH(BenchState, state);
    QFETCH(int, code);
    QFETCH(bool, attached);
    QFETCH(QString, text);
    BenchTableModel model;
    BenchRow row = identified("vmon:1", "SN1");
    row.state = state;
    row.code = code;
    row.attached = attached;
    // Set for each state, also those that never sent a frame, so texts such as "Waiting" show that
    // the place of failure is left out there.
    row.failedPackage = 0;
    row.failedFrame = 5;
    // Put in as it stands after "Not for this build: ", both for the Unfit state and for a failure
    // with ResultModelMismatch.
    row.buildTarget = QStringLiteral("it is for Vantor Brevo");
    model.append(row);
    QCOMPARE(cell(model, 0, BenchTableModel::State), text);
    // The details begin with the same line.
    QVERIFY(BenchTableModel::detailsText(row).startsWith(text));
    // StateRole gives the state's number from the Path cell too, so a reader of the model need not
    // go through the State column or its words.
    QCOMPARE(model.data(model.index(0, BenchTableModel::Path), BenchTableModel::StateRole).toInt(),
             int(state));
}

void TestBenchTableModel::finishedRowsSayItThreeWays_data()
{
    QTest::addColumn<BenchState>("state");
    QTest::addColumn<bool>("marked"); // coloured, with an icon

    QTest::newRow("done") << BenchState::Done << true;
    QTest::newRow("failed") << BenchState::Failed << true;
    QTest::newRow("in use") << BenchState::InUse << true;
    QTest::newRow("denied") << BenchState::Denied << true;
    QTest::newRow("waiting") << BenchState::Waiting << false;
    QTest::newRow("updating") << BenchState::Updating << false;
}

void TestBenchTableModel::finishedRowsSayItThreeWays()
{
    QFETCH(BenchState, state);
    QFETCH(bool, marked);
    BenchTableModel model;
    BenchRow row = identified("vmon:1", "SN1");
    row.state = state;
    model.append(row);
    const QModelIndex stateCell = model.index(0, BenchTableModel::State);
    // An unmarked row has to return no brush at all: an invalid variant cannot convert to QBrush,
    // whereas even a plain white one could.
    QCOMPARE(model.data(stateCell, Qt::BackgroundRole).canConvert<QBrush>(), marked);
    QCOMPARE(!model.data(stateCell, Qt::DecorationRole).value<QIcon>().isNull(), marked);
    // The colour covers the whole row, not just the cell with the icon.
    QCOMPARE(model.data(model.index(0, BenchTableModel::Serial), Qt::BackgroundRole),
             model.data(stateCell, Qt::BackgroundRole));
    // Holds for unmarked rows as well, so the state never rests on colour and icon alone.
    QVERIFY(!cell(model, 0, BenchTableModel::State).isEmpty());
}

void TestBenchTableModel::progressOnlyWhileSending_data()
{
    QTest::addColumn<int>("binType");
    QTest::addColumn<bool>("erasing");
    QTest::addColumn<int>("progress");
    QTest::addColumn<QString>("text");

    // binType -1 means that no package has begun; 0 is the application and 1 the language package.
    QTest::newRow("before the first package") << -1 << false << -1 << "Starting";
    QTest::newRow("erasing") << 0 << true << -1 << "Erasing the application package";
    QTest::newRow("application") << 0 << false << 42 << "Updating the application package: 42 %";
    QTest::newRow("language") << 1 << false << 42 << "Updating the language package: 42 %";
}

void TestBenchTableModel::progressOnlyWhileSending()
{
    QFETCH(int, binType);
    QFETCH(bool, erasing);
    QFETCH(int, progress);
    QFETCH(QString, text);
    BenchTableModel model;
    BenchRow row = identified("vmon:1", "SN1");
    row.state = BenchState::Updating;
    row.binType = binType;
    row.erasing = erasing;
    // The same 42 in each run, so a progress of -1 comes from the missing package or the erasing
    // flag and not from the number.
    row.percent = 42;
    model.append(row);
    QCOMPARE(
        model.data(model.index(0, BenchTableModel::State), BenchTableModel::ProgressRole).toInt(),
        progress);
    // The progress belongs to the State cell alone. The model has to return -1 itself, since an
    // invalid variant would read as 0.
    QCOMPARE(
        model.data(model.index(0, BenchTableModel::Time), BenchTableModel::ProgressRole).toInt(),
        -1);
    QCOMPARE(cell(model, 0, BenchTableModel::State), text);
}

// The class is defined in this .cpp, so its moc output has to be included after it.
QTEST_MAIN(TestBenchTableModel)
#include "tst_benchtablemodel.moc"
