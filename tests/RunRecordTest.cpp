// The record of a run alone, without a server: the answers go in, in the order several connections
// give them, and the report's lines, the counts and the finished journal come out. Each case names
// the rule it checks.
#include "change/record/RunRecord.h"
#include "change/journal/UndoJournal.h"
#include "support/Files.h"
#include "text/Error.h"
#include "text/ReportFile.h"

#include <gtest/gtest.h>
#include <sstream>

using namespace tess;
using tess::test::FileSizeLimit;
using tess::test::readFile;
using tess::test::TempWorkingFolder;

namespace {

// Each case is a script of these answers. The test logs and journals every row, hands it to the
// record and keeps the id it gets back, then feeds the answers in the scripted order and closes
// the report and the journal. Both files are read back from disk and compared with the case, so
// the record, the report and the journal have to agree on each row's fate.
enum class Came { Matched, NoRow, Refused, Lost, Stopped };

struct Step {
    int row; // from 1, in the order sent
    Came came;
};

struct Case {
    const char* rule;
    int rows;
    bool inTransaction;
    std::vector<Step> answers;
    std::vector<std::string> report; // the whole report, without line ends
    // Together with leftAlone this need not add up to rows: a change whose answer was lost outside
    // a transaction counts in neither. The second case has 6 rows, 4 changed, 0 left alone and 2
    // unanswered.
    std::int64_t changed;
    std::int64_t leftAlone;
    std::vector<int> saved;      // the rows the finished journal takes back, last first
    std::vector<int> unanswered; // the rows it keeps apart as unanswered, last first
};

// Matched and NoRow differ only in the matched count, 1 or 0. The other three all carry 0 and an
// error, so the record can tell them apart only by what the error holds.
RunRecord::Answer answerFor(RunRecord::RowId row, Came came)
{
    switch (came) {
    case Came::Matched: return {row, 1, std::nullopt};
    case Came::NoRow: return {row, 0, std::nullopt};
    case Came::Refused: return {row, 0, DbError("refused by a trigger", 1644, "Q2")};
    // The code serverLost is what makes this a missing answer instead of a refusal: the change may
    // or may not have been made.
    case Came::Lost: return {row, 0, DbError("Lost connection to server during query", DbError::serverLost, "Q2")};
    case Came::Stopped: {
        DbError ended("Query execution was interrupted", 1317, "Q2");
        // Without this mark the error would be built just like the refusal above, with another
        // code and text; the case for stopped changes expects the stopped line, not the refused
        // one.
        ended.setEndedForStop();
        return {row, 0, ended};
    }
    }
    // Reached only for a value outside the enum, since each case above returns.
    return {};
}

// journalOf reads these statements back, so the start "UPDATE t " and the key after the last "k =
// " must stay in step with its parsing.
std::string statementFor(int row)
{
    return "UPDATE t SET c = 'old " + std::to_string(row) + "' WHERE k = " + std::to_string(row) + ";";
}

// A final line end adds no empty line: "a\r\nb\r\n" gives "a" and "b". Text after the last line
// end is kept as a line of its own. The end must not be empty, or the loop would not advance.
std::vector<std::string> linesOf(const std::string& text, const std::string& end)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = text.find(end, at);
        if (next == std::string::npos)
            next = text.size();
        lines.push_back(text.substr(at, next - at));
        at = next + end.size();
    }
    return lines;
}

// The journal's statements, and its declared counts.
struct Journal {
    std::vector<int> saved;
    std::vector<int> unanswered;
    std::string changesLine;
    std::string unansweredLine;
};

Journal journalOf(const std::string& path)
{
    Journal journal;
    // Relies on the journal's layout: the declared count comes before the statements, and the
    // unanswered statements come first. With a count of 2 and rows 3, 1, 6, 5, 4, 2, the first two
    // go to unanswered and the rest to saved. Without the line the count stays 0 and every
    // statement is saved.
    std::size_t unanswered = 0;
    for (const std::string& line : linesOf(readFile(path), "\n")) {
        if (line.starts_with("-- Changes: "))
            journal.changesLine = line;
        if (line.starts_with("-- Unanswered: ")) {
            journal.unansweredLine = line;
            // The prefix "-- Unanswered: " is 15 characters long, so the number starts right
            // there.
            unanswered = std::stoul(line.substr(15));
        }
        if (!line.starts_with("UPDATE t "))
            continue;
        // Searching from the end finds the key in the WHERE part; stoi stops at the semicolon, so
        // "k = 12;" gives 12.
        const int row = std::stoi(line.substr(line.rfind("k = ") + 4));
        (journal.unanswered.size() < unanswered ? journal.unanswered : journal.saved).push_back(row);
    }
    return journal;
}

} // namespace

