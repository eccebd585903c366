#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "base/logging.h"
#include "config/config.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "session/windowshutdown.h"
#include "update/updatepackage.h"
#include "update/updatereport.h"
#include "update/updateresult.h"

#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>

namespace {

constexpr int kFixedWidth = 634;
constexpr int kFixedHeight = 420;
constexpr int kHiddenModelHwType = 0x0500; // this model's builds show no model names
constexpr const char *kResourceDir = ":/res/";
constexpr const char *kArrowPath = ":/res/arrow-2.png";
constexpr const char *kVersionBarPath = ":/res/verBar.bmp";
constexpr const char *kIconPath = ":/res/N_USB_SRC.ico";

} // namespace

MainWindow::MainWindow(const Config &config, PackageSource packages, RecordKeeper *keeper,
                       QWidget *parent)
    : QMainWindow(parent), m_ui(new Ui_MainWindow)
{
    m_ui->setupUi(this);
    setFixedSize(kFixedWidth, kFixedHeight);

    setWindowTitle(config.appTitle());
    m_ui->labelImage->setPixmap(QPixmap(QLatin1String(kResourceDir) + config.guideImage()));
    m_ui->labelArrow->setPixmap(QPixmap(QLatin1String(kArrowPath)));
    m_ui->labelNewVersion->setText(config.version());
    m_ui->labelLang->setText(config.language());
    m_ui->labelHwType->setText(config.modelName());
    m_ui->labelOldVersion->loadBackground(QLatin1String(kVersionBarPath));
    m_ui->labelNewVersion->loadBackground(QLatin1String(kVersionBarPath));

    QFont bold = m_ui->labelNewVersion->font();
    bold.setWeight(QFont::Bold);
    for (QLabel *label : {static_cast<QLabel *>(m_ui->labelNewVersion),
                          static_cast<QLabel *>(m_ui->labelOldVersion), m_ui->labelDevHwType,
                          m_ui->labelDevSn, m_ui->labelHwType, m_ui->labelLang})
        label->setFont(bold);

    m_updating = false;
    // The file is opened at the first update, not here: a window that updates nothing touches
    // no history. The window has no options: the operator comes from the environment (a badge
    // scanner's wrapper script), the station from the settings or the host name.
    if (!keeper) {
        m_ownKeeper =
            std::make_unique<RecordKeeper>(config, QLatin1String(RecordKeeper::kSourceWindow));
        keeper = m_ownKeeper.get();
    }
    m_keeper = keeper;
    m_session = new UpdateSession(config, std::move(packages), keeper, this);
    // What an earlier run kept, in the background; a server that is down never shows here.
    keeper->pushPending();

    connect(this, &MainWindow::startUpdate, m_session, &UpdateSession::start);
    connect(m_session, &UpdateSession::progress, this, &MainWindow::updateProgress);
    connect(m_session, &UpdateSession::finished, this,
            [this](const UpdateReport &report) { updateEnd(report.code); });
    connect(m_session, &UpdateSession::identity, this, &MainWindow::onDevInfoChanged);
    // The window's own update's row: what went wrong writing it (the keeper's other notices,
    // about pushing, are the command line's and the bench's to show).
    connect(keeper, &RecordKeeper::notice, this,
            [this](const QString &kind, const QString &, const QString &text) {
                if (kind == QLatin1String("not-recorded") ||
                    kind == QLatin1String("history-moved-aside"))
                    showHistoryNotice(text);
            });

    // One monitor: while it is updated the button starts nothing, and the end of its update is
    // the end of the program.
    WindowShutdown::Face face;
    face.transferring = [this] { return m_updating; };
    face.stopRunning = [this] { m_session->requestStop(); };
    m_shutdown = new WindowShutdown(face, this);

#ifndef Q_OS_WIN
    // Windows takes the icon from the executable's IDI_ICON1; elsewhere the window sets it.
    setWindowIcon(QIcon(QLatin1String(kIconPath)));
#endif

    if (config.hwType() == kHiddenModelHwType) {
        m_ui->labelHwType->hide();
        m_ui->labelDevHwType->hide();
    }
}

MainWindow::~MainWindow()
{
    // What the keeper says from here on is no longer this window's to show.
    disconnect(m_keeper, nullptr, this, nullptr);
    delete m_ui;
    delete m_session; // joins the worker thread
    // The last update's row may still wait for a history that another program holds locked; a
    // given keeper is finished by its owner.
    if (m_ownKeeper)
        m_ownKeeper->finish();
}

void MainWindow::showError(const QString &text)
{
    QMessageBox::critical(this, tr("Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::on_pushButton_clicked()
{
    if (m_updating || m_shutdown->isEnding())
        return;
    const UpdateResult opened = m_session->open();
    if (opened != ResultOk) {
        showError(updateResultText(opened));
        return;
    }
    m_historyNoticeLines.clear();
    // The session records and queues the update; its end comes through this thread's event
    // queue, so it cannot overtake the flag.
    emit startUpdate();
    m_updating = true;
}

void MainWindow::updateProgress(int binType, int updateState, int byteWritten, int totalByte)
{
    if (updateState == ProgressErasing) {
        m_ui->labelUpdateProgress->setText(tr("Erasing FLASH...,DO NOT Power off."));
        m_ui->progressBar->setRange(0, totalByte);
    } else if (updateState == ProgressWriting) {
        const QString package = binType != kAppBinType ? tr("Language") : tr("Application");
        m_ui->labelUpdateProgress->setText(tr("Updating %1 Package...").arg(package));
        m_ui->progressBar->setValue(byteWritten);
    }
}

void MainWindow::updateEnd(int errorCode)
{
    m_updating = false;
    m_ui->labelDevSn->setText(QString());
    m_ui->labelDevHwType->setText(QString());
    m_ui->labelOldVersion->setText(QString());
    m_ui->progressBar->setValue(0);
    m_ui->labelUpdateProgress->setText(QString());

    // Only what the worker can end with has a box; any other number passes silently.
    const QString text = isWorkerResult(errorCode) && errorCode != ResultOk
                             ? updateResultText(errorCode)
                             : QString();
    // After a signal nobody may be there to dismiss a box: the program ends instead.
    if (m_shutdown->isEnding())
        m_shutdown->updateEnded(text);
    else if (!text.isEmpty())
        showError(text);
    else if (errorCode != ResultOk) // such a code shows no box, so it must not pass unnoticed
        qCWarning(lcWorker) << "update ended with code" << errorCode << "which has no message";
}

void MainWindow::onDevInfoChanged(const DeviceInfo &info)
{
    m_ui->labelDevHwType->setText(info.modelText());
    m_ui->labelDevSn->setText(info.serialText());
    m_ui->labelOldVersion->setText(info.firmwareText());
}

// A non-modal note: the update goes on behind it, the error boxes stay as they are, and one update
// gets one note (a second trouble in the same update is added to it).
void MainWindow::showHistoryNotice(const QString &text)
{
    m_historyNoticeLines << text;
    if (!m_historyNotice) {
        m_historyNotice = new QMessageBox(QMessageBox::Warning, tr("Update history"), QString(),
                                          QMessageBox::Ok, this);
        m_historyNotice->setObjectName(QStringLiteral("historyNotice"));
        m_historyNotice->setWindowModality(Qt::NonModal);
        m_historyNotice->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_historyNotice->setText(m_historyNoticeLines.join(QLatin1String("\n\n")));
    m_historyNotice->show();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_updating) {
        event->ignore();
        showError(tr("Updating,please wait...\r\nIf you really need to quit, disconnect USB cable "
                     "\r\nor Power off device."));
        return;
    }
    event->accept();
}
