#include "ops/VantrelDpt.h"
#include "change/journal/UndoJournal.h"
#include "change/record/RunRecord.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "support/IniLines.h"
#include "support/LegacyLocale.h"
#include "support/OperationTest.h"
#include "support/Statements.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace tess;
using tess::test::commitEveryIni;
using tess::test::errorOf;
using tess::test::iniLine;
using tess::test::lines;
using tess::test::OperationTest;
using tess::test::pipelineIni;
using tess::test::policyGuard;
using tess::test::readFile;
using tess::test::TempWorkingFolder;
using tess::test::TestDatabase;
using tess::test::TestHost;
using tess::test::writeFile;
using namespace std::string_literals;

// The passes select by AgyCode and `Prd Code`; within one producer InnoDB returns the rows of this
// small table in insertion order, so every test inserts each producer's policies in the order it
// expects them in the report.

namespace {

std::string select(const std::string& agy, const std::string& prd, const std::string& p, const std::string& c)
{
    return "Select * from Policy where AgyCode = " + agy + " and `Prd Code` = '" + prd + "' and DptCode <> '" + p +
           "' and DptCode <> '" + c + "'";
}

const std::string S1 = select("'01'", "MPL", "FP", "FC");
const std::string S2 = select("'01'", "WVN", "RP", "RC");
const std::string S3 = select("'01'", "HBS", "RP", "RC");
const std::string equalsLine = "=====================";

class VantrelDptTest : public OperationTest {
protected:
    // A policy: agency, producer, number, sequence and department, each an SQL value.
    void policy(const std::string& agy, const std::string& prd, const std::string& pol, const std::string& seq,
                const std::string& dpt)
    {
        db.exec("insert into Policy (AgyCode, `Prd Code`, PolNum, PolSeq, DptCode) values (" + agy + "," + prd + "," +
                pol + "," + seq + "," + dpt + ")");
    }

    // Every policy as "AgyCode|Prd Code|PolNum|PolSeq|DptCode", NULL as <null>, in insertion order.
    std::vector<std::string> table()
    {
        return db.rowTexts("select AgyCode, `Prd Code`, PolNum, PolSeq, DptCode from Policy");
    }

    std::string report() { return readFile("VantrelDptFix.txt"); }
};

} // namespace

