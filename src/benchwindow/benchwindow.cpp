/*
 * Shows one row per monitor on the bench and lets a technician start, retry and override updates,
 * name the operator and station, scan labels and choose the release to install. The window holds
 * widgets and little else: clicks and typing go to m_controller, which owns the table and history
 * models, and its signals come back to refresh methods that read the controller again instead of
 * keeping a second copy. Operator, station, sound and the history's folding are kept through
 * QSettings, and command line options and the station's settings are weighed against them at
 * construction. The constructor sets lock and scan mode before it builds widgets, makes its
 * connections, then starts watching. The destructor undoes this in an order that still lets a last
 * notice show.
 */
#include "benchwindow.h"

#include "benchwindow/benchcloseguard.h"
#include "benchwindow/benchcontroller.h"
#include "benchwindow/benchhistorymodel.h"
#include "benchwindow/benchtablemodel.h"
#include "benchwindow/progressdelegate.h"
#include "benchwindow/reportdialog.h"
#include "cli/commandtable.h"
#include "config/config.h"
#include "config/stationsettings.h"
#include "release/release.h"
#include "release/releasetrust.h"
#include "session/windowshutdown.h"
#include "update/exitcode.h"
#include "update/packageset.h"
#include "update/updateresult.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QStatusBar>
#include <QSysInfo>
#include <QTableView>
#include <QTextStream>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#ifdef UPDATER_HAVE_PRINTING
#include <QPrintDialog>
#include <QPrinter>
#endif

#include <algorithm>
#include <initializer_list>

namespace {

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 660;
// Lines the details panel shows without scrolling.
constexpr int kDetailsLines = 4;
// How long the status line says where a service record went.
constexpr int kStatusMessageMs = 8000;
// Room around a row's text: its icon and the focus frame.
constexpr int kRowPaddingPx = 4;
// How often the pace is worked out again while nothing happens: the last hour moves on.
constexpr int kPaceRefreshMs = 30 * 1000;

// Handed back by value although a QSettings cannot be copied: the return builds the object
// straight in the caller, which C++17 guarantees. Used for reading; writing goes through keep and
// forget.
QSettings benchSettings()
{
    return QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile);
}

// Written at once, so a bench that loses power keeps what was typed.
void keep(const char *key, const QVariant &value)
{
    // The temporary is destroyed at the end of this statement, and a QSettings writes its pending
    // changes out when it is destroyed. A longer-lived object would leave that to a later turn of
    // the event loop.
    QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile).setValue(key, value);
}

// Removing the key is not the same as storing an empty value: it lets the configured operator or
// station show through again at the next start, even if the configuration has changed by then.
void forget(const char *key)
{
    QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile).remove(key);
}

// The operator is copied only when the options carry one, so the record otherwise keeps its own
// default. Station and work order have no such flag and are copied even when empty.
RecordKeeper::Options recordOptions(const BenchOptions &options)
{
    RecordKeeper::Options record;
    record.station = options.station;
    if (options.hasOperator)
        record.operatorId = options.operatorId;
    record.workOrder = options.workOrder;
    return record;
}

} // namespace

// Members are initialised in the order the class declares them, so m_controller has to be declared
// before m_closeGuard, which receives it. From there the body's order matters too: settings that
// shape the widgets, the widgets, the connections, and the watching last.
BenchWindow::BenchWindow(const Config &config, PackageSource packages, const BenchOptions &options,
                         RecordKeeper *keeper, QWidget *parent)
    : QMainWindow(parent), m_controller(new BenchController(config, std::move(packages), keeper,
                                                            recordOptions(options), this)),
      m_closeGuard(new BenchCloseGuard(this, m_controller))
{
    setObjectName(QStringLiteral("benchWindow"));
    setWindowTitle(titleFor(config));
    // Read before buildWidgets, because fillAttribution, called from there, uses m_locked to
    // decide whether a station typed earlier may be taken up.
    m_locked = StationSettings::benchLocked();
    // Either source can switch scanning on, and neither can switch it off for the other. It has to
    // be set before buildWidgets, which asks scanRequired once to decide whether the Scan field is
    // shown.
    m_controller->setScanRequired(options.scanRequired || StationSettings::scanRequired());
    buildWidgets(options);
    resize(kDefaultWidth, kDefaultHeight);

    m_controller->setRecordsFolder(StationSettings::recordsFolder(options.recordsFolder));
    // Passed on by hand, since buildWidgets ticked the box before the connection on the next line
    // existed and that toggle went unheard.
    m_controller->setAutoUpdate(m_autoCheck->isChecked());
    connect(m_autoCheck, &QCheckBox::toggled, m_controller, &BenchController::setAutoUpdate);
    connect(m_controller, &BenchController::countsChanged, this, &BenchWindow::refreshSummary);
    connect(m_controller, &BenchController::monitorFinished, this, &BenchWindow::signalEnd);
    // A halt reached meanwhile shows before the next monitor is started.
    connect(m_controller, &BenchController::monitorFinished, this,
            &BenchWindow::refreshOrganisation);
    connect(m_controller, &BenchController::recordNotice, this, &BenchWindow::showRecordNotice);
    connect(m_controller, &BenchController::attention, this, &BenchWindow::showAttention);
    connect(m_controller, &BenchController::operatorNeeded, this, &BenchWindow::askForOperator);
    // A unit that has just begun to wait passes true, which takes the keyboard even from the
    // Operator, Station or Work order field. The call made after a focus change passes nothing and
    // leaves those three alone.
    connect(m_controller, &BenchController::scanAwaited, this, [this] { keepScanFocus(true); });
    connect(m_controller, &BenchController::countsChanged, this, &BenchWindow::refreshPace);
    // Whatever took the keyboard, a scanner's keys go to the Scan field while a unit waits.
    connect(qApp, &QApplication::focusChanged, this,
            [this] { QTimer::singleShot(0, this, [this] { keepScanFocus(); }); });
    // The window owns the timer, so it needs no member and ends with the window.
    auto *paceTimer = new QTimer(this);
    connect(paceTimer, &QTimer::timeout, this, &BenchWindow::refreshPace);
    paceTimer->start(kPaceRefreshMs);
    if (m_locked)
        lock();
    // The window opens with the keyboard where the first label goes.
    if (m_controller->scanRequired())
        m_scanEdit->setFocus(Qt::OtherFocusReason);
    // Started once the connections above are made, so that a signal sent for a monitor found right
    // away already has its slots. The refreshes that follow fill the labels and buttons when no
    // signal has come yet.
    m_controller->startWatching(options.pollIntervalMs);

    refreshSummary();
    refreshButtons();
    refreshCounts();
    refreshPace();
}

