/*
 * Runs the policy-code profile against a real test database and compares the report it writes, the
 * events the host records and the Policy rows it leaves with expected values. A run works through
 * five code columns in a fixed order, class, company, department, producer and transaction; for
 * each it groups one agency's policies by code and lists the codes that have no row in the
 * matching lookup table. With the host's fix flag on, a listed code is also replaced by a fixed
 * code of its section, unless it cannot be written in the code page. Tests first add lookup rows
 * and policies, then set the agency field and the flag, then run. The defaults of Pol match the
 * rows of validLookups(), so a test names just the codes that should stand out.
 */
#include "ops/PolicyProfile.h"
#include "support/Fixtures.h"
#include "support/OperationTest.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace tess;
using namespace tess::test;
using namespace std::string_literals;

namespace {

// One policy; the default codes are the ones validLookups() gives a lookup row.
struct Pol {
    // The agency is a plain string and cannot be NULL, while the codes can take std::nullopt.
    // Tests fill this with designated initializers, which C++ accepts only in the order of
    // declaration, so reordering the fields breaks the calls.
    std::string agy = "01";
    Code cls = "C1";
    Code cmp = "M1";
    Code dpt = "D1";
    Code prd = "P1";
    Code trn = "T1";
};

// A section whose policies all hold the one default code, which has its lookup row.
std::string validSection(const std::string& heading, const std::string& column)
{
    // The heading, the number of distinct codes, then two blank lines. The number is 1 because all
    // policies share one code, however many there are, and no "Not Found" line follows because
    // that code has its lookup row.
    return heading + "\r\n1 " + column + " items\r\n\r\n\r\n";
}

// The tail of the report for tests that vary the class code alone: the four sections after the
// class section, in the order in which the run writes them.
const std::string validCompanyToTransaction =
    validSection("***** COMPANY CODES *****", "CmpCode") + validSection("***** DEPARTMENT CODES *****", "DptCode") +
    validSection("***** PRODUCER CODES *****", "`Prd Code`") + validSection("***** TRANSACTION CODES *****", "TrnCode");

class PolicyProfileTest : public OperationTest {
protected:
    // Adds count policies that are alike except for their number. Agency and codes go through
    // lit() and sqlValue(), so quotes, control characters and NULL can be stored as test data.
    void insert(const Pol& p, int count = 1)
    {
        // The counter runs on across calls, so numbers never repeat within a test: after calls
        // that add 2, 1 and 1 policies, the next one is P5, which a test below expects by name.
        for (int i = 0; i < count; ++i)
            db.exec("insert into Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, `Prd Code`, TrnCode) "
                    "values (" +
                    TestDatabase::lit(p.agy) + ", 'P" + std::to_string(++m_policies) + "', 1, " + sqlValue(p.cls) +
                    ", " + sqlValue(p.cmp) + ", " + sqlValue(p.dpt) + ", " + sqlValue(p.prd) + ", " + sqlValue(p.trn) +
                    ")");
    }

    // Gives the agency one lookup row for each default code in Pol. Lookup rows belong to an
    // agency, so each agency whose default codes should count as valid needs its own call.
    void validLookups(const std::string& agy)
    {
        lookup("ClassTypes", agy, "C1");
        lookup("Company", agy, "M1");
        lookup("Department", agy, "D1");
        lookup("Producer", agy, "P1");
        lookup("Trans", agy, "T1");
    }

    // Class codes of an agency's policies with their counts, NULL shown as <null>.
    std::string codes(const std::string& column, const std::string& agy)
    {
        // Works for each code column, not just the class codes. The result is sorted by code with
        // a blank after each entry, the last included, as in "AB=4 C1=3 QQ=12 ". Since coalesce
        // replaces NULL, reading row[0] without a check is sound, and an empty code shows as "=3
        // ".
        std::string out;
        for (const Row& row : db.rows("select coalesce(" + column +
                                      ", '<null>'), count(*) from Policy where AgyCode = " + TestDatabase::lit(agy) +
                                      " group by 1 order by 1"))
            out += *row[0] + "=" + *row[1] + " ";
        return out;
    }

