#include "app/MainWindow.h"

#include "app/CheckTable.h"
#include "app/ErrorBox.h"
#include "app/LinesDialog.h"
#include "app/RunsPanel.h"
#include "db/IniParams.h"
#include "db/StopRequest.h"
#include "ops/Operations.h"
#include "run/Check.h"
#include "run/FailureKind.h"
#include "run/Run.h"
#include "run/Undo.h"
#include "text/Error.h"
#include "text/TextConverter.h"
#include "text/TextHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QShortcut>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QWindow>

#include <chrono>
#include <filesystem>
#include <optional>

namespace tess {

namespace {

constexpr int statusBarHeight = 19;
// The runs of the folder fill the window below the buttons, from side to side, down to the status line;
// the selected run's details fill the room right of the buttons, below the agency name.
constexpr QPoint runsListCorner{24, 250};
constexpr QRect runDetailsArea{505, 140, 0, 104}; // its width: to the window's edge
constexpr QRect checkAllButton{505, 105, 339, 30};
constexpr int runsPanelMargin = 8;

QFont tahoma(int pixelSize)
{
    QFont font;
    // Tahoma is narrow; where it is missing a condensed face keeps the captions inside their fixed widths.
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans Condensed")});
    font.setPixelSize(pixelSize);
    return font;
}

template <class Control> Control* place(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* control = new Control(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
}

} // namespace

namespace {

// What the status line says while a stop waits for the server.
std::string stoppingText(Connection::Waiting waiting)
{
    switch (waiting) {
    case Connection::Waiting::Connect: return "Stopping: giving up the connection ...";
    case Connection::Waiting::Statement: return "Stopping: the server is ending the statement it is working on ...";
    case Connection::Waiting::Rows: return "Stopping: the server is ending the query it is working on ...";
    case Connection::Waiting::Commit: return "Stopping: waiting for the server to finish its commit ...";
    }
    return "Stopping ...";
}

} // namespace

TForm1::TForm1(std::string codeSet, OperationOverrides overrides, QWidget* parent)
    : QWidget(parent), m_overrides(std::move(overrides)), m_session(codeSet),
      m_toUtf16(codeSet, nativeUtf16(), TextConverter::Substitute::QuestionMark)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tessarine Utilities"));
    setFont(tahoma(21));
    resize(852, 411);
    createControls();

    m_session.connection().setActivityHandler([this](bool busy) { m_busyCursor.activity(busy); });
    m_session.connection().setWaitHandler(
        [this](Connection::Waiting waiting, bool stopping) { whileServerWaits(waiting, stopping); });
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, &TForm1::focusChanged);
    // Given the focus when the window first becomes active.
    btnPolProfile->setFocus();
    watchSettings();
}

TForm1::~TForm1()
{
    // Deleting the controls moves the focus; the channels are gone by then.
    disconnect(m_focusConnection);
}

