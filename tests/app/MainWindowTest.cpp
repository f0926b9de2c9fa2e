#include "app/MainWindow.h"
#include "app/ErrorBox.h"
#include "app/LinesDialog.h"
#include "app/ReportView.h"
#include "app/RunsPanel.h"
#include "app/WorkingFolder.h"
#include "change/journal/UndoJournal.h"
#include "db/Channel.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "run/RunLog.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSizeGrip>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace tess;
using tess::test::occurrences;
using tess::test::readFile;
using tess::test::TempWorkingFolder;
using tess::test::TestDatabase;
using tess::test::TestHost;
using tess::test::unusedPort;
using tess::test::writeFile;

namespace {

struct ShownError {
    QString title;
    QString text;
};

// Stands in for the modal error box and keeps what it would have shown.
class ErrorBoxRecorder {
public:
    ErrorBoxRecorder()
    {
        m_previous = replaceErrorBox([this](QWidget*, const QString& title, const QString& text) {
            shown.push_back({title, text});
        });
    }
    ~ErrorBoxRecorder() { replaceErrorBox(std::move(m_previous)); }
    ErrorBoxRecorder(const ErrorBoxRecorder&) = delete;
    ErrorBoxRecorder& operator=(const ErrorBoxRecorder&) = delete;

    std::vector<ShownError> shown;

private:
    ErrorBoxFunction m_previous;
};

// An operation that counts its runs and has one progress point; the test may act just before it
// (to queue input that the progress point then delivers) and just after it.
struct FakeOperation {
    int runs = 0;
    std::function<void(OperationHost&)> beforeProgress;
    std::function<void(OperationHost&)> afterProgress;

    Operation operation()
    {
        return [this](OperationHost& host) {
            ++runs;
            host.setStatus("working");
            if (beforeProgress)
                beforeProgress(host);
            host.processMessages();
            if (afterProgress)
                afterProgress(host);
            host.setStatus("done");
        };
    }
};

// Runs `action` the next time pending messages are processed, as input arriving meanwhile would.
void later(std::function<void()> action)
{
    QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
}

void sendKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, key, modifiers);
}

// A database of its own, a working folder with a utility.ini reaching it, six fake operations,
// and the window.
struct Fixture {
    TestDatabase db;
    TempWorkingFolder folder;
    ErrorBoxRecorder errors;
    FakeOperation policyProfile, riskSchedules, relatedClients, cleanPaths, vantrelDpt, invoiceScan;
    std::unique_ptr<TForm1> form;

    // With realOperations the buttons run the tool's own operations instead of the fakes.
    explicit Fixture(std::optional<std::string> iniText = std::nullopt, const std::string& codeSet = "UTF-8",
                     bool realOperations = false)
    {
        writeFile("utility.ini", iniText.value_or(db.ini()));
        if (realOperations) {
            form = std::make_unique<TForm1>(codeSet);
            return;
        }
        OperationOverrides operations{
            {"policy-profiles", policyProfile.operation()},  {"risk-schedules", riskSchedules.operation()},
            {"related-clients", relatedClients.operation()}, {"clean-paths", cleanPaths.operation()},
            {"vantrel-dpt", vantrelDpt.operation()},         {"invoice-profiles", invoiceScan.operation()}};
        form = std::make_unique<TForm1>(codeSet, std::move(operations));
    }

    template <class Control> Control* child(const char* name) const
    {
        auto* control = form->findChild<Control*>(QString::fromLatin1(name));
        if (!control)
            qFatal("no control named %s", name);
        return control;
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }
    QString status() const { return child<QStatusBar>("StatusBar1")->currentMessage(); }

    // Shows the window and waits until the activation handler has finished or failed.
    bool start()
    {
        form->show();
        if (!QTest::qWaitForWindowActive(form.get()))
            return false;
        return QTest::qWaitFor([this] { return !edit("edtAgyName")->text().isEmpty() || !errors.shown.empty(); });
    }

    // Puts the focus into the agency field and replaces its text by typing.
    void typeAgency(const QString& text) const
    {
        QLineEdit* field = edit("edtAgy");
        QTest::mouseClick(field, Qt::LeftButton);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        // keyClicks takes ASCII only; a key event carries any character as its text.
        for (const QChar c : text)
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
};

QString programTitle()
{
    return applicationTitle(QCoreApplication::applicationFilePath());
}

} // namespace

namespace {

// Stands in for the desktop's opener of files and keeps what it was asked to open.
class FileOpener : public QObject {
    Q_OBJECT
public:
    FileOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FileOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Answers the window's questions and keeps them.
struct QuestionRecorder {
    explicit QuestionRecorder(bool answer)
    {
        m_previous = replaceQuestionBox([this, answer](QWidget*, const QString&, const QString& text) {
            asked.push_back(text);
            if (beforeAnswer)
                beforeAnswer();
            return answer;
        });
    }
    ~QuestionRecorder() { replaceQuestionBox(std::move(m_previous)); }
    QuestionRecorder(const QuestionRecorder&) = delete;
    QuestionRecorder& operator=(const QuestionRecorder&) = delete;

    QStringList asked;
    std::function<void()> beforeAnswer;

private:
    QuestionBoxFunction m_previous;
};

QTreeWidget* runsList(const Fixture& f)
{
    return f.child<QTreeWidget>("runs");
}

QString runsNote(const Fixture& f)
{
    return f.child<QLabel>("runNote")->text();
}

// The newest run's cell of the list: its row 0.
QString newestRun(const Fixture& f, int column)
{
    QTreeWidgetItem* item = runsList(f)->topLevelItem(0);
    return item ? item->text(column) : QString();
}

enum RunsColumn { TimeColumn, OperationColumn, PreviewColumn, RowsChangedColumn, LeftAloneColumn, OutcomeColumn };

} // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void controlProperties_data();
    void controlProperties();
    void windowProperties();
    void agencyFieldTakesTwoCharacters();
    void tabOrderSkipsDisabledFields();
    void startFocusRunsPolicyProfilesOnSpaceAndEnter();
    void activationRunsOnce();
    void activationFailures_data();
    void activationFailures();
    void leavingAgencyField_data();
    void leavingAgencyField();
    void leavingUnchangedFieldRepeatsLookup();
    void agencyNameInLegacyCodePage();
    void windowLosingActivationIsNoExit();
    void failingLookupShowsErrorWithFullStop();
    void failingOperation_data();
    void failingOperation();
    void noSecondOperationDuringProgressPoint();
    void closeDuringOperationAsks_data();
    void closeDuringOperationAsks();
    void closeBoxDuringARealRunAlwaysAsks();
    void closeBoxPressedWhileARunEndsAsks();
    void longRunShowsProgressAndStops_data();
    void longRunShowsProgressAndStops();
    void fixItemsClickedDuringAPassKeepsItsValueForThatPass_data();
    void fixItemsClickedDuringAPassKeepsItsValueForThatPass();
    void fixItemsClickedWhileThePassBeforeIsAnsweredCountsFromTheNextPass();
    void fieldsAndLabelsAreReadable();
    void workingFolderChoice();
    void droppedConnectionIsReopenedByTheNextOperation();
    void busyPointerWhileStatementsRun();
    void everyWritingButtonKeepsAJournalThatTakesItBack_data();
    void everyWritingButtonKeepsAJournalThatTakesItBack();
    void applicationTitleRule_data();
    void applicationTitleRule();
    void previewReadsOnlyAndWritesTheReport();
    void statusLineTellsTheRunItEnds();
    void escapeEndsAWaitOnALockedRow();
    void connectionFailureIsNoSuccess();
    void undoThatCannotBeAppliedSaysWhy_data();
    void undoThatCannotBeAppliedSaysWhy();
    void cancelDuringUndoTakesNothingBack();
    void undoListsTheRowsItLeftAsTheyAre();
    void linesDialogScrollsAndClosesOnOk();
    void undoOnAReadOnlyServerIsRefused();
    void runsPanelByKeyboardAndReadable();
    void runsListFitsItsValuesAtTheDefaultSize();
    void runsListTellsPreviewsAuditsAndStoppedRunsApart();
    void reconnectReadsTheSettingsAgain();
    void quickBadSavesOfTheSettingsShowOneBox();
    void openReportWithoutADesktopProgramShowsItInTheWindow();
    void checkAllShowsWhatEveryOperationFoundAndChangesNothing();
    void cancelDuringCheckAllNamesTheRestAsNotRun();
    void runLogThatIsANamedPipeKeepsNothingWaiting();
};

// A test program that cannot reach its server fails each test with the reason, instead of
// aborting on the exception a fixture would throw.
void MainWindowTest::init()
{
    const std::string reason = TestDatabase::unreachableReason();
    if (!reason.empty())
        QFAIL(reason.c_str());
}

void MainWindowTest::controlProperties_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("fontPixels");

    QTest::newRow("Label1") << "QLabel" << QRect(24, 24, 70, 25) << "Dataset" << true << 21;
    QTest::newRow("Label2") << "QLabel" << QRect(24, 61, 68, 25) << "Agency" << true << 21;
    QTest::newRow("edtDSN") << "QLineEdit" << QRect(120, 21, 217, 33) << "" << false << 21;
    QTest::newRow("btnPolProfile") << "QPushButton" << QRect(24, 136, 250, 32) << "Policy Profiles" << true << 21;
    QTest::newRow("StatusBar1") << "QStatusBar" << QRect(0, 392, 852, 19) << "" << true << -1;
    QTest::newRow("cbFix") << "QCheckBox" << QRect(376, 8, 169, 48) << "FIX ITEMS" << true << 32;
    QTest::newRow("Button1") << "QPushButton" << QRect(24, 174, 250, 32) << "Risk Schedules" << true << 21;
    QTest::newRow("edtAgy") << "QLineEdit" << QRect(120, 60, 41, 33) << "01" << true << 21;
    QTest::newRow("Button2") << "QPushButton" << QRect(24, 212, 250, 32) << "Related Clients" << true << 21;
    QTest::newRow("edtAgyName") << "QLineEdit" << QRect(167, 62, 506, 33) << "" << false << 21;
    QTest::newRow("btnCleanPaths") << "QPushButton" << QRect(296, 139, 193, 29) << "Clean Paths" << true << 21;
    QTest::newRow("btnVantrelDpt") << "QPushButton" << QRect(296, 174, 193, 36) << "Vantrel DPT" << true << 21;
    QTest::newRow("btnInvoiceProfiles") << "QPushButton" << QRect(296, 216, 193, 25) << "Invoice Profiles" << true
                                        << 21;
    QTest::newRow("cbPreview") << "QCheckBox" << QRect(560, 8, 284, 48) << "PREVIEW ONLY" << true << 32;
}

void MainWindowTest::controlProperties()
{
    QFETCH(QString, kind);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(int, fontPixels);

    TForm1 form("UTF-8");
    auto* control = form.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(control);
    QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->isEnabled(), enabled);
    if (fontPixels > 0) {
        QCOMPARE(control->font().family(), QString("Tahoma"));
        QCOMPARE(control->font().pixelSize(), fontPixels);
    }
    if (auto* label = qobject_cast<QLabel*>(control))
        QCOMPARE(label->text(), text);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        QCOMPARE(edit->text(), text);
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), text);
        QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    }
    if (auto* check = qobject_cast<QCheckBox*>(control))
        QVERIFY(!check->isChecked());
    if (auto* bar = qobject_cast<QStatusBar*>(control)) {
        QCOMPARE(bar->currentMessage(), text);
        QVERIFY(bar->isSizeGripEnabled());
    }
}