// Works in three steps: cut the signals that would touch widgets being torn down, let the
// controller shut down while this is still a whole BenchWindow, then cut the rest. recordNotice is
// deliberately among the rest, so showRecordNotice can still run during shutDown. Moving the last
// disconnect up would lose that notice.
BenchWindow::~BenchWindow()
{
    // ~QWidget still hides and unfocuses the children, whose signals must not reach a window
    // that is no longer a BenchWindow.
    for (QObject *sender : std::initializer_list<QObject *>{
             m_operatorEdit, m_stationEdit, m_scanEdit, m_workOrderEdit, m_autoCheck, m_table,
             m_table->selectionModel(), m_controller->model(), qApp})
        sender->disconnect(this);
    // Nothing to beep for or count any more; what the record says still shows while it waits.
    disconnect(m_controller, &BenchController::countsChanged, this, nullptr);
    disconnect(m_controller, &BenchController::monitorFinished, this, nullptr);
    m_controller->disconnect(m_closeGuard); // a window being destroyed closes no more
    // Has to run here and not be left to the deletion of child objects, which happens after the
    // BenchWindow part is gone and its slots can no longer be called.
    m_controller->shutDown();
    disconnect(m_controller, nullptr, this, nullptr);
}

QString BenchWindow::titleFor(const Config &config)
{
    return tr("%1 — Bench").arg(config.appTitle());
}

// Returns the program's exit code: the parser's when it ends the run, the code of a release that
// could not be had, or that of the event loop. A release file comes first: its branch returns, so
// --release-from-server is not looked at when both are given.
int BenchWindow::run(const Config &config, PackageSource packages, const QStringList &arguments)
{
    BenchOptions options;
    QString message;
    const int parsed = options.parse(arguments, &message);
    if (parsed != BenchOptions::kContinue) {
        // Text that goes with exit code 0 is written to stdout, any other to stderr, so a script
        // can keep an error message apart from output.
        QTextStream stream(parsed == 0 ? stdout : stderr);
        stream << message;
        return parsed;
    }
    const QString releasePath =
        CommandTable::valueOf(arguments.mid(1), CommandTable::Option::ReleaseFile);
    if (!releasePath.isEmpty()) {
        const ReleaseTrust trust = ReleaseTrust::load();
        const Release release = Release::read(releasePath, trust);
        if (!release.isValid()) {
            QTextStream err(stderr);
            err << tr("The release file %1 is refused: %2").arg(releasePath, release.problem())
                << '\n';
            for (const QString &problem : trust.problems())
                err << problem << '\n';
            return ExitCode::forResult(release.result());
        }
        // The window is built with the release's own configuration and packages from the start, so
        // the title fits them. useRelease then hands over the same firmware once more, for what
        // else it does: keeping the release and naming it in the build label and its tooltip.
        BenchWindow window(release.config(), release.packages(), options);
        window.useRelease(release);
        window.refreshOrganisation();
        window.show();
        window.m_closeGuard->shutdown()->watchSignals();
        return QApplication::exec();
    }
    BenchWindow window(config, std::move(packages), options);
    const bool fromServer = arguments.contains(QStringLiteral("--release-from-server")) ||
                            arguments.contains(QStringLiteral("-release-from-server"));
    // Passing false keeps dialogs away, as the window is not shown yet. The reason for a failure
    // is left in m_organisationLabel, which is why the label's text is what goes to stderr below.
    const int fetched = fromServer ? window.loadOrganisationRelease(false) : ExitCode::kOk;
    if (fetched != ExitCode::kOk) {
        QTextStream err(stderr);
        err << window.m_organisationLabel->text() << '\n';
        return fetched;
    }
    window.refreshOrganisation();
    window.show();
    // A logout's SIGTERM finishes the updates on the wire before the program ends.
    window.m_closeGuard->shutdown()->watchSignals();
    return QApplication::exec();
}

// Two steps can fail, making the entry and writing the file, and both end in the one warning at
// the bottom. Success and a cancelled file dialog return before it. The row is checked again
// although the menu checked it, since time passes while a menu is open.
void BenchWindow::saveServiceRecord()
{
    const int row = m_table->currentIndex().row();
    if (row < 0 || !m_controller->hasServiceRecord(row))
        return;
    if (!RecordKeeper::makesServiceRecords()) {
        QMessageBox::warning(this, tr("Service record"), RecordKeeper::noServiceRecordsText());
        return;
    }
    HistoryEntry entry;
    // The entry is fetched before the file dialog opens. The dialog runs its own event loop, in
    // which rows may change or go, so row is not used again afterwards: what is written is the
    // entry as it stood when the record was asked for.
    RecordKeeper::Failure failure = m_controller->serviceRecordRow(row, &entry);
    if (!failure.failed()) {
        const QString path =
            QFileDialog::getSaveFileName(this, tr("Save the service record"),
                                         ServiceRecord::fileName(entry), tr("PDF files (*.pdf)"));
        if (path.isEmpty())
            return;
        failure = RecordKeeper::writeServiceRecord(entry, path);
        if (!failure.failed()) {
            statusBar()->showMessage(
                tr("Service record saved as %1").arg(QDir::toNativeSeparators(path)),
                kStatusMessageMs);
            return;
        }
    }
    QMessageBox::warning(this, tr("Service record"),
                         tr("The service record cannot be made: %1").arg(failure.why));
}