void TForm1::createControls()
{
    // In the order of the control table; the tab order is set apart.
    createLabels();
    edtDSN = addReadOnlyField("edtDSN", {120, 21, 217, 33});
    btnPolProfile = addButton("btnPolProfile", "policy-profiles", {24, 136, 250, 32}, &TForm1::btnPolProfileClick);
    createStatusBar();
    cbFix = addCheckBox("cbFix", "FIX ITEMS", {376, 8, 169, 48});
    Button1 = addButton("Button1", "risk-schedules", {24, 174, 250, 32}, &TForm1::Button1Click);
    edtAgy = place<QLineEdit>(this, "edtAgy", {120, 60, 41, 33});
    edtAgy->setMaxLength(2);
    edtAgy->setText(QStringLiteral("01"));
    Button2 = addButton("Button2", "related-clients", {24, 212, 250, 32}, &TForm1::Button2Click);
    edtAgyName = addReadOnlyField("edtAgyName", {167, 62, 506, 33});
    btnCleanPaths = addButton("btnCleanPaths", "clean-paths", {296, 139, 193, 29}, &TForm1::btnCleanPathsClick);
    btnVantrelDpt = addButton("btnVantrelDpt", "vantrel-dpt", {296, 174, 193, 36}, &TForm1::btnVantrelDptClick);
    btnInvoiceProfiles =
        addButton("btnInvoiceProfiles", "invoice-profiles", {296, 216, 193, 25}, &TForm1::btnInvoiceProfilesClick);

    // Beside FIX ITEMS: the next run reads only and writes its report, as tessarine-run --dry-run.
    cbPreview = addCheckBox("cbPreview", "PREVIEW ONLY", {560, 8, 284, 48});
    cbPreview->setToolTip(QStringLiteral("The next run reads only: its report as a run would write it, no change"));
    // Right of the agency's name: utility.ini read again, and the connection made anew, as at start-up.
    btnReconnect = place<QPushButton>(this, "btnReconnect", {684, 62, 160, 33});
    btnReconnect->setText(QStringLiteral("Reconnect (F5)"));
    btnReconnect->setFont(tahoma(16));
    btnReconnect->setFocusPolicy(Qt::StrongFocus);
    btnReconnect->setAutoDefault(true);
    btnReconnect->setToolTip(QStringLiteral("Reads utility.ini again and connects, as at start-up"));
    connect(btnReconnect, &QPushButton::clicked, this, [this] { runHandler(&TForm1::reconnect, false); });
    auto* reconnectKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(reconnectKey, &QShortcut::activated, this, [this] { runHandler(&TForm1::reconnect, false); });
    // Above the selected run's note: every operation previewed at once, nothing changed.
    btnCheckAll = place<QPushButton>(this, "btnCheckAll", checkAllButton);
    btnCheckAll->setText(QStringLiteral("Check all"));
    btnCheckAll->setFont(tahoma(16));
    btnCheckAll->setFocusPolicy(Qt::StrongFocus);
    btnCheckAll->setAutoDefault(true);
    btnCheckAll->setToolTip(QStringLiteral("Previews every operation, reading only: what each finds and would change"));
    connect(btnCheckAll, &QPushButton::clicked, this, [this] { runHandler(&TForm1::checkAll, true); });
    // Below the buttons: the runs of the folder, and what Check all found, one tab each.
    m_lists = place<QTabWidget>(this, "lists", {runsListCorner.x(), runsListCorner.y(), 820, 120});
    m_lists->tabBar()->setFocusPolicy(Qt::NoFocus);
    QFont small = m_lists->font();
    small.setPixelSize(12);
    m_lists->setFont(small);
    m_runsPanel = new RunsPanel([this](const std::string& text) { return toQString(text); }, this);
    connect(m_runsPanel, &RunsPanel::undoRequested, this, [this] { runHandler(&TForm1::undoSelectedRun, true); });
    m_checkTable = new CheckTable([this](const std::string& text) { return toQString(text); }, m_lists);
    m_lists->addTab(m_runsPanel, QStringLiteral("Runs in this folder"));
    m_lists->addTab(m_checkTable, QStringLiteral("Check all"));
    chainTabOrder();
}

void TForm1::createLabels()
{
    Label1 = place<QLabel>(this, "Label1", {24, 24, 70, 25});
    Label1->setText(QStringLiteral("Dataset"));
    Label2 = place<QLabel>(this, "Label2", {24, 61, 68, 25});
    Label2->setText(QStringLiteral("Agency"));
    // Where Tahoma is missing the condensed face is still a few pixels too wide for the captions'
    // 70 and 68: their letters move a pixel closer instead of the last one being cut off.
    for (QLabel* label : {Label1, Label2}) {
        QFont narrower = label->font();
        narrower.setLetterSpacing(QFont::AbsoluteSpacing, -1);
        label->setFont(narrower);
    }
}

QLineEdit* TForm1::addReadOnlyField(const char* name, const QRect& geometry)
{
    auto* field = place<QLineEdit>(this, name, geometry);
    // Empty until the start-up fills it: the window never shows a placeholder as if it were data.
    field->setEnabled(false);
    // It says what is about to be changed: readable although the operator cannot edit it.
    QPalette palette = field->palette();
    palette.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
    palette.setColor(QPalette::Disabled, QPalette::Base, palette.color(QPalette::Active, QPalette::Base));
    field->setPalette(palette);
    return field;
}

QCheckBox* TForm1::addCheckBox(const char* name, const char* caption, const QRect& geometry)
{
    auto* box = place<QCheckBox>(this, name, geometry);
    box->setText(QString::fromLatin1(caption));
    box->setFont(tahoma(32));
    box->setFocusPolicy(Qt::StrongFocus);
    box->setChecked(false);
    return box;
}

