#include "benchwindow.h"

#include "benchwindow/benchtablemodel.h"
#include "benchwindow/progressdelegate.h"
#include "config/config.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "update/updateresult.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QSysInfo>
#include <QTableView>
#include <QTextStream>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <initializer_list>

namespace {

constexpr int kDefaultWidth = 1200;
constexpr int kDefaultHeight = 660;

BenchState stateForRefusal(int code)
{
    switch (code) {
    case ResultInUse:
        return BenchState::InUse;
    case ResultPermissionDenied:
        return BenchState::Denied;
    case ResultModelMismatch:
    case ResultHardwareRefused:
        return BenchState::Unfit;
    case ResultOk:
        return BenchState::Waiting;
    default:
        return BenchState::NoAnswer;
    }
}

// Written at once, so a bench that loses power keeps what was typed.
void keep(const char *key, const QVariant &value)
{
    QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile).setValue(key, value);
}

} // namespace

BenchWindow::BenchWindow(const Config &config, PackageSource packages, const BenchOptions &options,
                         RecordKeeper *keeper, QWidget *parent)
    : QMainWindow(parent), m_config(config), m_packages(std::move(packages)), m_keeper(keeper),
      m_model(new BenchTableModel(this)), m_pollThread(new QThread(this))
{
    setObjectName(QStringLiteral("benchWindow"));
    setWindowTitle(titleFor(config));
    if (!m_keeper) {
        // The file is opened at the first update, not here, as the seed window does.
        m_ownKeeper =
            std::make_unique<RecordKeeper>(config, QLatin1String(RecordKeeper::kSourceBenchWindow));
        m_keeper = m_ownKeeper.get();
    }
    // Rows go to the server in the background; what an earlier run kept goes first.
    m_keeper->pushPending();
    m_clock.start();
    buildWidgets(options);
    resize(kDefaultWidth, kDefaultHeight);

    auto *poller = new MonitorPoller(config, options.pollIntervalMs);
    poller->moveToThread(m_pollThread);
    connect(m_pollThread, &QThread::started, poller, &MonitorPoller::begin);
    connect(m_pollThread, &QThread::finished, poller, &QObject::deleteLater);
    connect(poller, &MonitorPoller::appeared, this, &BenchWindow::onAppeared);
    connect(poller, &MonitorPoller::gone, this, &BenchWindow::onGone);
    connect(poller, &MonitorPoller::polled, this, &BenchWindow::onPolled);
    m_pollThread->setObjectName(QStringLiteral("bench poller"));
    m_pollThread->start();

    refreshSummary();
    refreshButtons();
    refreshHistory();
}

BenchWindow::~BenchWindow()
{
    // ~QWidget still hides and unfocuses the children, whose signals must not reach a window
    // that is no longer a BenchWindow.
    for (QObject *sender : std::initializer_list<QObject *>{m_operatorEdit, m_stationEdit, m_table,
                                                            m_table->selectionModel(), m_model})
        sender->disconnect(this);
    m_pollThread->quit();
    m_pollThread->wait();
    // The sessions join their workers as they go, before the history they write to.
    qDeleteAll(m_sessions);
    m_sessions.clear();
    if (m_ownKeeper)
        m_ownKeeper->finish();
}

QString BenchWindow::titleFor(const Config &config)
{
    return tr("%1 — Bench").arg(config.appTitle());
}

int BenchWindow::run(const Config &config, PackageSource packages, const QStringList &arguments)
{
    BenchOptions options;
    QString message;
    const int parsed = options.parse(arguments, &message);
    if (parsed != BenchOptions::kContinue) {
        QTextStream stream(parsed == 0 ? stdout : stderr);
        stream << message;
        return parsed;
    }
    BenchWindow window(config, std::move(packages), options);
    window.show();
    return QApplication::exec();
}

