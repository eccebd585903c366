#pragma once

#include "benchwindow/benchoptions.h"
#include "benchwindow/monitorpoller.h"
#include "update/packageset.h"
#include "update/updatereport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>

#include <memory>

class BenchTableModel;
class Config;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QThread;
class QTreeWidget;
class RecordKeeper;
class UpdateSession;

// The bench: every monitor seen since the window opened, one row each, updated side by side, one
// session per monitor. A second face of the executable; the seed window is left as it is.
class BenchWindow : public QMainWindow
{
    Q_OBJECT

public:
    // How many rows the history pane shows.
    static constexpr int kHistoryRows = 50;
    // Named here, not by the application object, which names no organisation:
    // ~/.config/vantor-updater/bench.conf on Linux.
    static constexpr const char *kSettingsOrganization = "vantor-updater";
    static constexpr const char *kSettingsFile = "bench";
    static constexpr const char *kOperatorKey = "bench/operator";
    static constexpr const char *kStationKey = "bench/station";
    static constexpr const char *kSoundKey = "bench/sound";

    // config, the packages and keeper (nullptr: one of the window's own, for the file under the
    // user's data folder and the configured server) must outlive the window.
    BenchWindow(const Config &config, PackageSource packages, const BenchOptions &options,
                RecordKeeper *keeper = nullptr, QWidget *parent = nullptr);
    ~BenchWindow() override;

    // `vantor-updater bench ...` on the running QApplication: parses, shows, runs; the exit code.
    static int run(const Config &config, PackageSource packages, const QStringList &arguments);

    // The window's title for this build: "Vantor Updater — Bench", or another build's name.
    static QString titleFor(const Config &config);

    bool isUpdating() const;
    int updatedCount() const { return m_updated; }
    int failedCount() const { return m_failed; }

public slots:
    // Starts every attached monitor that fits the build and has not been started since it was
    // plugged in.
    void updateAll();
    // Starts the selected monitor again after a failure, a refusal or no answer.
    void retrySelected();
    void clearUnplugged();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void onAppeared(const SeenMonitor &seen);
    void onGone(const QByteArray &path);
    void onPolled();
    void onProgress(const QByteArray &path, int binType, int state, int byteWritten, int totalByte);
    void onIdentity(const QByteArray &path, const DeviceInfo &info);
    void onFinished(const QByteArray &path, const UpdateReport &report);
    // Opens and starts the monitor of that path; false when it was not started.
    bool startMonitor(const QByteArray &path);
    UpdateSession *sessionFor(const QByteArray &path);
    bool canRetry(int row) const;
    void signalEnd();
    void showHistoryNotice(const QString &text);
    void refreshHistory();
    void refreshSummary();
    void refreshButtons();
    void buildWidgets(const BenchOptions &options);

    const Config &m_config;
    PackageSource m_packages;
    std::unique_ptr<RecordKeeper> m_ownKeeper;
    RecordKeeper *m_keeper;
    BenchTableModel *m_model;
    QHash<QByteArray, UpdateSession *> m_sessions;
    QHash<QByteArray, qint64> m_startedAt; // m_clock's time each running update started
    QElapsedTimer m_clock;
    QThread *m_pollThread;
    int m_updated = 0;
    int m_failed = 0;

    QTableView *m_table = nullptr;
    QTreeWidget *m_historyView = nullptr;
    QLineEdit *m_operatorEdit = nullptr;
    QLineEdit *m_stationEdit = nullptr;
    QCheckBox *m_autoCheck = nullptr;
    QCheckBox *m_soundCheck = nullptr;
    QPushButton *m_updateAllButton = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_clearButton = nullptr;
    QLabel *m_summaryLabel = nullptr;
    QLabel *m_noticeLabel = nullptr;
};