void BenchWindow::printServiceRecord()
{
#ifdef UPDATER_HAVE_PRINTING
    // Without UPDATER_HAVE_PRINTING the method is empty, and the context menu leaves out the
    // action that leads here. A table without a current row gives -1, which ends the method before
    // the controller is asked.
    const int row = m_table->currentIndex().row();
    if (row < 0 || !m_controller->hasServiceRecord(row))
        return;
    HistoryEntry entry;
    const RecordKeeper::Failure failure = m_controller->serviceRecordRow(row, &entry);
    if (failure.failed()) {
        QMessageBox::warning(this, tr("Service record"),
                             tr("The service record cannot be made: %1").arg(failure.why));
        return;
    }
    QPrinter printer;
    // Set before the dialog is created, so the dialog opens with this paper and the user can still
    // choose another.
    printer.setPageSize(ServiceRecord::pageSize(ServiceRecord::Paper::ByLocale));
    printer.setDocName(tr("Service record %1").arg(entry.serial));
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(tr("Print the service record"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Opening a painter on a printer begins the print job, so this waits until the dialog is
    // accepted and its choices are in the printer. The job ends when the painter is destroyed at
    // the end of the method.
    QPainter painter(&printer);
    RecordKeeper::paintServiceRecord(&painter, &printer, entry);
#endif
}

// Builds the window from top to bottom and connects each widget as it goes. It needs m_controller,
// m_locked and the scan setting to be in place already. Most connections are made after the widget
// has its first value, so filling a field does not count as the technician's doing; the History
// button is the exception.
void BenchWindow::buildWidgets(const BenchOptions &options)
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *identityRow = new QHBoxLayout;
    m_operatorEdit = new QLineEdit(central);
    m_operatorEdit->setObjectName(QStringLiteral("operatorEdit"));
    auto *operatorLabel = new QLabel(tr("&Operator:"), central);
    operatorLabel->setBuddy(m_operatorEdit);
    m_stationEdit = new QLineEdit(central);
    m_stationEdit->setObjectName(QStringLiteral("stationEdit"));
    auto *stationLabel = new QLabel(tr("S&tation:"), central);
    stationLabel->setBuddy(m_stationEdit);
    // Needs both fields to exist, since it writes the operator and the station into them.
    fillAttribution(options);
    // What is typed counts for the next update started, Return or not.
    connect(m_operatorEdit, &QLineEdit::textEdited, m_controller, &BenchController::setOperatorId);
    // textEdited, unlike textChanged, is not sent by setText, so what fillAttribution,
    // operatorTyped and stationTyped write into the fields does not come back through these
    // connections. The value reaches the controller at each keystroke, but the settings only at
    // editingFinished.
    connect(m_stationEdit, &QLineEdit::textEdited, m_controller, &BenchController::setStation);
    connect(m_operatorEdit, &QLineEdit::editingFinished, this, &BenchWindow::operatorTyped);
    connect(m_stationEdit, &QLineEdit::editingFinished, this, &BenchWindow::stationTyped);

    identityRow->addWidget(operatorLabel);
    identityRow->addWidget(m_operatorEdit, 1);
    identityRow->addSpacing(12);
    identityRow->addWidget(stationLabel);
    identityRow->addWidget(m_stationEdit, 1);
    m_lockLabel = new QLabel(
        tr("Locked by this station's settings: the station, the automatic mode, the release "
           "and the sound cannot be changed here."),
        central);
    m_lockLabel->setObjectName(QStringLiteral("lockLabel"));
    m_lockLabel->setWordWrap(true);
    m_lockLabel->setStyleSheet(QStringLiteral("QLabel#lockLabel { font-weight: bold; }"));
    m_lockLabel->hide();
    layout->addWidget(m_lockLabel);
    layout->addLayout(identityRow);

    // The work order shares the fields' row; the Scan field has one of its own, shown only where
    // labels are scanned: sixteen places must fit a 720-pixel screen without it.
    m_workOrderEdit = new QLineEdit(central);
    m_workOrderEdit->setObjectName(QStringLiteral("workOrderEdit"));
    // The work order comes from this run's options by way of the controller. Unlike operator and
    // station it is not written to the settings, so a new start does not bring back the last one
    // typed.
    m_workOrderEdit->setText(m_controller->workOrder());
    m_workOrderEdit->setToolTip(tr("Kept in each record from the next update on"));
    auto *workOrderLabel = new QLabel(tr("&Work order:"), central);
    workOrderLabel->setBuddy(m_workOrderEdit);
    connect(m_workOrderEdit, &QLineEdit::textEdited, m_controller, &BenchController::setWorkOrder);
    identityRow->addSpacing(12);
    identityRow->addWidget(workOrderLabel);
    identityRow->addWidget(m_workOrderEdit, 1);

    // A keyboard-wedge scanner types the label and presses Return.
    auto *scanRow = new QHBoxLayout;
    m_scanEdit = new QLineEdit(central);
    m_scanEdit->setObjectName(QStringLiteral("scanEdit"));
    m_scanEdit->setPlaceholderText(tr("Scan the label on the unit's case"));
    m_scanLabel = new QLabel(tr("Sc&an label:"), central);
    m_scanLabel->setBuddy(m_scanEdit);
    connect(m_scanEdit, &QLineEdit::returnPressed, this, &BenchWindow::scanEntered);
    scanRow->addWidget(m_scanLabel);
    scanRow->addWidget(m_scanEdit, 1);
    const bool scanning = m_controller->scanRequired();
    m_scanLabel->setVisible(scanning);
    m_scanEdit->setVisible(scanning);
    layout->addLayout(scanRow);
    // The switches share the fields' row, so that the buttons' row fits a 1280-pixel screen.

    auto *actionRow = new QHBoxLayout;
    m_updateAllButton = new QPushButton(tr("&Update all"), central);
    m_updateAllButton->setObjectName(QStringLiteral("updateAllButton"));
    connect(m_updateAllButton, &QPushButton::clicked, this, &BenchWindow::updateAll);
    m_retryButton = new QPushButton(tr("&Retry selected"), central);
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    connect(m_retryButton, &QPushButton::clicked, this, &BenchWindow::retrySelected);
    m_flashAnywayButton = new QPushButton(tr("&Flash anyway"), central);
    m_flashAnywayButton->setObjectName(QStringLiteral("flashAnywayButton"));
    m_flashAnywayButton->setToolTip(
        tr("Flash the selected monitor although it already runs this build's version or a "
           "newer one"));
    connect(m_flashAnywayButton, &QPushButton::clicked, this, &BenchWindow::flashSelectedAnyway);
    m_retryAllButton = new QPushButton(tr("Retry all f&ailed"), central);
    m_retryAllButton->setObjectName(QStringLiteral("retryAllButton"));
    connect(m_retryAllButton, &QPushButton::clicked, this, &BenchWindow::retryAllFailed);
    m_clearButton = new QPushButton(tr("&Clear unplugged"), central);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(m_clearButton, &QPushButton::clicked, this, &BenchWindow::clearUnplugged);
    m_autoCheck = new QCheckBox(tr("Update each monitor when it is &plugged in"), central);
    m_autoCheck->setObjectName(QStringLiteral("autoCheck"));
    m_autoCheck->setChecked(options.autoUpdate);
    m_soundCheck = new QCheckBox(tr("&Sound when a monitor is finished"), central);
    m_soundCheck->setObjectName(QStringLiteral("soundCheck"));
    // The sound is on until someone switches it off, as a missing key reads as true. The
    // connection comes after setChecked, so restoring the tick does not write it back.
    m_soundCheck->setChecked(benchSettings().value(kSoundKey, true).toBool());
    connect(m_soundCheck, &QCheckBox::toggled, this, [](bool on) { keep(kSoundKey, on); });
    actionRow->addWidget(m_updateAllButton);
    actionRow->addWidget(m_retryButton);
    actionRow->addWidget(m_retryAllButton);
    actionRow->addWidget(m_flashAnywayButton);
    actionRow->addWidget(m_clearButton);
    actionRow->addStretch(1);
    m_releaseButton = new QPushButton(tr("Load re&lease…"), central);
    m_releaseButton->setObjectName(QStringLiteral("releaseButton"));
    m_releaseButton->setToolTip(tr("Install a signed release file instead of this build's "
                                   "packages in the updates started from now on"));
    connect(m_releaseButton, &QPushButton::clicked, this, &BenchWindow::loadRelease);
    actionRow->addWidget(m_releaseButton);
    m_organisationButton = new QPushButton(tr("Release from the or&ganisation"), central);
    m_organisationButton->setObjectName(QStringLiteral("organisationButton"));
    m_organisationButton->setToolTip(
        tr("Install the release the organisation approves for this station's group on the "
           "history server, checked with this station's own trusted keys"));
    // Asked once, while the window is being built: a bench without a history server keeps the
    // button greyed out.
    m_organisationButton->setEnabled(m_controller->keeper()->hasServer());
    connect(m_organisationButton, &QPushButton::clicked, this,
            [this] { loadOrganisationRelease(true); });
    auto *reportButton = new QPushButton(tr("R&eport…"), central);
    reportButton->setObjectName(QStringLiteral("reportButton"));
    connect(reportButton, &QPushButton::clicked, this,
            [this] { ReportDialog(m_controller->keeper(), this).exec(); });
    actionRow->addWidget(reportButton);
    identityRow->addSpacing(12);
    identityRow->addWidget(m_autoCheck);
    identityRow->addSpacing(12);
    identityRow->addWidget(m_soundCheck);
    layout->addLayout(actionRow);

    auto *tableRow = new QHBoxLayout;
    auto *tableLabel = new QLabel(tr("&Monitors:"), central);
    m_buildLabel = new QLabel(m_controller->buildText(), central);
    m_buildLabel->setObjectName(QStringLiteral("buildLabel"));
    // A label left to guess its format shows text that looks like HTML as rich text. The version
    // from a release's manifest ends up here, so it is to be shown letter for letter; the
    // organisation label, the notice and the release dialogs are set the same way.
    m_buildLabel->setTextFormat(Qt::PlainText);
    m_historyButton = new QPushButton(tr("&History"), central);
    m_historyButton->setObjectName(QStringLiteral("historyButton"));
    m_historyButton->setCheckable(true);
    m_historyButton->setToolTip(
        tr("Shows or folds away the last updates; Ctrl+Shift+Up and Ctrl+Shift+Down move the "
           "divider"));
    tableRow->addWidget(tableLabel);
    tableRow->addSpacing(12);
    tableRow->addWidget(m_buildLabel, 1);
    // Beside what the bench installs, which it may change; the buttons' row is full.
    tableRow->addWidget(m_organisationButton);
    tableRow->addWidget(m_historyButton);
    layout->addLayout(tableRow);
    // The organisation's word on what this bench installs; hidden without a server.
    m_organisationLabel = new QLabel(central);
    m_organisationLabel->setObjectName(QStringLiteral("organisationLabel"));
    m_organisationLabel->setTextFormat(Qt::PlainText);
    m_organisationLabel->setWordWrap(true);
    m_organisationLabel->setVisible(false);
    layout->addWidget(m_organisationLabel);

    m_table = new QTableView(central);
    // The style sheet rule below selects the table by this object name, so changing one without
    // the other loses the focus frame. The lock and organisation labels depend on their names in
    // the same way.
    m_table->setObjectName(QStringLiteral("monitorTable"));
    tableLabel->setBuddy(m_table);
    // A frame that shows from across the bench where the keyboard is.
    m_table->setStyleSheet(
        QStringLiteral("QTableView#monitorTable:focus { border: 2px solid palette(highlight); }"));
    // The taller of text and icon sets the height. A view whose icon size was not set reports a
    // height of -1, so the text wins: a font 17 pixels high gives rows of 17 + 4 = 21 pixels.
    m_table->verticalHeader()->setDefaultSectionSize(
        std::max(m_table->fontMetrics().height(), m_table->iconSize().height()) + kRowPaddingPx);
    // Has to come before the column settings and the selectionModel connections further down.
    // Setting a model gives the view a new selection model, so a connection made earlier would
    // hang on the old one, and a header without a model has no State or Path column to size or
    // hide.
    m_table->setModel(m_controller->model());
    m_table->setItemDelegate(new ProgressDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then leaves the table for the next widget in the tab order set at the end, instead of
    // stepping through the cells.
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    // The call without a column sets the mode of all columns, so the exception for State has to
    // follow it; the other way round, State would lose its stretch.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(BenchTableModel::State, QHeaderView::Stretch);
    m_table->horizontalHeader()->setMinimumSectionSize(40);
    // In the details: the serial tells units apart, and the state needs the width.
    m_table->hideColumn(BenchTableModel::Path);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_table->indexAt(at);
        if (!index.isValid())
            return;
        QMenu menu(this);
        if (m_controller->canRetry(index.row()))
            menu.addAction(tr("Retry"), this, &BenchWindow::retrySelected);
        if (m_controller->canFlashAnyway(index.row()))
            menu.addAction(tr("Flash anyway"), this, &BenchWindow::flashSelectedAnyway);
        if (m_controller->hasServiceRecord(index.row())) {
            QMenu *record = menu.addMenu(tr("Service record"));
            record->setObjectName(QStringLiteral("serviceRecordMenu"));
            record->addAction(tr("Save as PDF…"), this, &BenchWindow::saveServiceRecord);
#ifdef UPDATER_HAVE_PRINTING
            record->addAction(tr("Print…"), this, &BenchWindow::printServiceRecord);
#endif
        }
        // Tested before the row is selected, so a right click on a row that offers nothing leaves
        // the current row and its details as they were.
        if (menu.isEmpty())
            return;
        // The menu's slots act on the current row, not on the one under the mouse. Without this
        // line a right click on row 3 while row 1 is current would retry or print row 1.
        m_table->selectRow(index.row());
        menu.exec(m_table->viewport()->mapToGlobal(at));
    });
    // Enter on a row retries it, when it can be.
    connect(m_table, &QAbstractItemView::activated, this, [this] { retrySelected(); });
    // The keyboard moves the current row without always selecting it.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &BenchWindow::refreshButtons);
    connect(m_controller->model(), &QAbstractItemModel::dataChanged, this,
            &BenchWindow::refreshButtons);
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &BenchWindow::refreshDetails);
    // Shared by the three model signals. Progress can send many dataChanged in a row, so the
    // labels are refreshed each time but the costlier column sizing is gathered: the first signal
    // sets m_resizePending and posts one call, and the signals that follow before it runs add
    // none.
    const auto rowsChanged = [this] {
        refreshCounts();
        refreshDetails();
        refreshPace();
        // The header sizes its columns to their content on its own only when the view lays
        // itself out: a row plugged in later would keep a column cut until then.
        if (!m_resizePending) {
            m_resizePending = true;
            QTimer::singleShot(0, this, [this] {
                m_resizePending = false;
                // Called by name because this overload of resizeSections is a protected slot of
                // QHeaderView. The compiler cannot check the name; a misspelt one would show only
                // as a warning at run time.
                QMetaObject::invokeMethod(m_table->horizontalHeader(), "resizeSections");
            });
        }
    };
    connect(m_controller->model(), &QAbstractItemModel::dataChanged, this, rowsChanged);
    connect(m_controller->model(), &QAbstractItemModel::rowsInserted, this, rowsChanged);
    connect(m_controller->model(), &QAbstractItemModel::rowsRemoved, this, rowsChanged);

    m_emptyHint = new QLabel(
        tr("No monitor yet. Plug one in: it is listed here. With \"Update each monitor when it "
           "is plugged in\" ticked it is updated at once; otherwise press \"Update all\"."),
        m_table->viewport());
    m_emptyHint->setObjectName(QStringLiteral("emptyHint"));
    m_emptyHint->setWordWrap(true);
    m_emptyHint->setAlignment(Qt::AlignCenter);
    m_emptyHint->setMargin(24);
    auto *hintLayout = new QVBoxLayout(m_table->viewport());
    // The hint is a child of the viewport with a layout of its own, so it lies over the empty
    // table and follows its size. refreshCounts shows it while the model has no rows.
    hintLayout->addWidget(m_emptyHint);

    auto *detailsRow = new QHBoxLayout;
    m_detailsView = new QPlainTextEdit(central);
    m_detailsView->setObjectName(QStringLiteral("detailsView"));
    m_detailsView->setReadOnly(true);
    m_detailsView->setTabChangesFocus(true);
    m_detailsView->setPlaceholderText(
        tr("The current row's whole reason and what to do about it show here."));
    // Lines, frame and document margin are added up to give exactly kDetailsLines lines. With a
    // line spacing of 17, a frame of 1 and a margin of 4 that is 4 × 17 + 2 × 1 + 2 × 4 = 78
    // pixels.
    m_detailsView->setFixedHeight(m_detailsView->fontMetrics().lineSpacing() * kDetailsLines +
                                  2 * m_detailsView->frameWidth() +
                                  int(2 * m_detailsView->document()->documentMargin()));
    auto *detailsLabel = new QLabel(tr("&Details:"), central);
    detailsLabel->setBuddy(m_detailsView);
    detailsRow->addWidget(detailsLabel, 0, Qt::AlignTop);
    detailsRow->addWidget(m_detailsView, 1);

    auto *historyBox = new QWidget(central);
    m_historyBox = historyBox;
    auto *historyLayout = new QVBoxLayout(historyBox);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    m_historyView = new QTreeView(historyBox);
    m_historyView->setObjectName(QStringLiteral("historyView"));
    m_historyView->setModel(m_controller->historyModel());
    m_historyView->setRootIsDecorated(false);
    m_historyView->setItemsExpandable(false);
    m_historyView->setUniformRowHeights(true);
    m_historyView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_historyView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // A history that cannot be read is one line saying why, across the columns.
    const auto spanError = [this] {
        m_historyView->setFirstColumnSpanned(0, QModelIndex(),
                                             m_controller->historyModel()->hasReadError());
    };
    // A tree view forgets its spanned rows when its model is reset, so the span is set again after
    // each reset. The view connected itself to the model in setModel above, so it has handled the
    // reset before spanError runs. The direct call below covers a history read before this
    // connection.
    connect(m_controller->historyModel(), &QAbstractItemModel::modelReset, this, spanError);
    spanError();
    auto *historyLabel = new QLabel(tr("Last updates in the &history:"), historyBox);
    historyLabel->setBuddy(m_historyView);
    historyLayout->addWidget(historyLabel);
    historyLayout->addWidget(m_historyView);

    m_splitter = new QSplitter(Qt::Vertical, central);
    m_splitter->setObjectName(QStringLiteral("benchSplitter"));
    m_splitter->setChildrenCollapsible(false);
    // The order of these two calls makes the table index 0 and the history index 1. The stretch
    // factors below and the sizes in moveDivider rely on it.
    m_splitter->addWidget(m_table);
    m_splitter->addWidget(historyBox);
    m_splitter->setStretchFactor(0, 3);
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter, 1);
    layout->addLayout(detailsRow);
    // Folded away unless the technician showed it last time: the table needs the height.
    connect(m_historyButton, &QPushButton::toggled, this, &BenchWindow::showHistory);
    m_historyButton->setChecked(benchSettings().value(kHistoryShownKey, false).toBool());
    // Needed for the folded case: setChecked(false) on a button that is already unchecked sends no
    // toggled, so showHistory does not run and the box would stay visible. When the history was
    // shown last time, toggled has already done this.
    historyBox->setVisible(m_historyButton->isChecked());
    auto *dividerUp = new QShortcut(QKeySequence(tr("Ctrl+Shift+Up")), this);
    connect(dividerUp, &QShortcut::activated, this, [this] { moveDivider(-kDividerStepPx); });
    auto *dividerDown = new QShortcut(QKeySequence(tr("Ctrl+Shift+Down")), this);
    connect(dividerDown, &QShortcut::activated, this, [this] { moveDivider(kDividerStepPx); });

    m_noticeLabel = new QLabel(central);
    m_noticeLabel->setObjectName(QStringLiteral("historyNotice"));
    m_noticeLabel->setTextFormat(Qt::PlainText);
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->hide();
    layout->addWidget(m_noticeLabel);
    setCentralWidget(central);

    // These labels share the status bar with showMessage, which covers widgets added by addWidget
    // for as long as its message stands.
    m_summaryLabel = new QLabel(this);
    m_summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    statusBar()->addWidget(m_summaryLabel);
    m_countsLabel = new QLabel(this);
    m_countsLabel->setObjectName(QStringLiteral("countsLabel"));
    statusBar()->addWidget(m_countsLabel);
    m_paceLabel = new QLabel(this);
    m_paceLabel->setObjectName(QStringLiteral("paceLabel"));
    statusBar()->addWidget(m_paceLabel);
    m_announceLabel = new QLabel(this);
    m_announceLabel->setObjectName(QStringLiteral("announceLabel"));
    m_announceLabel->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(m_announceLabel, 1);

    // Each call puts its second widget right after its first, so the pairs form a chain in which
    // one begins where the last ended. A new widget has to be worked into two neighbouring pairs.
    // The Scan field stays in the chain when hidden, as Tab passes over hidden widgets.
    setTabOrder(m_operatorEdit, m_stationEdit);
    setTabOrder(m_stationEdit, m_scanEdit);
    setTabOrder(m_scanEdit, m_workOrderEdit);
    setTabOrder(m_workOrderEdit, m_autoCheck);
    setTabOrder(m_autoCheck, m_soundCheck);
    setTabOrder(m_soundCheck, m_updateAllButton);
    setTabOrder(m_updateAllButton, m_retryButton);
    setTabOrder(m_retryButton, m_retryAllButton);
    setTabOrder(m_retryAllButton, m_flashAnywayButton);
    setTabOrder(m_flashAnywayButton, m_clearButton);
    setTabOrder(m_clearButton, m_historyButton);
    setTabOrder(m_historyButton, m_table);
    setTabOrder(m_table, m_detailsView);
    setTabOrder(m_detailsView, m_historyView);
}