void BenchWindow::buildWidgets(const BenchOptions &options)
{
    QSettings settings(kSettingsOrganization, kSettingsFile);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *identityRow = new QHBoxLayout;
    m_operatorEdit = new QLineEdit(central);
    m_operatorEdit->setObjectName(QStringLiteral("operatorEdit"));
    m_operatorEdit->setText(options.hasOperator ? options.operatorId
                                                : settings.value(kOperatorKey).toString());
    if (options.hasOperator)
        keep(kOperatorKey, options.operatorId);
    connect(m_operatorEdit, &QLineEdit::editingFinished, this, [this] {
        QSettings(kSettingsOrganization, kSettingsFile)
            .setValue(kOperatorKey, m_operatorEdit->text());
    });
    auto *operatorLabel = new QLabel(tr("&Operator:"), central);
    operatorLabel->setBuddy(m_operatorEdit);

    m_stationEdit = new QLineEdit(central);
    m_stationEdit->setObjectName(QStringLiteral("stationEdit"));
    QString station = options.station;
    if (station.isEmpty())
        station = settings.value(kStationKey, QSysInfo::machineHostName()).toString();
    else
        keep(kStationKey, station);
    m_stationEdit->setText(station);
    connect(m_stationEdit, &QLineEdit::editingFinished, this, [this] {
        QSettings(kSettingsOrganization, kSettingsFile)
            .setValue(kStationKey, m_stationEdit->text());
    });
    auto *stationLabel = new QLabel(tr("S&tation:"), central);
    stationLabel->setBuddy(m_stationEdit);

    identityRow->addWidget(operatorLabel);
    identityRow->addWidget(m_operatorEdit, 1);
    identityRow->addSpacing(12);
    identityRow->addWidget(stationLabel);
    identityRow->addWidget(m_stationEdit, 1);
    layout->addLayout(identityRow);

    auto *actionRow = new QHBoxLayout;
    m_updateAllButton = new QPushButton(tr("&Update all"), central);
    m_updateAllButton->setObjectName(QStringLiteral("updateAllButton"));
    connect(m_updateAllButton, &QPushButton::clicked, this, &BenchWindow::updateAll);
    m_retryButton = new QPushButton(tr("&Retry selected"), central);
    m_retryButton->setObjectName(QStringLiteral("retryButton"));
    connect(m_retryButton, &QPushButton::clicked, this, &BenchWindow::retrySelected);
    m_clearButton = new QPushButton(tr("&Clear unplugged"), central);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    connect(m_clearButton, &QPushButton::clicked, this, &BenchWindow::clearUnplugged);
    m_autoCheck = new QCheckBox(tr("Update each monitor when it is &plugged in"), central);
    m_autoCheck->setObjectName(QStringLiteral("autoCheck"));
    m_autoCheck->setChecked(options.autoUpdate);
    m_soundCheck = new QCheckBox(tr("&Sound when a monitor is finished"), central);
    m_soundCheck->setObjectName(QStringLiteral("soundCheck"));
    m_soundCheck->setChecked(settings.value(kSoundKey, true).toBool());
    connect(m_soundCheck, &QCheckBox::toggled, this, [](bool on) { keep(kSoundKey, on); });
    actionRow->addWidget(m_updateAllButton);
    actionRow->addWidget(m_retryButton);
    actionRow->addWidget(m_clearButton);
    actionRow->addSpacing(12);
    actionRow->addWidget(m_autoCheck);
    actionRow->addStretch(1);
    actionRow->addWidget(m_soundCheck);
    layout->addLayout(actionRow);

    m_table = new QTableView(central);
    m_table->setObjectName(QStringLiteral("monitorTable"));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new ProgressDelegate(m_table));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setTabKeyNavigation(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(BenchTableModel::State, QHeaderView::Stretch);
    m_table->horizontalHeader()->setMinimumSectionSize(60);
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        const QModelIndex index = m_table->indexAt(at);
        if (!index.isValid() || !canRetry(index.row()))
            return;
        m_table->selectRow(index.row());
        QMenu menu(this);
        menu.addAction(tr("Retry"), this, &BenchWindow::retrySelected);
        menu.exec(m_table->viewport()->mapToGlobal(at));
    });
    // Enter on a row retries it, when it can be.
    connect(m_table, &QAbstractItemView::activated, this, [this] { retrySelected(); });
    // The keyboard moves the current row without always selecting it.
    connect(m_table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &BenchWindow::refreshButtons);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &BenchWindow::refreshButtons);

    auto *historyBox = new QWidget(central);
    auto *historyLayout = new QVBoxLayout(historyBox);
    historyLayout->setContentsMargins(0, 0, 0, 0);
    m_historyView = new QTreeWidget(historyBox);
    m_historyView->setObjectName(QStringLiteral("historyView"));
    m_historyView->setRootIsDecorated(false);
    m_historyView->setHeaderLabels({tr("Started"), tr("Serial"), tr("Outcome"), tr("Message"),
                                    tr("Source"), tr("Path"), tr("Time")});
    m_historyView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto *historyLabel = new QLabel(tr("Last updates in the &history:"), historyBox);
    historyLabel->setBuddy(m_historyView);
    historyLayout->addWidget(historyLabel);
    historyLayout->addWidget(m_historyView);

    auto *splitter = new QSplitter(Qt::Vertical, central);
    splitter->setObjectName(QStringLiteral("benchSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(m_table);
    splitter->addWidget(historyBox);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);

    m_noticeLabel = new QLabel(central);
    m_noticeLabel->setObjectName(QStringLiteral("historyNotice"));
    m_noticeLabel->setTextFormat(Qt::PlainText);
    m_noticeLabel->setWordWrap(true);
    m_noticeLabel->hide();
    layout->addWidget(m_noticeLabel);
    setCentralWidget(central);

    m_summaryLabel = new QLabel(this);
    m_summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    statusBar()->addWidget(m_summaryLabel, 1);

    setTabOrder(m_operatorEdit, m_stationEdit);
    setTabOrder(m_stationEdit, m_updateAllButton);
    setTabOrder(m_updateAllButton, m_retryButton);
    setTabOrder(m_retryButton, m_clearButton);
    setTabOrder(m_clearButton, m_autoCheck);
    setTabOrder(m_autoCheck, m_soundCheck);
    setTabOrder(m_soundCheck, m_table);
    setTabOrder(m_table, m_historyView);
}