TEST_F(VantrelDptTest, MovesEveryPassIntoItsDepartmentsAndASecondRunFindsOnlyTheCodesItKept)
{
    // Pass 1, first letter F.
    policy("'01'", "'MPL'", "'P10'", "1", "'RC'");
    policy("'01'", "'MPL'", "'P11'", "1", "'RP'");
    policy("'01'", "'MPL'", "'P12'", "1", "'X'");
    policy("'01'", "'MPL'", "'P13'", "1", "''");
    policy("'01'", "'MPL'", "'P14'", "1", "'RC  '");
    policy("'01'", "'MPL'", "'P15'", "1", "' RC'");      // second letter taken without the leading blank
    policy("'01'", "'MPL'", "'P16'", "1", "'\tRP\r\n'"); // control characters count like blanks
    policy("'01'", "'MPL'", "'P17'", "1", "'ABC'");
    policy("'01'", "'MPL'", "'P18'", "1", "'FX'");   // already begins with F: keeps its code
    policy("'01'", "'MPL'", "'P19'", "1", "NULL");   // not found
    policy("'01'", "'MPL'", "'P20'", "1", "'fc'");   // equal to FC for the server: not found
    policy("'01'", "'MPL'", "'P21'", "1", "'FP  '"); // likewise
    policy("'02'", "'MPL'", "'P22'", "1", "'RC'");   // another agency
    // Pass 2, first letter R.
    policy("'01'", "'WVN'", "'W1'", "1", "'FC'");
    policy("'01'", "'WVN'", "'W2'", "2", "'FP'");
    policy("'01'", "'WVN'", "'W3'", "3", "'Z'");
    policy("'01'", "'WVN'", "'W4'", "4", "'RX'");
    // Pass 3, first letter R.
    policy("'01'", "'HBS'", "'H1'", "1", "'FC'");
    policy("'01'", "'HBS'", "'H2'", "12", "''");
    policy("'01'", "'HBS'", "'ABCDEFGHIJKLMNOPQRSTUVWXY'", "123", "'FP'");
    policy("'01'", "'XYZ'", "'X1'", "1", "'RC'"); // another producer
    host.fix = true;

    runOnItsOwn(host, runVantrelDpt);

    EXPECT_EQ(report(), lines({
                            S1,
                            "MPL P10                 :1 :RC->FC",
                            "MPL P11                 :1 :RP->FP",
                            "MPL P12                 :1 :X->FP",
                            "MPL P13                 :1 :->FP",
                            "MPL P14                 :1 :RC  ->FC",
                            "MPL P15                 :1 : RC->FC",
                            "MPL P16                 :1 :\tRP\r\n->FP",
                            "MPL P17                 :1 :ABC->FP",
                            "MPL P18                 :1 :FX->FX",
                            "",
                            equalsLine,
                            S2,
                            "WVN W1                  :1 :FC->RC",
                            "WVN W2                  :2 :FP->RP",
                            "WVN W3                  :3 :Z->RP",
                            "WVN W4                  :4 :RX->RX",
                            "",
                            equalsLine,
                            S3,
                            "HBS H1                  :1 :FC->RC",
                            "HBS H2                  :12:->RP",
                            "HBS ABCDEFGHIJKLMNOPQRSTUVWXY:123:FP->RP",
                            "",
                            equalsLine,
                            "Total Found 16",
                        }));
    const std::vector<std::string> fixed = {
        "01|MPL|P10|1|FC", "01|MPL|P11|1|FP",     "01|MPL|P12|1|FP", "01|MPL|P13|1|FP",
        "01|MPL|P14|1|FC", "01|MPL|P15|1|FC",     "01|MPL|P16|1|FP", "01|MPL|P17|1|FP",
        "01|MPL|P18|1|FX", "01|MPL|P19|1|<null>", "01|MPL|P20|1|fc", "01|MPL|P21|1|FP  ",
        "02|MPL|P22|1|RC", "01|WVN|W1|1|RC",      "01|WVN|W2|2|RP",  "01|WVN|W3|3|RP",
        "01|WVN|W4|4|RX",  "01|HBS|H1|1|RC",      "01|HBS|H2|12|RP", "01|HBS|ABCDEFGHIJKLMNOPQRSTUVWXY|123|RP",
        "01|XYZ|X1|1|RC",
    };
    EXPECT_EQ(table(), fixed);
    EXPECT_EQ(host.statuses, (std::vector<std::string>{"MPL", "WVN", "HBS", "Done"}));

    runOnItsOwn(host, runVantrelDpt);
    EXPECT_EQ(report(), lines({
                            S1,
                            "MPL P18                 :1 :FX->FX",
                            "",
                            equalsLine,
                            S2,
                            "WVN W4                  :4 :RX->RX",
                            "",
                            equalsLine,
                            S3,
                            "",
                            equalsLine,
                            "Total Found 2",
                        }));
    EXPECT_EQ(table(), fixed);
}

TEST_F(VantrelDptTest, FlagClearLogsAndCountsButChangesNothing)
{
    policy("'01'", "'MPL'", "'P1'", "1", "'RC'");
    policy("'01'", "'WVN'", "'W1'", "NULL", "'FC'");
    policy("'01'", "'HBS'", "'H1'", "7", "'Q'");
    const auto before = table();

    runOnItsOwn(host, runVantrelDpt);

    EXPECT_EQ(report(), lines({
                            S1,
                            "NOT FIXED: MPL P1                  :1 :RC->FC",
                            "",
                            equalsLine,
                            S2,
                            "NOT FIXED: WVN W1                  :  :FC->RC",
                            "",
                            equalsLine,
                            S3,
                            "NOT FIXED: HBS H1                  :7 :Q->RP",
                            "",
                            equalsLine,
                            "Total Found 3",
                        }));
    EXPECT_EQ(table(), before);
    // Each pass shows its producer and lets messages through before it reads the flag for its rows.
    EXPECT_EQ(host.events, (std::vector<std::string>{"status:MPL", "progress", "fix", "status:WVN", "progress", "fix",
                                                     "status:HBS", "progress", "fix", "status:Done"}));
}