bool BenchWindow::isUpdating() const
{
    return m_controller->isUpdating();
}

int BenchWindow::updatedCount() const
{
    return m_controller->updatedCount();
}

int BenchWindow::failedCount() const
{
    return m_controller->failedCount();
}

void BenchWindow::fillAttribution(const BenchOptions &options)
{
    // The command line names this run's values; else what was typed here last, which differs
    // from the configured value (kept only then); else the record's configured value.
    const QSettings settings = benchSettings();
    // hasOperator tells an operator given as empty from none given. An empty one is used for this
    // run and stored, but the isEmpty test below takes it for nothing kept at the next start.
    if (options.hasOperator) {
        m_controller->setOperatorId(options.operatorId);
        keep(kOperatorKey, options.operatorId); // kept for the next time
    } else if (!settings.value(kOperatorKey).toString().isEmpty()) {
        m_controller->setOperatorId(settings.value(kOperatorKey).toString());
    }
    m_operatorEdit->setText(m_controller->operatorId());

    // Earlier benches kept the host name they showed as if it had been typed: that is no choice
    // of the technician's, and must not hide the configured station.
    const QString keptStation = settings.value(kStationKey).toString();
    // keptStation still holds the text after the key is removed, which is why the last condition
    // below compares it with the host name again. With "bench7" both kept and the host's name, the
    // key goes, the condition fails, and the configured station shows.
    if (keptStation == QSysInfo::machineHostName())
        forget(kStationKey);
    // A locked bench's station is the one its settings (or the command line) name, never one
    // typed here before.
    if (!options.station.isEmpty())
        m_controller->setStation(options.station);
    else if (!m_locked && !keptStation.isEmpty() && keptStation != QSysInfo::machineHostName())
        m_controller->setStation(keptStation);
    m_stationEdit->setText(m_controller->station());
}