void TForm1::createStatusBar()
{
    StatusBar1 = place<QStatusBar>(this, "StatusBar1", {0, 392, 852, statusBarHeight});
    StatusBar1->setSizeGripEnabled(true);
    StatusBar1->setFont(QToolTip::font());
    QPalette statusPalette = StatusBar1->palette();
    statusPalette.setColor(QPalette::WindowText, statusPalette.color(QPalette::ButtonText));
    StatusBar1->setPalette(statusPalette);
    // Shown while a long pass runs: its rows and time left, and the way to stop it.
    m_progressBar = new QProgressBar(StatusBar1);
    m_progressBar->setObjectName(QStringLiteral("progress"));
    m_progressBar->setFixedSize(340, statusBarHeight - 2);
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(true);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), StatusBar1);
    m_cancelButton->setObjectName(QStringLiteral("cancel"));
    m_cancelButton->setFixedHeight(statusBarHeight - 2);
    m_cancelButton->setFocusPolicy(Qt::NoFocus);
    m_cancelButton->setToolTip(QStringLiteral("Stops the run after the row at hand (Esc)"));
    connect(m_cancelButton, &QPushButton::clicked, this, &TForm1::cancelRun);
    StatusBar1->addPermanentWidget(m_progressBar);
    StatusBar1->addPermanentWidget(m_cancelButton);
    m_progressBar->hide();
    m_cancelButton->hide();
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TForm1::cancelRun);
}

void TForm1::chainTabOrder()
{
    // The disabled fields keep their places in the chain; Qt skips them as the focus moves. The
    // controls added later follow the first ten.
    QWidget* const chain[] = {edtDSN,
                              btnPolProfile,
                              cbFix,
                              Button1,
                              edtAgy,
                              Button2,
                              edtAgyName,
                              btnCleanPaths,
                              btnVantrelDpt,
                              btnInvoiceProfiles,
                              cbPreview,
                              btnReconnect,
                              btnCheckAll,
                              m_runsPanel->list(),
                              m_runsPanel->openReportButton(),
                              m_runsPanel->undoButton(),
                              m_checkTable->table()};
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);
}

QPushButton* TForm1::addButton(const char* name, const char* operation, const QRect& geometry, Handler handler)
{
    auto* button = place<QPushButton>(this, name, geometry);
    button->setText(QString::fromUtf8(findOperation(operation)->caption));
    button->setFocusPolicy(Qt::StrongFocus);
    // Outside a dialog a push button answers only Space; this makes Enter click it too.
    button->setAutoDefault(true);
    connect(button, &QPushButton::clicked, this, [this, handler] { runHandler(handler, true); });
    return button;
}

void TForm1::runHandler(Handler handler, bool isOperation)
{
    // A handler owns the channels and sAgy until it returns: input that waits on the server lets through
    // starts nothing else.
    if (m_handlerRunning)
        return;
    m_handlerRunning = true;
    m_operationRunning = isOperation;
    m_stoppingShown = false;
    std::optional<std::string> failure;
    bool aboutSettings = false;
    try {
        (this->*handler)();
    } catch (const Interrupted&) {
        // Asked for (Esc, Cancel, the close box): no error box.
        if (!isOperation)
            setStatus(m_connecting ? "Connecting stopped as asked." : "Stopped as asked.");
    } catch (const std::exception& error) {
        failure = displayText(error);
        aboutSettings = failureKind(error, m_connecting) == FailureKind::SettingsOrConnection;
    } catch (...) {
        // Qt cannot carry an exception through its event loop: whatever it is, it ends here.
        failure = "An unexpected error ended the operation.";
    }
    if (isOperation) {
        // The last part of a run (the report closed, the journal finished) lets no input through: a
        // close pressed meanwhile, while the window still showed the run, is asked about as during it.
        const QScopedValueRollback<bool> ending(m_operationEnding, true);
        QCoreApplication::processEvents();
    }
    m_handlerRunning = false;
    m_operationRunning = false;
    m_connecting = false;
    // A stop asked for as the handler ended is no reason to stop the next one.
    clearStopRequest();
    if (failure) {
        QString text = toQString(*failure);
        if (aboutSettings) {
            std::error_code error;
            const std::filesystem::path ini = std::filesystem::absolute("utility.ini", error);
            text += QStringLiteral("\n\nThe connection settings are read from ") +
                    QString::fromLocal8Bit(ini.string()) + QStringLiteral(".");
        }
        // One box at a time: a problem met while one is open (utility.ini saved again and read again
        // meanwhile) is shown in it in place of the older one.
        if (!replaceOpenErrorText(text))
            showErrorBox(this, applicationTitle(QCoreApplication::applicationFilePath()), text);
    }
    if (m_quitAfterOperation)
        QCoreApplication::quit();
}

