/*
 * Runs two batch operations that fill blank columns with plain update statements and checks what
 * they leave in the tables. One widens blank NamedInsured values in three tables for all agencies,
 * the other copies Number into a missing RelatedClt for a single agency. A test inserts rows,
 * calls the operation through runOnItsOwn, then compares rows, status events and the text on Q1.
 * Q1 keeps the statement last given to it, so after a failure it shows how far the run came.
 */
#include "ops/BlankFields.h"
#include "support/OperationTest.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tess;
using tess::test::errorOf;
using tess::test::OperationTest;
using tess::test::TestDatabase;
using tess::test::TestHost;

// The server compares text under utf8mb4_general_ci, which pads with spaces: '', '   ' and six
// blanks are all equal to the empty text. The tests below rely on that, as the statements do.

namespace {

// The order matters: it is the order the updates are expected to run in, and the failure test uses
// a table's index as its place in the run.
const char* const riskTables[] = {"driver2", "Vehicle2", "propa"};

// The condition also matches values that are already six blanks, because of the padding, but not
// NULL.
std::string riskStatement(const std::string& table)
{
    return "update " + table + " set NamedInsured = '      ' where NamedInsured = ''";
}

// agyLiteral must arrive quoted and escaped, and ending must begin with a space; nothing is added
// here.
std::string relatedStatement(const std::string& agyLiteral, const std::string& ending)
{
    return "Update Customer set RelatedClt = Number where AgyCode = " + agyLiteral + ending;
}

class BlankFieldsTest : public OperationTest {
protected:
    // Each risk-schedule table as "CltNum=NamedInsured" in insertion order, NULL as <null>.
    std::vector<std::string> namedInsured(const std::string& table)
    {
        std::vector<std::string> out;
        for (const auto& row : db.rows("select CltNum, NamedInsured from " + table))
            out.push_back(row[0].value_or("") + "=" + row[1].value_or("<null>"));
        return out;
    }

    void fillRiskTables()
    {
        for (const char* table : riskTables)
            db.exec("insert into " + std::string(table) +
                    " (AgyCode, CltNum, NamedInsured) values ('01','C1',NULL), ('01','C2',''), ('02','C3','      '), "
                    "('03','C4','   '), ('01','C5','Bob'), (NULL,'C6',' Bob')");
    }

    // Customer as "AgyCode|Number|RelatedClt" in insertion order, NULL as <null>.
    std::vector<std::string> customers() { return db.rowTexts("select AgyCode, Number, RelatedClt from Customer"); }
};

} // namespace

TEST_F(BlankFieldsTest, RiskSchedulesFillsEmptyNamedInsuredOfEveryAgencyAndRefreshesTheAgencyCode)
{
    fillRiskTables();
    // No inserted row has the agency " 7", so an update limited to the host's agency would change
    // nothing and the comparison would fail.
    host.agencyField = "7";

    runOnItsOwn(host, runRiskSchedules);

    // C4 grows from three blanks to six, while C1 stays NULL because NULL = '' is not true.
    const std::vector<std::string> filled = {"C1=<null>", "C2=      ", "C3=      ", "C4=      ", "C5=Bob", "C6= Bob"};
    for (const char* table : riskTables)
        EXPECT_EQ(namedInsured(table), filled) << table;
    EXPECT_EQ(host.sAgy(), " 7");
    EXPECT_EQ(host.Q1().sql(), riskStatement("propa"));
    EXPECT_EQ(host.events, std::vector<std::string>{"status: ** COMPLETE **"});

    runOnItsOwn(host, runRiskSchedules);
    for (const char* table : riskTables)
        EXPECT_EQ(namedInsured(table), filled) << table;
}

TEST_F(BlankFieldsTest, RiskSchedulesStopsAtAFailingStatementAndKeepsWhatRanBefore)
{
    // Dropping the column one statement names makes exactly that statement fail.
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(riskTables[failing]);
        // Each round needs its own database: a column dropped in an earlier round would stop the
        // later ones too soon.
        TestDatabase fresh;
        TestHost run(fresh.ini());
        for (const char* table : riskTables)
            fresh.exec("insert into " + std::string(table) + " (CltNum, NamedInsured) values ('C1','')");
        fresh.exec("alter table " + std::string(riskTables[failing]) + " drop column NamedInsured");

        const std::string message = errorOf([&] { runOnItsOwn(run, runRiskSchedules); });

        EXPECT_NE(message.find("Unknown column 'NamedInsured'"), std::string::npos) << message;
        EXPECT_EQ(run.Q1().sql(), riskStatement(riskTables[failing]));
        for (int i = 0; i < 3; ++i) {
            if (i == failing)
                continue;
            // Nothing is rolled back. With failing = 1, driver2 already holds six blanks and propa
            // is still empty; Vehicle2 is skipped because its column is gone.
            EXPECT_EQ(fresh.scalar("select NamedInsured from " + std::string(riskTables[i])),
                      i < failing ? "      " : "")
                << riskTables[i];
        }
        EXPECT_TRUE(run.statuses.empty());
        EXPECT_EQ(run.sAgy(), "01");
    }
}

