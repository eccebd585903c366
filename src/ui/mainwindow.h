#pragma once

#include "device/deviceinfo.h"
#include "update/packageset.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class Config;
class QMessageBox;
class Ui_MainWindow;
class HistoryOutbox;
class UpdateHistory;
class UpdateSession;

// The program's only window: what is on the monitor beside what this build installs, the start
// button, and the progress of the update its session runs.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // For this build's configuration and packages, which must outlive the window. It records its
    // updates in `history` (which must outlive the window too), or in the file under the user's
    // data folder when none is given.
    MainWindow(const Config &config, PackageSource packages, UpdateHistory *history = nullptr,
               QWidget *parent = nullptr);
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
    void showError(const QString &text);

    std::unique_ptr<UpdateHistory> m_ownHistory; // before the session, which writes to it
    UpdateHistory *m_history = nullptr;
    // When a history server is configured; goes before the history it reads.
    std::unique_ptr<HistoryOutbox> m_outbox;
    UpdateSession *m_session = nullptr;
    bool m_updating = false;
    Ui_MainWindow *m_ui;
    QPointer<QMessageBox> m_historyNotice;
    QStringList m_historyNoticeLines; // of the update running now
};
