#pragma once

#include "app/BusyCursor.h"
#include "app/Operations.h"
#include "run/OperationHost.h"
#include "run/Run.h"
#include "run/Session.h"
#include "text/TextConverter.h"

#include <QFileSystemWatcher>
#include <QWidget>

#include <chrono>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;

namespace tess {

struct OperationInfo;
class CheckTable;
class RunsPanel;

// The tool's one window: its controls, the session, and the wrapper that every handler runs in.
class TForm1 : public QWidget, public OperationHost {
    Q_OBJECT
public:
    // codeSet is the code page that field texts and the status line are converted through.
    explicit TForm1(std::string codeSet, OperationOverrides overrides = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    Session& session() override { return m_session; }
    std::string agencyFieldText() override;
    void showStatus(const std::string& text) override;
    void processMessages() override;

    // The handlers. Events reach them only through runHandler, which shows what they raise.
    void FormActivate();
    void edtAgyExit();
    void UpdateAgyName();
    void btnPolProfileClick();
    void Button1Click();
    void Button2Click();
    void btnCleanPathsClick();
    void btnVantrelDptClick();
    void btnInvoiceProfilesClick();
    // Takes back the run selected in the runs panel with its undo journal, after asking.
    void undoSelectedRun();
    // Reads utility.ini again and connects, as at start-up (Reconnect, F5, or the file changed).
    void reconnect();
    // Previews every operation in turn and shows what each found and would change (Check all).
    void checkAll();

    // Asks the running operation to stop at its next row or statement (Cancel, Esc).
    void cancelRun();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showProgress(const Progress& progress) override;
    bool fixItemsFlag() override;

private:
    using Handler = void (TForm1::*)();
    void createControls();
    void createLabels();
    void createStatusBar();
    void chainTabOrder();
    QLineEdit* addReadOnlyField(const char* name, const QRect& geometry);
    QCheckBox* addCheckBox(const char* name, const char* caption, const QRect& geometry);
    QPushButton* addButton(const char* name, const char* operation, const QRect& geometry, Handler handler);
    void runHandler(Handler handler, bool isOperation);
    void runOperation(const char* name);
    void startUp();
    // After a run or an undo: the progress goes, the stop request is forgotten, the status line shows
    // `text` and the runs panel reads the run log again.
    void finishRun(const QString& text);
    // A run log that could not be written is named beside the list of runs, which then lacks the run.
    void noteLogProblem(const RunSummary& summary);
    void focusChanged(QWidget* old, QWidget* now);
    // The settings utility.ini holds that the tool does not know, named in the status line.
    void showUnknownSettings();
    // A change of utility.ini reconnects, once no handler is at work.
    void watchSettings();
    QString settingsStamp() const;
    void reconnectWhenIdle();
    // While a call waits on the server: repaints and takes input; says so once a stop waits.
    void whileServerWaits(Connection::Waiting waiting, bool stopping);
    QString toQString(const std::string& text) const;

    OperationOverrides m_overrides;
    // Declared before the session, whose connection reports to it until it is gone.
    BusyCursor m_busyCursor;
    Session m_session;
    TextConverter m_toUtf16;

    QMetaObject::Connection m_focusConnection;
    bool m_startUpQueued = false;
    bool m_connecting = false; // while utility.ini is read and the session set up
    ProgressClock m_progressClock;
    // When processMessages last let input and repaints through during the current run.
    std::optional<std::chrono::steady_clock::time_point> m_eventsLetThrough;
    // FIX ITEMS for the pass under way: the check box as the run's last processMessages found it.
    bool m_fixItemsForPass = false;
    bool m_handlerRunning = false;   // a handler of an event runs (and may wait on the server)
    bool m_operationRunning = false; // the handler is an operation (or an undo)
    bool m_stoppingShown = false;    // the status line says that a stop waits for the server
    bool m_quitAfterOperation = false;
    bool m_askingToClose = false;   // closeEvent's question is open
    bool m_operationEnding = false; // the operation has returned; input it held back is handled

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edtDSN = nullptr;
    QPushButton* btnPolProfile = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QCheckBox* cbFix = nullptr;
    QPushButton* Button1 = nullptr;
    QLineEdit* edtAgy = nullptr;
    QPushButton* Button2 = nullptr;
    QLineEdit* edtAgyName = nullptr;
    QPushButton* btnCleanPaths = nullptr;
    QPushButton* btnVantrelDpt = nullptr;
    QPushButton* btnInvoiceProfiles = nullptr;
    QCheckBox* cbPreview = nullptr;
    QPushButton* btnReconnect = nullptr;
    QPushButton* btnCheckAll = nullptr;
    QTabWidget* m_lists = nullptr; // the runs of the folder, and what Check all found
    CheckTable* m_checkTable = nullptr;
    std::string m_checkStep; // while Check all runs: which operation, for the progress bar
    QFileSystemWatcher m_settingsWatcher;
    QString m_settingsStamp; // utility.ini's size and times when last seen
    bool m_reconnectDue = false;
    RunsPanel* m_runsPanel = nullptr;
};

} // namespace tess