void MainWindowTest::windowProperties()
{
    TempWorkingFolder folder; // no utility.ini: the activation fails, which this test ignores
    ErrorBoxRecorder errors;
    TForm1 form("UTF-8");
    QCOMPARE(form.objectName(), QString("Form1"));
    QCOMPARE(form.windowTitle(), QString("Tessarine Utilities"));
    QCOMPARE(form.font().family(), QString("Tahoma"));
    QCOMPARE(form.font().pixelSize(), 21);
    QCOMPARE(form.sAgy(), std::string("01"));

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.size(), QSize(852, 411));
    // The status bar stays on the bottom edge over the full width.
    form.resize(1000, 500);
    QTRY_COMPARE(form.findChild<QStatusBar*>("StatusBar1")->geometry(), QRect(0, 481, 1000, 19));
}

void MainWindowTest::agencyFieldTakesTwoCharacters()
{
    TempWorkingFolder folder;
    ErrorBoxRecorder errors;
    TForm1 form("UTF-8");
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* field = form.findChild<QLineEdit*>("edtAgy");

    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, "ABC");
    QCOMPARE(field->text(), QString("AB"));

    QApplication::clipboard()->setText("XYZ");
    field->selectAll();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->text(), QString("XY"));
}

void MainWindowTest::tabOrderSkipsDisabledFields()
{
    Fixture f;
    QVERIFY(f.start());
    QCOMPARE(QApplication::focusWidget(), f.button("btnPolProfile"));

    // The runs panel's buttons are disabled while no run is selected: Tab passes them by.
    const char* forward[] = {
        "cbFix",     "Button1",      "edtAgy",      "Button2", "btnCleanPaths", "btnVantrelDpt", "btnInvoiceProfiles",
        "cbPreview", "btnReconnect", "btnCheckAll", "runs",    "btnPolProfile"};
    for (const char* name : forward) {
        sendKey(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString(name));
    }
    sendKey(Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("runs"));
    QVERIFY(f.errors.shown.empty());
}

void MainWindowTest::startFocusRunsPolicyProfilesOnSpaceAndEnter()
{
    Fixture f;
    QVERIFY(f.start());
    QCOMPARE(QApplication::focusWidget(), f.button("btnPolProfile"));

    sendKey(Qt::Key_Space);
    QCOMPARE(f.policyProfile.runs, 1);
    sendKey(Qt::Key_Return);
    QCOMPARE(f.policyProfile.runs, 2);
    sendKey(Qt::Key_Enter);
    QCOMPARE(f.policyProfile.runs, 3);
    QCOMPARE(f.riskSchedules.runs + f.relatedClients.runs + f.cleanPaths.runs + f.vantrelDpt.runs + f.invoiceScan.runs,
             0);
    QCOMPARE(f.status(), QString("done"));
}

void MainWindowTest::activationRunsOnce()
{
    Fixture f;
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office')");
    QVERIFY(f.start());
    QCOMPARE(f.edit("edtDSN")->text(), QString::fromStdString(f.db.name()));
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Main Office"));

    // A second activation would read this file and fail loudly.
    std::filesystem::remove("utility.ini");
    QWidget other;
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    // Posted after the activation, so it runs after any handler the activation queued.
    bool queuePassed = false;
    QMetaObject::invokeMethod(
        f.form.get(), [&queuePassed] { queuePassed = true; }, Qt::QueuedConnection);
    QVERIFY2(QTest::qWaitFor([&queuePassed] { return queuePassed; }), "the events queued by the activation to run");

    QVERIFY(f.errors.shown.empty());
    QCOMPARE(f.edit("edtDSN")->text(), QString::fromStdString(f.db.name()));
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Main Office"));
}

void MainWindowTest::activationFailures_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("agencyField");
    QTest::addColumn<bool>("showsDatabase");
    QTest::addColumn<QString>("sAgy");

    QTest::newRow("utility.ini missing") << "missing"
                                         << "01" << false << "01";
    QTest::newRow("login refused") << "login"
                                   << "01" << false << "01";
    // The code is stored before the lookup runs.
    QTest::newRow("lookup fails") << "lookup"
                                  << "7" << true << " 7";
}

void MainWindowTest::activationFailures()
{
    QFETCH(QString, failure);
    QFETCH(QString, agencyField);
    QFETCH(bool, showsDatabase);
    QFETCH(QString, sAgy);

    Fixture f;
    if (failure == "missing")
        std::filesystem::remove("utility.ini");
    if (failure == "login") // the first Password line counts
        writeFile("utility.ini", f.db.ini("Password=wrong\r\n"));
    if (failure == "lookup")
        f.db.exec("DROP TABLE Agency");
    f.edit("edtAgy")->setText(agencyField);
    QVERIFY(f.start());

    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    const ShownError& error = f.errors.shown[0];
    QCOMPARE(error.title, programTitle());
    // A failure of the settings or the connection names the utility.ini that was read.
    const QString ini = QString::fromStdString((f.folder.path() / "utility.ini").string());
    const QString hint = "\n\nThe connection settings are read from " + ini + ".";
    if (failure == "missing")
        QCOMPARE(error.text, QString("Cannot open file \"%1\". No such file or directory.").arg(ini) + hint);
    if (failure == "login") {
        const QString server =
            QString::fromStdString(TestDatabase::host() + ":" + std::to_string(TestDatabase::port()));
        QVERIFY2(error.text.startsWith(server + ": Access denied for user"), qPrintable(error.text));
        QVERIFY2(error.text.endsWith(hint), qPrintable(error.text));
    }
    if (failure == "lookup")
        QCOMPARE(error.text, QString("Table '%1.agency' doesn't exist.").arg(QString::fromStdString(f.db.name())));

    QCOMPARE(f.edit("edtDSN")->text(), showsDatabase ? QString::fromStdString(f.db.name()) : QString());
    QCOMPARE(f.edit("edtAgyName")->text(), QString());
    QCOMPARE(QString::fromStdString(f.form->sAgy()), sAgy);

    // The window stays usable.
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    QCOMPARE(f.cleanPaths.runs, 1);
}

void MainWindowTest::leavingAgencyField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("leaveBy");
    QTest::addColumn<QString>("sAgy");
    QTest::addColumn<QString>("shownName");

    QTest::newRow("one character, Tab") << "1"
                                        << "tab"
                                        << " 1"
                                        << " Leading Blank";
    QTest::newRow("one accented character, Tab")
        << QString::fromUtf8("\xC3\xA9") << "tab" << QString::fromUtf8(" \xC3\xA9") << " Accent, Leading Blank";
    QTest::newRow("empty, Shift+Tab") << ""
                                      << "backtab"
                                      << "  "
                                      << " Two Blanks";
    QTest::newRow("unknown, click on FIX ITEMS") << "99"
                                                 << "check box"
                                                 << "99"
                                                 << " Not Found";
    QTest::newRow("NULL name, Tab") << "03"
                                    << "tab"
                                    << "03"
                                    << " ";
    // Insertion order decides which of two rows comes first; the table is tiny.
    QTest::newRow("two rows, click on a button") << "04"
                                                 << "button"
                                                 << "04"
                                                 << " First";
}

void MainWindowTest::leavingAgencyField()
{
    QFETCH(QString, typed);
    QFETCH(QString, leaveBy);
    QFETCH(QString, sAgy);
    QFETCH(QString, shownName);

    Fixture f;
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office'), (' 1', 'Leading Blank'), ('1', 'No Blank'), "
              "('  ', 'Two Blanks'), ('03', NULL), ('04', 'First'), ('04', 'Second'), "
              "(' \xC3\xA9', 'Accent, Leading Blank'), ('\xC3\xA9', 'Accent, No Blank')");
    QVERIFY(f.start());
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Main Office"));

    QString nameSeenByOperation;
    f.relatedClients.beforeProgress = [&](OperationHost&) { nameSeenByOperation = f.edit("edtAgyName")->text(); };

    f.typeAgency(typed);
    if (leaveBy == "tab")
        sendKey(Qt::Key_Tab);
    if (leaveBy == "backtab")
        sendKey(Qt::Key_Tab, Qt::ShiftModifier);
    if (leaveBy == "check box")
        QTest::mouseClick(f.child<QCheckBox>("cbFix"), Qt::LeftButton);
    if (leaveBy == "button")
        QTest::mouseClick(f.button("Button2"), Qt::LeftButton);

    QVERIFY(f.errors.shown.empty());
    QCOMPARE(QString::fromStdString(f.form->sAgy()), sAgy);
    QCOMPARE(f.edit("edtAgyName")->text(), shownName);
    if (leaveBy == "button") {
        // The lookup ran first, then the click.
        QCOMPARE(f.relatedClients.runs, 1);
        QCOMPARE(nameSeenByOperation, shownName);
    }
}

void MainWindowTest::leavingUnchangedFieldRepeatsLookup()
{
    Fixture f;
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office')");
    QVERIFY(f.start());
    f.db.exec("UPDATE Agency SET AgencyName = 'Renamed'");

    QTest::mouseClick(f.edit("edtAgy"), Qt::LeftButton);
    sendKey(Qt::Key_Tab);
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Renamed"));
}

void MainWindowTest::agencyNameInLegacyCodePage()
{
    // Ł and ź are not in Latin-1 and come through as their best-fit substitutes; ó is.
    std::optional<std::string> defaultIni;
    Fixture f(defaultIni, "ISO-8859-1");
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Łódź Agency')");
    QVERIFY(f.start());
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Lódz Agency"));
}

void MainWindowTest::windowLosingActivationIsNoExit()
{
    Fixture f;
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office')");
    QVERIFY(f.start());
    f.typeAgency("99");

    // Another window whose field takes the focus, as a message box's button would.
    QWidget other;
    auto* otherField = new QLineEdit(&other);
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(QApplication::focusWidget(), otherField);
    f.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    QCOMPARE(QApplication::focusWidget(), f.edit("edtAgy"));

    QCOMPARE(f.form->sAgy(), std::string("01"));
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Main Office"));
}

void MainWindowTest::failingLookupShowsErrorWithFullStop()
{
    Fixture f;
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office')");
    QVERIFY(f.start());
    f.db.exec("DROP TABLE Agency");

    f.typeAgency("7");
    sendKey(Qt::Key_Tab);

    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    QCOMPARE(f.errors.shown[0].title, programTitle());
    QCOMPARE(f.errors.shown[0].text,
             QString("Table '%1.agency' doesn't exist.").arg(QString::fromStdString(f.db.name())));
    // The code is stored before the lookup; the name shown stays as it was.
    QCOMPARE(f.form->sAgy(), std::string(" 7"));
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Main Office"));
    QCOMPARE(f.edit("edtDSN")->text(), QString::fromStdString(f.db.name()));
}

void MainWindowTest::failingOperation_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("wrappedIn");
    QTest::addColumn<QString>("shown");

    QTest::newRow("ends in a letter") << "Lost connection"
                                      << ""
                                      << "Lost connection.";
    QTest::newRow("ends in a full stop") << "Stopped at step 2."
                                         << ""
                                         << "Stopped at step 2.";
    QTest::newRow("wrapped: the inner text") << "Disk full"
                                             << "Policy Profiles"
                                             << "Disk full.";
    QTest::newRow("not an exception class") << ""
                                            << ""
                                            << "An unexpected error ended the operation.";
}