// Runs when Return is pressed or the field loses the keyboard. A name equal to the configured one
// is treated as no choice at all: with "A12" configured and typed, the key is removed, so a later
// change of the configuration to "B7" takes effect instead of being hidden by a kept "A12".
void BenchWindow::operatorTyped()
{
    const QString typed = m_operatorEdit->text();
    if (typed.isEmpty() || typed == m_controller->configuredOperatorId()) {
        // Back to the configured operator, and the field says who that is.
        m_controller->setOperatorId(QString());
        forget(kOperatorKey);
        m_operatorEdit->setText(m_controller->configuredOperatorId());
        return;
    }
    m_controller->setOperatorId(typed);
    keep(kOperatorKey, typed);
    // Monitors plugged in while the station was still asking for an operator may be waiting for
    // this name, so the controller is told to start them now.
    m_controller->startAutoPending();
}

void BenchWindow::stationTyped()
{
    // A read-only field can still report the end of editing when it loses the keyboard. Without
    // this return, a station merely shown in a locked window could be written to the settings as
    // if it had been typed.
    if (m_locked)
        return;
    const QString typed = m_stationEdit->text();
    if (typed.isEmpty() || typed == m_controller->configuredStation()) {
        m_controller->setStation(QString());
        forget(kStationKey);
        m_stationEdit->setText(m_controller->configuredStation());
        return;
    }
    m_controller->setStation(typed);
    keep(kStationKey, typed);
}