bool BenchWindow::isUpdating() const
{
    for (const UpdateSession *session : m_sessions) {
        if (session->isRunning())
            return true;
    }
    return false;
}

UpdateSession *BenchWindow::sessionFor(const QByteArray &path)
{
    UpdateSession *&session = m_sessions[path];
    if (session)
        return session;
    session = new UpdateSession(m_config, m_packages, m_keeper, this);
    connect(session, &UpdateSession::progress, this,
            [this, path](int binType, int state, int byteWritten, int totalByte) {
                onProgress(path, binType, state, byteWritten, totalByte);
            });
    connect(session, &UpdateSession::identity, this,
            [this, path](const DeviceInfo &info) { onIdentity(path, info); });
    connect(session, &UpdateSession::finished, this,
            [this, path](const UpdateReport &report) { onFinished(path, report); });
    connect(session, &UpdateSession::notRecorded, this, [this](const QString &reason) {
        showHistoryNotice(RecordKeeper::notRecordedText(reason));
    });
    connect(session, &UpdateSession::movedAside, this, [this](const QString &keptAs) {
        showHistoryNotice(RecordKeeper::movedAsideText(keptAs));
    });
    connect(session, &UpdateSession::recorded, this, &BenchWindow::refreshHistory);
    return session;
}

bool BenchWindow::startMonitor(const QByteArray &path)
{
    const int index = m_model->rowOf(path);
    if (index < 0)
        return false;
    BenchRow row = m_model->row(index);
    if (!row.attached || row.state == BenchState::Updating)
        return false;
    UpdateSession *session = sessionFor(path);
    if (session->isRunning())
        return false;
    // What the technician typed; an empty field leaves the record's settings.
    m_keeper->setOperatorId(m_operatorEdit->text());
    m_keeper->setStation(m_stationEdit->text());
    const UpdateResult opened = session->open(path);
    if (opened != ResultOk) {
        row.holder = opened == ResultInUse ? session->holder().describe() : QString();
        if (opened == ResultInUse || opened == ResultPermissionDenied) {
            row.state = stateForRefusal(opened);
        } else {
            row.state = BenchState::Failed;
            row.code = opened;
            ++m_failed;
            refreshSummary();
        }
        m_model->setRow(index, row);
        return false;
    }
    row.state = BenchState::Updating;
    row.binType = -1;
    row.erasing = false;
    row.percent = 0;
    row.durationMs = -1;
    row.holder.clear();
    row.autoPending = false;
    m_model->setRow(index, row);
    m_startedAt.insert(path, m_clock.elapsed());
    session->start();
    return true;
}

void BenchWindow::updateAll()
{
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        if (row.attached && !row.updated && row.state == BenchState::Waiting)
            startMonitor(row.path);
    }
}

bool BenchWindow::canRetry(int index) const
{
    const BenchRow &row = m_model->row(index);
    if (!row.attached)
        return false;
    switch (row.state) {
    case BenchState::Failed:
    case BenchState::InUse:
    case BenchState::Denied:
    case BenchState::NoAnswer:
        return true;
    default:
        return false;
    }
}

void BenchWindow::retrySelected()
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    if (!current.isValid() || !canRetry(current.row()))
        return;
    startMonitor(m_model->row(current.row()).path);
}

void BenchWindow::clearUnplugged()
{
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        if (row.attached || row.state == BenchState::Updating)
            continue;
        delete m_sessions.take(row.path);
    }
    m_model->removeUnplugged();
    refreshButtons();
}

void BenchWindow::onAppeared(const SeenMonitor &seen)
{
    BenchRow row;
    int index = m_model->rowOf(seen.monitor.path);
    if (index >= 0) {
        row = m_model->row(index);
        if (row.state == BenchState::Updating) {
            // Back before its last update had ended: that end decides the row.
            row.attached = true;
            m_model->setRow(index, row);
            return;
        }
        row = BenchRow();
    }
    row.path = seen.monitor.path;
    row.serial = seen.monitor.serial;
    row.identityRead = seen.answer.identityRead;
    row.info = seen.answer.info;
    row.verdict = updateResultKey(seen.answer.verdict);
    row.state = stateForRefusal(seen.answer.verdict);
    row.attached = true;
    row.autoPending = m_autoCheck->isChecked() &&
                      (row.state == BenchState::Waiting || row.state == BenchState::InUse);
    if (index >= 0)
        m_model->setRow(index, row);
    else
        m_model->append(row);
    if (row.autoPending && row.state == BenchState::Waiting)
        startMonitor(row.path);
}