void MainWindowTest::failingOperation()
{
    QFETCH(QString, message);
    QFETCH(QString, wrappedIn);
    QFETCH(QString, shown);

    Fixture f;
    QVERIFY(f.start());
    f.errors.shown.clear();
    f.vantrelDpt.afterProgress = [&](OperationHost&) {
        if (message.isEmpty())
            throw 42;
        if (wrappedIn.isEmpty())
            throw Error(message.toStdString());
        try {
            throw Error(message.toStdString());
        } catch (...) {
            std::throw_with_nested(Error(wrappedIn.toStdString()));
        }
    };

    QTest::mouseClick(f.button("btnVantrelDpt"), Qt::LeftButton);
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    QCOMPARE(f.errors.shown[0].title, programTitle());
    QCOMPARE(f.errors.shown[0].text, shown);
    // The status line keeps the last text the operation set.
    QCOMPARE(f.status(), QString("working"));

    // The window stays usable, the same button included.
    f.vantrelDpt.afterProgress = nullptr;
    QTest::mouseClick(f.button("btnVantrelDpt"), Qt::LeftButton);
    QCOMPARE(f.vantrelDpt.runs, 2);
    QCOMPARE(f.status(), QString("done"));
}

void MainWindowTest::droppedConnectionIsReopenedByTheNextOperation()
{
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office')");
    QVERIFY(f.start());
    // The server drops the window's connection, as a restart or a network fault would.
    for (const auto& row : f.db.rows("SELECT id FROM information_schema.processlist WHERE db = '" + f.db.name() +
                                     "' AND id <> connection_id()"))
        f.db.exec("KILL " + *row[0]);

    QTest::mouseClick(f.button("btnInvoiceProfiles"), Qt::LeftButton);
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    QVERIFY2(f.errors.shown[0].text.contains("gone away") || f.errors.shown[0].text.contains("Lost connection"),
             qPrintable(f.errors.shown[0].text));

    // The window stays usable and the next operation connects anew.
    QTest::mouseClick(f.button("btnInvoiceProfiles"), Qt::LeftButton);
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    // The operation's own text, what its report holds, and where it went.
    QCOMPARE(f.status(), "Invoice Code Scan Complete   0 codes without a lookup row in 0 scans   Report: " +
                             QString::fromStdString((f.folder.path() / "MissingInvCodes.Text").string()));
    QCOMPARE(QString::fromStdString(readFile("MissingInvCodes.Text")).count("\r\n"), 7);
}

void MainWindowTest::noSecondOperationDuringProgressPoint()
{
    Fixture f;
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office'), (' 7', 'Seven')");
    QVERIFY(f.start());

    bool fixSeen = false;
    f.policyProfile.beforeProgress = [&](OperationHost&) {
        if (f.policyProfile.runs > 1)
            return; // a second run is the fault this test looks for; don't feed it more input
        // Delivered while the operation processes pending messages.
        later([&] {
            QTest::mouseClick(f.button("Button2"), Qt::LeftButton);
            QTest::mouseClick(f.button("btnPolProfile"), Qt::LeftButton);
            QTest::mouseClick(f.child<QCheckBox>("cbFix"), Qt::LeftButton);
            f.typeAgency("7");
            sendKey(Qt::Key_Tab);
        });
    };
    f.policyProfile.afterProgress = [&](OperationHost& host) { fixSeen = host.fixItems(); };

    QTest::mouseClick(f.button("btnPolProfile"), Qt::LeftButton);

    QCOMPARE(f.policyProfile.runs, 1);
    QCOMPARE(f.relatedClients.runs, 0);
    // Ticking the flag and typing are handled; the agency lookup is not.
    QVERIFY(fixSeen);
    QCOMPARE(f.edit("edtAgy")->text(), QString("7"));
    QCOMPARE(QApplication::focusWidget(), f.button("Button2"));
    QCOMPARE(f.form->sAgy(), std::string("01"));
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Main Office"));
    QVERIFY(f.errors.shown.empty());

    // Once it has returned, the next operation starts.
    QTest::mouseClick(f.button("Button2"), Qt::LeftButton);
    QCOMPARE(f.relatedClients.runs, 1);
}

void MainWindowTest::closeDuringOperationAsks_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stop and close") << true;
    QTest::newRow("go on") << false;
}

// Closing the window during a run asks first. Yes asks the run to stop (this fake operation has no
// row boundary left, so it ends) and the program ends after it; no lets it run on, the window open.
void MainWindowTest::closeDuringOperationAsks()
{
    QFETCH(bool, stop);
    Fixture f;
    QVERIFY(f.start());

    int asked = 0;
    const QuestionBoxFunction previous = replaceQuestionBox([&](QWidget*, const QString&, const QString& text) {
        ++asked;
        return text.contains("Stop it") && stop;
    });
    std::ofstream report;
    bool visibleAfterClose = false;
    f.invoiceScan.beforeProgress = [&](OperationHost&) {
        report.open("report.txt", std::ios::binary);
        report << "first\r\n";
        later([&] { f.form->close(); });
    };
    f.invoiceScan.afterProgress = [&](OperationHost&) {
        visibleAfterClose = f.form->isVisible();
        report << "second\r\n";
        report.close();
    };

    QTimer click;
    click.setSingleShot(true);
    QObject::connect(&click, &QTimer::timeout, [&] {
        QTest::mouseClick(f.button("btnInvoiceProfiles"), Qt::LeftButton);
        if (!stop)
            QCoreApplication::exit(3); // the window stayed: the test ends the loop itself
    });
    click.start(0);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    giveUp.start(10000);

    const int exitCode = QCoreApplication::exec();
    replaceQuestionBox(previous);
    QCOMPARE(exitCode, stop ? 0 : 3);
    QCOMPARE(asked, 1);
    QCOMPARE(f.invoiceScan.runs, 1);
    QVERIFY(visibleAfterClose);
    QCOMPARE(readFile("report.txt"), std::string("first\r\nsecond\r\n"));
    QCOMPARE(f.status(), QString("done"));
}

// Asks the window to close as the window system does when its close box is pressed: a close event to its
// window (QWindow::close would answer a second call made during the first by itself). Whether it closed.
static bool pressCloseBox(QWidget* window)
{
    QCloseEvent event;
    QCoreApplication::sendEvent(window->windowHandle(), &event);
    return event.isAccepted();
}

// The close box pressed at many moments of a real run (as the window system asks: a spontaneous close
// of the window), and again while the question is open, always asks once; answered No, the window stays
// and the run goes on to its end.
void MainWindowTest::closeBoxDuringARealRunAlwaysAsks()
{
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(3000));
    QVERIFY(f.start());
    int asked = 0;
    bool closedAgain = false;
    const QuestionBoxFunction previous = replaceQuestionBox([&](QWidget*, const QString&, const QString& text) {
        ++asked;
        // Pressed again while the question is open: the question stays the only answer.
        if (pressCloseBox(f.form.get()))
            closedAgain = true;
        return !text.contains("Stop it");
    });
    const auto prefixAgain = [&f] {
        f.db.exec("update AttchList set FilePath = concat('C:\\\\OBRENA\\\\', FilePath) where FilePath not like 'C:%'");
    };
    // How many turns of the event loop a whole run gives, to spread the presses over all of it.
    int turns = 0;
    QTimer counter;
    QObject::connect(&counter, &QTimer::timeout, [&] { ++turns; });
    counter.start(0);
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    counter.stop();
    QVERIFY2(turns > 0, "the run let no input through");
    const int attempts = 20;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        prefixAgain();
        asked = 0;
        closedAgain = false;
        const int at = 1 + attempt * turns / attempts;
        int turn = 0;
        bool closed = false;
        bool visibleAfter = true;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [&] {
            if (closed || ++turn < at)
                return;
            closed = true;
            visibleAfter = !pressCloseBox(f.form.get()) && f.form->isVisible();
        });
        closer.start(0);
        QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
        closer.stop();
        // A run quicker this time than the first may end before the turn chosen: then nothing was pressed.
        QVERIFY2(!closed || (asked == 1 && !closedAgain && visibleAfter && f.form->isVisible()),
                 qPrintable(QString("turn %1 of %2: asked %3, closed again %4, visible %5")
                                .arg(at)
                                .arg(turns)
                                .arg(asked)
                                .arg(closedAgain)
                                .arg(visibleAfter)));
        QVERIFY2(f.status().startsWith("Done!"), qPrintable(f.status()));
    }
    replaceQuestionBox(previous);
}

// The close box pressed during the last part of a run, which lets no input through (the report closed,
// the journal finished): the window still shows the run, and the close, handled once the run is over,
// asks as during the run instead of closing the window at once.
void MainWindowTest::closeBoxPressedWhileARunEndsAsks()
{
    Fixture f;
    QVERIFY(f.start());
    int asked = 0;
    const QuestionBoxFunction previous = replaceQuestionBox([&](QWidget*, const QString&, const QString&) {
        ++asked;
        return false;
    });
    f.invoiceScan.afterProgress = [&](OperationHost&) {
        // As the window system queues it: handled at the next turn of the event loop.
        QCoreApplication::postEvent(f.form->windowHandle(), new QCloseEvent);
    };
    QTest::mouseClick(f.button("btnInvoiceProfiles"), Qt::LeftButton);
    QCoreApplication::processEvents();
    replaceQuestionBox(previous);
    QCOMPARE(f.invoiceScan.runs, 1);
    QCOMPARE(asked, 1);
    QVERIFY(f.form->isVisible());
    QCOMPARE(f.status(), QString("done"));
}

void MainWindowTest::busyPointerWhileStatementsRun()
{
    Fixture f;
    QVERIFY(f.start());
    QTRY_VERIFY(!QApplication::overrideCursor());

    std::optional<Qt::CursorShape> shapeAfterStatement;
    f.cleanPaths.beforeProgress = [&](OperationHost& host) {
        host.Q1().setSql("SELECT 1");
        host.Q1().open();
        if (const QCursor* cursor = QApplication::overrideCursor())
            shapeAfterStatement = cursor->shape();
    };
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);

    QCOMPARE(shapeAfterStatement, std::optional<Qt::CursorShape>(Qt::WaitCursor));
    QTRY_VERIFY(!QApplication::overrideCursor());
}

void MainWindowTest::longRunShowsProgressAndStops_data()
{
    QTest::addColumn<QString>("stopBy");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Esc") << "escape";
}