TEST_F(VantrelDptTest, FlagIsReadForEachRowSoAChangeBetweenPassesCounts)
{
    policy("'01'", "'MPL'", "'P1'", "1", "'RC'");
    policy("'01'", "'WVN'", "'W1'", "1", "'FC'");
    policy("'01'", "'HBS'", "'H1'", "1", "'FC'");
    host.onProgress = [](TestHost& h) { h.fix = h.statuses.back() == "WVN"; };

    runOnItsOwn(host, runVantrelDpt);

    EXPECT_EQ(report(), lines({S1, "NOT FIXED: MPL P1                  :1 :RC->FC", "", equalsLine, S2,
                               "WVN W1                  :1 :FC->RC", "", equalsLine, S3,
                               "NOT FIXED: HBS H1                  :1 :FC->RC", "", equalsLine, "Total Found 3"}));
    EXPECT_EQ(table(), (std::vector<std::string>{"01|MPL|P1|1|RC", "01|WVN|W1|1|RC", "01|HBS|H1|1|FC"}));
}

// Ticked between the passes of a run that began with it clear: the undo journal is made as the first
// pass that may change data reads the flag; its header and the run log say from which pass the flag
// applied, and it takes back the changes of those passes. Where no journal can be made, the run
// stops there, before any change.
TEST_F(VantrelDptTest, FlagTickedBetweenPassesMakesTheJournalBeforeTheFirstChange)
{
    policy("'01'", "'MPL'", "'P1'", "1", "'RC'");
    policy("'01'", "'WVN'", "'W1'", "1", "'FC'");
    policy("'01'", "'HBS'", "'H1'", "1", "'FC'");
    const auto before = table();
    host.onProgress = [](TestHost& h) { h.fix = h.statuses.back() != "MPL"; };
    const OperationInfo& vantrelDpt = *findOperation("vantrel-dpt");
    RunSummary summary;

    runOperation(vantrelDpt, host, RunOptions{}, summary);

    EXPECT_EQ(table(), (std::vector<std::string>{"01|MPL|P1|1|RC", "01|WVN|W1|1|RC", "01|HBS|H1|1|RC"}));
    ASSERT_TRUE(summary.undoFile.starts_with("undo/vantrel-dpt-")) << summary.undoFile;
    EXPECT_NE(readFile(summary.undoFile).find("\n-- FIX ITEMS: no; yes from \"WVN\"\n"), std::string::npos);
    EXPECT_FALSE(UndoJournal::read(summary.undoFile).header.fix);
    EXPECT_NE(readFile("tessarine.log")
                  .find("\toperation=vantrel-dpt\tfix=no; yes from \"WVN\"\tpreview=no\tchanged=2\tleft-alone=1"
                        "\treport=VantrelDptFix.txt\tundo=" +
                        summary.undoFile + "\tserver="),
              std::string::npos)
        << readFile("tessarine.log");
    ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
    EXPECT_EQ(table(), before);

    std::filesystem::remove_all("undo");
    writeFile("undo", "not a folder");
    host.fix = false;
    const std::string error = errorOf([&] { runOperation(vantrelDpt, host, RunOptions{}, summary); });
    EXPECT_TRUE(error.starts_with("Cannot create the undo journal undo/vantrel-dpt-")) << error;
    EXPECT_TRUE(error.ends_with(": Not a directory")) << error;
    EXPECT_EQ(summary.undoFile, "");
    EXPECT_EQ(table(), before);
    EXPECT_EQ(report(), lines({S1, "NOT FIXED: MPL P1                  :1 :RC->FC", "", equalsLine, S2}));
}