bool TForm1::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate)
        startUp();
    return QWidget::event(event);
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Its window exists from here on; see eventFilter.
    windowHandle()->installEventFilter(this);
    // Without a window manager (Xvfb, a kiosk) nothing activates the window: it asks, and starts
    // up either way.
    activateWindow();
    startUp();
}

void TForm1::startUp()
{
    if (m_startUpQueued)
        return;
    m_startUpQueued = true;
    // Queued, so that showing and activating (and the focus it gives) are complete before a
    // message box may open.
    QMetaObject::invokeMethod(
        this, [this] { runHandler(&TForm1::FormActivate, false); }, Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (m_handlerRunning && !m_operationRunning) {
        // Connecting or looking the agency up: given up at once, and the window closes after it.
        m_quitAfterOperation = true;
        requestStop();
        event->ignore();
        return;
    }
    if (m_operationRunning) {
        // The run pauses while the question is open. Stopped, it ends at its next row with whole
        // report lines and its undo journal; the program ends after it.
        const QScopedValueRollback<bool> asking(m_askingToClose, true);
        const QString question =
            m_operationEnding
                ? QStringLiteral("The operation has just ended. Close the window?")
                : QStringLiteral("An operation is running. Stop it after the row at hand and close the window?");
        if (askYesNo(this, windowTitle(), question)) {
            m_quitAfterOperation = true;
            requestStop();
        }
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // The close box pressed again while the question of closeEvent is open (a second press while the
    // run kept the first one waiting): Qt takes a close that comes while one is handled as accepted and
    // destroys the window, the question with it, under the run. The question answers both.
    if (watched == windowHandle() && event->type() == QEvent::Close && m_askingToClose) {
        event->ignore();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::cancelRun()
{
    if (m_handlerRunning)
        requestStop();
}

void TForm1::whileServerWaits(Connection::Waiting waiting, bool stopping)
{
    if (stopping && !m_stoppingShown) {
        m_stoppingShown = true;
        showStatus(stoppingText(waiting));
    }
    // The way to stop a run that waits is there even before its first progress point.
    if (m_operationRunning && !m_cancelButton->isVisible())
        m_cancelButton->show();
    // Repaints, and lets Cancel, Esc and the close box through.
    QCoreApplication::processEvents();
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    StatusBar1->setGeometry(0, height() - statusBarHeight, width(), statusBarHeight);
    m_lists->setGeometry(runsListCorner.x(), runsListCorner.y(),
                         std::max(0, width() - runsListCorner.x() - runsPanelMargin),
                         std::max(0, height() - statusBarHeight - runsListCorner.y() - runsPanelMargin / 2));
    btnCheckAll->setGeometry(checkAllButton.x(), checkAllButton.y(),
                             std::max(0, width() - checkAllButton.x() - runsPanelMargin), checkAllButton.height());
    m_runsPanel->details()->setGeometry(runDetailsArea.x(), runDetailsArea.y(),
                                        std::max(0, width() - runDetailsArea.x() - runsPanelMargin),
                                        runDetailsArea.height());
    QWidget::resizeEvent(event);
}

void TForm1::focusChanged(QWidget* old, QWidget* now)
{
    // Only a move to another control of this window counts: not the window losing activation
    // (no new focus widget) nor a message box taking the focus.
    if (old == edtAgy && now && now->window() == this)
        runHandler(&TForm1::edtAgyExit, false);
}

std::string TForm1::agencyFieldText()
{
    return toCodePage(edtAgy->text().toStdU16String(), m_session.codeSet()).text;
}

bool TForm1::fixItemsFlag()
{
    // One value a pass: a click on the box while a pass lets input through (for Cancel and the
    // progress bar) reaches the operation where its next pass begins. Before the run's first progress
    // point (m_eventsLetThrough is reset as a run starts), the box as it stands.
    return m_eventsLetThrough ? m_fixItemsForPass : cbFix->isChecked();
}

void TForm1::showStatus(const std::string& text)
{
    StatusBar1->showMessage(toQString(text));
}

void TForm1::processMessages()
{
    // Input and repaints go through on a time basis: an operation calls this every hundred rows,
    // which on a fast server is far more often than a person can see or act, and each pass over the
    // event queue costs a score of system calls. The first call of a run always goes through.
    const auto now = std::chrono::steady_clock::now();
    if (!m_eventsLetThrough || now - *m_eventsLetThrough >= std::chrono::milliseconds(50)) {
        m_eventsLetThrough = now;
        QCoreApplication::processEvents();
    }
    // The pass that begins here takes the box as it stands, also a click that a progress update of the
    // pass before let through.
    const bool fix = cbFix->isChecked();
    if (fix != m_fixItemsForPass)
        fixItemsTakenAt(toCodePage(StatusBar1->currentMessage().toStdU16String(), m_session.codeSet()).text);
    m_fixItemsForPass = fix;
}

QString TForm1::toQString(const std::string& text) const
{
    const std::string utf16 = m_toUtf16.convert(text).text;
    return QString(reinterpret_cast<const QChar*>(utf16.data()), static_cast<qsizetype>(utf16.size() / 2));
}

void TForm1::FormActivate()
{
    m_connecting = true;
    try {
        m_session.connect();
    } catch (const std::exception& error) {
        // The runs of the folder are there to see also when the connection fails.
        m_runsPanel->refresh(m_session.connection().database());
        // The database and agency shown before are no longer what the window is connected to.
        edtDSN->clear();
        edtAgyName->clear();
        std::string text = "Not connected: " + displayText(error) + "   Save a corrected utility.ini, or press F5";
        for (const std::string& warning : unknownSettingWarnings(m_session.connection().params()))
            text += "   " + warning;
        setStatus(text);
        // The whole line, where the status bar is too narrow for it.
        StatusBar1->setToolTip(toQString(text));
        throw;
    }
    m_connecting = false;
    m_runsPanel->refresh(m_session.connection().database());
    showUnknownSettings();
    edtDSN->setText(toQString(m_session.connection().database()));
    UpdateAgyName();
}

void TForm1::reconnect()
{
    setStatus("Reading utility.ini again and connecting ...");
    FormActivate();
    if (StatusBar1->currentMessage().startsWith(QStringLiteral("Reading utility.ini again")))
        setStatus("Connected with utility.ini as it stands now.");
}

void TForm1::checkAll()
{
    clearStopRequest();
    m_eventsLetThrough.reset();
    const auto all = operations();
    const auto step = [this, &all](std::size_t index, const OperationInfo& operation) {
        m_checkStep = "Check all, " + std::to_string(index + 1) + " of " + std::to_string(all.size()) + " (" +
                      operation.caption + "): ";
        m_progressClock = ProgressClock{};
        setStatus(m_checkStep + "reading ...");
        QCoreApplication::processEvents();
    };
    CheckSummary summary;
    std::exception_ptr failure;
    try {
        runCheck(all, *this, ".", summary, step);
    } catch (...) {
        failure = std::current_exception();
    }
    m_checkStep.clear();
    m_checkTable->show(summary);
    m_lists->setCurrentWidget(m_checkTable);
    const std::size_t ran = partsDone(summary);
    std::string text = "Check all: nothing was changed; the table below says what each operation found";
    if (summary.ending == RunEnding::Stopped)
        text = "Stopped as asked: Check all previewed " + std::to_string(ran) + " of " + std::to_string(all.size()) +
               " operations; nothing was changed";
    else if (summary.ending == RunEnding::Failed)
        text = "Failed: " + summary.outcome.substr(summary.outcome.starts_with("error: ") ? 7 : 0) +
               " (Check all; nothing was changed)";
    finishRun(toQString(text));
    m_lists->setCurrentWidget(m_checkTable);
    // A stop asked for needs no error box.
    if (failure && summary.ending == RunEnding::Failed)
        std::rethrow_exception(failure);
}

void TForm1::showUnknownSettings()
{
    // The file may carry settings of other tools, or a misspelt one: named once, never an error.
    std::string text;
    for (const std::string& warning : unknownSettingWarnings(m_session.connection().params()))
        text += (text.empty() ? "" : "; ") + warning;
    if (!text.empty())
        setStatus(text);
}

void TForm1::watchSettings()
{
    // Editors often write a new file and rename it into place: the folder is watched too.
    const QString ini = QString::fromLocal8Bit(std::filesystem::absolute("utility.ini").string());
    m_settingsWatcher.addPath(QFileInfo(ini).absolutePath());
    if (QFileInfo::exists(ini))
        m_settingsWatcher.addPath(ini);
    m_settingsStamp = settingsStamp();
    const auto changed = [this] {
        const QString file = QString::fromLocal8Bit(std::filesystem::absolute("utility.ini").string());
        if (QFileInfo::exists(file) && !m_settingsWatcher.files().contains(file))
            m_settingsWatcher.addPath(file);
        const QString stamp = settingsStamp();
        // A file that is gone is no new setting (an editor may remove it before it writes it again).
        if (stamp.isEmpty() || stamp == m_settingsStamp)
            return;
        m_settingsStamp = stamp;
        // Later, not inside the watcher's signal: a run under way goes on, and the connect follows it.
        m_reconnectDue = true;
        QMetaObject::invokeMethod(
            this, [this] { reconnectWhenIdle(); }, Qt::QueuedConnection);
    };
    connect(&m_settingsWatcher, &QFileSystemWatcher::fileChanged, this, changed);
    connect(&m_settingsWatcher, &QFileSystemWatcher::directoryChanged, this, changed);
}

QString TForm1::settingsStamp() const
{
    const QFileInfo info(QString::fromLocal8Bit(std::filesystem::absolute("utility.ini").string()));
    if (!info.exists())
        return {};
    return QString::number(info.size()) + QLatin1Char('@') + QString::number(info.lastModified().toMSecsSinceEpoch()) +
           QLatin1Char('#') + QString::number(info.fileTime(QFileDevice::FileMetadataChangeTime).toMSecsSinceEpoch());
}

void TForm1::reconnectWhenIdle()
{
    if (!m_reconnectDue || !m_startUpQueued)
        return;
    if (m_handlerRunning) {
        // After the handler at work: tried again as it ends.
        QTimer::singleShot(200, this, [this] { reconnectWhenIdle(); });
        return;
    }
    m_reconnectDue = false;
    runHandler(&TForm1::reconnect, false);
}

void TForm1::edtAgyExit()
{
    UpdateAgyName();
}

void TForm1::UpdateAgyName()
{
    const std::string& code = refreshAgency(*this);
    Channel& q2 = Q2();
    q2.setSql("Select * from Agency where AgyCode = " + QuoteString(code));
    q2.open();
    // The result stays open on Q2 until its next statement.
    const std::string name =
        q2.rowsAffected() != 0 ? " " + q2.fieldByName("AgencyName").asString() : std::string(" Not Found");
    edtAgyName->setText(toQString(name));
}

void TForm1::runOperation(const char* name)
{
    // A stop asked for after the last run ended is no reason to stop this one.
    clearStopRequest();
    m_eventsLetThrough.reset();
    if (const auto overridden = m_overrides.find(name); overridden != m_overrides.end()) {
        overridden->second(*this);
        return;
    }
    const OperationInfo& operation = *findOperation(name);
    RunOptions options;
    options.preview = cbPreview->isChecked();
    RunSummary summary;
    try {
        tess::runOperation(operation, *this, options, summary);
    } catch (...) {
        finishRun(toQString(statusLineText(operation, summary)));
        noteLogProblem(summary);
        // A stop asked for needs no error box: the status line says what was done before it.
        if (summary.ending == RunEnding::Stopped)
            return;
        throw;
    }
    finishRun(toQString(statusLineText(operation, summary)));
    noteLogProblem(summary);
}

void TForm1::noteLogProblem(const RunSummary& summary)
{
    if (!summary.logProblem.empty())
        m_runsPanel->showNote(QStringLiteral("This run is not in the list: the run log was not written (") +
                              toQString(summary.logProblem) + QStringLiteral(")."));
}

void TForm1::finishRun(const QString& text)
{
    m_progressBar->hide();
    m_cancelButton->hide();
    // A stop asked for as the run ended is no reason to stop the next statement (an agency lookup).
    clearStopRequest();
    StatusBar1->showMessage(text);
    // The whole line, where the status bar is too narrow for it.
    StatusBar1->setToolTip(text);
    m_runsPanel->refresh(m_session.connection().database());
}

void TForm1::undoSelectedRun()
{
    const LoggedRun* selected = m_runsPanel->selectedRun();
    if (!selected)
        return;
    const LoggedRun run = *selected; // the panel's list is read anew as the undo ends
    if (const std::string whyNot = whyNotUndoable(run, ".", m_session.connection().database()); !whyNot.empty()) {
        m_runsPanel->showNote(toQString(whyNot));
        return;
    }
    const OperationInfo* operation = findOperation(run.operation);
    // Where the server cannot hold the journal in one transaction, or an undo was cut off part-way, the
    // question says how it goes instead of "all or nothing".
    const UndoOutline outline = outlineUndo(m_session, run.undo);
    const QString how =
        !outline.text().empty()
            ? QStringLiteral("Every changed row gets its old value back, from %1.\n\n").arg(toQString(run.undo)) +
                  toQString(outline.text())
            : QStringLiteral("Every changed row gets its old value back, all or nothing, from %1.")
                  .arg(toQString(run.undo));
    const QString question = QStringLiteral("Take back the %1 changes of %2 made at %3 in the database \"%4\"?\n\n")
                                 .arg(run.changed)
                                 .arg(operation ? QString::fromUtf8(operation->caption) : toQString(run.operation),
                                      toQString(run.started), toQString(run.database)) +
                             how + QStringLiteral(" A row changed again since keeps its newer value.");
    if (!askYesNo(this, windowTitle(), question))
        return;

    clearStopRequest();
    m_eventsLetThrough.reset();
    setStatus("Undoing the run of " + run.started + " ...");
    UndoWatch watch;
    watch.progress = [this](const Progress& point) {
        showProgress(point);
        throwIfStopRequested();
    };
    RunSummary logged;
    UndoResult result;
    // What the transactions committed before a stop or a failure took back stays so.
    const auto sofar = [&result] {
        const std::string partly = partlyUndoneText(result);
        return partly.empty()
                   ? QStringLiteral("nothing was taken back.")
                   : QString::fromStdString(partly) + QStringLiteral(" (%1 rows restored).").arg(result.restored);
    };
    try {
        undoAndLog(m_session, run.undo, ".", changedColumns, logged, result, watch);
    } catch (const Interrupted&) {
        finishRun(QStringLiteral("Undo stopped before the end, as asked: ") + sofar());
        noteLogProblem(logged);
        return;
    } catch (const std::exception& error) {
        finishRun(QStringLiteral("Undo failed: ") + sofar());
        m_runsPanel->showNote(toQString(displayText(error)));
        throw;
    }
    QString text = QStringLiteral("Undone: %1 rows restored from ").arg(result.restored) + toQString(run.undo);
    if (result.unfinished)
        text += QStringLiteral(" (the journal of a run that was cut off, applied from its last statement)");
    if (!result.unmatched.empty())
        text += QStringLiteral("; %1 rows left as they are").arg(result.unmatched.size());
    finishRun(text);
    noteLogProblem(logged);
    if (!result.unmatched.empty()) {
        // The operator should know which rows kept what they hold now, one line a row, however many.
        QStringList rows;
        for (const UndoResult::Unmatched& unmatched : result.unmatched)
            rows.push_back(toQString(unmatched.row));
        const QString heading =
            QStringLiteral("%1 rows were left as they are: changed or deleted since the run (they keep what they "
                           "hold now), or rows alike that the journal cannot tell apart. Every other change of the "
                           "run was taken back.")
                .arg(result.unmatched.size());
        showLinesDialog(this, applicationTitle(QCoreApplication::applicationFilePath()), heading, rows);
    }
}

void TForm1::showProgress(const Progress& progress)
{
    if (!m_progressClock.due(progress))
        return;
    if (progress.total > 0) {
        m_progressBar->setRange(0, 1000);
        m_progressBar->setValue(
            static_cast<int>(std::min<std::int64_t>(progress.done, progress.total) * 1000 / progress.total));
    } else {
        m_progressBar->setRange(0, 0); // busy, without a total
    }
    m_progressBar->setFormat(toQString(m_checkStep) + QString::fromStdString(m_progressClock.text(progress)));
    m_progressBar->show();
    m_cancelButton->show();
    // Repaints, and lets Cancel, Esc and the close box through.
    QCoreApplication::processEvents();
}

void TForm1::btnPolProfileClick()
{
    runOperation("policy-profiles");
}
void TForm1::Button1Click()
{
    runOperation("risk-schedules");
}
void TForm1::Button2Click()
{
    runOperation("related-clients");
}
void TForm1::btnCleanPathsClick()
{
    runOperation("clean-paths");
}
void TForm1::btnVantrelDptClick()
{
    runOperation("vantrel-dpt");
}
void TForm1::btnInvoiceProfilesClick()
{
    runOperation("invoice-profiles");
}

} // namespace tess