TEST(RunRecordTest, EveryAnswerOrItsAbsenceGivesOneOutcomeInReportCountsAndJournal)
{
    const std::string unknownRow(RunRecord::unansweredRowLine);
    const std::string stopped(RunRecord::stoppedLine);
    const Case cases[] = {
        {"answers in another order than sent: each counted once, the journal keeps exactly the saved",
         4,
         false,
         {{3, Came::Matched}, {1, Came::Matched}, {4, Came::Matched}, {2, Came::NoRow}},
         {"Row 1", "Row 2", "NOT UPDATED", "Row 3", "Row 4"},
         3,
         1,
         {4, 3, 1},
         {}},
        {"a connection lost among others: each change without an answer is named after its lines, and only "
         "those are journaled apart",
         6,
         false,
         {{2, Came::Matched},
          {1, Came::Lost},
          {4, Came::Matched},
          {3, Came::Lost},
          {6, Came::Matched},
          {5, Came::Matched}},
         {"Row 1", unknownRow, "Row 2", "Row 3", unknownRow, "Row 4", "Row 5", "Row 6"},
         4,
         0,
         {6, 5, 4, 2},
         {3, 1}},
        {"the changes logged last without an answer: one line names them all",
         4,
         false,
         {{1, Came::Matched}, {2, Came::Lost}, {3, Came::Lost}, {4, Came::Lost}},
         {"Row 1", "Row 2", "Row 3", "Row 4", RunRecord::unansweredLine(3)},
         1,
         0,
         {1},
         {4, 3, 2}},
        {"one change without an answer is named too",
         2,
         false,
         {{1, Came::Matched}, {2, Came::Lost}},
         {"Row 1", "Row 2", unknownRow},
         1,
         0,
         {1},
         {2}},
        {"an answer that comes after the last one lost still counts",
         3,
         false,
         {{3, Came::Lost}, {1, Came::Matched}, {2, Came::Matched}},
         {"Row 1", "Row 2", "Row 3", unknownRow},
         2,
         0,
         {2, 1},
         {3}},
        {"a refusal among answered changes: said after its lines, the changes after it stand",
         3,
         false,
         {{1, Came::Matched}, {2, Came::Refused}, {3, Came::Matched}},
         {"Row 1", "Row 2", RunRecord::refusedLine("refused by a trigger"), "Row 3"},
         2,
         1,
         {3, 1},
         {}},
        {"changes a stop ended: not made, each said so",
         3,
         false,
         {{1, Came::Matched}, {3, Came::Stopped}, {2, Came::Stopped}},
         {"Row 1", "Row 2", stopped, "Row 3", stopped, std::string(RunRecord::interruptedLine)},
         1,
         2,
         {1},
         {}},
        {"a refusal in a transaction: the report ends at its lines, answers after it go with the transaction",
         3,
         true,
         {{1, Came::Matched}, {2, Came::Refused}, {3, Came::Matched}},
         {"Row 1", "Row 2", RunRecord::rolledBackLine(2)},
         0,
         2,
         {},
         {}},
        {"a connection lost in a transaction: everything since its begin goes back",
         3,
         true,
         {{1, Came::Matched}, {2, Came::Lost}, {3, Came::Lost}},
         {"Row 1", "Row 2", RunRecord::rolledBackLine(2)},
         0,
         2,
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Declared before the report and the journal, so it is destroyed after them.
        TempWorkingFolder folder;
        ReportFile report("UTF-8");
        report.create("report.txt");
        UndoJournal journal(folder.path().string(), {"db", "01", "clean-paths", false});
        RunRecord record;
        record.useReport(report);
        record.useJournal(journal);
        if (c.inTransaction)
            record.beginTransaction();
        std::vector<RunRecord::RowId> ids;
        for (int row = 1; row <= c.rows; ++row) {
            report.writeLine("Row " + std::to_string(row));
            // The entry number ties the journaled statement to the change, so that its answer can
            // later decide whether the statement stays, goes or is kept apart.
            const std::size_t entry = journal.add(statementFor(row));
            // The function turns the matched count into a report line, empty for none: a NoRow
            // answer puts "NOT UPDATED" after its row, even when later rows were logged before the
            // answer came.
            ids.push_back(record.sending(
                {[](std::int64_t matched) { return matched == 1 ? std::string() : std::string("NOT UPDATED"); }, entry,
                 false, statementFor(row)}));
        }
        bool stop = false;
        // Rows count from 1 and ids from 0. The call to take stands left of the ||, so later
        // answers are still taken once one has asked to stop.
        for (const Step& step : c.answers)
            stop = record.take(answerFor(ids[static_cast<std::size_t>(step.row - 1)], step.came)) ==
                       RunRecord::Next::Stop ||
                   stop;
        record.answersRead();
        // Whether the transaction is committed or rolled back can be decided only after the last
        // answer, because a failure takes back the earlier matches too.
        if (c.inTransaction) {
            if (record.failed())
                record.rolledBack();
            else
                record.committed();
        }
        // A stop wins over a failure when both hold.
        record.closeReport(stop ? RunEnding::Stopped : record.failed() ? RunEnding::Failed : RunEnding::Done);
        journal.finish();

        EXPECT_EQ(linesOf(readFile("report.txt"), "\r\n"), c.report);
        EXPECT_EQ(record.changed(), c.changed);
        // In a rolled back transaction this is the number of rows whose lines the report kept: 2
        // in both such cases, though 3 were sent.
        EXPECT_EQ(record.leftAlone(), c.leftAlone);
        const Journal finished = journalOf(journal.path());
        EXPECT_EQ(finished.saved, c.saved);
        EXPECT_EQ(finished.unanswered, c.unanswered);
        // The declared total covers saved and unanswered statements alike, 4 + 2 = 6 in the second
        // case.
        EXPECT_EQ(finished.changesLine, "-- Changes: " + std::to_string(c.saved.size() + c.unanswered.size()));
        EXPECT_EQ(finished.unansweredLine,
                  c.unanswered.empty() ? std::string() : "-- Unanswered: " + std::to_string(c.unanswered.size()));
        // What the record counts as changed is what the journal keeps as saved.
        EXPECT_EQ(record.changed(), static_cast<std::int64_t>(finished.saved.size()));
    }
}

// A report that cannot take a change's lines (a full disk): the change does not go out, and the
// journal, which took its statement first, keeps it neither as saved nor as unanswered.
TEST(RunRecordTest, AChangeWhoseLinesCannotBeWrittenIsNeitherSentNorJournaled)
{
    TempWorkingFolder folder;
    UndoJournal journal(folder.path().string(), {"db", "01", "clean-paths", false});
    ReportFile report("UTF-8");
    report.create("report.txt");
    RunRecord record;
    record.useReport(report);
    record.useJournal(journal);
    report.writeLine("Row 1");
    // Row 1 is sent and answered before the limit applies, so one good change stands beside the
    // failed one.
    record.take({record.sending({{}, journal.add(statementFor(1)), false, {}}), 1, std::nullopt});
    {
        // The journal's next statement fits; the report's long line does not.
        const FileSizeLimit full(4096);
        // This call is outside EXPECT_THROW: the write error is expected to surface only in
        // sending, before the change gets an id.
        report.writeLine("Row 2 " + std::string(6000, 'x'));
        const std::size_t entry = journal.add(statementFor(2));
        EXPECT_THROW(record.sending({{}, entry, false, {}}), IoError);
    }
    // The limit's scope has ended, so the report and the journal can still be closed normally.
    record.closeReport(RunEnding::Failed);
    journal.finish();
    const Journal finished = journalOf(journal.path());
    EXPECT_EQ(finished.saved, std::vector<int>{1});
    EXPECT_EQ(finished.unanswered, std::vector<int>{});
    EXPECT_EQ(record.changed(), 1);
}