TEST_F(VantrelDptTest, NullPolicyNumberOrSequenceIsNeverUsedToAddressAnUpdate)
{
    policy("'01'", "'MPL'", "'P1'", "NULL", "'RC'");
    policy("'01'", "'MPL'", "NULL", "5", "'RC'");
    // What an update addressed with 0 or '' would reach.
    policy("'01'", "'ZZZ'", "'P1'", "0", "'RC'");
    policy("'01'", "'ZZZ'", "''", "5", "'RC'");
    const auto before = table();

    for (const bool fix : {false, true}) {
        SCOPED_TRACE(fix);
        host.fix = fix;
        runOnItsOwn(host, runVantrelDpt);
        const std::string prefix = fix ? "NOT FIXED (NULL PolNum or PolSeq): " : "NOT FIXED: ";
        EXPECT_EQ(report(), lines({S1, prefix + "MPL P1                  :  :RC->FC",
                                   prefix + "MPL                     :5 :RC->FC", "", equalsLine, S2, "", equalsLine,
                                   S3, "", equalsLine, "Total Found 2"}));
        EXPECT_EQ(table(), before);
    }
}

TEST_F(VantrelDptTest, PolicyNumberOutsideTheCodePageIsNotUsedToAddressAnUpdate)
{
    TestHost latin1(db.ini(), "ISO-8859-1");
    latin1.fix = true;
    policy("'01'", "'MPL'", "'P\xE2\x82\xAC'", "1", "'RC'"); // the euro sign reads as "EUR"
    policy("'01'", "'MPL'", "'P\xC3\xA9'", "1", "'RC'");     // é is in the code page
    policy("'01'", "'ZZZ'", "'PEUR'", "1", "'RC'");          // what the substitute would address
    policy("'01'", "'MPL'", "'P2'", "1", "'R\xE2\x82\xAC'"); // its second character would be written back altered

    runOnItsOwn(latin1, runVantrelDpt);

    EXPECT_EQ(report(), lines({S1, "NOT FIXED (characters outside the code page): MPL PEUR                :1 :RC->FC",
                               "MPL P\xE9                  :1 :RC->FC",
                               "NOT FIXED (characters outside the code page): MPL P2                  :1 :REUR->FP", "",
                               equalsLine, S2, "", equalsLine, S3, "", equalsLine, "Total Found 3"}));
    EXPECT_EQ(table(), (std::vector<std::string>{"01|MPL|P\xE2\x82\xAC|1|RC", "01|MPL|P\xC3\xA9|1|FC",
                                                 "01|ZZZ|PEUR|1|RC", "01|MPL|P2|1|R\xE2\x82\xAC"}));
}

TEST_F(VantrelDptTest, AccentedCodeCountsItsCharactersNotItsBytes)
{
    policy("'01'", "'MPL'", "'P1'", "1", "'\xC3\x89'");           // É: one character
    policy("'01'", "'MPL'", "'P2'", "1", "'R\xC3\xA9'");          // Ré: two characters
    policy("'01'", "'MPL'", "'P\xC3\x96L\xC3\x84'", "1", "'RC'"); // PÖLÄ: padded by characters
    host.fix = true;

    runOnItsOwn(host, runVantrelDpt);

    EXPECT_EQ(table(),
              (std::vector<std::string>{"01|MPL|P1|1|FP", "01|MPL|P2|1|F\xC3\xA9", "01|MPL|P\xC3\x96L\xC3\x84|1|FC"}));
    // The colons of every line stand in the same columns.
    EXPECT_EQ(report(),
              lines({S1, "MPL P1                  :1 :\xC3\x89->FP", "MPL P2                  :1 :R\xC3\xA9->F\xC3\xA9",
                     "MPL P\xC3\x96L\xC3\x84                :1 :RC->FC", "", equalsLine, S2, "", equalsLine, S3, "",
                     equalsLine, "Total Found 3"}));
}