    // A counter of the host's own session, to see which statements the operation ran.
    static long long sessionCounter(TestHost& on, const std::string& name)
    {
        // This must run on the host's own connection, because session counters are kept per
        // connection. It overwrites the statement text of Q1, so read that text first if a test
        // needs it. SHOW STATUS has a counter of its own and does not raise Com_select.
        Channel& q = on.Q1();
        q.setSql("show session status like '" + name + "'");
        q.open();
        return std::stoll(q.fieldByName("Value").asString());
    }

    std::string report() { return readFile("pc_polcodes.txt"); }

private:
    // Starts at 0 in each test, since the framework builds a new fixture object for each one.
    int m_policies = 0;
};

TEST_F(PolicyProfileTest, WorkedExampleWithFixOffReportsAndChangesNothing)
{
    // The 19 policies below form three class groups: AB with 4, C1 with 3 and QQ with 12. AB has
    // its lookup row, so it counts among the 3 items but is not listed. The last three policies
    // also carry an empty company code, which leaves 16 with M1.
    validLookups("01");
    lookup("ClassTypes", "01", "AB");
    insert({.cls = "AB"}, 4);
    insert({.cls = "QQ"}, 12);
    insert({.cls = "C1", .cmp = ""}, 3);
    // Longer than the new report, so if the run did not empty the file first, leftover x
    // characters would follow the last section and the exact comparison would fail.
    writeFile("pc_polcodes.txt", std::string(2000, 'x')); // an earlier, longer report

    runOnItsOwn(host, runPolicyProfile);

    // The count is right-aligned in ten columns: 12 follows eight blanks and 3 follows nine. An
    // empty code is listed as "[]".
    EXPECT_EQ(report(), "***** CLASS CODES *****\r\n"
                        "3 ClsCode items\r\n"
                        "[QQ]        12 Not Found\r\n"
                        "\r\n"
                        "\r\n"
                        "***** COMPANY CODES *****\r\n"
                        "2 CmpCode items\r\n"
                        "[]         3 Not Found\r\n"
                        "\r\n"
                        "\r\n" +
                            validSection("***** DEPARTMENT CODES *****", "DptCode") +
                            validSection("***** PRODUCER CODES *****", "`Prd Code`") +
                            validSection("***** TRANSACTION CODES *****", "TrnCode"));
    // Each status is followed by a progress point, the flag is read once per missing code and only
    // then, and nothing is processed after the completion text.
    EXPECT_EQ(host.events, (std::vector<std::string>{"status:Scannung ClsCode",
                                                     "progress",
                                                     "status:found 3 ClsCode",
                                                     "progress",
                                                     "fix",
                                                     "status:Scannung CmpCode",
                                                     "progress",
                                                     "status:found 2 CmpCode",
                                                     "progress",
                                                     "fix",
                                                     "status:Scannung DptCode",
                                                     "progress",
                                                     "status:found 1 DptCode",
                                                     "progress",
                                                     "status:Scannung `Prd Code`",
                                                     "progress",
                                                     "status:found 1 `Prd Code`",
                                                     "progress",
                                                     "status:Scannung TrnCode",
                                                     "progress",
                                                     "status:found 1 TrnCode",
                                                     "progress",
                                                     "status: ** COMPLETE **"}));
    EXPECT_EQ(codes("ClsCode", "01"), "AB=4 C1=3 QQ=12 ");
    EXPECT_EQ(codes("CmpCode", "01"), "=3 M1=16 ");
}

TEST_F(PolicyProfileTest, FixReplacesTheMissingCodesOfTheCurrentAgencyOnly)
{
    validLookups("01");
    validLookups("02");
    lookup("ClassTypes", "02", "QQ"); // another agency's row does not make QQ valid for 01
    // Agency 01 gets four policies: two with QQ and XX, one with a NULL company and producer BAD,
    // one with an empty company and transaction T9. The policy of agency 02 holds the same bad
    // codes and must come out untouched.
    insert({.cls = "QQ", .dpt = "XX"}, 2);
    insert({.cmp = std::nullopt, .prd = "BAD"});
    insert({.cmp = "", .trn = "T9"});
    insert({.agy = "02", .cls = "QQ", .cmp = "", .dpt = "XX", .prd = "BAD", .trn = "T9"});
    host.fix = true;

    runOnItsOwn(host, runPolicyProfile);

    // NULL and the empty code are separate groups, so the company section counts 3 items with M1,
    // yet both are printed as "[]". Each keeps the count from the grouping even though the updates
    // happen during the same section.
    EXPECT_EQ(report(), "***** CLASS CODES *****\r\n"
                        "2 ClsCode items\r\n"
                        "[QQ]         2 Not Found\r\n"
                        "\r\n\r\n"
                        "***** COMPANY CODES *****\r\n"
                        "3 CmpCode items\r\n"
                        "[]         1 Not Found\r\n"
                        "[]         1 Not Found\r\n"
                        "\r\n\r\n"
                        "***** DEPARTMENT CODES *****\r\n"
                        "2 DptCode items\r\n"
                        "[XX]         2 Not Found\r\n"
                        "\r\n\r\n"
                        "***** PRODUCER CODES *****\r\n"
                        "2 `Prd Code` items\r\n"
                        "[BAD]         1 Not Found\r\n"
                        "\r\n\r\n"
                        "***** TRANSACTION CODES *****\r\n"
                        "2 TrnCode items\r\n"
                        "[T9]         1 Not Found\r\n"
                        "\r\n\r\n");
    // Each section has its own replacement: ZZZ for class and company, PL for department, NRL for
    // producer and MIS for transaction.
    EXPECT_EQ(codes("ClsCode", "01"), "C1=2 ZZZ=2 ");
    // The NULL group's update compares with the empty text: only the empty code is replaced.
    EXPECT_EQ(codes("CmpCode", "01"), "<null>=1 M1=2 ZZZ=1 ");
    EXPECT_EQ(codes("DptCode", "01"), "D1=2 PL=2 ");
    EXPECT_EQ(codes("`Prd Code`", "01"), "NRL=1 P1=3 ");
    EXPECT_EQ(codes("TrnCode", "01"), "MIS=1 T1=3 ");
    EXPECT_EQ(db.rows("select * from Policy where AgyCode = '02'"),
              (std::vector<Row>{{"02", "P5", "1", "QQ", "", "XX", "BAD", "T9"}}));

    // A replacement code without a lookup row of its own is reported by the next run with its new total.
    host.fix = false;
    // The flag is off again, so this run just reports. The two policies that held QQ now form one
    // ZZZ group of 2, beside the valid C1.
    runOnItsOwn(host, runPolicyProfile);
    const std::string classSection = "***** CLASS CODES *****\r\n"
                                     "2 ClsCode items\r\n"
                                     "[ZZZ]         2 Not Found\r\n"
                                     "\r\n\r\n";
    EXPECT_EQ(report().substr(0, classSection.size()), classSection);
}

TEST_F(PolicyProfileTest, FlagChangedAtAProgressPointAppliesFromTheNextMissingCode)
{
    validLookups("01");
    insert({.cls = "QQ", .cmp = "MM", .dpt = "XX"});
    // The flag goes on after the company codes are counted but before the first of them is looked
    // up, and off as the department section starts. Only MM falls in between, so it alone is
    // replaced; a run that read the flag once at the start would leave it as it was.
    host.onProgress = [](TestHost& h) {
        if (h.statuses.back() == "found 1 CmpCode")
            h.fix = true;
        if (h.statuses.back() == "Scannung DptCode")
            h.fix = false;
    };

    runOnItsOwn(host, runPolicyProfile);

    EXPECT_EQ(codes("ClsCode", "01"), "QQ=1 ");
    EXPECT_EQ(codes("CmpCode", "01"), "ZZZ=1 ");
    EXPECT_EQ(codes("DptCode", "01"), "XX=1 ");
}

TEST_F(PolicyProfileTest, AgencyWithoutPoliciesGivesFiveEmptySectionsAndRunsNoLookup)
{
    validLookups("01");
    insert({.cls = "QQ"});
    host.agencyField = "07";
    host.fix = true;
    // The connection is opened before the first counter reading so that both readings come from
    // the same session; their difference would mean nothing otherwise.
    host.connection().open();
    const long long selectsBefore = sessionCounter(host, "Com_select");

    runOnItsOwn(host, runPolicyProfile);

    EXPECT_EQ(report(), "***** CLASS CODES *****\r\n0 ClsCode items\r\n\r\n\r\n"
                        "***** COMPANY CODES *****\r\n0 CmpCode items\r\n\r\n\r\n"
                        "***** DEPARTMENT CODES *****\r\n0 DptCode items\r\n\r\n\r\n"
                        "***** PRODUCER CODES *****\r\n0 `Prd Code` items\r\n\r\n\r\n"
                        "***** TRANSACTION CODES *****\r\n0 TrnCode items\r\n\r\n\r\n");
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"Scannung ClsCode", "found 0 ClsCode", "Scannung CmpCode",
                                                       "found 0 CmpCode", "Scannung DptCode", "found 0 DptCode",
                                                       "Scannung `Prd Code`", "found 0 `Prd Code`", "Scannung TrnCode",
                                                       "found 0 TrnCode", " ** COMPLETE **"}));
    EXPECT_EQ(sessionCounter(host, "Com_select") - selectsBefore, 5); // the five distinct-codes statements only
    // No difference is needed here: the session has run no update before, so the total itself must
    // be 0 although the flag is on.
    EXPECT_EQ(sessionCounter(host, "Com_update"), 0);
    EXPECT_EQ(host.sAgy(), "07");
}