// Clean Paths over many rows shows its rows, total and time left in the status bar, and Cancel or
// Esc stops it at a row boundary: whole report lines, the line that says it was stopped, no error
// box, and an undo file, named in the status line, that takes back what was done.
void MainWindowTest::longRunShowsProgressAndStops()
{
    QFETCH(QString, stopBy);
    const int rows = 60000;
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(rows));
    const std::string before = changedTablesText(f.db);
    QVERIFY(f.start());

    auto* progress = f.child<QProgressBar>("progress");
    auto* cancel = f.child<QPushButton>("cancel");
    QVERIFY(!progress->isVisible());
    QString progressSeen;
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!progress->isVisible() || !progress->text().contains(" of 60000 rows") || progress->value() < 10)
            return;
        progressSeen = progress->text();
        stopper.stop();
        if (stopBy == "cancel")
            QTest::mouseClick(cancel, Qt::LeftButton);
        else
            QTest::keyClick(f.form.get(), Qt::Key_Escape);
    });
    stopper.start(5);
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);

    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QVERIFY2(!progressSeen.isEmpty(), "the progress was never shown");
    QVERIFY2(progressSeen.contains(" %"), qPrintable(progressSeen));
    QVERIFY(!progress->isVisible());
    QVERIFY(!cancel->isVisible());
    const QString status = f.status();
    QVERIFY2(status.startsWith("Stopped as asked: "), qPrintable(status));
    QVERIFY2(status.contains(" rows changed, 0 left alone   Report: " +
                             QString::fromStdString((f.folder.path() / "StripPath.txt").string()) +
                             "   Undo file: undo/"),
             qPrintable(status));
    const std::string report = readFile("StripPath.txt");
    QVERIFY(report.ends_with("\r\n** INTERRUPTED: the run was stopped before its end **\r\n"));
    const std::string changedRows = f.db.rowTexts("select count(*) from AttchList where FilePath not like 'C:%'")[0];
    QVERIFY2(std::stoi(changedRows) > 0 && std::stoi(changedRows) < rows, changedRows.c_str());

    const std::string undoFile = status.mid(status.indexOf("   Undo file: ") + 14).toStdString();
    QCOMPARE(f.db.applyWithClient(undoFile), 0);
    QVERIFY(changedTablesText(f.db) == before);

    // The stop was for that run only: the next one runs to its end.
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    QVERIFY2(f.status().startsWith("Done!   " + QString::number(rows) + " rows changed"), qPrintable(f.status()));
}

void MainWindowTest::fixItemsClickedDuringAPassKeepsItsValueForThatPass_data()
{
    QTest::addColumn<bool>("tickedAtStart");
    QTest::newRow("cleared") << true;
    QTest::newRow("ticked") << false;
}

// FIX ITEMS clicked while Vantrel DPT's first pass is under way, where input goes through for Cancel
// and the progress bar: every row of that pass is treated as the pass began, the new state applies
// from the next pass, and the run log and the undo journal's header say so. Where the box comes on,
// the journal is made then and takes back what the later passes changed.
void MainWindowTest::fixItemsClickedDuringAPassKeepsItsValueForThatPass()
{
    QFETCH(bool, tickedAtStart);
    const std::size_t rows = 2000;
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec("insert into Policy (AgyCode, `Prd Code`, PolNum, PolSeq, DptCode) select '01', 'MPL', "
              "concat('P', seq), 1, 'RC' from seq_1_to_" +
              std::to_string(rows));
    f.db.exec("insert into Policy (AgyCode, `Prd Code`, PolNum, PolSeq, DptCode) values "
              "('01', 'WVN', 'W1', 1, 'FC'), ('01', 'HBS', 'H1', 1, 'FC')");
    const std::string before = changedTablesText(f.db);
    QVERIFY(f.start());
    auto* box = f.child<QCheckBox>("cbFix");
    box->setChecked(tickedAtStart);

    // Changing rows, the pass shows how far it got before the click; listing them only, it is over
    // too soon to show more than its first progress point, and the click comes there.
    auto* progress = f.child<QProgressBar>("progress");
    const int clickFrom = tickedAtStart ? 10 : 0;
    QString clickedAt;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (!progress->isVisible() || !progress->text().contains(QString(" of %1 rows").arg(rows)) ||
            progress->value() < clickFrom || progress->value() >= 1000)
            return;
        clicker.stop();
        clickedAt = progress->text();
        QTest::mouseClick(box, Qt::LeftButton);
    });
    clicker.start(0); // at every pass over the events: the first progress point of a quick pass too
    QTest::mouseClick(f.button("btnVantrelDpt"), Qt::LeftButton);

    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QVERIFY2(!clickedAt.isEmpty(), "the box was never clicked during the first pass");
    QCOMPARE(box->isChecked(), !tickedAtStart);
    const std::string report = readFile("VantrelDptFix.txt");
    const std::size_t notFixed = tickedAtStart ? 0 : rows;
    QCOMPARE(test::reportLines(report).size(), rows + 12);
    QCOMPARE(occurrences(report, "\nNOT FIXED: MPL P"), notFixed);
    QCOMPARE(occurrences(report, "\nMPL P"), rows - notFixed);
    QCOMPARE(occurrences(report, "\nNOT FIXED: WVN W1 "), tickedAtStart ? std::size_t(1) : std::size_t(0));
    QCOMPARE(f.db.scalar("select count(*) from Policy where `Prd Code` = 'MPL' and DptCode = 'FC'"),
             std::to_string(rows - notFixed));
    QCOMPARE(f.db.scalar("select count(*) from Policy where `Prd Code` <> 'MPL' and DptCode = 'RC'"),
             tickedAtStart ? std::string("0") : std::string("2"));

    const std::string changed = tickedAtStart ? "yes; no from \"WVN\"" : "no; yes from \"WVN\"";
    const std::string log = readFile("tessarine.log");
    QVERIFY2(log.find("\toperation=vantrel-dpt\tfix=" + changed +
                      "\tpreview=no\tchanged=" + std::to_string(tickedAtStart ? rows : 2) + "\t") != std::string::npos,
             log.c_str());
    const QString status = f.status();
    const qsizetype at = status.indexOf("   Undo file: undo/");
    QVERIFY2(at > 0, qPrintable(status));
    const std::string undoFile = status.mid(at + 14).toStdString();
    QVERIFY2(readFile(undoFile).find("\n-- FIX ITEMS: " + changed + "\n") != std::string::npos, undoFile.c_str());
    QCOMPARE(f.db.applyWithClient(undoFile), 0);
    QVERIFY(changedTablesText(f.db) == before);
}

// FIX ITEMS clicked while Vantrel DPT waits for the answer to its first pass's last update (another
// session holds the row): the window answers, still showing the first pass, and the click counts from
// the second pass, which begins after that answer. The first pass keeps the flag it began with.
void MainWindowTest::fixItemsClickedWhileThePassBeforeIsAnsweredCountsFromTheNextPass()
{
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec("insert into Policy (AgyCode, `Prd Code`, PolNum, PolSeq, DptCode) values ('01', 'MPL', 'P1', 1, "
              "'RC'), ('01', 'MPL', 'P2', 1, 'RC'), ('01', 'MPL', 'P3', 1, 'RC'), ('01', 'WVN', 'W1', 1, 'FC'), "
              "('01', 'HBS', 'H1', 1, 'FC')");
    QVERIFY(f.start());
    auto* box = f.child<QCheckBox>("cbFix");
    box->setChecked(true);
    tess::test::OtherSession holder(f.db);
    holder.exec("start transaction");
    holder.exec("select * from Policy where AgyCode = '01' and PolNum = 'P3' for update");
    QString statusAtClick;
    int turnsWhileWaiting = 0;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (!statusAtClick.isEmpty())
            return;
        const bool waiting =
            f.db.scalar("select count(*) from information_schema.PROCESSLIST where db = '" + f.db.name() +
                        "' and command = 'Query' and info like 'Update Policy %P3%'") != "0";
        // Several turns of the event loop while the update waits: the run itself waits for its answer
        // (the first pass's last progress point and the next pass's start give a turn each at most).
        if (!waiting || ++turnsWhileWaiting < 4)
            return;
        statusAtClick = f.status();
        QTest::mouseClick(box, Qt::LeftButton);
        holder.exec("rollback");
    });
    watcher.start(20);
    QTest::mouseClick(f.button("btnVantrelDpt"), Qt::LeftButton);
    watcher.stop();

    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QVERIFY2(!statusAtClick.isEmpty(), "the run never waited on the held row");
    QCOMPARE(statusAtClick, QString("MPL"));
    QVERIFY(!box->isChecked());
    const std::string report = readFile("VantrelDptFix.txt");
    QCOMPARE(occurrences(report, "\r\nMPL P"), std::size_t(3));
    QCOMPARE(occurrences(report, "\r\nNOT FIXED: WVN W1 "), std::size_t(1));
    QCOMPARE(occurrences(report, "\r\nNOT FIXED: HBS H1 "), std::size_t(1));
    QCOMPARE(f.db.scalar("select group_concat(DptCode order by PolNum) from Policy where AgyCode = '01'"),
             std::string("FC,FC,FC,FC,FC"));
    QVERIFY2(readFile("tessarine.log").find("\toperation=vantrel-dpt\tfix=yes; no from \"WVN\"\t") != std::string::npos,
             readFile("tessarine.log").c_str());
}

// Relative luminance and contrast ratio as the WCAG define them.
static double luminance(const QColor& color)
{
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

static double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The fields that say what is about to be changed are readable though disabled, and every caption
// fits its control.
void MainWindowTest::fieldsAndLabelsAreReadable()
{
    Fixture f;
    QVERIFY(f.start());
    for (const char* name : {"edtDSN", "edtAgyName"}) {
        const QPalette palette = f.edit(name)->palette();
        const double ratio = contrast(palette.color(QPalette::Disabled, QPalette::Text),
                                      palette.color(QPalette::Disabled, QPalette::Base));
        QVERIFY2(ratio >= 4.5, qPrintable(QString("%1: contrast %2:1").arg(name).arg(ratio)));
    }
    for (QPushButton* button : f.form->findChildren<QPushButton*>()) {
        if (button->parent() != f.form.get())
            continue;
        const int needed = button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(needed < button->width(), qPrintable(button->text()));
    }
    for (QLabel* label : f.form->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || label->parent() != f.form.get())
            continue;
        const int needed = label->fontMetrics().horizontalAdvance(label->text());
        QVERIFY2(
            needed <= label->contentsRect().width(),
            qPrintable(
                QString("%1 needs %2 px, has %3").arg(label->text()).arg(needed).arg(label->contentsRect().width())));
    }
}

void MainWindowTest::workingFolderChoice()
{
    TempWorkingFolder folder;
    std::filesystem::create_directories("conversion");
    writeFile("conversion/utility.ini", "[x]\n");
    std::filesystem::create_directories("home");
    const std::filesystem::path here = std::filesystem::current_path();
    const std::filesystem::path config = here / "config";
    // A folder holding utility.ini is worked in; any other sends the window to the settings folder.
    QCOMPARE(chooseWorkingFolder(here / "conversion", config), here / "conversion");
    QCOMPARE(chooseWorkingFolder(here / "home", config), config / "tessarine-utilities");
    QCOMPARE(chooseWorkingFolder(here / "home", {}), here / "home");

    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = savedXdg ? savedXdg : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    QCOMPARE(configHome(), std::filesystem::path("/somewhere/config"));
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    QCOMPARE(configHome(), std::filesystem::path(std::getenv("HOME")) / ".config");
    if (savedXdg)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

void MainWindowTest::applicationTitleRule_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain") << "/usr/bin/tessarine-utilities"
                           << "tessarine-utilities";
    QTest::newRow("upper case") << "/opt/TESSARINE.EXE"
                                << "Tessarine";
    QTest::newRow("first full stop") << "tool.v2.bin"
                                     << "tool";
    QTest::newRow("non-ASCII") << "/opt/ÄRGER.x"
                               << "Ärger";
    QTest::newRow("nothing before the stop") << "/opt/.hidden"
                                             << "";
}

void MainWindowTest::applicationTitleRule()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(applicationTitle(path), title);
}