TEST_F(VantrelDptTest, HostileValuesEnterStatementsOnlyAsLiterals)
{
    host.agencyField = "'\\";
    host.fix = true;
    const std::string pol = "a'b\\c\0d\ne\rf\"g\x1a"s;
    policy(TestDatabase::lit("'\\"), "'MPL'", TestDatabase::lit(pol), "1", "'R\\''"); // R' becomes F'
    policy(TestDatabase::lit("'\\"), "'MPL'", TestDatabase::lit(pol), "2", "'RC'");   // same number, other sequence
    policy("'01'", "'MPL'", TestDatabase::lit(pol), "1", "'RC'");                     // other agency

    runOnItsOwn(host, runVantrelDpt);

    EXPECT_EQ(report(), lines({
                            select("'\\'\\\\'", "MPL", "FP", "FC"),
                            "MPL " + pol + "      :1 :R'->F'",
                            "MPL " + pol + "      :2 :RC->FC",
                            "",
                            equalsLine,
                            select("'\\'\\\\'", "WVN", "RP", "RC"),
                            "",
                            equalsLine,
                            select("'\\'\\\\'", "HBS", "RP", "RC"),
                            "",
                            equalsLine,
                            "Total Found 2",
                        }));
    EXPECT_EQ(table(), (std::vector<std::string>{"'\\|MPL|" + pol + "|1|F'", "'\\|MPL|" + pol + "|2|FC",
                                                 "01|MPL|" + pol + "|1|RC"}));
    EXPECT_EQ(host.sAgy(), "'\\");
}