TEST_F(PolicyProfileTest, ShortAgencyFieldIsPaddedWithLeadingBlanks)
{
    struct Case {
        std::string field;
        std::string agency;
        std::string missingLine;
    };
    // The policies of agency '1' must not count for ' 1'.
    const Case cases[] = {
        {"1", " 1", "[A1]         1 Not Found\r\n"},
        {"", "  ", "[E1]         1 Not Found\r\n"},
    };
    // All four agencies get valid lookup rows, so the class code is the one thing that can be
    // missing, and it differs per agency. The code listed therefore tells whose policies were
    // read: A1 for ' 1', B1 for '1', C9 for '01' and E1 for two blanks.
    for (const char* agy : {" 1", "1", "01", "  "})
        validLookups(agy);
    insert({.agy = " 1", .cls = "A1"});
    insert({.agy = "1", .cls = "B1"});
    insert({.agy = "01", .cls = "C9"});
    insert({.agy = "  ", .cls = "E1"});
    for (const Case& c : cases) {
        host.agencyField = c.field;
        runOnItsOwn(host, runPolicyProfile);
        EXPECT_EQ(host.sAgy(), c.agency);
        // "1 ClsCode items" matters as much as the listed code: had the policies of a second
        // agency been counted too, the number would be 2.
        EXPECT_EQ(report(), "***** CLASS CODES *****\r\n1 ClsCode items\r\n" + c.missingLine + "\r\n\r\n" +
                                validCompanyToTransaction)
            << "field '" << c.field << "'";
    }
}