void BenchWindow::updateAll()
{
    m_controller->updateAll();
}

// Takes the current row, not the selected one: scanEntered makes a row current while clearing the
// selection, and such a row can be retried too. The button and the menu ask canRetry first, while
// Enter in the table comes straight here.
void BenchWindow::retrySelected()
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    if (current.isValid())
        m_controller->retry(current.row());
}

void BenchWindow::flashSelectedAnyway()
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    if (current.isValid())
        m_controller->flashAnyway(current.row());
}

void BenchWindow::retryAllFailed()
{
    m_controller->retryAllFailed();
}

void BenchWindow::showHistory(bool shown)
{
    m_historyBox->setVisible(shown);
    keep(kHistoryShownKey, shown);
}

// A positive px moves the divider down and gives the table more room. With sizes 300 and 100, px =
// 40 gives 340 and 60, and px = 150 is held at 400 and 0. The splitter then applies the smallest
// heights of its parts, as they may not be collapsed. Nothing happens while the history is folded
// away.
void BenchWindow::moveDivider(int px)
{
    if (!m_historyBox->isVisible())
        return;
    QList<int> sizes = m_splitter->sizes();
    const int total = sizes.at(0) + sizes.at(1);
    sizes[0] = qBound(0, sizes.at(0) + px, total);
    // Worked out from the new first size, so it has to follow the line above; the sum stays the
    // same and the splitter does not have to scale the parts.
    sizes[1] = total - sizes.at(0);
    m_splitter->setSizes(sizes);
}

void BenchWindow::refreshCounts()
{
    const BenchTableModel::Counts counts = m_controller->model()->counts();
    m_countsLabel->setText(tr("Now: %1 waiting, %2 updating, %3 updated, %4 failed")
                               .arg(counts.waiting)
                               .arg(counts.updating)
                               .arg(counts.updated)
                               .arg(counts.failed));
    // Asks canRetry for each row instead of looking at counts.failed, so this button follows the
    // same test as "Retry selected". An empty table leaves it disabled.
    bool anyFailed = false;
    for (int i = 0; i < m_controller->model()->rowCount(); ++i)
        anyFailed = anyFailed || m_controller->canRetry(i);
    m_retryAllButton->setEnabled(anyFailed);
    m_emptyHint->setVisible(m_controller->model()->rowCount() == 0);
}

void BenchWindow::refreshDetails()
{
    // Without a current row the text is empty, which lets the panel's placeholder show.
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    const QString text =
        current.isValid() ? BenchTableModel::detailsText(m_controller->model()->row(current.row()))
                          : QString();
    // Not rewritten when unchanged: a selection the technician is copying stays.
    if (m_detailsView->toPlainText() != text)
        m_detailsView->setPlainText(text);
}