TEST_F(VantrelDptTest, ShortAgencyFieldIsPaddedWithBlanksAndStoredAsTheCurrentCode)
{
    struct Case {
        std::string field;
        std::string padded;
        std::string literal;
    };
    const Case cases[] = {{"1", " 1", "' 1'"}, {"", "  ", "'  '"}, {"\xC3\xA9", " \xC3\xA9", "' \xC3\xA9'"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        db.exec("delete from Policy");
        policy("'" + c.padded + "'", "'MPL'", "'P1'", "1", "'RC'");
        policy("'01'", "'MPL'", "'P2'", "1", "'RC'");
        host.agencyField = c.field;
        host.fix = true;

        runOnItsOwn(host, runVantrelDpt);

        EXPECT_EQ(host.sAgy(), c.padded);
        EXPECT_EQ(report(), lines({select(c.literal, "MPL", "FP", "FC"), "MPL P1                  :1 :RC->FC", "",
                                   equalsLine, select(c.literal, "WVN", "RP", "RC"), "", equalsLine,
                                   select(c.literal, "HBS", "RP", "RC"), "", equalsLine, "Total Found 1"}));
        EXPECT_EQ(table(), (std::vector<std::string>{c.padded + "|MPL|P1|1|FC", "01|MPL|P2|1|RC"}));
    }
}

TEST_F(VantrelDptTest, UpdateThatMatchesNoRowIsLoggedAsFailedAndThePassGoesOn)
{
    // A fractional sequence reads as the integer 1, which addresses no row.
    db.exec("alter table Policy modify PolSeq decimal(6,2)");
    policy("'01'", "'MPL'", "'P1'", "1.4", "'RC'");
    policy("'01'", "'MPL'", "'P2'", "2", "'RC'");
    host.fix = true;

    runOnItsOwn(host, runVantrelDpt);

    EXPECT_EQ(report(), lines({
                            S1,
                            "MPL P1                  :1.40:RC->FC",
                            "FAILED:Update Policy set DptCode = 'FC' where AgyCode = '01'   and PolNum = 'P1'   and "
                            "PolSeq = 1" +
                                policyGuard("01", "P1", "MPL", "RC"),
                            "MPL P2                  :2.00:RC->FC",
                            "",
                            equalsLine,
                            S2,
                            "",
                            equalsLine,
                            S3,
                            "",
                            equalsLine,
                            "Total Found 2",
                        }));
    EXPECT_EQ(table(), (std::vector<std::string>{"01|MPL|P1|1.40|RC", "01|MPL|P2|2.00|FC"}));
}

TEST_F(VantrelDptTest, FailingUpdateEndsTheRunWithItsLineInTheReleasedReport)
{
    policy("'01'", "'MPL'", "'P1'", "1", "'RC'");
    policy("'01'", "'MPL'", "'BAD'", "1", "'RC'");
    policy("'01'", "'MPL'", "'P3'", "1", "'RC'");
    db.exec("create trigger policy_locked before update on Policy for each row "
            "if OLD.PolNum = 'BAD' then signal sqlstate '45000' set message_text = 'policy locked'; end if");
    host.fix = true;

    EXPECT_EQ(errorOf([&] { runOnItsOwn(host, runVantrelDpt); }), "policy locked");

    EXPECT_EQ(report(), lines({S1, "MPL P1                  :1 :RC->FC", "MPL BAD                 :1 :RC->FC"}));
    EXPECT_EQ(table(), (std::vector<std::string>{"01|MPL|P1|1|FC", "01|MPL|BAD|1|RC", "01|MPL|P3|1|RC"}));
    EXPECT_EQ(host.statuses, std::vector<std::string>{"MPL"});

    db.exec("drop trigger policy_locked");
    runOnItsOwn(host, runVantrelDpt);
    EXPECT_EQ(report(), lines({S1, "MPL BAD                 :1 :RC->FC", "MPL P3                  :1 :RC->FC", "",
                               equalsLine, S2, "", equalsLine, S3, "", equalsLine, "Total Found 2"}));
}

// Sent without waiting (the default), the refused update is known only as the next select is about to
// run: the run ends there, and the report names no select that was never sent, while the policies sent
// after the refused one were saved and keep their lines.
TEST_F(VantrelDptTest, RefusedUpdateInThePipelineEndsTheRunBeforeTheNextSelect)
{
    policy("'01'", "'MPL'", "'P1'", "1", "'RC'");
    policy("'01'", "'MPL'", "'BAD'", "1", "'RC'");
    policy("'01'", "'MPL'", "'P3'", "1", "'RC'");
    policy("'01'", "'WVN'", "'W1'", "1", "'FC'");
    db.exec("create trigger policy_locked before update on Policy for each row "
            "if OLD.PolNum = 'BAD' then signal sqlstate '45000' set message_text = 'policy locked'; end if");
    host.fix = true;
    RunSummary summary;

    EXPECT_EQ(errorOf([&] { runOperation(*findOperation("vantrel-dpt"), host, RunOptions{}, summary); }),
              "policy locked");

    EXPECT_EQ(report(), lines({S1, "MPL P1                  :1 :RC->FC", "MPL BAD                 :1 :RC->FC",
                               RunRecord::refusedLine("policy locked"), "MPL P3                  :1 :RC->FC"}));
    EXPECT_EQ(table(),
              (std::vector<std::string>{"01|MPL|P1|1|FC", "01|MPL|BAD|1|RC", "01|MPL|P3|1|FC", "01|WVN|W1|1|FC"}));
    EXPECT_EQ(summary.changed, 2);
    EXPECT_EQ(UndoJournal::read(summary.undoFile).statements.size(), 2u);
}

// A department that maps to itself (FX in the MPL pass becomes FX again): the report shows it as the
// pass found it, its statement still runs, but it changes nothing, so it is counted as left alone and
// has no statement in the undo journal; the counts and the journal equal the database's difference,
// whichever way the changes go out, and a preview counts the same.
TEST_F(VantrelDptTest, DepartmentThatMapsToItselfIsNeitherCountedNorJournaled)
{
    const std::string modes[] = {"", pipelineIni(1), commitEveryIni(3),
                                 commitEveryIni(3) + iniLine("JoinedUpdates", "yes")};
    for (const std::string& mode : modes) {
        SCOPED_TRACE(mode);
        TestDatabase fresh;
        for (const char* dpt : {"FX", "FA", "RA", "FL", "RL"})
            fresh.exec(std::string("insert into Policy (AgyCode, `Prd Code`, PolNum, PolSeq, DptCode) values ('01', "
                                   "'MPL', 'P") +
                       dpt + "', 1, '" + dpt + "')");
        const auto departments = [&] { return fresh.rowTexts("select DptCode from Policy order by PolNum"); };
        const auto before = departments();
        TestHost run(fresh.ini(mode));
        run.fix = true;
        RunSummary preview, summary;
        runOperation(*findOperation("vantrel-dpt"), run, RunOptions{.preview = true}, preview);
        runOperation(*findOperation("vantrel-dpt"), run, RunOptions{}, summary);
        EXPECT_NE(report().find("MPL PFX                 :1 :FX->FX\r\n"), std::string::npos) << report();
        EXPECT_EQ(departments(), (std::vector<std::string>{"FA", "FL", "FX", "FA", "FL"}));
        std::int64_t differ = 0;
        for (std::size_t i = 0; i < before.size(); ++i)
            differ += before[i] != departments()[i];
        EXPECT_EQ(summary.changed, differ);
        EXPECT_EQ(summary.leftAlone, 3);
        EXPECT_EQ(preview.changed, summary.changed);
        EXPECT_EQ(preview.leftAlone, summary.leftAlone);
        EXPECT_EQ(UndoJournal::read(summary.undoFile).statements.size(), static_cast<std::size_t>(differ));
        ASSERT_EQ(fresh.applyWithClient(summary.undoFile), 0);
        EXPECT_EQ(departments(), before);
    }
}

TEST_F(VantrelDptTest, FailingSelectFindsItsStatementAndTheEarlierPassesInTheReport)
{
    policy("'01'", "'MPL'", "'P1'", "1", "'RC'");
    host.fix = true;
    // The producer column goes away while the second pass lets messages through.
    host.onProgress = [&](TestHost& h) {
        if (h.statuses.back() == "WVN")
            db.exec("alter table Policy change `Prd Code` Producer varchar(10)");
    };

    const std::string message = errorOf([&] { runOnItsOwn(host, runVantrelDpt); });

    EXPECT_NE(message.find("Unknown column 'Prd Code'"), std::string::npos) << message;
    EXPECT_EQ(report(), lines({S1, "MPL P1                  :1 :RC->FC", "", equalsLine, S2}));
    EXPECT_EQ(db.scalar("select DptCode from Policy"), "FC");
}

TEST_F(VantrelDptTest, PolicyThatCannotBeReadEndsTheRunWithEveryEarlierLineInTheReport)
{
    // Converted data may hold a sequence that is no number.
    db.exec("alter table Policy modify PolSeq varchar(5)");
    policy("'01'", "'MPL'", "'P1'", "'1'", "'RC'");
    policy("'01'", "'MPL'", "'P2'", "'x'", "'RC'");

    EXPECT_EQ(errorOf([&] { runOnItsOwn(host, runVantrelDpt); }), "'x' is not a valid integer value");

    EXPECT_EQ(report(), lines({S1, "NOT FIXED: MPL P1                  :1 :RC->FC"}));
}

TEST_F(VantrelDptTest, RepeatedAndCollationEqualKeysOfOtherPoliciesStayAsTheyAre)
{
    // No unique key: another producer's policy may repeat the number and sequence, and "p1" and
    // "P1 " equal "P1" under utf8mb4_general_ci with PAD SPACE. Only the policy found may change.
    policy("'01'", "'MPL'", "'P1'", "1", "'RC'");
    policy("'01'", "'XYZ'", "'P1'", "1", "'RC'");
    policy("'01'", "'XYZ'", "'p1'", "1", "'RC'");
    policy("'01'", "'XYZ'", "'P1 '", "1", "'RC'");
    policy("'01'", "'MPL'", "'P1'", "1", "'rc'"); // the same policy repeated, another department's case
    host.fix = true;

    runOnItsOwn(host, runVantrelDpt);

    EXPECT_EQ(table(), (std::vector<std::string>{"01|MPL|P1|1|FC", "01|XYZ|P1|1|RC", "01|XYZ|p1|1|RC",
                                                 "01|XYZ|P1 |1|RC", "01|MPL|P1|1|Fc"}));
    EXPECT_EQ(report(), lines({S1, "MPL P1                  :1 :RC->FC", "MPL P1                  :1 :rc->Fc", "",
                               equalsLine, S2, "", equalsLine, S3, "", equalsLine, "Total Found 2"}));
}

TEST_F(VantrelDptTest, MultiByteDepartmentKeepsItsSecondCharacterWhole)
{
    // Under GBK, 乗 is the two bytes 81 5C: "R乗" is two characters and becomes "F乗", not "FP".
    tess::test::LegacyLocale locale("zh_CN.GBK");
    ASSERT_EQ(locale.error(), "");
    policy("'01'", "'MPL'", "'P1'", "1", "'R\xE4\xB9\x97'");
    TestHost gbk(db.ini(), "GBK");
    gbk.fix = true;

    runOnItsOwn(gbk, runVantrelDpt);

    EXPECT_EQ(table(), (std::vector<std::string>{"01|MPL|P1|1|F\xE4\xB9\x97"}));
}