TEST_F(PolicyProfileTest, StatementsAreBuiltPieceByPieceWithQuotedValues)
{
    // An agency code with an apostrophe shows that it, too, enters every statement as a literal.
    const std::string agy = " '";
    // The field below holds just the apostrophe; padding it to two characters gives the blank and
    // apostrophe stored here.
    validLookups(agy);
    insert({.agy = agy, .cls = "QQ", .prd = "BAD"});
    host.agencyField = "'";
    host.fix = true;
    std::vector<std::string> seen; // Q1 and Q2 texts left by the previous section
    // At the start of a section the two queries still hold the last texts of the section before
    // it. The first pair is therefore empty, and the last section has no successor to record it,
    // so its pair is added after the run. That makes six pairs for five sections.
    host.onProgress = [&](TestHost& h) {
        if (h.statuses.back().rfind("Scannung ", 0) == 0) {
            seen.push_back(h.Q1().sql());
            seen.push_back(h.Q2().sql());
        }
    };

    runOnItsOwn(host, runPolicyProfile);
    seen.push_back(host.Q1().sql());
    seen.push_back(host.Q2().sql());

    // Q1 keeps the grouping statement, with no blank between the agency literal and "group by". Q2
    // serves both lookup and update, so it ends on the update where a code was replaced (QQ, BAD)
    // and on the lookup where the code was valid (M1, D1, T1).
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "",
                        "",
                        "select distinct ClsCode, count(*) as Ttl from Policy where AgyCode = ' \\''group by ClsCode",
                        "Update Policy set ClsCode = 'ZZZ' where AgyCode = ' \\'' and ClsCode = 'QQ'",
                        "select distinct CmpCode, count(*) as Ttl from Policy where AgyCode = ' \\''group by CmpCode",
                        "select * from Company where AgyCode = ' \\'' and Number = 'M1'",
                        "select distinct DptCode, count(*) as Ttl from Policy where AgyCode = ' \\''group by DptCode",
                        "select * from Department where AgyCode = ' \\'' and Number = 'D1'",
                        "select distinct `Prd Code`, count(*) as Ttl from Policy where AgyCode = ' \\''group by "
                        "`Prd Code`",
                        "Update Policy set `Prd Code` = 'NRL' where AgyCode = ' \\'' and `Prd Code` = 'BAD'",
                        "select distinct TrnCode, count(*) as Ttl from Policy where AgyCode = ' \\''group by TrnCode",
                        "select * from Trans where AgyCode = ' \\'' and Number = 'T1'",
                    }));
    EXPECT_EQ(codes("`Prd Code`", agy), "NRL=1 ");
}