void BenchWindow::onGone(const QByteArray &path)
{
    const int index = m_model->rowOf(path);
    if (index < 0)
        return;
    BenchRow row = m_model->row(index);
    row.attached = false;
    row.autoPending = false;
    m_model->setRow(index, row);
}

void BenchWindow::onPolled()
{
    // A monitor another updater held when it was plugged in is started once that one lets go,
    // as `update --loop` comes back to it.
    if (!m_autoCheck->isChecked())
        return;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        if (row.autoPending && row.attached && row.state == BenchState::InUse)
            startMonitor(row.path);
    }
}

void BenchWindow::onProgress(const QByteArray &path, int binType, int state, int byteWritten,
                             int totalByte)
{
    const int index = m_model->rowOf(path);
    if (index < 0)
        return;
    BenchRow row = m_model->row(index);
    row.binType = binType;
    row.erasing = state == ProgressErasing;
    if (state == ProgressDone)
        row.percent = 100;
    else if (totalByte > 0)
        row.percent = int(qint64(byteWritten) * 100 / totalByte);
    else
        row.percent = 0;
    m_model->setRow(index, row);
}

void BenchWindow::onIdentity(const QByteArray &path, const DeviceInfo &info)
{
    const int index = m_model->rowOf(path);
    if (index < 0)
        return;
    BenchRow row = m_model->row(index);
    // The worker asks again before the second package; the firmware before is the first answer.
    if (row.state == BenchState::Updating && row.binType >= 0)
        return;
    row.identityRead = true;
    row.info = info;
    m_model->setRow(index, row);
}

void BenchWindow::onFinished(const QByteArray &path, const UpdateReport &report)
{
    const int index = m_model->rowOf(path);
    const qint64 started = m_startedAt.take(path);
    if (index < 0)
        return;
    BenchRow row = m_model->row(index);
    row.durationMs = m_clock.elapsed() - started;
    const bool ok = report.code == ResultOk;
    row.state = ok ? BenchState::Done : BenchState::Failed;
    row.code = report.code;
    row.updated = row.updated || ok;
    m_model->setRow(index, row);
    if (ok)
        ++m_updated;
    else
        ++m_failed;
    refreshSummary();
    signalEnd();
}

void BenchWindow::signalEnd()
{
    // The row's colour and icon stay; the sound reaches whoever is looking elsewhere.
    if (m_soundCheck->isChecked())
        QApplication::beep();
}

void BenchWindow::showHistoryNotice(const QString &text)
{
    m_noticeLabel->setText(text);
    m_noticeLabel->show();
}

void BenchWindow::refreshHistory()
{
    QList<HistoryEntry> entries;
    QString error;
    m_historyView->clear();
    if (!m_keeper->recentRows(&entries, kHistoryRows, &error)) {
        auto *item = new QTreeWidgetItem(m_historyView);
        item->setText(0, tr("The history cannot be read: %1").arg(error));
        item->setFirstColumnSpanned(true);
        return;
    }
    for (const HistoryEntry &entry : entries) {
        auto *item = new QTreeWidgetItem(m_historyView);
        item->setText(0,
                      entry.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        item->setText(1, entry.serial);
        item->setText(2, HistoryEntry::outcomeName(entry.outcome));
        item->setText(3, entry.message);
        item->setText(4, entry.source);
        item->setText(5, entry.path);
        if (entry.durationMs != HistoryEntry::kNone)
            item->setText(6, tr("%1 s").arg(double(entry.durationMs) / 1000.0, 0, 'f', 1));
    }
}

void BenchWindow::refreshSummary()
{
    m_summaryLabel->setText(tr("This session: %1 updated, %2 failed").arg(m_updated).arg(m_failed));
}

void BenchWindow::refreshButtons()
{
    const QModelIndex current = m_table->selectionModel()->currentIndex();
    m_retryButton->setEnabled(current.isValid() && canRetry(current.row()));
}

void BenchWindow::closeEvent(QCloseEvent *event)
{
    if (isUpdating()) {
        event->ignore();
        QMessageBox::critical(this, tr("Error"),
                              tr("Monitors are being updated, please wait.\nIf you really need "
                                 "to quit, disconnect their USB cables or power them off."),
                              QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    event->accept();
}