TEST_F(BlankFieldsTest, RelatedClientsFillsMissingRelatedClientsOfTheFieldsAgencyOnly)
{
    db.exec("insert into Customer (AgyCode, Number, RelatedClt) values ('01','C1',NULL), ('01','C2',''), "
            "('01','C3','      '), ('01','C4','   '), ('01','C5','C9'), ('01','C6',' C9'), ('02','D1',NULL), "
            "('02','D2','')");
    // A value unlike the field's shows that the agency is taken from the field and that sAgy is
    // left as it was, whereas the risk schedules operation refreshes it.
    host.sAgy() = "XY";

    runOnItsOwn(host, runRelatedClients);

    const std::vector<std::string> filled = {"01|C1|C1", "01|C2|C2",  "01|C3|C3",     "01|C4|C4",
                                             "01|C5|C9", "01|C6| C9", "02|D1|<null>", "02|D2|"};
    EXPECT_EQ(customers(), filled);
    EXPECT_EQ(host.sAgy(), "XY");
    // The statements for NULL and for '' ran before this one, and the latter already caught C3 and
    // C4 through the padding.
    EXPECT_EQ(host.Q1().sql(), relatedStatement("'01'", " and RelatedClt = '      '"));
    EXPECT_EQ(host.events, std::vector<std::string>{"status: ** COMPLETE **"});

    runOnItsOwn(host, runRelatedClients);
    EXPECT_EQ(customers(), filled);
}

TEST_F(BlankFieldsTest, RelatedClientsPadsTheFieldAndQuotesIt)
{
    struct Case {
        std::string field;
        std::string changed; // the one agency code whose client gets filled
    };
    // The field is padded on the left to two characters: "1" becomes " 1" and the empty field two
    // blanks, while '" already has two and stays.
    const Case cases[] = {{"1", " 1"}, {"", "  "}, {"'", " '"}, {"\\", " \\"}, {"'\"", "'\""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        db.exec("delete from Customer");
        // Padded and unpadded forms are both present, so missing padding would fill the wrong row.
        for (const char* agy : {"1", " 1", "01", "  ", "'", " '", "\\", " \\", "'\""})
            db.exec("insert into Customer (AgyCode, Number) values (" + TestDatabase::lit(agy) + ", 'N')");
        host.agencyField = c.field;

        runOnItsOwn(host, runRelatedClients);

        for (const auto& row : db.rows("select AgyCode, RelatedClt from Customer"))
            EXPECT_EQ(row[1].value_or("<null>"), *row[0] == c.changed ? "N" : "<null>") << "[" << *row[0] << "]";
        EXPECT_EQ(host.sAgy(), "01");
    }
}

TEST_F(BlankFieldsTest, RelatedClientsStopsAtAFailingStatementAndKeepsWhatRanBefore)
{
    db.exec("insert into Customer (AgyCode, Number, RelatedClt) values ('01','C1',NULL), ('01','C2',''), "
            "('01','C3','      ')");
    // Only the second statement reaches a row whose RelatedClt equals the empty text.
    db.exec("create trigger customer_locked before update on Customer for each row "
            "if OLD.RelatedClt = '' then signal sqlstate '45000' set message_text = 'customer locked'; end if");

    EXPECT_EQ(errorOf([&] { runOnItsOwn(host, runRelatedClients); }), "customer locked");

    // C1 was filled by the first statement. The second failed as a whole, so C2 and C3 keep their
    // old values.
    EXPECT_EQ(customers(), (std::vector<std::string>{"01|C1|C1", "01|C2|", "01|C3|      "}));
    EXPECT_EQ(host.Q1().sql(), relatedStatement("'01'", " and RelatedClt = ''"));
    EXPECT_TRUE(host.statuses.empty());
}

TEST_F(BlankFieldsTest, RelatedClientsFailsAtItsFirstStatementWhenTheColumnIsMissing)
{
    db.exec("alter table Customer drop column RelatedClt");
    host.agencyField = "1";
    EXPECT_NE(errorOf([&] { runOnItsOwn(host, runRelatedClients); }).find("Unknown column 'RelatedClt'"),
              std::string::npos);
    EXPECT_EQ(host.Q1().sql(), relatedStatement("' 1'", " and RelatedClt is null"));
}