void BenchWindow::showAttention(int row, const QString &text)
{
    m_table->scrollTo(m_controller->model()->index(row, 0));
    m_announceLabel->setText(text);
}

void BenchWindow::clearUnplugged()
{
    m_controller->clearUnplugged();
    // Called by hand because removed rows reach rowsChanged, which refreshes counts, details and
    // pace but not these buttons, and the current row may have gone or moved up.
    refreshButtons();
}

void BenchWindow::signalEnd()
{
    // The row's colour and icon stay; the sound reaches whoever is looking elsewhere.
    if (m_soundCheck->isChecked())
        QApplication::beep();
}

void BenchWindow::askForOperator()
{
    // Given without a time limit, unlike the service record's message, so it stays until another
    // message takes its place.
    statusBar()->showMessage(tr("This station asks for an operator: type your name in the "
                                "Operator field; no monitor is updated until then."));
    // This focus change also triggers keepScanFocus a moment later, which leaves the keyboard in
    // the Operator field even while a unit waits for its label.
    if (!m_operatorEdit->hasFocus())
        m_operatorEdit->setFocus(Qt::OtherFocusReason);
}

// Hidden until the first notice; each later one replaces the text. It is also reached from the
// destructor, while the controller shuts down.
void BenchWindow::showRecordNotice(const QString &text)
{
    m_noticeLabel->setText(text);
    m_noticeLabel->show();
}

void BenchWindow::scanEntered()
{
    // The field is emptied before the text is looked at, so the next label starts clean whatever
    // becomes of this one, blank input included.
    const QString text = m_scanEdit->text().trimmed();
    m_scanEdit->clear();
    if (text.isEmpty())
        return;
    // Stays -1 unless scan names a row; the table's current row is then left alone.
    int row = -1;
    const BenchController::ScanResult result = m_controller->scan(text, &row);
    if (row >= 0) {
        // The details say what became of it, and the row keeps its colour, unselected; the
        // keyboard stays in the Scan field.
        const QModelIndex index = m_controller->model()->index(row, 0);
        // Making the row current sends currentRowChanged, which fills the details panel and sets
        // the buttons; Clear removes the selection in the same step.
        m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::Clear);
        m_table->scrollTo(index);
    }
    // There is no default, so a compiler that checks switches over enums can point here when a new
    // result is added.
    switch (result) {
    case BenchController::ScanResult::Matched:
        m_announceLabel->setText(tr("Label %1 matches the unit.").arg(text));
        break;
    case BenchController::ScanResult::Mismatched:
        break; // the row's own sentence is shown
    case BenchController::ScanResult::NothingWaiting:
        m_announceLabel->setText(tr("Label %1: no monitor waits for a label.").arg(text));
        break;
    }
}

// Gives the keyboard back to the Scan field while a unit waits for its label. After a focus change
// it is called through a zero timer, once Qt has finished moving the focus. Its own setFocus sets
// off another such call, which ends at the hasFocus test, so the two do not chase each other.
void BenchWindow::keepScanFocus(bool plugIn)
{
    if (!m_controller->scanRequired() || !m_controller->waitsForScan() || m_scanEdit->hasFocus())
        return;
    // A dialog of the bench's keeps the keyboard, and what is typed into another field of the
    // bench's own stays there.
    const QWidget *focused = QApplication::focusWidget();
    // focused is null when no widget of the program has the keyboard. That passes both tests, so
    // the Scan field is made ready for when the window is active again.
    if (focused && focused->window() != this)
        return;
    if (!plugIn &&
        (focused == m_operatorEdit || focused == m_stationEdit || focused == m_workOrderEdit))
        return;
    m_scanEdit->setFocus(Qt::OtherFocusReason);
}

// Comes from the controller's count changes, from changes to the rows and from the timer, since
// updates drop out of the last hour without any event. Both figures are taken at the same now, so
// they agree with each other.
void BenchWindow::refreshPace()
{
    const BenchPace &pace = m_controller->pace();
    const qint64 now = m_controller->elapsedMs();
    const double rate = pace.perHourSinceOpened(now);
    const QString idle =
        tr("%1 of %2 places idle").arg(m_controller->idlePlaces()).arg(m_controller->places());
    // A negative rate means there is none to show yet, and the sentence leaves that part out.
    // Otherwise it is written with one decimal in the user's locale: 12.34 shows as 12.3, or as
    // 12,3 where a comma is usual.
    m_paceLabel->setText(rate < 0
                             ? tr("Pace: %1 in the last hour; %2").arg(pace.lastHour(now)).arg(idle)
                             : tr("Pace: %1 in the last hour, %2 an hour since opening; %3")
                                   .arg(pace.lastHour(now))
                                   .arg(QLocale().toString(rate, 'f', 1), idle));
}

void BenchWindow::lock()
{
    // Read-only instead of disabled, so the station's name can still be selected and copied. The
    // boxes below are disabled but keep their ticks, so the automatic mode goes on as it was set.
    // Needs the finished widgets, and stationTyped and loadRelease check m_locked for themselves
    // as well.
    m_stationEdit->setReadOnly(true);
    for (QWidget *fixed :
         std::initializer_list<QWidget *>{m_autoCheck, m_soundCheck, m_releaseButton})
        fixed->setEnabled(false);
    const QString why = m_lockLabel->text();
    // A wider list than the one above: the station field is not disabled but has the same reason
    // to give.
    for (QWidget *fixed : std::initializer_list<QWidget *>{m_stationEdit, m_autoCheck, m_soundCheck,
                                                           m_releaseButton})
        fixed->setToolTip(why);
    m_lockLabel->show();
}

void BenchWindow::refreshSummary()
{
    m_summaryLabel->setText(tr("This session: %1 updated, %2 failed")
                                .arg(m_controller->updatedCount())
                                .arg(m_controller->failedCount()));
}

void BenchWindow::refreshButtons()
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    // Validity is tested first, as an invalid index has row -1, which must not reach the
    // controller.
    m_retryButton->setEnabled(current.isValid() && m_controller->canRetry(current.row()));
    m_flashAnywayButton->setEnabled(current.isValid() &&
                                    m_controller->canFlashAnyway(current.row()));
}

// An ignored event leaves the window open. The decision lies with the close guard, whose shutdown
// object also watches for the signals set up in run, so both ways of ending go through one place.
void BenchWindow::closeEvent(QCloseEvent *event)
{
    if (m_closeGuard->mayClose())
        event->accept();
    else
        event->ignore();
}