// PREVIEW ONLY runs the operation reading only: the database stays as it was, the report is the one a
// real run then writes byte for byte, under its own name beside the real one, the status line and the
// list say it was a preview, and no undo journal is kept. Open report hands the report to the desktop.
// A preview after a real run leaves the real run's report as it was.
void MainWindowTest::previewReadsOnlyAndWritesTheReport()
{
    Fixture f(std::nullopt, "UTF-8", true);
    fillSampleFixture(f.db);
    QVERIFY(f.start());
    FileOpener opener;
    f.child<QCheckBox>("cbFix")->setChecked(true);
    const struct {
        const char* button;
        const char* report;
    } runs[] = {{"btnCleanPaths", "StripPath.txt"},
                {"btnVantrelDpt", "VantrelDptFix.txt"},
                {"btnPolProfile", "pc_polcodes.txt"},
                {"Button2", ""}};
    const auto journals = [] {
        std::error_code error;
        return std::distance(std::filesystem::directory_iterator("undo", error), std::filesystem::directory_iterator());
    };
    const auto preview = [&](const char* button) {
        const std::string before = changedTablesText(f.db);
        const auto journalsBefore = journals();
        f.child<QCheckBox>("cbPreview")->setChecked(true);
        QTest::mouseClick(f.button(button), Qt::LeftButton);
        QVERIFY2(f.errors.shown.empty(), button);
        QVERIFY2(changedTablesText(f.db) == before, button);
        QVERIFY2(f.status().startsWith("Preview only, nothing was changed: ") && f.status().contains(" would change, "),
                 qPrintable(f.status()));
        QVERIFY2(!f.status().contains("Undo file"), qPrintable(f.status()));
        QCOMPARE(newestRun(f, PreviewColumn), QString("yes"));
        QVERIFY(!f.button("undoRun")->isEnabled());
        QVERIFY2(runsNote(f).contains("A preview changes nothing"), qPrintable(runsNote(f)));
        QCOMPARE(journals(), journalsBefore);
        f.child<QCheckBox>("cbPreview")->setChecked(false);
    };
    for (const auto& run : runs) {
        preview(run.button);
        if (!*run.report) {
            QVERIFY(!f.button("openReport")->isEnabled());
            continue;
        }
        const std::string previewName = previewReportName(run.report);
        QVERIFY(!std::filesystem::exists(run.report));
        const std::string previewReport = readFile(previewName);
        QVERIFY(f.button("openReport")->isEnabled());
        QTest::mouseClick(f.button("openReport"), Qt::LeftButton);
        QCOMPARE(opener.opened.size(), qsizetype(1));
        QCOMPARE(opener.opened.takeFirst(),
                 QUrl::fromLocalFile(QString::fromStdString((f.folder.path() / previewName).string())));

        const std::string before = changedTablesText(f.db);
        QTest::mouseClick(f.button(run.button), Qt::LeftButton);
        QVERIFY2(changedTablesText(f.db) != before, run.button);
        QVERIFY2(readFile(run.report) == previewReport, run.report);
        QCOMPARE(newestRun(f, PreviewColumn), QString("no"));
        // The run wrote its own report: the preview's is still there to open.
        runsList(f)->setCurrentItem(runsList(f)->topLevelItem(1));
        QVERIFY2(f.button("openReport")->isEnabled(), qPrintable(runsNote(f)));

        // A preview after the real run: the real run's report stays byte for byte, the first preview's
        // report is written over by the second.
        preview(run.button);
        QVERIFY2(readFile(run.report) == previewReport, run.report);
        runsList(f)->setCurrentItem(runsList(f)->topLevelItem(1));
        QVERIFY2(f.button("openReport")->isEnabled(), qPrintable(runsNote(f)));
        runsList(f)->setCurrentItem(runsList(f)->topLevelItem(2));
        QVERIFY(!f.button("openReport")->isEnabled());
        QVERIFY2(runsNote(f).contains("Its report was written over by the run of "), qPrintable(runsNote(f)));
    }
}

// The status line after a run tells that run only, the fact that matters first: a run that fails
// before it sets a text of its own shows nothing of the run before it, a failure says so first, and
// Open report is offered only for a report the run wrote. The list's note tells the failure whole,
// with one full stop.
void MainWindowTest::statusLineTellsTheRunItEnds()
{
    Fixture f(std::nullopt, "UTF-8", true);
    fillSampleFixture(f.db);
    QVERIFY(f.start());
    QTest::mouseClick(f.button("Button2"), Qt::LeftButton);
    QVERIFY2(f.errors.shown.empty(), qPrintable(f.errors.shown.empty() ? "" : f.errors.shown[0].text));
    QVERIFY2(f.status().startsWith(" ** COMPLETE **   "), qPrintable(f.status()));

    // Clean Paths cannot create its report: a folder holds its name.
    std::filesystem::create_directory("StripPath.txt");
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    QVERIFY2(f.status().startsWith("Failed: File access denied.   0 rows changed, 0 left alone"),
             qPrintable(f.status()));
    QVERIFY2(!f.status().contains("COMPLETE") && !f.status().contains("Report:"), qPrintable(f.status()));
    QVERIFY(!f.button("openReport")->isEnabled());
    QVERIFY2(runsNote(f).contains("error: File access denied.\n"), qPrintable(runsNote(f)));
    QVERIFY2(!runsNote(f).contains(".."), qPrintable(runsNote(f)));
    QVERIFY2(runsNote(f).contains("The run ended before it wrote its report."), qPrintable(runsNote(f)));
}

// Another session holds a row Clean Paths is to change, so that the run's statement waits on its lock.
// Meanwhile the window answers (a timer of the test runs, the status line repaints), and Esc ends the
// wait while the lock is still held: the statement and those the server goes on to are ended on the
// server, the run stops as asked, and the report, the counts, the undo journal and the database agree.
void MainWindowTest::escapeEndsAWaitOnALockedRow()
{
    const int rows = 300;
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(rows));
    const std::string before = changedTablesText(f.db);
    QVERIFY(f.start());
    tess::test::OtherSession holder(f.db);
    holder.exec("start transaction");
    holder.exec("select * from AttchList where AgyCode = '01' and CltNum = 'C150' and PolNum = 'P150' and "
                "AttchSeq = 150 for update");
    int turnsWhileWaiting = 0;
    QString progressWhileWaiting;
    QElapsedTimer sinceEscape;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (sinceEscape.isValid())
            return;
        const bool waiting =
            f.db.scalar("select count(*) from information_schema.PROCESSLIST where db = '" + f.db.name() +
                        "' and command = 'Query' and info like 'Update AttchList %AttchSeq = 150 and%'") != "0";
        // Several turns of the event loop while the statement waits: the window answers.
        if (!waiting || ++turnsWhileWaiting < 3)
            return;
        // Every row is read and its change sent, but the locked row's is not answered: not all done.
        progressWhileWaiting = f.child<QProgressBar>("progress")->text();
        sinceEscape.start();
        QTest::keyClick(f.form.get(), Qt::Key_Escape);
    });
    watcher.start(50);
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    watcher.stop();
    QVERIFY2(sinceEscape.isValid(), "the run never waited on the locked row, or the window never answered");
    QVERIFY2(!progressWhileWaiting.contains(QString("%1 of %1 rows").arg(rows)) &&
                 progressWhileWaiting.contains(QString(" of %1 rows").arg(rows)),
             qPrintable(progressWhileWaiting));
    const qint64 took = sinceEscape.elapsed();
    qInfo("the stop took %lld ms", static_cast<long long>(took));
    // The holder still holds the lock: only the stop ended the wait, which the server would keep for 50 s.
    QVERIFY2(took < 40000, qPrintable(QString::number(took)));
    holder.exec("rollback");

    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QVERIFY2(f.status().startsWith("Stopped as asked: "), qPrintable(f.status()));
    const std::string report = readFile("StripPath.txt");
    QVERIFY(report.ends_with("\r\n** INTERRUPTED: the run was stopped before its end **\r\n"));
    const tess::test::LoggedPaths paths = tess::test::loggedPaths(report);
    QVERIFY(std::find(paths.notMade.begin(), paths.notMade.end(), 150) != paths.notMade.end());
    QVERIFY(tess::test::strippedPaths(f.db) == paths.changed());
    QVERIFY2(f.status().contains(QString::number(paths.changed().size()) + " rows changed"), qPrintable(f.status()));
    const QString status = f.status();
    const qsizetype undoAt = status.indexOf("Undo file: ");
    QVERIFY(undoAt >= 0);
    QCOMPARE(f.db.applyWithClient(status.mid(undoAt + 11).toStdString()), 0);
    QCOMPARE(changedTablesText(f.db), before);
}

// A server that refuses the connection: the run fails before it makes any file, and an older report
// of the same operation in the folder is not offered as this run's.
void MainWindowTest::connectionFailureIsNoSuccess()
{
    Fixture f(std::string("DriverID=MySQL\r\nServer=127.0.0.1\r\nPort=") + std::to_string(unusedPort()) +
                  "\r\nDatabase=x\r\nUser_Name=nobody\r\n",
              "UTF-8", true);
    writeFile("pc_polcodes.txt", "an older run's report\r\n");
    QVERIFY(f.start());
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    QTest::mouseClick(f.button("btnPolProfile"), Qt::LeftButton);
    QCOMPARE(f.errors.shown.size(), std::size_t(2));
    QVERIFY2(f.status().startsWith("Failed: "), qPrintable(f.status()));
    QVERIFY2(!f.status().contains("Report:"), qPrintable(f.status()));
    QCOMPARE(newestRun(f, OutcomeColumn).left(6), QString("error:"));
    QVERIFY(!f.button("openReport")->isEnabled());
    QCOMPARE(readFile("pc_polcodes.txt"), std::string("an older run's report\r\n"));
}

void MainWindowTest::everyWritingButtonKeepsAJournalThatTakesItBack_data()
{
    QTest::addColumn<bool>("fromTheList");
    QTest::newRow("the standard client") << false;
    QTest::newRow("Undo… in the list") << true;
}

