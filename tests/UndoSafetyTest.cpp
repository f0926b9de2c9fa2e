// Undo changes no row but those its run changed, and says so in the operator's words: rows alike but
// for what the server sets by itself are left as they are, a statement stripped of a guard is refused,
// every row left as it is gets one line naming it by its key values and what was found there, and a
// journal the run log says was undone is refused. Each through tessarine-run as a script runs it: the
// database afterwards, the exit status and the message.
#include "change/journal/UndoJournal.h"
#include "change/journal/UndoStatement.h"
#include "db/SessionMark.h"
#include "support/Command.h"
#include "support/Files.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mysql.h>
#include <optional>
#include <thread>

using namespace tess;
using namespace tess::test;

namespace {

using RunResult = ProgramRun;

RunResult runTool(const std::string& arguments)
{
    return runBounded(TESS_RUN_BINARY " " + arguments, 300);
}

// Runs an operation that changes data and gives back its undo journal, as the runner names it.
std::string runForJournal(const std::string& arguments)
{
    const RunResult run = runTool(arguments);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    const std::size_t at = run.output.find("Undo journal: ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no undo journal: " << run.output << run.errors;
        return {};
    }
    return run.output.substr(at + 14, run.output.find('\n', at) - at - 14);
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The journal's text with `lines` after its "-- Changes: N" line, as a run cut off writes its header.
std::string withHeaderLines(const std::string& journal, const std::string& lines)
{
    const std::size_t changes = journal.find("\n-- Changes: ");
    const std::size_t after = journal.find('\n', changes + 1) + 1;
    return journal.substr(0, after) + lines + journal.substr(after);
}

// The AttchSeq of the row a journal statement takes back.
std::string seqOf(const std::string& statement)
{
    return UndoStatement::parse(statement)->guardOn("AttchSeq")->bytes;
}

// A session of the test server that runs SELECT SLEEP(120) on a thread of its own, as `user` (the
// test's login when empty), until the test ends it.
class Sleeper {
public:
    Sleeper(const TestDatabase& db, const std::string& user, const std::string& password)
        : m_mysql(mysql_init(nullptr)), m_db(db)
    {
        const std::string host = TestDatabase::host();
        if (!mysql_real_connect(m_mysql.get(), host.c_str(), user.c_str(), password.c_str(), nullptr,
                                TestDatabase::port(), nullptr, 0))
            throw std::runtime_error(std::string("The sleeping session cannot connect: ") + mysql_error(m_mysql.get()));
        m_id = std::to_string(mysql_thread_id(m_mysql.get()));
        m_thread = std::thread([this] { mysql_query(m_mysql.get(), "SELECT SLEEP(120)"); });
        waitFor([this] { return alive(); }, std::chrono::seconds(30), "the session to sleep");
    }
    ~Sleeper()
    {
        if (alive())
            OtherSession(m_db).exec("KILL " + m_id);
        m_thread.join();
    }
    const std::string& id() const { return m_id; }
    bool alive() const
    {
        return OtherSession(m_db).scalar("select count(*) from information_schema.PROCESSLIST where ID = " + m_id +
                                         " and INFO like 'SELECT SLEEP%'") == "1";
    }

private:
    MysqlHandle m_mysql;
    const TestDatabase& m_db;
    std::string m_id;
    std::thread m_thread;
};

} // namespace

// Two rows alike in every column the journal compares, one of them stripped by Clean Paths. Where the
// server sets a column by itself (a timestamp ON UPDATE) the rows differ there, the journal cannot tell
// which one the run changed, and undo leaves both as they are: the untouched row keeps its path and its
// timestamp. Generated columns follow the other columns, so alike rows are alike in them too and
// interchangeable, as rows equal in every column always are.
TEST(UndoSafety, AlikeRowsTheJournalCannotTellApartAreLeftAsTheyAre)
{
    struct Case {
        const char* name;
        const char* columns;           // added to AttchList
        std::vector<std::string> rows; // AttchSeq, FilePath and the timestamp where there is one
        bool sameTimestampAfterRun;    // as if the run had changed both rows in the same second
        int status;
        std::string output; // after "Restored ... from JOURNAL"
        std::vector<std::string> after;
    };
    const std::string ts = ", add Modified timestamp not null default current_timestamp on update current_timestamp";
    const std::string stored = ", add PathLength int as (length(FilePath)) stored";
    const std::string virtual_ = ", add PathUpper varchar(300) as (upper(FilePath)) virtual";
    const auto added = [](const std::string& columns) { return columns.substr(2); };
    const std::string tsColumns = added(ts), allColumns = added(ts + stored + virtual_);
    const std::string storedColumns = added(stored), virtualColumns = added(virtual_);
    const std::vector<std::string> alikeWithTimes = {"1,'\\\\x.doc','2001-01-01 00:00:00'",
                                                     "1,'C:\\\\OBRENA\\\\x.doc','2002-01-01 00:00:00'"};
    const std::vector<std::string> alike = {"1,'\\\\x.doc'", "1,'C:\\\\OBRENA\\\\x.doc'"};
    const Case cases[] = {
        {"an ON UPDATE timestamp",
         tsColumns.c_str(),
         alikeWithTimes,
         false,
         1,
         "AttchList 01 C1 P1 1: 2 rows match: left as they are\n",
         {"1|\\x.doc|2001-01-01 00:00:00", "1|\\x.doc|since the run"}},
        {"a timestamp and generated columns",
         allColumns.c_str(),
         alikeWithTimes,
         false,
         1,
         "AttchList 01 C1 P1 1: 2 rows match: left as they are\n",
         {"1|\\x.doc|2001-01-01 00:00:00", "1|\\x.doc|since the run"}},
        {"a stored generated column",
         storedColumns.c_str(),
         alike,
         false,
         0,
         "",
         {"1|C:\\OBRENA\\x.doc|", "1|\\x.doc|"}},
        {"a virtual generated column",
         virtualColumns.c_str(),
         alike,
         false,
         0,
         "",
         {"1|C:\\OBRENA\\x.doc|", "1|\\x.doc|"}},
        {"a timestamp, the rows told apart by their AttchSeq",
         tsColumns.c_str(),
         {"1,'\\\\x.doc','2001-01-01 00:00:00'", "2,'C:\\\\OBRENA\\\\x.doc','2002-01-01 00:00:00'"},
         false,
         0,
         "",
         {"1|\\x.doc|2001-01-01 00:00:00", "2|C:\\OBRENA\\x.doc|since the run"}},
        {"a timestamp, both rows changed in the same second",
         tsColumns.c_str(),
         {"1,'C:\\\\OBRENA\\\\x.doc','2001-01-01 00:00:00'", "1,'C:\\\\OBRENA\\\\x.doc','2002-01-01 00:00:00'"},
         true,
         0,
         "",
         {"1|C:\\OBRENA\\x.doc|since the run", "1|C:\\OBRENA\\x.doc|since the run"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase db;
        const bool timestamp = std::string(c.columns).find("Modified") != std::string::npos;
        db.exec(std::string("alter table AttchList ") + c.columns);
        std::string values;
        for (const std::string& row : c.rows)
            values += (values.empty() ? "('01','C1','P1'," : ",('01','C1','P1',") + row + ")";
        db.exec(std::string("insert into AttchList (AgyCode, CltNum, PolNum, AttchSeq, FilePath") +
                (timestamp ? ", Modified" : "") + ") values " + values);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        const std::string journal = runForJournal("clean-paths");
        if (c.sameTimestampAfterRun)
            db.exec("update AttchList set Modified = '2003-01-01 00:00:00'");
        const RunResult undo = runTool("undo " + journal);
        EXPECT_EQ(undo.status, c.status) << undo.errors;
        const int restored = c.status == 0 ? (c.sameTimestampAfterRun ? 2 : 1) : 0;
        EXPECT_EQ(undo.output, "Restored " + std::to_string(restored) + " rows from " + journal + "\n" + c.output);
        EXPECT_EQ(undo.errors, "");
        const std::string timeColumn = timestamp ? "if(Modified < '2002-06-01', Modified, 'since the run')" : "''";
        EXPECT_EQ(
            db.rowTexts("select AttchSeq, FilePath, " + timeColumn + " from AttchList order by AttchSeq, FilePath, 3"),
            c.after);
    }
}

// Each guard the tool writes, taken out of one statement in turn (the index lookup written before it
// stays, as in "WHERE `AgyCode` = _utf8mb4 X'3031' LIMIT 1"): the journal is refused, naming the line
// and the column, and nothing is applied. The index lookups alone may go, and the column the server
// sets by itself was never guarded: such a journal applies.
TEST(UndoSafety, AStatementStrippedOfAGuardIsRefused)
{
    TestDatabase db;
    db.exec("alter table AttchList add Modified timestamp not null default current_timestamp on update "
            "current_timestamp");
    db.exec("insert into AttchList (AgyCode, CltNum, PolNum, AttchSeq, FilePath) values "
            "('01','C1','P1',1,'C:\\\\OBRENA\\\\a.doc'), ('01','C2','P1',1,'C:\\\\OBRENA\\\\b.doc'), "
            "('01','C1','P1',2,'\\\\a.doc')");
    const auto paths = [&] { return db.rowTexts("select CltNum, AttchSeq, FilePath from AttchList order by 1, 2"); };
    const auto before = paths();
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    const std::string journal = runForJournal("clean-paths");
    const auto afterRun = paths();
    ASSERT_NE(afterRun, before);
    std::vector<std::string> lines = linesOf(readFile(journal));
    const auto first =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("UPDATE"); });
    ASSERT_NE(first, lines.end());
    const std::size_t lineNumber = static_cast<std::size_t>(first - lines.begin()) + 1;
    const UndoStatement statement = *UndoStatement::parse(*first);
    const auto without = [&](auto&& dropped) {
        UndoStatement edited = statement;
        std::erase_if(edited.where, dropped);
        return edited.text();
    };
    struct Case {
        std::string name;
        std::string line;
        std::string refusedFor; // the column named, "" when the journal applies
    };
    std::vector<Case> cases;
    for (const char* column : {"AgyCode", "CltNum", "PolNum", "AttchSeq", "FilePath"})
        cases.push_back({std::string("the guard on ") + column + " taken out", without([&](const auto& c) {
                             return c.column == column && c.compare != UndoStatement::Compare::Equal;
                         }),
                         column});
    cases.push_back(
        {"the whole address but the agency's lookup",
         "UPDATE `AttchList` SET `FilePath` = _utf8mb4 X'" +
             first->substr(first->find("X'") + 2, first->find('\'', first->find("X'") + 2) - first->find("X'") - 2) +
             "' WHERE `AgyCode` = _utf8mb4 X'3031' LIMIT 1;",
         "AgyCode"});
    cases.push_back({"the index lookups taken out",
                     without([](const auto& c) { return c.compare == UndoStatement::Compare::Equal; }), ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> edited = lines;
        edited[lineNumber - 1] = c.line;
        std::string text;
        for (const std::string& line : edited)
            text += line + "\n";
        writeFile("edited.sql", text);
        const RunResult undo = runTool("undo edited.sql");
        if (c.refusedFor.empty()) {
            EXPECT_EQ(undo.status, 0) << undo.errors;
            EXPECT_EQ(undo.output, "Restored 2 rows from edited.sql\n");
            EXPECT_EQ(paths(), before);
            continue;
        }
        EXPECT_EQ(undo.status, 4);
        EXPECT_EQ(undo.output, "");
        EXPECT_EQ(undo.errors, "tessarine-run: edited.sql line " + std::to_string(lineNumber) + " lacks the guard on " +
                                   c.refusedFor +
                                   " that every statement for AttchList holds (edited, or the table has changed "
                                   "since the run?). Nothing was applied.\n");
        EXPECT_EQ(paths(), afterRun);
    }
}

// Rows changed or deleted since the run are left as they are, each named on one line by its table and
// key values with what was found and what the journal expected, values as text (printable characters
// of any script as they are, other bytes as \xHH); the other rows are restored, and the status is 1.
TEST(UndoSafety, EveryRowLeftAsItIsIsNamedOnOneLine)
{
    struct Case {
        const char* name;
        std::string fixture;
        std::string run;
        std::string otherWriter; // after the run, before the undo
        int restored;
        std::vector<std::string> lines;
        std::string afterQuery;
        std::vector<std::string> after;
    };
    const Case cases[] = {
        {"Clean Paths",
         "insert into AttchList values ('01','C1','P1',1,'C:\\\\OBRENA\\\\a.doc'), "
         "('01','C1','P1',2,'C:\\\\OBRENA\\\\b.doc'), ('01','C\x01','P 2',3,'C:\\\\OBRENA\\\\c.doc'), "
         "('01','C1','P1',4,'C:\\\\OBRENA\\\\d.doc')",
         "clean-paths",
         "update AttchList set FilePath = 'Z:\\\\b.doc' where AttchSeq = 1; delete from AttchList where AttchSeq = 2; "
         "update AttchList set FilePath = concat('\xD0\x96', char(2)) where AttchSeq = 3",
         1,
         {"AttchList 01 C1 P1 1: FilePath is \"Z:\\b.doc\", expected \"\\a.doc\": left as it is",
          "AttchList 01 C1 P1 2: not found (deleted?): left as it is",
          "AttchList 01 C\\x01 \"P 2\" 3: FilePath is \"\xD0\x96\\x02\", expected \"\\c.doc\": left as it is"},
         "select AttchSeq, FilePath from AttchList order by AttchSeq",
         {"1|Z:\\b.doc", "3|\xD0\x96\x02", "4|C:\\OBRENA\\d.doc"}},
        {"Vantrel DPT",
         "insert into Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, `Prd Code`, TrnCode) values "
         "('04','W02',1,'AB','C1','ZP','WVN','T1'), ('04','W03',2,'AB','C1','ZP','WVN','T1'), "
         "('04','W04',1,'AB','C1','ZP','WVN','T1')",
         "vantrel-dpt --agency 04 --fix",
         "update Policy set DptCode = 'ZZ' where PolNum = 'W02'; update Policy set ClsCode = 'Q' where PolNum = 'W03'",
         1,
         {"Policy 04 W02 1: DptCode is \"ZZ\", expected \"RP\": left as it is",
          "Policy 04 W03 2: ClsCode is \"Q\", expected \"AB\": left as it is"},
         "select PolNum, ClsCode, DptCode from Policy order by PolNum",
         {"W02|AB|ZZ", "W03|Q|RP", "W04|AB|ZP"}},
        {"Related Clients",
         "insert into Customer (AgyCode, Number, RelatedClt) values ('01','K\x01',NULL), ('01','K\xC3\xBC',''), "
         "('01','K3',NULL)",
         "related-clients --agency 01",
         "update Customer set RelatedClt = 'X' where Number = 'K\x01'; delete from Customer where Number = "
         "'K\xC3\xBC'",
         1,
         {"Customer 01 K\\x01: RelatedClt is \"X\", expected \"K\\x01\": left as it is",
          "Customer 01 K\xC3\xBC: not found (deleted?): left as it is"},
         "select Number, RelatedClt from Customer order by Number",
         {"K\x01|X", "K3|<null>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase db;
        db.exec(c.fixture);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        const std::string journal = runForJournal(c.run);
        OtherSession(db).exec(c.otherWriter);
        const RunResult undo = runTool("undo " + journal);
        EXPECT_EQ(undo.status, 1);
        EXPECT_EQ(undo.errors, "");
        std::vector<std::string> output = linesOf(undo.output);
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(output.front(), "Restored " + std::to_string(c.restored) + " rows from " + journal);
        output.erase(output.begin());
        EXPECT_EQ(sorted(output), sorted(c.lines));
        EXPECT_EQ(db.rowTexts(c.afterQuery), c.after);
        EXPECT_NE(readFile("tessarine.log")
                      .find("\tchanged=" + std::to_string(c.restored) +
                            "\tleft-alone=" + std::to_string(c.lines.size()) + "\treport=\tundo=" + journal),
                  std::string::npos);
    }
}

// The run log says which journal was applied: tessarine-run undo refuses it again with the window's
// words (status 4) and changes nothing; a copy that no run of the log names is applied as any journal.
TEST(UndoSafety, AJournalTheRunLogSaysWasUndoneIsRefused)
{
    TestDatabase db;
    db.exec("insert into AttchList values ('01','C1','P1',1,'C:\\\\OBRENA\\\\a.doc'), "
            "('01','C1','P1',2,'C:\\\\OBRENA\\\\b.doc')");
    const auto paths = [&] { return db.rowTexts("select AttchSeq, FilePath from AttchList order by 1"); };
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    const std::string journal = runForJournal("clean-paths");
    const RunResult undo = runTool("undo " + journal);
    ASSERT_EQ(undo.status, 0) << undo.errors;
    const auto undone = paths();

    const RunResult again = runTool("undo " + journal);
    EXPECT_EQ(again.status, 4);
    EXPECT_EQ(again.output, "");
    EXPECT_TRUE(again.errors.starts_with("tessarine-run: " + journal + ": Undone already, at ")) << again.errors;
    EXPECT_TRUE(again.errors.ends_with(". Nothing was applied.\n")) << again.errors;
    EXPECT_EQ(paths(), undone);

    writeFile("copy.sql", readFile(journal));
    const RunResult copy = runTool("undo copy.sql");
    EXPECT_EQ(copy.status, 1) << copy.errors;
    EXPECT_EQ(copy.output,
              "Restored 0 rows from copy.sql\n"
              "AttchList 01 C1 P1 2: FilePath is \"C:\\OBRENA\\b.doc\", expected \"\\b.doc\": left as it is\n"
              "AttchList 01 C1 P1 1: FilePath is \"C:\\OBRENA\\a.doc\", expected \"\\a.doc\": left as it is\n");
    EXPECT_EQ(paths(), undone);
}

// A journal of a run that was cut off names the sessions the run sent its changes on, and the undo ends
// those still on the server first. It ends them only while each is still the run's: of the run's login,
// on the server the undo is connected to since the same start, and busy since the run noted it. Each
// Session line below, edited into such a journal, names a session that is not the run's, or one the undo
// cannot see: the undo refuses with the reason and ends nothing; a session gone, or of a server that
// has restarted since, is no obstacle.
TEST(UndoSafety, AnUndoEndsOnlyTheSessionsOfItsRun)
{
    TestDatabase db;
    db.exec(prefixedAttachments(3));
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    const std::string journal = runForJournal("clean-paths");
    const std::string finished = readFile(journal);
    const std::string afterRun = changedTablesText(db);
    const std::string otherLogin = "o" + db.name();
    db.exec("create user '" + otherLogin + "'@'%' identified by 'other-pw'");
    Sleeper otherLogins(db, otherLogin, "other-pw");
    Sleeper sameLogins(db, TestDatabase::user(), TestDatabase::password());

    SessionMark server;
    server.host = db.scalar("select @@hostname");
    server.port = static_cast<unsigned>(std::stoul(db.scalar("select @@port")));
    server.serverStarted = std::stoll(db.scalar("select unix_timestamp() - variable_value from "
                                                "information_schema.GLOBAL_STATUS where variable_name = 'UPTIME'"));
    const std::int64_t now = std::stoll(db.scalar("select unix_timestamp()"));
    const auto mark = [&](const std::string& id, std::optional<std::string> login, std::int64_t noted = 0) {
        SessionMark m = server;
        m.id = std::stoull(id);
        m.login = std::move(login);
        m.noted = noted;
        return m;
    };
    const std::string cut = journal + " is the journal of a run that was cut off";
    struct Case {
        const char* name;
        SessionMark session;
        std::string refusal; // after "tessarine-run: JOURNAL is the journal of a run that was cut off"; "" applies
    };
    SessionMark elsewhere = mark("7", TestDatabase::user(), now);
    elsewhere.host = "db-node-1";
    elsewhere.port = 3306;
    SessionMark restarted = mark("7", TestDatabase::user(), now);
    restarted.serverStarted -= 1000;
    const Case cases[] = {
        {"another login's session", mark(otherLogins.id(), TestDatabase::user(), now),
         ", whose session " + otherLogins.id() + " is of the login " + otherLogin + ", not the run's (" +
             TestDatabase::user() +
             "): the journal names a session that is not its run's (edited?), which is left as it is. Nothing was "
             "applied.\n"},
        {"another login's session, the line naming that login", mark(otherLogins.id(), otherLogin),
         ", whose session " + otherLogins.id() + " (login " + otherLogin +
             ") is still on the server, and this login may not end it: undo it with the run's own login, or once "
             "that session has ended. Nothing was applied.\n"},
        {"an older journal's line, without a login", mark(otherLogins.id(), std::nullopt),
         ", whose session " + otherLogins.id() + " is of the login " + otherLogin + ", not the run's (" +
             TestDatabase::user() +
             "): the journal names a session that is not its run's (edited?), which is left as it is. Nothing was "
             "applied.\n"},
        {"the run's login, busy since before the run", mark(sameLogins.id(), TestDatabase::user(), now + 5),
         ", whose session " + sameLogins.id() +
             " has been busy since before the run began: the journal names a session that is not its run's "
             "(edited?), which is left as it is. Nothing was applied.\n"},
        {"a session on another server", elsewhere,
         " on the server db-node-1:3306, and this undo is connected to " + server.address() +
             ": what the run sent there may still change rows after an undo made here. Undo it connected to "
             "db-node-1:3306, which ends the run's sessions first. Nothing was applied.\n"},
        {"a session of this server before it restarted", restarted, ""},
        {"a session that is gone", mark("999999", TestDatabase::user(), now), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(journal, withHeaderLines(finished, "-- Unanswered: 1\n-- Session: " + c.session.text() + "\n"));
        const RunResult undo = runTool("undo " + journal);
        EXPECT_TRUE(otherLogins.alive());
        EXPECT_TRUE(sameLogins.alive());
        if (!c.refusal.empty()) {
            EXPECT_EQ(undo.status, 4) << undo.output;
            EXPECT_EQ(undo.output, "");
            EXPECT_EQ(undo.errors, "tessarine-run: " + cut + c.refusal);
            EXPECT_EQ(changedTablesText(db), afterRun);
            continue;
        }
        EXPECT_EQ(undo.status, 0) << undo.output << undo.errors;
        EXPECT_NE(undo.output.find("Restored 3 rows from " + journal + "\n"), std::string::npos) << undo.output;
        EXPECT_EQ(db.scalar("select count(*) from AttchList where FilePath like 'C:%'"), "3");
        // Taken back again for the next case, as the run left it; the run log forgets the undo.
        for (const UndoJournal::Contents::Statement& statement : UndoJournal::read(journal).statements)
            db.exec("update AttchList set FilePath = '\\\\doc" + seqOf(statement.text) +
                    ".pdf' where AttchSeq = " + seqOf(statement.text));
        std::filesystem::remove("tessarine.log");
        ASSERT_EQ(changedTablesText(db), afterRun);
    }
    db.exec("drop user '" + otherLogin + "'@'%'");
}

// A column added to a table after the run: the journal names the columns its statements compare, and
// the undo checks them against those, so it restores every row; rows alike but for the new column are
// left as they are, since which of them the run changed is not known. A journal of an older version,
// which names no columns, is checked against the table as it is now and refused, as before.
TEST(UndoSafety, AColumnAddedAfterTheRunKeepsItsJournalUsable)
{
    struct Case {
        const char* name;
        std::string fixture;
        std::string added;
        bool olderJournal;
        int status;
        std::string output; // after "Restored N rows from JOURNAL\n"
        int restored;
    };
    const std::string rows = "insert into AttchList values ('01','C1','P1',1,'C:\\\\OBRENA\\\\a.doc'), "
                             "('01','C2','P2',2,'C:\\\\OBRENA\\\\b.doc'), ('01','C3','P3',3,'C:\\\\OBRENA\\\\c.doc')";
    const std::string alike = "insert into AttchList values ('01','C1','P1',1,'C:\\\\OBRENA\\\\a.doc'), "
                              "('01','C1','P1',1,'C:\\\\OBRENA\\\\a.doc')";
    const Case cases[] = {
        {"a column of NULLs", rows, "alter table AttchList add Note varchar(20)", false, 0, "", 3},
        {"a column with a default", rows, "alter table AttchList add Checked int not null default 7 first", false, 0,
         "", 3},
        {"alike rows that differ in it", alike,
         "alter table AttchList add Note varchar(20); update AttchList set Note = 'a' limit 1; update AttchList set "
         "Note = 'b' where Note is null",
         false, 1,
         "AttchList 01 C1 P1 1: 2 rows match: left as they are\nAttchList 01 C1 P1 1: 2 rows match: left as they "
         "are\n",
         0},
        {"alike rows alike in it too", alike, "alter table AttchList add Note varchar(20) default 'x'", false, 0, "",
         2},
        {"an older journal", rows, "alter table AttchList add Note varchar(20)", true, 4, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase db;
        db.exec(c.fixture);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        const std::string journal = runForJournal("clean-paths");
        ASSERT_NE(readFile(journal).find("\n-- Columns of `AttchList`: `AgyCode`, `CltNum`, `PolNum`, `AttchSeq`, "
                                         "`FilePath`\n-- Changes: "),
                  std::string::npos);
        if (c.olderJournal) {
            std::vector<std::string> lines = linesOf(readFile(journal));
            std::erase_if(lines, [](const std::string& line) { return line.starts_with("-- Columns of "); });
            std::string text;
            for (const std::string& line : lines)
                text += line + "\n";
            writeFile(journal, text);
        }
        db.exec(c.added);
        const std::string afterRun = changedTablesText(db);
        const RunResult undo = runTool("undo " + journal);
        EXPECT_EQ(undo.status, c.status) << undo.output << undo.errors;
        if (c.status == 4) {
            EXPECT_NE(undo.errors.find(" lacks the guard on Note that every statement for AttchList holds"),
                      std::string::npos)
                << undo.errors;
            EXPECT_EQ(changedTablesText(db), afterRun);
            continue;
        }
        EXPECT_EQ(undo.output, "Restored " + std::to_string(c.restored) + " rows from " + journal + "\n" + c.output);
        EXPECT_EQ(undo.errors, "");
        if (c.status == 0) {
            TestDatabase fresh;
            fresh.exec(c.fixture);
            const std::string columns = "select AgyCode, CltNum, PolNum, AttchSeq, FilePath from AttchList order by 4";
            EXPECT_EQ(db.rowTexts(columns), fresh.rowTexts(columns));
        }
    }
}

// The journal of a run cut off counts apart the changes whose answer never came. Those whose row holds
// what it held before the run were never made: the undo counts them apart from rows another writer
// changed, lists none of them, and ends with status 0 when there is nothing else. A row of a saved
// change that holds its old value again was changed by someone else, and is still listed.
TEST(UndoSafety, ChangesWhoseAnswerNeverCameAndWereNeverMadeAreNoConflicts)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> neverMade; // of the journal's statements, the first two unanswered
        std::size_t otherWriter;            // the statement whose row another writer changed; 9 for none
        std::size_t restoredBySomeoneElse;  // the saved statement whose row holds its old value; 9 for none
        int status;
        int restored;
    };
    const Case cases[] = {
        {"one change never made", {0}, 9, 9, 0, 2},
        {"both never made", {0, 1}, 9, 9, 0, 1},
        {"one never made, one changed by another writer", {0}, 1, 9, 1, 1},
        {"one never made, a saved row put back by someone else", {0}, 9, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase db;
        db.exec(prefixedAttachments(3));
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        const std::string journal = runForJournal("clean-paths");
        writeFile(journal, withHeaderLines(readFile(journal), "-- Unanswered: 2\n"));
        const std::vector<UndoJournal::Contents::Statement> statements = UndoJournal::read(journal).statements;
        ASSERT_EQ(statements.size(), 3u);
        for (const std::size_t i : c.neverMade)
            db.exec(statements[i].text);
        std::string listed;
        if (c.otherWriter < statements.size()) {
            const std::string seq = seqOf(statements[c.otherWriter].text);
            db.exec("update AttchList set FilePath = 'Z:\\\\x.doc' where AttchSeq = " + seq);
            listed = "AttchList 01 C" + seq + " P" + seq + " " + seq + ": FilePath is \"Z:\\x.doc\", expected \"\\doc" +
                     seq + ".pdf\": left as it is\n";
        }
        if (c.restoredBySomeoneElse < statements.size()) {
            const std::string seq = seqOf(statements[c.restoredBySomeoneElse].text);
            db.exec(statements[c.restoredBySomeoneElse].text);
            listed = "AttchList 01 C" + seq + " P" + seq + " " + seq + ": FilePath is \"C:\\OBRENA\\doc" + seq +
                     ".pdf\", expected \"\\doc" + seq + ".pdf\": left as it is\n";
        }
        const RunResult undo = runTool("undo " + journal);
        EXPECT_EQ(undo.status, c.status) << undo.errors;
        EXPECT_EQ(undo.output, "2 of its statements take back changes whose answer never came (the run was cut "
                               "off): each found its row only if its change was made, or if another writer made the "
                               "same change\n" +
                                   std::to_string(c.neverMade.size()) +
                                   " of those changes were never made: their rows hold what they held before the "
                                   "run\nRestored " +
                                   std::to_string(c.restored) + " rows from " + journal + "\n" + listed);
        EXPECT_EQ(undo.errors, "");
        if (c.status == 0) {
            EXPECT_EQ(changedTablesText(db), before);
        }
        EXPECT_NE(readFile("tessarine.log")
                      .find("\tchanged=" + std::to_string(c.restored) +
                            "\tleft-alone=" + std::string(listed.empty() ? "0" : "1") + "\treport=\tundo=" + journal),
                  std::string::npos);
    }
}

// A file that is no journal is refused once its first line is read, whatever its size: a 3 GB file (sparse,
// so that it takes no room) is never read whole.
TEST(UndoSafety, AFileThatIsNoJournalIsRefusedAtItsFirstLine)
{
    TestDatabase db;
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    for (const std::string& first :
         {std::string(), std::string("SELECT 1;\n"), std::string(UndoJournal::firstLine) + " of another tool\n"}) {
        SCOPED_TRACE(first);
        writeFile("big.sql", first);
        std::filesystem::resize_file("big.sql", std::uintmax_t{3} << 30);
        const RunResult undo = runTool("undo big.sql");
        EXPECT_EQ(undo.status, 4);
        EXPECT_EQ(undo.output, "");
        EXPECT_EQ(undo.errors, "tessarine-run: big.sql is not an undo journal of this tool: its first line is not \"" +
                                   std::string(UndoJournal::firstLine) + "\". Nothing was applied.\n");
    }
}
