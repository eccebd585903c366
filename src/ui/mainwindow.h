#pragma once

#include "update/vantordevice.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class Config;
class HistoryRecorder;
class PackageSet;
class QMessageBox;
class Ui_MainWindow;
class UpdateHistory;

// The program's only window: what is on the monitor beside what this build installs, the start
// button, and the progress of the update the worker runs.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    // Uses the given configuration and package set; tests build windows for other builds with it.
    MainWindow(const Config *config, const VantorDevice::PackageSource &packages,
               QWidget *parent = nullptr);
    // Records its updates in `history` (which must outlive the window) instead of the file under
    // the user's data folder.
    MainWindow(const Config *config, const VantorDevice::PackageSource &packages,
               UpdateHistory *history, QWidget *parent = nullptr);
    ~MainWindow() override;

signals:
    void startUpdate();

private slots:
    void on_pushButton_clicked();
    void updateProgress(int binType, int updateState, int byteWritten, int totalByte);
    void updateEnd(int errorCode);
    void onDevInfoChanged(const DeviceInfo &info);
    void showHistoryNotice(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    const Config &config() const;
    const PackageSet &packages() const;
    void showError(const QString &text);

    VantorDevice *device = nullptr;
    bool updating = false;
    Ui_MainWindow *ui;
    const Config *m_config;
    VantorDevice::PackageSource m_packages;
    std::unique_ptr<UpdateHistory> m_ownHistory;
    HistoryRecorder *m_recorder = nullptr;
    QPointer<QMessageBox> m_historyNotice;
    QStringList m_historyNoticeLines; // of the update running now
};
