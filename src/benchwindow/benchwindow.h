#pragma once

#include "benchwindow/benchoptions.h"
#include "update/packageset.h"

#include <QMainWindow>

#include <memory>

class BenchCloseGuard;
class BenchController;
class Config;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTreeView;
class RecordKeeper;
class Release;

// The bench: every monitor seen since the window opened, one row each, updated side by side, one
// session per monitor. A second face of the executable; the seed window is left as it is. The
// window holds the widgets; what the bench does is its BenchController's.
class BenchWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Named here, not by the application object, which names no organisation:
    // ~/.config/vantor-updater/bench.conf on Linux.
    static constexpr const char *kSettingsOrganization = "vantor-updater";
    static constexpr const char *kSettingsFile = "bench";
    // What the technician typed last, when it differs from the configured value.
    static constexpr const char *kOperatorKey = "bench/operator";
    static constexpr const char *kStationKey = "bench/station";
    static constexpr const char *kSoundKey = "bench/sound";
    static constexpr const char *kHistoryShownKey = "bench/history-shown";
    // How far one key press moves the divider above the history pane.
    static constexpr int kDividerStepPx = 40;

    // config, the packages and keeper (nullptr: one of the window's own, for the file under the
    // user's data folder and the configured server, with the options' station and operator) must
    // outlive the window.
    BenchWindow(const Config &config, PackageSource packages, const BenchOptions &options,
                RecordKeeper *keeper = nullptr, QWidget *parent = nullptr);
    // Stops the updates still running and waits for them and for their rows (the keeper's
    // finish()): see BenchController::shutDown().
    ~BenchWindow() override;

    // `vantor-updater bench ...` on the running QApplication: parses, shows, runs; the exit code.
    static int run(const Config &config, PackageSource packages, const QStringList &arguments);

    // The window's title for this build: "Vantor Updater — Bench", or another build's name.
    static QString titleFor(const Config &config);

    BenchController *controller() const { return m_controller; }
    bool isUpdating() const;
    int updatedCount() const;
    int failedCount() const;

public slots:
    // Starts every attached monitor that fits the build and has not been started since it was
    // plugged in.
    void updateAll();
    // Starts the selected monitor again after a failure, a refusal or no answer.
    void retrySelected();
    void retryAllFailed();
    // Shows or folds away the history pane.
    void showHistory(bool shown);
    // Moves the divider between the table and the history pane by `px` (down: positive).
    void moveDivider(int px);
    // Flashes the selected monitor although the version policy left it alone.
    void flashSelectedAnyway();
    void clearUnplugged();
    // The selected row's service record: "Save as PDF…" asks for a file; "Print…" shows Qt's
    // print dialog.
    void saveServiceRecord();
    void printServiceRecord();
    // "Load release…": asks for a file, checks it and shows its version, notes and key.
    void loadRelease();
    // "Release from the organisation": the release the organisation approves for this
    // station's group, checked with this station's keys; `ask`: shown first, to be confirmed.
    // ExitCode::kOk when it is used; else why not, as an exit code (said in a message when
    // asked): the server's, kNotApproved, the release's own, or kUsage (declined, or busy).
    int loadOrganisationRelease(bool ask);
    // Says which release the organisation allows here and why, or that it is halted or
    // refused: read from the server (or the kept copy) at the start and after each monitor.
    void refreshOrganisation();
    // Updates started from now on install this release; false (and nothing changes) when it was
    // refused or an update runs.
    bool useRelease(const Release &release);
    // What the window says of the release in use: version, notes in the user's language, key.
    static QString releaseText(const Release &release);
    // The Scan field's Return: the label goes to the controller, the field is emptied.
    void scanEntered();
    // The station's settings fix the station, the automatic mode, the release and the sound.
    bool isLocked() const { return m_locked; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void signalEnd();
    void showRecordNotice(const QString &text);
    void askForOperator();
    void refreshSummary();
    void refreshButtons();
    void refreshCounts();
    void refreshDetails();
    void showAttention(int row, const QString &text);
    void buildWidgets(const BenchOptions &options);
    // Fills the operator and station fields and tells the controller what was typed before.
    void fillAttribution(const BenchOptions &options);
    // The technician finished typing in one of the two fields.
    void operatorTyped();
    void stationTyped();
    // While a unit waits for its label the Scan field has the keyboard: a scanner types into
    // whatever has it. The other fields may be typed in meanwhile, unless `plugIn` (a unit was
    // just plugged in and its label comes next).
    void keepScanFocus(bool plugIn = false);
    void refreshPace();
    // Fixes the station, the automatic mode, the release and the sound, and says so.
    void lock();

    BenchController *m_controller;
    BenchCloseGuard *m_closeGuard;

    QTableView *m_table = nullptr;
    QTreeView *m_historyView = nullptr;
    QLineEdit *m_operatorEdit = nullptr;
    QLineEdit *m_stationEdit = nullptr;
    QLineEdit *m_scanEdit = nullptr;
    QLineEdit *m_workOrderEdit = nullptr;
    QLabel *m_scanLabel = nullptr;
    QLabel *m_lockLabel = nullptr;
    QLabel *m_paceLabel = nullptr;
    bool m_locked = false;
    QCheckBox *m_autoCheck = nullptr;
    QCheckBox *m_soundCheck = nullptr;
    QPushButton *m_updateAllButton = nullptr;
    QPushButton *m_retryButton = nullptr;
    QPushButton *m_flashAnywayButton = nullptr;
    QPushButton *m_retryAllButton = nullptr;
    QPushButton *m_historyButton = nullptr;
    QSplitter *m_splitter = nullptr;
    QWidget *m_historyBox = nullptr;
    QPlainTextEdit *m_detailsView = nullptr;
    QLabel *m_emptyHint = nullptr;
    QLabel *m_buildLabel = nullptr;
    QLabel *m_organisationLabel = nullptr;
    QPushButton *m_organisationButton = nullptr;
    QLabel *m_countsLabel = nullptr;
    QLabel *m_announceLabel = nullptr;
    bool m_resizePending = false;
    QPushButton *m_clearButton = nullptr;
    QLabel *m_summaryLabel = nullptr;
    QLabel *m_noticeLabel = nullptr;
    QPushButton *m_releaseButton = nullptr;
    // The release in use; the sessions keep their own share of its packages.
    std::unique_ptr<Release> m_release;
};
