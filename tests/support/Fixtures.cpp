/*
 * Fills test databases with sample rows, renders their tables as text to compare before and after
 * a run, and reads back what a run's report claims. The comparison works on lines: each row
 * becomes one, and two texts are matched as multisets. For Clean Paths, the report is walked from
 * top to bottom with each verdict tied to the statements logged before it, and the result can be
 * held against the rows the database shows as changed.
 */
#include "support/Fixtures.h"

#include "ops/Operations.h"

#include <algorithm>
#include <set>
#include <vector>

namespace tess {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of OperationInfo.
void PrintTo(const OperationInfo* op, std::ostream* os)
{
    *os << op->name;
}

} // namespace tess

namespace tess::test {

void fillSampleFixture(TestDatabase& db)
{
    db.exec("insert into Agency values ('01', 'First Agency'), (' 1', 'Blank One')");
    // Backslashes are escaped twice, for C++ and for SQL: the four written in 'C\\\\1' reach the
    // server as two and are stored as one. The doubled quote stores O'Neil.
    db.exec("insert into Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, `Prd Code`, TrnCode) values "
            "('01','P1',1,'AB','C1','PL','MPL','NEW'), ('01','P2',2,'QQ','C9','RC','MPL','NEW'),"
            "('01','P3',1,'AB','C1','X','WVN','XX'), ('01','P4',1,NULL,'C1','FC','HBS','NEW'),"
            "('01','P6',1,'O''Neil','C\\\\1','RP','MPL','NEW'), ('01','P7',3,'QQ','C1','', 'HBS','N2'),"
            "(' 1','P5',1,'QQ','C1','PL','MPL','NEW')");
    // All five lookup tables get the same six codes, for agency 01 only. Codes used above such as
    // QQ, C9 and XX therefore have no lookup row, and neither has any code of agency " 1".
    for (const char* table : {"ClassTypes", "Company", "Department", "Producer", "Trans"})
        db.exec(std::string("insert into ") + table +
                " (AgyCode, Number) values ('01','AB'),('01','C1'),"
                "('01','PL'),('01','MPL'),('01','WVN'),('01','NEW')");
    db.exec("insert into Customer (AgyCode, Number, RelatedClt) values ('01','C100',NULL), ('01','C101',''),"
            "('01','C103','      '), ('01','C104','C100'), (' 1','C102','')");
    db.exec("insert into InvDetailTbl (agyCode, TrnCode, CltNum, PrdCode, Prd2Code, ClsCode, CmpCode, DptCode) "
            "values ('01','NEW','C100','MPL',NULL,'AB','C1','PL'), ('01','ZZ','C999','MPL','WVN','QQ','C1','PL')");
    // Two of the four paths lie in C:\OBRENA\. D:\keep.pdf does not, and C:\OBRENAX\b.txt shares
    // the letters but not the backslash after them.
    db.exec("insert into AttchList values ('01','C100','P1',1,'C:\\\\OBRENA\\\\docs\\\\a.pdf'),"
            "('01','C100','P1',2,'D:\\\\keep.pdf'), ('01','C100','P2',1,'C:\\\\OBRENA\\\\it''s 100%.doc'),"
            "(' 1','C102','P5',7,'C:\\\\OBRENAX\\\\b.txt')");
    db.exec("insert into driver2 (NamedInsured) values (''), (NULL), ('Jo')");
    db.exec("insert into Vehicle2 (NamedInsured) values (''), ('')");
    db.exec("insert into propa (NamedInsured) values ('x'), ('')");
}

std::string changedTablesText(TestDatabase& db)
{
    std::string all;
    for (const char* q :
         {"select * from Policy order by AgyCode, PolNum, PolSeq",
          "select * from AttchList order by AgyCode, CltNum, PolNum, AttchSeq",
          "select * from Customer order by AgyCode, Number", "select * from driver2 order by NamedInsured",
          "select * from Vehicle2 order by NamedInsured", "select * from propa order by NamedInsured"}) {
        all += q;
        all += "\n";
        // Sorted by their bytes: the collation calls keys such as "c1" and "C1 " equal, so the
        // server's order of such rows is not fixed.
        std::vector<std::string> rows;
        for (const auto& row : db.rows(q)) {
            std::string text;
            // Values are quoted and NULL is not, so NULL and an empty string stay apart: a row of
            // the two reads NULL,'',
            for (const auto& v : row)
                text += (v ? "'" + *v + "'" : "NULL") + ",";
            rows.push_back(text + "\n");
        }
        std::sort(rows.begin(), rows.end());
        for (const std::string& row : rows)
            all += row;
    }
    return all;
}

std::int64_t rowsChangedBetween(const std::string& before, const std::string& after)
{
    // A multiset, because equal rows can occur more than once and each may match only one row of
    // `after`. Before A, A, B and after A, C, C gives 2. A row that was only deleted adds nothing
    // to the count.
    std::multiset<std::string> rows;
    for (std::size_t start = 0; start < before.size();) {
        const std::size_t end = before.find('\n', start);
        // Without a final newline `end` is npos; the length is then far too large and substr stops
        // at the end of the text.
        rows.insert(before.substr(start, end - start));
        start = end == std::string::npos ? before.size() : end + 1;
    }
    std::int64_t changed = 0;
    for (std::size_t start = 0; start < after.size();) {
        const std::size_t end = after.find('\n', start);
        const auto found = rows.find(after.substr(start, end - start));
        if (found == rows.end())
            ++changed;
        else
            rows.erase(found);
        start = end == std::string::npos ? after.size() : end + 1;
    }
    return changed;
}

std::vector<std::string> reportLines(const std::string& report)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < report.size();) {
        // Only CR LF ends a line. "a\r\nb" gives two lines, "a\r\n" gives one, and an empty report
        // gives none.
        const std::size_t end = report.find("\r\n", start);
        lines.push_back(report.substr(start, end - start));
        start = end == std::string::npos ? report.size() : end + 2;
    }
    return lines;
}