TEST_F(PolicyProfileTest, HostileCodesAreLookedUpAndReplacedUnchanged)
{
    // Distinct first letters fix the order in which the grouped result arrives.
    const std::string found[] = {"a'b", "c\0d"s, "f\"g"};
    // The last code would close its literal and add a condition that is true for every row if it
    // were pasted in unquoted. The update would then reach agency 02 as well, which is why that
    // agency receives the same codes.
    const std::string missing[] = {"b\\c", "d\ne", "e\rf", "g\x1ah", "h' OR ''='"};
    validLookups("01");
    for (const std::string& code : found) {
        lookup("ClassTypes", "01", code);
        insert({.cls = code});
    }
    for (const std::string& code : missing) {
        insert({.cls = code}, 2);
        insert({.agy = "02", .cls = code});
    }
    host.fix = true;

    runOnItsOwn(host, runPolicyProfile);

    EXPECT_EQ(report(), "***** CLASS CODES *****\r\n"
                        "8 ClsCode items\r\n"
                        "[b\\c]         2 Not Found\r\n"
                        "[d\ne]         2 Not Found\r\n"
                        "[e\rf]         2 Not Found\r\n"
                        "[g\x1ah]         2 Not Found\r\n"
                        "[h' OR ''=']         2 Not Found\r\n"
                        "\r\n\r\n" +
                            validCompanyToTransaction);
    // The three valid codes keep one policy each, and the five missing ones with two policies each
    // merge into ZZZ=10. The rows are listed in sort order, as the query returns them.
    std::vector<Row> expected;
    for (const std::string& code : found)
        expected.push_back({code, "1"});
    expected.push_back({"ZZZ", "10"});
    EXPECT_EQ(db.rows("select ClsCode, count(*) from Policy where AgyCode = '01' group by ClsCode order by ClsCode"),
              expected);
    // One policy per missing code was added for agency 02, and all 5 must still hold their own
    // code.
    EXPECT_EQ(db.scalar("select count(*) from Policy where AgyCode = '02' and ClsCode <> 'ZZZ'"), "5");
}

TEST_F(PolicyProfileTest, CodeOutsideTheCodePageIsReportedButNeverUsedInAnUpdate)
{
    // Under Latin-1 the CJK code reads as "?": an update by it could hit policies that hold "?".
    TestHost latin1(db.ini(), "ISO-8859-1");
    latin1.fix = true;
    validLookups("01");
    // The literal is split because a hex escape takes in every hex digit that follows, so "\xA91"
    // would be read as a single escape. The expected report is split after \xE9 for the same
    // reason.
    insert({.cls = "\xC3\xA9"
                   "1"}); // é1 exists in Latin-1 and is replaced as usual
    insert({.cls = "\xE6\xBC\xA2"}, 2);

    runOnItsOwn(latin1, runPolicyProfile);

    EXPECT_EQ(report(), "***** CLASS CODES *****\r\n"
                        "2 ClsCode items\r\n"
                        "[\xE9"
                        "1]         1 Not Found\r\n"
                        "[?]         2 Not Found\r\n"
                        "NOT FIXED: the code holds characters outside the code page\r\n"
                        "\r\n\r\n" +
                            validCompanyToTransaction);
    // The fixture's own connection reads the stored text as UTF-8, so it shows the real CJK code
    // that the report could only print as "?".
    EXPECT_EQ(codes("ClsCode", "01"), "ZZZ=1 \xE6\xBC\xA2=2 ");
    // Events 0 to 3 are the two statuses and their progress points. Two flag reads follow, one per
    // missing code, so the flag is asked for even when the code then turns out not to be
    // replaceable.
    EXPECT_EQ(latin1.events[4], "fix");
    EXPECT_EQ(latin1.events[5], "fix");
    EXPECT_EQ(sessionCounter(latin1, "Com_update"), 1); // the update of é1 alone
}