// Every writing button names its undo journal in the status line, and the journal takes the run back:
// applied with nothing but the standard client, or by Undo… in the list of runs, which asks first
// (naming the operation, its time and its changes), restores the database, marks the run as undone
// and will not undo it twice.
void MainWindowTest::everyWritingButtonKeepsAJournalThatTakesItBack()
{
    QFETCH(bool, fromTheList);
    Fixture f(std::nullopt, "UTF-8", true);
    fillSampleFixture(f.db);
    QVERIFY(f.start());
    f.child<QCheckBox>("cbFix")->setChecked(true);
    for (const char* name : {"btnPolProfile", "Button1", "Button2", "btnCleanPaths", "btnVantrelDpt"}) {
        const std::string before = changedTablesText(f.db);
        QTest::mouseClick(f.button(name), Qt::LeftButton);
        QVERIFY2(f.errors.shown.empty(), name);
        QVERIFY2(changedTablesText(f.db) != before, name);
        const QString status = f.status();
        const qsizetype at = status.indexOf("   Undo file: undo/");
        QVERIFY2(at > 0, qPrintable(status));
        // The rows changed come before the files, so that a click that changed nothing says so too.
        QVERIFY2(status.indexOf(QRegularExpression("   [1-9][0-9]* rows changed, 0 left alone   ")) > 0,
                 qPrintable(status));
        const std::string undoFile = status.mid(at + 14).toStdString();
        QVERIFY2(std::filesystem::exists(undoFile), undoFile.c_str());
        if (!fromTheList) {
            QCOMPARE(f.db.applyWithClient(undoFile), 0);
            QVERIFY2(changedTablesText(f.db) == before, name);
            continue;
        }

        const QString changed = newestRun(f, RowsChangedColumn);
        const QString time = newestRun(f, TimeColumn);
        const QString caption = f.button(name)->text();
        QCOMPARE(newestRun(f, OperationColumn), caption);
        {
            QuestionRecorder no(false);
            QTest::mouseClick(f.button("undoRun"), Qt::LeftButton);
            QCOMPARE(no.asked.size(), qsizetype(1));
            const QString& question = no.asked[0];
            QVERIFY2(question.contains("Take back the " + changed + " changes of " + caption + " made at " + time),
                     qPrintable(question));
            QVERIFY2(changedTablesText(f.db) != before, name);
        }
        QuestionRecorder yes(true);
        QTest::mouseClick(f.button("undoRun"), Qt::LeftButton);
        QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? name : qPrintable(f.errors.shown[0].text));
        QVERIFY2(changedTablesText(f.db) == before, name);
        QVERIFY2(
            f.status().startsWith("Undone: " + changed + " rows restored from " + QString::fromStdString(undoFile)),
            qPrintable(f.status()));
        QCOMPARE(newestRun(f, OperationColumn), QString("Undo"));
        QCOMPARE(newestRun(f, RowsChangedColumn), changed);
        QTreeWidgetItem* undone = runsList(f)->topLevelItem(1);
        QVERIFY2(undone->text(OutcomeColumn).startsWith("done, undone "), qPrintable(undone->text(OutcomeColumn)));
        runsList(f)->setCurrentItem(undone);
        QVERIFY(!f.button("undoRun")->isEnabled());
        QVERIFY2(runsNote(f).contains("\nUndone already, at "), qPrintable(runsNote(f)));
    }
}

void MainWindowTest::undoThatCannotBeAppliedSaysWhy_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("asked"); // whether Undo… gets as far as its question
    QTest::newRow("edited") << "edit"
                            << "never changes (edited?). Nothing was applied." << true;
    QTest::newRow("another database") << "database"
                                      << "takes back changes to the database \"elsewhere\"" << true;
    QTest::newRow("refused by the server") << "trigger"
                                           << "Nothing was applied: the statements before it were rolled back" << true;
    QTest::newRow("gone") << "delete"
                          << "is gone" << false;
}

// A journal that cannot be applied says why, in the list's note and (when it is found out by applying)
// in an error box, and nothing is taken back: not even the statements before the one refused.
void MainWindowTest::undoThatCannotBeAppliedSaysWhy()
{
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    QFETCH(bool, asked);
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(300));
    QVERIFY(f.start());
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    const std::string afterRun = changedTablesText(f.db);
    const std::string journal = f.status().mid(f.status().indexOf("   Undo file: ") + 14).toStdString();
    std::string text = readFile(journal);
    if (damage == "edit") {
        // A well-formed statement for a column Clean Paths never changes.
        const std::string set = "UPDATE `AttchList` SET `FilePath`";
        const std::size_t at = text.find(set);
        QVERIFY(at != std::string::npos);
        text.replace(at, set.size(), "UPDATE `AttchList` SET `CltNum`");
        writeFile(journal, text);
    } else if (damage == "database") {
        const std::size_t at = text.find("\n-- Database: ");
        text.replace(at, text.find('\n', at + 1) - at, "\n-- Database: elsewhere");
        writeFile(journal, text);
    } else if (damage == "trigger") {
        // The 151st restored row is refused; the 150 before it are rolled back with it.
        f.db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON AttchList FOR EACH ROW "
                  "IF NEW.FilePath LIKE 'C:\\\\\\\\OBRENA\\\\\\\\doc150.%' THEN "
                  "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by a trigger'; END IF");
    } else {
        std::filesystem::remove(journal);
    }
    runsList(f)->setCurrentItem(nullptr);
    runsList(f)->setCurrentItem(runsList(f)->topLevelItem(0));

    QuestionRecorder yes(true);
    if (!asked) {
        QVERIFY(!f.button("undoRun")->isEnabled());
        QVERIFY2(runsNote(f).contains(reason), qPrintable(runsNote(f)));
        // The button cannot be clicked; Enter on the list does nothing either.
        runsList(f)->setFocus();
        sendKey(Qt::Key_Return);
        QVERIFY(yes.asked.isEmpty());
        return;
    }
    QTest::mouseClick(f.button("undoRun"), Qt::LeftButton);
    QCOMPARE(yes.asked.size(), qsizetype(1));
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    QVERIFY2(f.errors.shown[0].text.contains(reason), qPrintable(f.errors.shown[0].text));
    QVERIFY2(runsNote(f).contains(reason), qPrintable(runsNote(f)));
    QVERIFY2(f.status().startsWith("Undo failed: nothing was taken back."), qPrintable(f.status()));
    QVERIFY(changedTablesText(f.db) == afterRun);
    // The failed undo is in the list, and the run can still be undone once the journal is mended.
    QCOMPARE(newestRun(f, OperationColumn), QString("Undo"));
    QVERIFY2(newestRun(f, OutcomeColumn).startsWith("error: "), qPrintable(newestRun(f, OutcomeColumn)));
    QVERIFY(!runsList(f)->topLevelItem(1)->text(OutcomeColumn).contains("undone"));
}

// Cancel while an undo runs: the progress bar and Cancel are shown, and the undo is rolled back whole.
void MainWindowTest::cancelDuringUndoTakesNothingBack()
{
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(3000));
    QVERIFY(f.start());
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    const std::string afterRun = changedTablesText(f.db);

    QuestionRecorder yes(true);
    auto* cancel = f.child<QPushButton>("cancel");
    bool cancelShown = false;
    // Delivered at the undo's first progress point, which lets input through.
    yes.beforeAnswer = [&] {
        later([&] {
            cancelShown = cancel->isVisible();
            QTest::mouseClick(cancel, Qt::LeftButton);
        });
    };
    QTest::mouseClick(f.button("undoRun"), Qt::LeftButton);
    QVERIFY(cancelShown);
    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QCOMPARE(f.status(), QString("Undo stopped before the end, as asked: nothing was taken back."));
    QVERIFY(!cancel->isVisible());
    QVERIFY(changedTablesText(f.db) == afterRun);
    QVERIFY(!runsList(f)->topLevelItem(1)->text(OutcomeColumn).contains("undone"));

    // Not stopped again: the next undo goes through.
    yes.beforeAnswer = nullptr;
    runsList(f)->setCurrentItem(runsList(f)->topLevelItem(1));
    QTest::mouseClick(f.button("undoRun"), Qt::LeftButton);
    QVERIFY2(f.status().startsWith("Undone: 3000 rows restored"), qPrintable(f.status()));
}

// Rows changed or deleted since the run are left as they are: the status line counts them, and a
// scrollable dialog (never a blocking box in a test) names each on one line by its key values, with what
// was found and what was expected. Every other row is restored.
void MainWindowTest::undoListsTheRowsItLeftAsTheyAre()
{
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(30));
    QVERIFY(f.start());
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    f.db.exec("update AttchList set FilePath = 'Z:\\\\\xD0\x96.pdf' where AttchSeq = 7");
    f.db.exec("delete from AttchList where AttchSeq = 12");

    struct Shown {
        QString title, heading;
        QStringList lines;
    };
    std::vector<Shown> shown;
    LinesDialogFunction previous =
        replaceLinesDialog([&](QWidget*, const QString& title, const QString& heading, const QStringList& lines) {
            shown.push_back({title, heading, lines});
        });
    QuestionRecorder yes(true);
    QTest::mouseClick(f.button("undoRun"), Qt::LeftButton);
    replaceLinesDialog(std::move(previous));

    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QVERIFY2(f.status().startsWith("Undone: 28 rows restored from undo/clean-paths-"), qPrintable(f.status()));
    QVERIFY2(f.status().endsWith("; 2 rows left as they are"), qPrintable(f.status()));
    QCOMPARE(shown.size(), std::size_t(1));
    QCOMPARE(shown[0].title, programTitle());
    QVERIFY2(shown[0].heading.startsWith("2 rows were left as they are: changed or deleted since the run"),
             qPrintable(shown[0].heading));
    QStringList lines = shown[0].lines;
    lines.sort();
    QCOMPARE(lines, QStringList({QString::fromUtf8("AttchList 01 C12 P12 12: not found (deleted?): left as it is"),
                                 QString::fromUtf8("AttchList 01 C7 P7 7: FilePath is \"Z:\\\xD0\x96.pdf\", expected "
                                                   "\"\\doc7.pdf\": left as it is")}));
    QCOMPARE(f.db.scalar("select count(*) from AttchList where FilePath like 'C:%'"), std::string("28"));
    QCOMPARE(newestRun(f, LeftAloneColumn), QString("2"));
}

// The dialog itself: its lines in a read-only text that scrolls rather than wraps, and an OK button
// that closes it.
void MainWindowTest::linesDialogScrollsAndClosesOnOk()
{
    QStringList lines;
    for (int i = 1; i <= 200; ++i)
        lines.push_back(QStringLiteral("Policy 04 W%1 1: DptCode is \"ZZ\", expected \"RP\": left as it is").arg(i));
    const std::unique_ptr<QDialog> dialog(makeLinesDialog(nullptr, "Title", "Heading", lines));
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    auto* list = dialog->findChild<QPlainTextEdit*>("linesList");
    QVERIFY(list);
    QVERIFY(list->isReadOnly());
    QCOMPARE(list->toPlainText(), lines.join(u'\n'));
    QCOMPARE(list->lineWrapMode(), QPlainTextEdit::NoWrap);
    QVERIFY(list->verticalScrollBar()->maximum() > 0);
    QCOMPARE(dialog->findChild<QLabel*>("linesHeading")->text(), QString("Heading"));
    QTest::mouseClick(dialog->findChild<QPushButton*>("linesOk"), Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
}

// On a read-only server Undo… is refused as a run is, with the same words, and takes nothing back. The
// test sets read_only on the server itself, so it runs only on a server of its own: tests/faults/
// read_only.sh starts one and runs it there (TESS_OWN_SERVER=1).
void MainWindowTest::undoOnAReadOnlyServerIsRefused()
{
    if (qEnvironmentVariable("TESS_OWN_SERVER") != QStringLiteral("1"))
        QSKIP("sets read_only on the server: tests/faults/read_only.sh runs it on a server of its own");
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(5));
    QVERIFY(f.start());
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    const std::string afterRun = changedTablesText(f.db);
    f.db.exec("set global read_only = ON");
    struct Writable {
        TestDatabase& db;
        ~Writable() { db.exec("set global read_only = OFF"); }
    } writableAgain{f.db};
    // A window started now reads the server's facts as it connects.
    f.form = std::make_unique<TForm1>("UTF-8");
    QVERIFY(f.start());
    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QCOMPARE(newestRun(f, OperationColumn), QString("Clean Paths"));

    QuestionRecorder yes(true);
    QTest::mouseClick(f.button("undoRun"), Qt::LeftButton);
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    QVERIFY2(f.errors.shown[0].text.startsWith(QString::fromUtf8(readOnlyServerRefusal) + ".\n"),
             qPrintable(f.errors.shown[0].text));
    QVERIFY2(f.status().startsWith("Undo failed: nothing was taken back."), qPrintable(f.status()));
    QVERIFY(changedTablesText(f.db) == afterRun);
}