QString BenchWindow::releaseText(const Release &release)
{
    const ReleaseManifest &manifest = release.manifest();
    // The three strings go in through a single arg call, which fills all places at once. With
    // chained calls, a version that contained "%2" would have the date put into it.
    QString text =
        tr("Release %1, made %2, signed by key %3")
            .arg(manifest.version, manifest.made.toString(Qt::ISODate), release.keyId().left(16));
    if (!manifest.minFrom.isEmpty())
        text += QLatin1Char('\n') + tr("It updates monitors from %1 on.").arg(manifest.minFrom);
    const QString notes = manifest.notesFor(QLocale().name());
    if (!notes.isEmpty())
        text += QStringLiteral("\n\n") + notes;
    return text;
}

// Order matters: the controller takes the firmware first, and only if it accepts are the release
// kept and the labels changed, so a false leaves the window showing what it showed before.
// buildText is read afterwards and thus describes the new packages.
bool BenchWindow::useRelease(const Release &release)
{
    if (!release.isValid() || !m_controller->useFirmware(release.config(), release.packages()))
        return false;
    // A copy of the window's own, because the callers hold their release in a local variable.
    m_release = std::make_unique<Release>(release);
    m_buildLabel->setText(
        m_controller->buildText() + QStringLiteral(" — ") +
        tr("release %1, key %2").arg(release.manifest().version, release.keyId().left(16)));
    m_buildLabel->setToolTip(releaseText(release));
    refreshOrganisation();
    return true;
}

// Shows what the organisation says about the packages in use now; it stops no update itself. It is
// called again after each finished monitor and each change of release. Without a server the label
// stays hidden.
void BenchWindow::refreshOrganisation()
{
    RecordKeeper *keeper = m_controller->keeper();
    if (!keeper->hasServer())
        return;
    QString why;
    // packages() gives the source, the second pair of parentheses calls it, and the star takes the
    // package set it points to. The verdict is therefore about what the controller holds at this
    // moment, a release loaded meanwhile included.
    const int verdict = keeper->releaseVerdict(*m_controller->packages()(), &why);
    m_organisationLabel->setVisible(true);
    // An empty reason means there is no policy, and it is tested before the verdict is used.
    if (why.isEmpty()) {
        m_organisationLabel->setText(
            tr("Organisation: the history server holds no release policy; this bench installs "
               "what it is given."));
        // Takes away the red that an earlier refusal may have left.
        m_organisationLabel->setStyleSheet(QString());
        return;
    }
    const bool allowed = verdict == ResultOk;
    m_organisationLabel->setText(
        (allowed ? tr("Organisation: allowed — %1") : tr("Organisation: REFUSED — %1")).arg(why));
    // A refusal, a halt above all, is seen from across the bench.
    m_organisationLabel->setStyleSheet(
        allowed ? QString()
                : QStringLiteral("QLabel#organisationLabel { color: palette(highlighted-text); "
                                 "background: #b00020; padding: 4px; font-weight: bold; }"));
}

// Serves the button with ask set and the start of the program without it. With ask it explains
// failures in a dialog and wants a yes before installing; without it the outcome is the return
// value and the label's text. kUsage stands for running updates, a declined question and firmware
// the controller did not take.
int BenchWindow::loadOrganisationRelease(bool ask)
{
    if (ask && isUpdating()) {
        QMessageBox::information(this, windowTitle(),
                                 tr("A release can be loaded once the running updates are "
                                    "finished."));
        return ExitCode::kUsage;
    }
    RecordKeeper *keeper = m_controller->keeper();
    QByteArray file;
    QString sha256;
    const RecordKeeper::Failure failure =
        keeper->releaseFromServer(m_controller->config().hwType(), &file, &sha256);
    QString problem = failure.why;
    const ReleaseTrust trust = ReleaseTrust::load();
    // After a failed download an empty Release stands in, so there are no bytes to read; problem
    // then already holds the server's reason. A release that arrived but is not valid supplies its
    // own reason below.
    const Release release = failure.failed() ? Release() : Release::fromBytes(file, trust);
    if (!failure.failed() && !release.isValid())
        problem = release.problem();
    if (!problem.isEmpty()) {
        m_organisationLabel->setVisible(true);
        m_organisationLabel->setText(
            tr("Organisation: no release can be installed — %1").arg(problem));
        if (ask) {
            QMessageBox box(QMessageBox::Warning, windowTitle(),
                            tr("No release from the organisation can be installed; the updates "
                               "stay as they were.\n\n%1")
                                .arg(problem),
                            QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        // A failed download keeps its own exit code, while a release that was refused is
        // translated from its result, so the caller can tell the two apart.
        return failure.failed() ? failure.exitCode : ExitCode::forResult(release.result());
    }
    if (ask) {
        QMessageBox box(QMessageBox::Question, windowTitle(),
                        releaseText(release) + QStringLiteral("\n\n") +
                            tr("Install this release from the organisation in the updates "
                               "started from now on?"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() != QMessageBox::Yes)
            return ExitCode::kUsage;
    }
    const bool used = useRelease(release);
    // useRelease refreshes this too, but only when it succeeds. After a false, this call replaces
    // a problem text that an earlier attempt may have left in the label.
    refreshOrganisation();
    return used ? ExitCode::kOk : ExitCode::kUsage;
}

// Three things end it before a file is read: a locked bench, running updates and a cancelled file
// dialog. A refused file ends it with a warning and leaves the packages as they were.
void BenchWindow::loadRelease()
{
    if (m_locked)
        return;
    if (isUpdating()) {
        QMessageBox::information(this, windowTitle(),
                                 tr("A release can be loaded once the running updates are "
                                    "finished."));
        return;
    }
    const QString path = QFileDialog::getOpenFileName(this, tr("Load release"), QString(),
                                                      tr("Release files (*.vrel)"));
    if (path.isEmpty())
        return;
    const ReleaseTrust trust = ReleaseTrust::load();
    const Release release = Release::read(path, trust);
    if (!release.isValid()) {
        QMessageBox box(QMessageBox::Warning, windowTitle(),
                        tr("The release file is refused; the updates stay as they were.\n\n%1")
                            .arg(release.problem()),
                        QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        // What went wrong while the trusted keys were loaded is folded into the box's details,
        // apart from the reason for the refusal.
        if (!trust.problems().isEmpty())
            box.setDetailedText(trust.problems().join(QLatin1Char('\n')));
        box.exec();
        return;
    }
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    releaseText(release) + QStringLiteral("\n\n") +
                        tr("Install this release in the updates started from now on?"),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    // Only a clear yes installs the release; No and closing the box both leave the packages as
    // they were.
    if (box.exec() == QMessageBox::Yes)
        useRelease(release);
}