TEST_F(PolicyProfileTest, ServerErrorEndsTheRunKeepsEarlierUpdatesAndReleasesTheReport)
{
    validLookups("01");
    insert({.cls = "QQ"});
    // Transaction codes come last, so the four earlier sections have finished, replacements
    // included, when the lookup in the dropped table fails.
    db.exec("drop table Trans");
    host.fix = true;

    const std::string message = errorOf([&] { runOnItsOwn(host, runPolicyProfile); });

    // The table name is matched in lower case although it was dropped as Trans, so this check
    // relies on a server that reports table names in lower case.
    EXPECT_NE(message.find(".trans' doesn't exist"), std::string::npos) << message;
    // The error comes from the lookup after the codes were counted, and the completion status is
    // never reached.
    EXPECT_EQ(host.statuses.back(), "found 1 TrnCode");
    EXPECT_EQ(codes("ClsCode", "01"), "ZZZ=1 ");

    // A second run succeeds only if the failed one no longer holds the report file. It lists ZZZ,
    // which the first run wrote and which has no lookup row.
    db.exec("create table Trans like ClassTypes");
    lookup("Trans", "01", "T1");
    runOnItsOwn(host, runPolicyProfile);
    EXPECT_EQ(report(), "***** CLASS CODES *****\r\n1 ClsCode items\r\n[ZZZ]         1 Not Found\r\n\r\n\r\n" +
                            validCompanyToTransaction);
}

} // namespace

TEST_F(PolicyProfileTest, LookAlikesAreNeverLookedUpInPlaceOfTheStoredCode)
{
    // Each code is missing from ClassTypes, which holds only its look-alike: the code page's best fit
    // (’ under Latin-1 reads as ') or the connection's "?" (latin1 lacks 乗). Found by the look-alike,
    // the code would be neither listed nor fixed; replaced by it, other policies would change.
    struct Case {
        const char* name;
        const char* codeSet;
        const char* connectionSet;
        std::string stored;
        std::string lookAlike;
        std::string listedAs;
    };
    // In the first case the host's code page cannot hold the stored code, so it is listed in its
    // look-alike form. In the second the host reads UTF-8 and lists the code correctly; there the
    // connection's character set is what cannot carry it.
    const Case cases[] = {
        {"BestFitQuote", "ISO-8859-1", "utf8mb4", "D\xE2\x80\x99O", "D'O", "D'O"},
        {"ConnectionQuestionMark", "UTF-8", "latin1", "F\xE4\xB9\x97", "F?", "F\xE4\xB9\x97"},
    };
    for (const Case& c : cases) {
        // Policies and class codes of the previous case must go, or they would add to the item
        // count and could serve as valid codes.
        db.exec("delete from Policy");
        db.exec("delete from ClassTypes");
        validLookups("01");
        lookup("ClassTypes", "01", c.lookAlike);
        insert({.cls = c.stored});
        // This policy holds the look-alike itself, which is valid. It makes up the second item and
        // is the one that a wrongly matched update would change.
        insert({.cls = c.lookAlike});
        TestHost caseHost(db.ini("CharacterSet=" + std::string(c.connectionSet) + "\n"), c.codeSet);
        caseHost.fix = true;

        runOnItsOwn(caseHost, runPolicyProfile);

        EXPECT_EQ(report(), "***** CLASS CODES *****\r\n"
                            "2 ClsCode items\r\n"
                            "[" +
                                c.listedAs +
                                "]         1 Not Found\r\n"
                                "NOT FIXED: the code holds characters outside the code page\r\n"
                                "\r\n\r\n" +
                                validCompanyToTransaction)
            << c.name;
        // A binary comparison looks at the exact bytes, so a collation that treats similar
        // characters as equal cannot hide a changed code.
        EXPECT_EQ(db.scalar("select count(*) from Policy where binary ClsCode = binary " + TestDatabase::lit(c.stored)),
                  "1")
            << c.name;
        EXPECT_EQ(db.scalar("select count(*) from Policy where ClsCode = 'ZZZ'"), "0") << c.name;
    }
}