// The list and its buttons follow the window's controls in the tab order, work from the keyboard,
// and are readable.
void MainWindowTest::runsPanelByKeyboardAndReadable()
{
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(10));
    QVERIFY(f.start());
    f.button("btnCleanPaths")->setFocus();
    sendKey(Qt::Key_Space);
    QVERIFY2(f.status().startsWith("Done!"), qPrintable(f.status()));

    f.button("btnInvoiceProfiles")->setFocus();
    for (const char* name : {"cbPreview", "btnReconnect", "btnCheckAll", "runs", "openReport", "undoRun"}) {
        sendKey(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString(name));
    }
    QuestionRecorder yes(true);
    sendKey(Qt::Key_Return);
    QCOMPARE(yes.asked.size(), qsizetype(1));
    QVERIFY2(f.status().startsWith("Undone: 10 rows restored"), qPrintable(f.status()));

    const auto readable = [](QWidget* widget, QPalette::ColorRole text, QPalette::ColorRole background) {
        const double ratio = contrast(widget->palette().color(QPalette::Active, text),
                                      widget->palette().color(QPalette::Active, background));
        return ratio >= 4.5 ? QString() : QString("%1: contrast %2:1").arg(widget->objectName()).arg(ratio);
    };
    for (const QString& problem : {readable(f.child<QCheckBox>("cbPreview"), QPalette::WindowText, QPalette::Window),
                                   readable(runsList(f), QPalette::Text, QPalette::Base),
                                   readable(runsList(f), QPalette::HighlightedText, QPalette::Highlight),
                                   readable(f.child<QLabel>("runNote"), QPalette::WindowText, QPalette::Window),
                                   readable(f.button("openReport"), QPalette::ButtonText, QPalette::Button),
                                   readable(f.button("undoRun"), QPalette::ButtonText, QPalette::Button)})
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // The panel fills the free area and grows with the window.
    QCOMPARE(f.child<QWidget>("lists")->geometry().topLeft(), QPoint(24, 250));
    QCOMPARE(f.child<QWidget>("runDetails")->geometry().topLeft(), QPoint(505, 140));
    f.form->resize(1200, 700);
    QTRY_VERIFY(f.child<QWidget>("lists")->geometry().bottomRight().x() > 1100);
    QVERIFY(f.child<QWidget>("lists")->geometry().bottom() < 700 - 19);
}

// At the window's default size the list of runs shows every column without scrolling sideways and cuts
// no number: for a hundred runs of every kind, the widest value of each column fits its width (font
// metrics), or is elided with the whole text in the cell's tooltip.
void MainWindowTest::runsListFitsItsValuesAtTheDefaultSize()
{
    Fixture f;
    const auto all = operations();
    for (int i = 0; i < 100; ++i) {
        RunSummary run;
        run.operation = all[static_cast<std::size_t>(i) % all.size()].name;
        run.database = f.db.name();
        run.agency = i % 3 ? "01" : " 1";
        run.fix = i % 2 == 0;
        run.fixApplies = true;
        if (i % 5 == 0)
            run.fixChanges = {{false, "WVN"}, {true, "HBS"}};
        run.preview = i % 4 == 0;
        run.changed = static_cast<std::int64_t>(i) * 123457;
        run.leftAlone = i * i;
        run.outcome = i % 7 == 0 ? "error: " + std::string(150, 'x') + "." : "done";
        appendToRunLog(".", "2026-12-17 08:00:00", run);
    }
    QVERIFY(f.start());
    QTreeWidget* list = runsList(f);
    QCOMPARE(list->topLevelItemCount(), 100);
    QCOMPARE(f.form->size(), QSize(852, 411));
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    const QFontMetrics metrics(list->font());
    const int padding = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    for (int column = 0; column < list->columnCount(); ++column) {
        const QTreeWidgetItem* widest = nullptr;
        int width = metrics.horizontalAdvance(list->headerItem()->text(column)) + padding;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = list->topLevelItem(row);
            if (metrics.horizontalAdvance(item->text(column)) + padding > width) {
                width = metrics.horizontalAdvance(item->text(column)) + padding;
                widest = item;
            }
        }
        const QString name = list->headerItem()->text(column);
        if (width <= list->columnWidth(column))
            continue;
        // Too wide: a text column that elides it, with the whole text in its tooltip; never a number.
        QVERIFY2(column == OutcomeColumn || name == "FIX ITEMS", qPrintable(name + " is cut"));
        QVERIFY(widest);
        QCOMPARE(widest->toolTip(column), widest->text(column));
    }
}

// The list says what each run did in the words of the status line and the runner's summary: a preview's
// figure is what would change, never under Changed; an audit's row shows its finding; a run stopped
// before its first change offers no Undo, while one whose journal holds changes of unknown fate does.
void MainWindowTest::runsListTellsPreviewsAuditsAndStoppedRunsApart()
{
    Fixture f(std::nullopt, "UTF-8", true);
    fillSampleFixture(f.db);
    QVERIFY(f.start());
    const QString dash = QStringLiteral("–");
    const auto afterPrefix = [&](const QString& prefix) {
        return f.status().startsWith(prefix) ? f.status().mid(prefix.size()).section(QStringLiteral("   "), 0, 0)
                                             : QString();
    };

    f.child<QCheckBox>("cbPreview")->setChecked(true);
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    f.child<QCheckBox>("cbPreview")->setChecked(false);
    const QString wouldChange = afterPrefix(QStringLiteral("Preview only, nothing was changed: "));
    QCOMPARE(wouldChange, QString("3 rows would change, 0 left alone"));
    QCOMPARE(newestRun(f, PreviewColumn), QString("yes"));
    QCOMPARE(newestRun(f, RowsChangedColumn), dash);
    QCOMPARE(newestRun(f, LeftAloneColumn), dash);
    QCOMPARE(newestRun(f, OutcomeColumn), "done: " + wouldChange);
    QVERIFY2(runsNote(f).contains(": " + wouldChange + "; done.\n"), qPrintable(runsNote(f)));
    QVERIFY2(!runsNote(f).contains(" changed, "), qPrintable(runsNote(f)));

    // Policy Profiles without FIX ITEMS: the finding the runner's --json calls foundText.
    TestHost host(f.db.ini());
    RunSummary audit;
    runOperation(*findOperation("policy-profiles"), host, RunOptions{.logged = false}, audit);
    const QString found = QString::fromStdString(audit.found.value().text);
    QTest::mouseClick(f.button("btnPolProfile"), Qt::LeftButton);
    QVERIFY2(f.status().contains("   " + found + "   "), qPrintable(f.status()));
    QCOMPARE(newestRun(f, RowsChangedColumn), dash);
    QCOMPARE(newestRun(f, OutcomeColumn), "done: " + found);
    QVERIFY2(runsNote(f).contains(": " + found + "; done.\nAn audit changes nothing: there is nothing to undo."),
             qPrintable(runsNote(f)));
    QVERIFY(!f.button("undoRun")->isEnabled());

    // A real run keeps its figures under Changed, and its journal.
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    QCOMPARE(newestRun(f, RowsChangedColumn), QString("3"));
    QCOMPARE(newestRun(f, OutcomeColumn), QString("done"));
    QVERIFY(f.button("undoRun")->isEnabled());
    const std::string cleanJournal = readRunLog(".").front().undo;

    // Two runs stopped with no change counted: one before its first statement (its journal holds none),
    // one whose journal holds a change whose answer never came.
    const auto stopped = [&](const std::string& journal) {
        RunSummary run;
        run.operation = "clean-paths";
        run.database = f.db.name();
        run.undoFile = journal;
        run.outcome = "stopped as asked";
        appendToRunLog(".", "2026-12-18 09:00:00", run);
        f.form->findChild<RunsPanel*>()->refresh(f.db.name());
    };
    std::string emptyJournal;
    {
        UndoJournal journal(".", {f.db.name(), "", "clean-paths", false});
        journal.finish();
        emptyJournal = journal.path();
    }
    stopped(emptyJournal);
    QCOMPARE(newestRun(f, RowsChangedColumn), QString("0"));
    QVERIFY(!f.button("undoRun")->isEnabled());
    QVERIFY2(runsNote(f).contains("The run changed no rows: there is nothing to undo."), qPrintable(runsNote(f)));
    stopped(cleanJournal);
    QVERIFY2(f.button("undoRun")->isEnabled(), qPrintable(runsNote(f)));
}

// After a start that could not connect the window needs no restart: a utility.ini written anew is read
// again and connected with, as at start-up (a setting the tool does not know is named in the status
// line); Reconnect and F5 do the same on request.
void MainWindowTest::reconnectReadsTheSettingsAgain()
{
    Fixture f(std::string("DriverID=MySQL\r\nServer=127.0.0.1\r\nPort=") + std::to_string(unusedPort()) +
                  "\r\nDatabase=x\r\nUser_Name=nobody\r\n",
              "UTF-8", true);
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office')");
    QVERIFY(f.start());
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    QVERIFY(f.edit("edtDSN")->text().isEmpty());

    writeFile("utility.ini", f.db.ini("Colour=blue\r\n"));
    QTRY_COMPARE(f.edit("edtDSN")->text(), QString::fromStdString(f.db.name()));
    QTRY_COMPARE(f.edit("edtAgyName")->text(), QString(" Main Office"));
    QVERIFY2(f.status().contains("unknown setting \"Colour\""), qPrintable(f.status()));
    QCOMPARE(f.errors.shown.size(), std::size_t(1));

    // On request: the same file again, by the button and by F5.
    QTest::mouseClick(f.button("btnReconnect"), Qt::LeftButton);
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
    f.edit("edtAgy")->setText("02");
    sendKey(Qt::Key_F5);
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Not Found"));
    QCOMPARE(f.errors.shown.size(), std::size_t(1));
}

