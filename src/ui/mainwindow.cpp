#include "mainwindow.h"

#include "ui_mainwindow.h"

#include "app/logging.h"
#include "config/config.h"
#include "device/hidlink.h"
#include "history/historyrecorder.h"
#include "history/updatehistory.h"
#include "update/packageset.h"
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

MainWindow::MainWindow(QWidget *parent) : MainWindow(nullptr, nullptr, parent) {}

MainWindow::MainWindow(const Config *config, const VantorDevice::PackageSource &packages,
                       QWidget *parent)
    : MainWindow(config, packages, nullptr, parent)
{
}

MainWindow::MainWindow(const Config *config, const VantorDevice::PackageSource &packages,
                       UpdateHistory *history, QWidget *parent)
    : QMainWindow(parent), ui(new Ui_MainWindow), m_config(config), m_packages(packages)
{
    ui->setupUi(this);
    setFixedSize(kFixedWidth, kFixedHeight);

    setWindowTitle(this->config().appTitle());
    ui->labelImage->setPixmap(QPixmap(QLatin1String(kResourceDir) + this->config().guideImage()));
    ui->labelArrow->setPixmap(QPixmap(QLatin1String(kArrowPath)));
    ui->labelNewVersion->setText(this->config().version());
    ui->labelLang->setText(this->config().language());
    ui->labelHwType->setText(this->config().modelName());
    ui->labelOldVersion->loadBackground(QLatin1String(kVersionBarPath));
    ui->labelNewVersion->loadBackground(QLatin1String(kVersionBarPath));

    QFont bold = ui->labelNewVersion->font();
    bold.setWeight(QFont::Bold);
    for (QLabel *label :
         {static_cast<QLabel *>(ui->labelNewVersion), static_cast<QLabel *>(ui->labelOldVersion),
          ui->labelDevHwType, ui->labelDevSn, ui->labelHwType, ui->labelLang})
        label->setFont(bold);

    updating = false;
    device = config ? new VantorDevice(config, packages) : new VantorDevice;

    connect(this, &MainWindow::startUpdate, device, &VantorDevice::startUpdate);
    connect(device, &VantorDevice::updateProgress, this, &MainWindow::updateProgress);
    connect(device, &VantorDevice::updateEnd, this, &MainWindow::updateEnd);
    connect(device, &VantorDevice::devInfoChange, this, &MainWindow::onDevInfoChanged);

    // The file is opened at the first update, not here: a window that updates nothing touches
    // no history.
    if (!history) {
        m_ownHistory = std::make_unique<UpdateHistory>();
        history = m_ownHistory.get();
    }
    m_recorder = new HistoryRecorder(history, device, QLatin1String(HistoryRecorder::kSourceWindow),
                                     config, this);
    connect(m_recorder, &HistoryRecorder::notRecorded, this, [this](const QString &reason) {
        showHistoryNotice(HistoryRecorder::notRecordedText(reason));
    });
    connect(m_recorder, &HistoryRecorder::movedAside, this, [this](const QString &keptAs) {
        showHistoryNotice(HistoryRecorder::movedAsideText(keptAs));
    });

#ifndef Q_OS_WIN
    // Windows takes the icon from the executable's IDI_ICON1; elsewhere the window sets it.
    setWindowIcon(QIcon(QLatin1String(kIconPath)));
#endif

    if (this->config().hwType() == kHiddenModelHwType) {
        ui->labelHwType->hide();
        ui->labelDevHwType->hide();
    }
}

MainWindow::~MainWindow()
{
    delete ui;
    delete device; // joins the worker thread
}

const Config &MainWindow::config() const
{
    return m_config ? *m_config : *Config::instance();
}

const PackageSet &MainWindow::packages() const
{
    return m_packages ? *m_packages() : *PackageSet::instance();
}

void MainWindow::showError(const QString &text)
{
    QMessageBox::critical(this, tr("Error"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::on_pushButton_clicked()
{
    if (updating)
        return;
    // Checked before the monitor is looked for, so a bad build never touches the device.
    if (!packages().isValid()) {
        showError(tr("File format error."));
        return;
    }
    if (!device->connectDevice()) {
        // A monitor that is there but may not be opened needs another fix than a missing one.
        if (device->link()->lastOpenFailure() == HidLink::OpenFailure::PermissionDenied)
            showError(tr("The monitor is connected but cannot be opened: this user has no "
                         "permission to use it.\n\nInstall the udev rule "
                         "70-vantor-monitor.rules (the updater's package does), run\n\n"
                         "sudo udevadm control --reload-rules\nsudo udevadm trigger\n\n"
                         "and plug the monitor in again."));
        else
            showError(tr("No device"));
        return;
    }
    // Written before the first frame, so that a crash in the middle leaves a row; a history that
    // cannot be written is noted without a modal box and never holds the update back.
    m_historyNoticeLines.clear();
    m_recorder->begin();
    // updateEnd comes through this thread's event queue, so it cannot overtake the flag.
    emit startUpdate();
    updating = true;
}

void MainWindow::updateProgress(int binType, int updateState, int byteWritten, int totalByte)
{
    if (updateState == VantorDevice::ProgressErasing) {
        ui->labelUpdateProgress->setText(tr("Erasing FLASH...,DO NOT Power off."));
        ui->progressBar->setRange(0, totalByte);
    } else if (updateState == VantorDevice::ProgressWriting) {
        const QString package = binType != kAppBinType ? tr("Language") : tr("Application");
        ui->labelUpdateProgress->setText(tr("Updating %1 Package...").arg(package));
        ui->progressBar->setValue(byteWritten);
    }
}

void MainWindow::updateEnd(int errorCode)
{
    updating = false;
    ui->labelDevSn->setText(QString());
    ui->labelDevHwType->setText(QString());
    ui->labelOldVersion->setText(QString());
    ui->progressBar->setValue(0);
    ui->labelUpdateProgress->setText(QString());

    const QString text = updateResultText(errorCode);
    if (!text.isEmpty())
        showError(text);
    else if (errorCode != ResultOk) // such a code shows no box, so it must not pass unnoticed
        qCWarning(lcWorker) << "update ended with code" << errorCode << "which has no message";
}

void MainWindow::onDevInfoChanged(const DeviceInfo &info)
{
    ui->labelDevHwType->setText(info.modelText());
    ui->labelDevSn->setText(info.serialText());
    ui->labelOldVersion->setText(info.firmwareText());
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
    if (updating) {
        event->ignore();
        showError(tr("Updating,please wait...\r\nIf you really need to quit, disconnect USB cable "
                     "\r\nor Power off device."));
        return;
    }
    event->accept();
}