std::string sqlValue(const Code& code)
{
    return code ? TestDatabase::lit(*code) : "NULL";
}

std::string prefixedAttachments(int n)
{
    // seq_1_to_N is a virtual table of MariaDB's sequence engine with the numbers 1 to N in `seq`.
    // For n = 2 the second row is client C2, policy P2, number 2 and path C:\OBRENA\doc2.pdf.
    return "insert into AttchList select '01', concat('C', seq), concat('P', seq), seq, "
           "concat('C:\\\\OBRENA\\\\doc', seq, '.pdf') from seq_1_to_" +
           std::to_string(n);
}

std::vector<PerRowOperation> perRowOperations()
{
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // `isChangeLine`.
    return {
        {findOperation("clean-paths"), [](std::string_view line) { return line.starts_with("Update AttchList"); },
         "NOT UPDATED: 0 rows matched", 1, "attachment", 4},
        {findOperation("vantrel-dpt"),
         [](std::string_view line) {
             return line.starts_with("MPL ") || line.starts_with("WVN ") || line.starts_with("HBS ");
         },
         "FAILED:", 3, "policy_number", 3},
    };
}

std::vector<const OperationInfo*> writingOperations()
{
    std::vector<const OperationInfo*> writers;
    for (const OperationInfo& op : operations())
        if (op.writes)
            writers.push_back(&op);
    return writers;
}

std::vector<int> LoggedPaths::changed() const
{
    std::vector<int> rows;
    // With 3, 1, 2 logged, 2 not made and nothing unknown, the result is 1, 3.
    for (const int row : logged)
        if (std::find(notMade.begin(), notMade.end(), row) == notMade.end() &&
            std::find(unknown.begin(), unknown.end(), row) == unknown.end())
            rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    return rows;
}

LoggedPaths loggedPaths(const std::string& report)
{
    LoggedPaths paths;
    const std::string seqPart = " and AttchSeq = ";
    for (const std::string& line : reportLines(report)) {
        if (line.starts_with("Update AttchList ")) {
            // The last occurrence counts, since a value earlier in the statement could hold the
            // same words. stoi stops at the first character that is no digit, so the rest of the
            // statement does no harm.
            const std::size_t at = line.rfind(seqPart);
            paths.logged.push_back(std::stoi(line.substr(at + seqPart.size())));
        } else if (!paths.logged.empty() && (line.starts_with("NOT UPDATED") || line.starts_with("** NOT SAVED"))) {
            // A verdict has no row number of its own; it belongs to the statement logged last.
            paths.notMade.push_back(paths.logged.back());
        } else if (!paths.logged.empty() && line.starts_with("** UNKNOWN: the change above")) {
            paths.unknown.push_back(paths.logged.back());
        } else if (line.starts_with("** UNKNOWN: the ") && line.find(" changes logged last ") != std::string::npos) {
            // "** UNKNOWN: the " is 16 characters long, so the count starts there. After 4, 5, 6,
            // 7 were logged, a count of 3 marks 5, 6 and 7. The count must not exceed the number
            // of rows logged so far.
            const std::size_t count = std::stoul(line.substr(16));
            paths.unknown.insert(paths.unknown.end(), paths.logged.end() - static_cast<std::ptrdiff_t>(count),
                                 paths.logged.end());
        }
    }
    return paths;
}

std::vector<int> strippedPaths(TestDatabase& db)
{
    // Any path that does not begin with C: counts, so this holds only for rows that all began with
    // it, as those of prefixedAttachments do.
    std::vector<int> rows;
    for (const std::string& seq :
         db.rowTexts("select AttchSeq from AttchList where FilePath not like 'C:%' order by AttchSeq"))
        rows.push_back(std::stoi(seq));
    return rows;
}

} // namespace tess::test