// utility.ini saved three times in a row with a mistake, each read again while the box of the one
// before is still open (a modal box runs the window's file watcher): one box, which shows the latest
// problem; and the window no longer shows the database and agency it was connected to, while the
// status line says it is not connected and what to do.
void MainWindowTest::quickBadSavesOfTheSettingsShowOneBox()
{
    Fixture f;
    f.db.exec("INSERT INTO Agency VALUES ('01', 'Main Office')");
    QVERIFY(f.start());
    QCOMPARE(f.edit("edtAgyName")->text(), QString(" Main Office"));
    const auto badPort = [](const QString& port) {
        return "Port in utility.ini must be a whole number from 1 to 65535, not \"" + port + "\"";
    };
    std::vector<QString> boxes;
    QString lastShown;
    const ErrorBoxFunction previous = replaceErrorBox([&](QWidget*, const QString&, const QString& text) {
        boxes.push_back(text);
        if (boxes.size() > 1)
            return;
        // Open, as a modal box is, while the file is saved twice more, each save read again.
        for (const char* port : {"xx", "xxx"}) {
            writeFile("utility.ini", f.db.ini(std::string("Port=") + port + "\r\n"));
            if (!QTest::qWaitFor([&] { return openErrorText().startsWith(badPort(port)) || boxes.size() > 1; }, 60000))
                break;
        }
        lastShown = openErrorText();
    });
    writeFile("utility.ini", f.db.ini("Port=x\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(!lastShown.isEmpty(), 60000);
    replaceErrorBox(previous);
    QCOMPARE(boxes.size(), std::size_t(1));
    QVERIFY2(boxes[0].startsWith(badPort("x")), qPrintable(boxes[0]));
    QVERIFY2(lastShown.startsWith(badPort("xxx")), qPrintable(lastShown));
    QVERIFY2(lastShown.contains("The connection settings are read from "), qPrintable(lastShown));
    QCOMPARE(f.edit("edtDSN")->text(), QString());
    QCOMPARE(f.edit("edtAgyName")->text(), QString());
    QVERIFY2(f.status().startsWith("Not connected: " + badPort("xxx") + "   Save a corrected utility.ini, or press F5"),
             qPrintable(f.status()));
    QCOMPARE(f.child<QStatusBar>("StatusBar1")->toolTip(), f.status());

    // Mended, it connects again and shows what it is connected to.
    writeFile("utility.ini", f.db.ini());
    QTRY_COMPARE_WITH_TIMEOUT(f.edit("edtAgyName")->text(), QString(" Main Office"), 60000);
    QCOMPARE(f.edit("edtDSN")->text(), QString::fromStdString(f.db.name()));
}

// Where no desktop program opens text files, Open report (in the runs list and in the Check all table)
// shows the report in the window itself: read-only, decoded from the code page, searchable, and says
// where the file is.
void MainWindowTest::openReportWithoutADesktopProgramShowsItInTheWindow()
{
    Fixture f(std::nullopt, "ISO-8859-1", true);
    fillSampleFixture(f.db);
    QVERIFY(f.start());
    std::vector<QUrl> asked;
    const DesktopOpener previous = replaceDesktopOpener([&](const QUrl& url) {
        asked.push_back(url);
        return false;
    });
    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    QVERIFY(f.errors.shown.empty());
    // The report as a Latin-1 editor would leave it: é is one byte, lines end in CR LF.
    writeFile("StripPath.txt", "Caf\xE9 first line\r\nsecond line\r\nthe caf\xE9 again\r\n");
    const QString path = QString::fromStdString((f.folder.path() / "StripPath.txt").string());
    QTest::mouseClick(f.button("openReport"), Qt::LeftButton);
    QCOMPARE(asked.size(), std::size_t(1));
    QCOMPARE(asked[0], QUrl::fromLocalFile(path));

    auto* view = f.form->findChild<QDialog*>("reportView");
    QVERIFY(view && view->isVisible());
    auto* text = view->findChild<QPlainTextEdit*>("reportText");
    QVERIFY(text->isReadOnly());
    QCOMPARE(text->toPlainText(), QString("Café first line\nsecond line\nthe café again\n"));
    QVERIFY2(view->findChild<QLabel*>("reportWhere")->text().endsWith("The file: " + path),
             qPrintable(view->findChild<QLabel*>("reportWhere")->text()));
    QVERIFY2(runsNote(f).contains(path), qPrintable(runsNote(f)));

    // Find: what is typed is found from the top, Enter finds the next one and then the first again.
    auto* find = view->findChild<QLineEdit*>("reportFind");
    const auto foundAt = [&] { return text->textCursor().blockNumber(); };
    QTest::keyClicks(find, "CAF");
    QCOMPARE(text->textCursor().selectedText(), QString("Caf"));
    QCOMPARE(foundAt(), 0);
    QTest::keyClick(find, Qt::Key_Return);
    QCOMPARE(foundAt(), 2);
    QTest::keyClick(find, Qt::Key_Return);
    QCOMPARE(foundAt(), 0);
    QTest::keyClicks(find, "x");
    QCOMPARE(view->findChild<QLabel*>("reportFound")->text(), QString("Not found: CAFx"));

    // The Check all table's reports are shown the same way, in the same viewer.
    QTest::mouseClick(f.button("btnCheckAll"), Qt::LeftButton);
    auto* table = f.child<QTreeWidget>("checkTable");
    table->setCurrentItem(table->topLevelItem(2));
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(asked.size(), std::size_t(2));
    QCOMPARE(f.form->findChildren<QDialog*>("reportView").size(), qsizetype(1));
    QCOMPARE(view->windowTitle(), QString("StripPath.preview.txt"));
    QCOMPARE(text->toPlainText(),
             QString::fromLatin1(readFile("StripPath.preview.txt")).replace(QString("\r\n"), QString("\n")));
    QVERIFY(find->text().isEmpty());
    replaceDesktopOpener(previous);
}

// Check all previews every operation in turn: its table names what each found and would change, with
// figures equal to the previews run one by one, each row opens its preview report, the runs list shows
// the check as one entry, and nothing is written: not the database (the session's counters of changes
// stay at 0), not a real run's report.
void MainWindowTest::checkAllShowsWhatEveryOperationFoundAndChangesNothing()
{
    Fixture f(std::nullopt, "UTF-8", true);
    fillSampleFixture(f.db);
    const std::string before = changedTablesText(f.db);
    for (const OperationInfo& op : operations())
        if (*op.report)
            writeFile(op.report, std::string("the report of a real run of ") + op.name + "\r\n");
    QVERIFY(f.start());
    FileOpener opener;
    QTest::mouseClick(f.button("btnCheckAll"), Qt::LeftButton);
    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QVERIFY2(f.status().startsWith("Check all: nothing was changed"), qPrintable(f.status()));
    QCOMPARE(changedTablesText(f.db), before);
    Channel& q = f.form->session().Q1();
    q.setSql("show session status where Variable_name in ('Com_update', 'Com_insert', 'Com_delete', 'Com_begin', "
             "'Com_commit', 'Com_create_table')");
    q.open();
    for (; !q.eof(); q.next())
        QVERIFY2(q.fieldByName("Value").asString() == "0", q.fieldByName("Variable_name").asString().c_str());
    for (const OperationInfo& op : operations())
        if (*op.report)
            QCOMPARE(readFile(op.report), std::string("the report of a real run of ") + op.name + "\r\n");

    auto* table = f.child<QTreeWidget>("checkTable");
    QVERIFY(table->isVisible());
    QCOMPARE(table->topLevelItemCount(), int(operations().size()));
    // Every row readable at the window's default size, without scrolling.
    const QRect lastRow = table->visualItemRect(table->topLevelItem(table->topLevelItemCount() - 1));
    QVERIFY2(lastRow.bottom() < table->viewport()->height(), qPrintable(QString::number(lastRow.bottom())));
    for (int row = 0; row < table->topLevelItemCount(); ++row) {
        const OperationInfo& op = operations()[static_cast<std::size_t>(row)];
        const QTreeWidgetItem* item = table->topLevelItem(row);
        QCOMPARE(item->text(0), QString::fromUtf8(op.caption));
        // The same figures as the operation's own preview, with FIX ITEMS ticked where it decides.
        TestHost host(f.db.ini());
        host.fix = true;
        RunSummary preview;
        runOperation(op, host, RunOptions{.preview = true, .logged = false}, preview);
        QCOMPARE(item->text(1), QString::fromStdString(preview.found.value().text));
        if (op.writes) {
            QCOMPARE(item->text(2), QString::number(preview.changed));
            QCOMPARE(item->text(3), QString::number(preview.leftAlone));
        }
        if (*op.report) {
            table->setFocus();
            table->setCurrentItem(table->topLevelItem(row));
            sendKey(Qt::Key_Return);
            QCOMPARE(opener.opened.size(), qsizetype(1));
            QCOMPARE(opener.opened.takeFirst(), QUrl::fromLocalFile(QString::fromStdString(
                                                    (f.folder.path() / previewReportName(op.report)).string())));
        }
    }
    QCOMPARE(newestRun(f, OperationColumn), QString("Check all"));
    QCOMPARE(newestRun(f, PreviewColumn), QString("yes"));
    QCOMPARE(runsList(f)->topLevelItemCount(), 1);
}

// Cancel while Check all previews its third operation ends the check there: the first two are in the
// table, the third says it stopped (with the part of its preview report it wrote, and no figures), the
// others are named as not run, and the status line says it stopped as asked.
void MainWindowTest::cancelDuringCheckAllNamesTheRestAsNotRun()
{
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(60000));
    QVERIFY(f.start());
    QCOMPARE(operations()[2].name, std::string_view("clean-paths"));
    auto* progress = f.child<QProgressBar>("progress");
    QTimer stopper;
    bool stopped = false;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (stopped || !progress->isVisible() || !progress->text().startsWith("Check all, 3 of 6") ||
            progress->value() < 10)
            return;
        stopped = true;
        QTest::mouseClick(f.child<QPushButton>("cancel"), Qt::LeftButton);
    });
    stopper.start(5);
    QTest::mouseClick(f.button("btnCheckAll"), Qt::LeftButton);
    stopper.stop();
    QVERIFY2(stopped, "the third operation's progress was never shown");
    QVERIFY(f.errors.shown.empty());
    QVERIFY2(f.status().startsWith("Stopped as asked: Check all previewed 2 of 6 operations"), qPrintable(f.status()));
    auto* table = f.child<QTreeWidget>("checkTable");
    QCOMPARE(table->topLevelItemCount(), 6);
    for (int row = 0; row < 6; ++row) {
        const QTreeWidgetItem* item = table->topLevelItem(row);
        const QString found = item->text(1);
        if (row < 2)
            QVERIFY2(found != "not run" && found != "stopped as asked", qPrintable(found));
        else if (row > 2)
            QCOMPARE(found, QString("not run"));
    }
    const QTreeWidgetItem* stoppedRow = table->topLevelItem(2);
    QCOMPARE(stoppedRow->text(1), QString("stopped as asked"));
    QCOMPARE(stoppedRow->text(2), QString("stopped"));
    QCOMPARE(stoppedRow->text(3), QString());
    QCOMPARE(stoppedRow->text(4), QString("StripPath.preview.txt"));
    QVERIFY(readFile("StripPath.preview.txt").find("** INTERRUPTED") != std::string::npos);
    QCOMPARE(f.db.scalar("select count(*) from AttchList where FilePath not like 'C:%'"), std::string("0"));
}

// A run log that is a named pipe keeps neither the window nor a run waiting: the window starts, the
// list of runs says why it shows none, and a run makes its changes and says its line is not in the log.
void MainWindowTest::runLogThatIsANamedPipeKeepsNothingWaiting()
{
    Fixture f(std::nullopt, "UTF-8", true);
    f.db.exec(tess::test::prefixedAttachments(3));
    QCOMPARE(::mkfifo("tessarine.log", 0644), 0);
    QVERIFY(f.start());
    QVERIFY(f.errors.shown.empty());
    QVERIFY2(runsNote(f).startsWith(
                 "Cannot read the run log ./tessarine.log: it is a named pipe (FIFO), not a regular file"),
             qPrintable(runsNote(f)));
    QCOMPARE(runsList(f)->topLevelItemCount(), 0);

    QTest::mouseClick(f.button("btnCleanPaths"), Qt::LeftButton);
    QVERIFY2(f.errors.shown.empty(), f.errors.shown.empty() ? "" : qPrintable(f.errors.shown[0].text));
    QVERIFY2(f.status().contains("   3 rows changed, 0 left alone   "), qPrintable(f.status()));
    QCOMPARE(runsNote(f), QString("This run is not in the list: the run log was not written (tessarine.log: it is a "
                                  "named pipe (FIFO), not a regular file)."));
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
