#pragma once

#include "device/deviceinfo.h"
#include "update/packageset.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class Config;
class QMessageBox;
class Ui_MainWindow;
class RecordKeeper;
class UpdateSession;
class WindowShutdown;

// The program's only window: what is on the monitor beside what this build installs, the start
// button, and the progress of the update its session runs.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // For this build's configuration and packages, which must outlive the window. It records its
    // updates through `keeper` (which must outlive the window too), or through a keeper of its own
    // (the file under the user's data folder, the configured server) when none is given.
    MainWindow(const Config &config, PackageSource packages, RecordKeeper *keeper = nullptr,
               QWidget *parent = nullptr);
    ~MainWindow() override;

    // How the window ends on SIGINT, SIGTERM and SIGHUP: the update is finished first (its box
    // skipped), then the program ends. The program has it watch the signals.
    WindowShutdown *shutdown() const { return m_shutdown; }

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
    void showError(const QString &text);

    std::unique_ptr<RecordKeeper> m_ownKeeper; // before the session, which records through it
    RecordKeeper *m_keeper = nullptr;
    UpdateSession *m_session = nullptr;
    WindowShutdown *m_shutdown = nullptr;
    bool m_updating = false;
    Ui_MainWindow *m_ui;
    QPointer<QMessageBox> m_historyNotice;
    QStringList m_historyNoticeLines; // of the update running now
};
