"""The benchmark scripts' statistics and tables (scripts/lib/benchstats.py), without a server."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "lib" / "benchstats.py"
sys.path.insert(0, str(SCRIPT.parent))

import benchstats  # noqa: E402


def run_tool(*arguments, stdin=""):
    return subprocess.run([sys.executable, str(SCRIPT), *arguments], input=stdin, capture_output=True, text=True)


class Numbers(unittest.TestCase):
    def test_median(self):
        for values, expected in [
            ([], None),
            ([4.0], 4.0),
            ([3.0, 1.0, 2.0], 2.0),
            ([4.0, 1.0, 3.0, 2.0], 2.5),
            ([10.0, 2.0, 9.0, 1.0], 5.5),  # numeric order, not text order
            ([1.001, 1.002], 1.0015),
        ]:
            with self.subTest(values=values):
                self.assertEqual(benchstats.median(values), expected)

    def test_median_text_keeps_the_middle_value_as_written(self):
        for texts, expected in [
            (["15.200", "3.000", "16.000"], "15.200"),
            (["15.268", "16.621"], "15.9445"),
            (["2", "4"], "3"),
            (["1000000.5", "1000000.6"], "1e+06"),  # awk's six significant digits
        ]:
            with self.subTest(texts=texts):
                self.assertEqual(benchstats.median_text(texts), expected)

    def test_ratios_leave_out_what_they_cannot_divide_by(self):
        self.assertEqual(benchstats.ratio(246, 5), "49.20")
        self.assertEqual(benchstats.ratio(5, 0), "-")
        tool = [[1.0, 0.010], [2.0, 0.020], [3.0, 0.030]]
        peer = [[2.0, 0.0], [2.0, 0.010], [1.0, 0.0]]
        # Repetition by repetition: 0.5, 1.0 and 3.0 for wall; CPU only from the second repetition.
        self.assertEqual(benchstats.paired_ratio(tool, peer, 0), 1.0)
        self.assertEqual(benchstats.paired_ratio(tool, peer, 1), 2.0)
        self.assertIsNone(benchstats.paired_ratio(tool, [[1.0, 0.0]] * 3, 1))
        self.assertEqual(benchstats.two_places(None), "-")
        # The median of the repetitions' ratios, not the ratio of the medians, to four places.
        self.assertEqual(benchstats.paired_ratio([[1.0], [10.0]], [[3.0], [3.0]], 0), 1.8333)

    def test_formatting(self):
        self.assertEqual(benchstats.sample_line("1.2345", "0.010", "0.003", "7788", "37", "100", "2539704"),
                         "1.234 0.013 7788 0.37 2539704")
        self.assertEqual(benchstats.rtt_row("4", "64", "8.5", "1", "0.25", "650", "100", "196541"),
                         "| 4 | 64 | 8.500 | 1.250 | 6.50 | 196541 |")
        self.assertEqual(benchstats.memory_row("100000", "71004", "2.41"), "| 100000 | 69.3 | 2.41 |")
        self.assertEqual(benchstats.half("1"), "0.500")
        self.assertEqual(benchstats.whole_or_tenths(2539704.0), "2539704")
        self.assertEqual(benchstats.whole_or_tenths(2539704.5), "2539704.5")


class BenchReport(unittest.TestCase):
    def results(self, runs, statements=("246", "246", "5"), largest="29144350", state="4242074309"):
        folder = Path(self.temporary_folder())
        for name, lines in zip(("tool", "peer", "floor"), runs):
            (folder / name).write_text("".join(line + "\n" for line in lines))
        for name, count in zip(("tool", "peer", "floor"), statements):
            (folder / ("statements-" + name)).write_text(count + "\n")
        (folder / "largest").write_text(largest + "\n")
        (folder / "state").write_text(state + "\n")
        return folder

    def temporary_folder(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        return directory.name

    def test_table_of_three_runs(self):
        folder = self.results([
            ["8.589 1.636 70963 6.52 2539704", "8.877 1.692 71000 6.60 2539704", "8.504 1.611 70900 6.40 2539704"],
            ["7.340 0.816 68608 6.46 2539704", "7.390 0.817 68600 6.50 2539704", "8.323 0.909 68700 6.40 2539704"],
            ["0.697 0.027 10240 0.62 594559", "0.670 0.028 10240 0.60 594559", "0.669 0.026 10240 0.63 594559"],
        ], statements=("1375", "1375", "1"))
        self.assertEqual(benchstats.bench_table("clean-paths", folder), (
            "| clean-paths | wall s | client CPU s | peak RSS MiB | statements | server CPU s "
            "| server row reads and writes |\n"
            "|---|--:|--:|--:|--:|--:|--:|\n"
            "| tool (tessarine-run) | 8.589 | 1.636 | 69.3 | 1375 | 6.52 | 2539704 |\n"
            "| peer (mariadb client, same statements) | 7.390 | 0.817 | 67.0 | 1375 | 6.46 | 2539704 |\n"
            "| floor (set-based) | 0.670 | 0.027 | 10.0 | 1 | 0.62 | 594559 |\n"
            "| tool/peer | 1.17 | 2.00 | 1.03 | 1.00 | 1.01 | 1.00 |\n"
            "| tool/floor | 12.71 | 60.59 | 6.93 | 1375.00 | 10.52 | 4.27 |\n"
            "\n"
            "Targets: wall MISSED (tool/peer 1.170, at most 1.05); client CPU MISSED (tool/peer 2.005, at most 1); "
            "server work met (2539704 row reads and writes against 2539704); peak memory met (69.3 MiB, at most "
            "1.5 x 27.794 MiB largest result + 40 MiB = 81.7 MiB). Final states identical in every run (checksum "
            "4242074309).\n"
            "\n"
            "Every run, wall s (CPU s): tool 8.589 (1.636), 8.877 (1.692), 8.504 (1.611); peer 7.340 (0.816), "
            "7.390 (0.817), 8.323 (0.909); floor 0.697 (0.027), 0.670 (0.028), 0.669 (0.026).\n"))

    def test_two_runs_and_a_peer_without_cpu_time(self):
        # A peer whose CPU time rounds to zero gives no CPU ratio: the target is not called met.
        # Two runs of differing row counts give a mean with a half, written out, not as 2.5397e+06.
        folder = self.results([
            ["1.000 0.010 8192 0.50 2539704", "2.000 0.020 8192 0.70 2539705"],
            ["1.000 0.000 8192 0.50 2539704", "1.000 0.000 8192 0.50 2539704"],
            ["0.500 0.000 8192 0.20 1000", "0.500 0.000 8192 0.20 1000"],
        ], largest="0")
        lines = benchstats.bench_table("op", folder).splitlines()
        self.assertEqual(lines[2], "| tool (tessarine-run) | 1.500 | 0.015 | 8.0 | 246 | 0.60 | 2539704.5 |")
        self.assertEqual(lines[5], "| tool/peer | 1.50 | - | 1.00 | 1.00 | 1.20 | 1.00 |")
        self.assertEqual(lines[8], "Targets: wall MISSED (tool/peer 1.500, at most 1.05); client CPU not measured "
                         "(tool/peer -, at most 1); server work MISSED (2539704.5 row reads and writes against "
                         "2539704); peak memory met (8.0 MiB, at most 1.5 x 0.000 MiB largest result + 40 MiB = "
                         "40.0 MiB). Final states identical in every run (checksum 4242074309).")

    def test_memory_target_compares_what_it_shows(self):
        # The limit is 1.5 x 14 MiB + 40 MiB = 61.0 MiB; 62505 KiB is 61.04 MiB, shown and compared as 61.0.
        for rss_kib, shown, verdict in [("62505", "61.0", "met"), ("62567", "61.1", "MISSED")]:
            with self.subTest(rss_kib=rss_kib):
                run = "1.000 0.010 %s 0.50 10" % rss_kib
                folder = self.results([[run], [run], [run]], largest=str(14 * 1048576))
                self.assertIn("peak memory %s (%s MiB, at most 1.5 x 14.000 MiB largest result + 40 MiB = 61.0 MiB)"
                              % (verdict, shown), benchstats.bench_table("op", folder))

    def test_growth_and_machine(self):
        root = Path(self.temporary_folder())
        for scale, op, lines in [("100", "a", "1.000 0 0 0 0\n3.000 0 0 0 0\n"), ("200", "a", "2.500 0 0 0 0\n"),
                                 ("100", "b", "0.000 0 0 0 0\n"), ("200", "b", "0.100 0 0 0 0\n")]:
            (root / scale / op).mkdir(parents=True)
            (root / scale / op / "tool").write_text(lines)
        self.assertEqual(benchstats.growth_table(root, "100", "200", ["a", "b"]), (
            "### Growth from scale 100 to 200 (tool, median wall s)\n\n"
            "| operation | at 100 | at 200 | ratio |\n|---|--:|--:|--:|\n"
            "| a | 2.000 | 2.500 | 1.25 |\n| b | 0.000 | 0.100 | - |\n"))
        lscpu = ("Architecture:            x86_64\nCPU(s):                  2\nOn-line CPU(s) list:     0,1\n"
                 "Model name:              Intel(R) Xeon(R) Processor\nL2 cache:                4 MiB (2 instances)\n")
        self.assertEqual(benchstats.lscpu_lines(lscpu),
                         "- CPU(s): 2\n- Model name: Intel(R) Xeon(R) Processor\n- L2 cache: 4 MiB (2 instances)\n")
        free = ("               total        used        free      shared  buff/cache   available\n"
                "Mem:            23Gi       1.5Gi        20Gi       1.0Mi       1.6Gi        21Gi\n")
        self.assertEqual(benchstats.memory_line(free), "- Memory: 23Gi total, 21Gi available at the end of the run\n")
        self.assertEqual(benchstats.rows_table("Policy\t1000\nagencies\t4\n"),
                         "| table | rows |\n|---|--:|\n| Policy | 1000 |\n| agencies | 4 |\n")

    def test_common_state(self):
        self.assertEqual(benchstats.common_state(["tool 1 2", "peer 1 2", "floor 1 2"]), "1 2")
        self.assertIsNone(benchstats.common_state(["tool 1 2", "peer 1 3"]))
        self.assertIsNone(benchstats.common_state([]))


class LargestResult(unittest.TestCase):
    def test_script_runs_each_select_once_with_a_marker(self):
        statements = ("SET NAMES utf8mb4\nselect a from t\nSELECT b FROM p\nSELECT b FROM p\nUPDATE p SET a = 1\n"
                      "SELECT k FROM tess_changed_rows t\nSELECTED FROM x\n")
        marker = benchstats.SENT_MARKER
        self.assertEqual(benchstats.sent_script(statements),
                         "%s\n%s\nSELECT b FROM p;%s\nselect a from t;%s\n" % (marker, marker, marker, marker))

    def test_largest_takes_off_what_the_marker_itself_costs(self):
        output = ("@@sent 00000000000000000100\n@@sent 00000000000000000160\nrow\n@@sent 00000000000000000400\n"
                  "@@sent 00000000000000000470\n@@sent 00000000000000005000\n")
        # 400 - 160 - 60 = 180, 470 - 400 - 60 = 10, 5000 - 470 - 60 = 4470
        self.assertEqual(benchstats.largest_result(output), 4470)
        self.assertEqual(benchstats.largest_result("@@sent 1\n@@sent 61\n"), 0)
        self.assertEqual(benchstats.largest_result(""), 0)


class Splice(unittest.TestCase):
    def test_cases(self):
        report = "Command: x\n\n| a |\n"
        for name, document, append, expected in [
            ("replaces what is between the markers",
             "# B\n\n<!-- bench:begin -->\nold\nolder\n<!-- bench:end -->\ntail\n", False,
             "# B\n\n<!-- bench:begin -->\nCommand: x\n\n| a |\n<!-- bench:end -->\ntail\n"),
            ("leaves other markers and a last line without newline alone",
             "<!-- growth:begin -->\nkeep\n<!-- growth:end -->\r\n<!-- bench:begin -->\n<!-- bench:end -->\nend", False,
             "<!-- growth:begin -->\nkeep\n<!-- growth:end -->\r\n<!-- bench:begin -->\nCommand: x\n\n| a |\n"
             "<!-- bench:end -->\nend\n"),
            ("a marker must be the whole line",
             "<!-- bench:begin --> \n<!-- bench:begin -->\nold\n<!-- bench:end -->\n", False,
             "<!-- bench:begin --> \n<!-- bench:begin -->\nCommand: x\n\n| a |\n<!-- bench:end -->\n"),
            ("appends where asked and the markers are missing",
             "# B\n", True, "# B\n\n<!-- bench:begin -->\nCommand: x\n\n| a |\n<!-- bench:end -->\n"),
            ("appends to nothing", "", True, "\n<!-- bench:begin -->\nCommand: x\n\n| a |\n<!-- bench:end -->\n"),
        ]:
            with self.subTest(name):
                self.assertEqual(benchstats.splice(document, "bench", report, append), expected)

    def test_refuses_rather_than_losing_the_rest(self):
        for document, append in [
            ("# B\n", False),
            ("<!-- bench:begin -->\n", False),
            ("<!-- bench:end -->\n<!-- bench:begin -->\nthe rest\n", False),
            ("<!-- bench:begin -->\nthe rest\n", True),
        ]:
            with self.subTest(document=document, append=append):
                with self.assertRaises(benchstats.SpliceError):
                    benchstats.splice(document, "bench", "x\n", append)

    def test_command_writes_the_file_in_place_or_leaves_it(self):
        with tempfile.TemporaryDirectory() as folder:
            document, section = Path(folder) / "doc.md", Path(folder) / "report.md"
            section.write_text("new é\n")
            document.write_text("a\n<!-- w:begin -->\nold\n<!-- w:end -->\n")
            self.assertEqual(run_tool("splice", str(document), "w", str(section)).returncode, 0)
            self.assertEqual(document.read_text(), "a\n<!-- w:begin -->\nnew é\n<!-- w:end -->\n")
            document.write_text("<!-- w:end -->\na\n<!-- w:begin -->\nold\n")
            failed = run_tool("splice", str(document), "w", str(section))
            self.assertEqual(failed.returncode, 1)
            self.assertIn("<!-- w:begin --> without <!-- w:end --> after it", failed.stderr)
            self.assertEqual(document.read_text(), "<!-- w:end -->\na\n<!-- w:begin -->\nold\n")


class OtherScripts(unittest.TestCase):
    def test_window_result(self):
        self.assertEqual(benchstats.window_result(["14.799", "12.938", "15.268", "18.740"],
                                                  ["14.429", "13.427", "13.558", "17.187"]), (
            "| contender | runs, s | median s |\n|---|---|--:|\n"
            "| runner (tessarine-run) | 14.799 12.938 15.268 18.740 | 15.0335 |\n"
            "| window (clicked) | 14.429 13.427 13.558 17.187 | 13.9935 |\n\n"
            "window/runner: 0.931 of the medians, 0.946 the median of each repetition's ratio (target at most 1.05)\n"))

    def test_json_field_as_written(self):
        summary = 'progress\n{"operation":"clean-paths","rowsChanged":196541,"seconds":15.200}\n'
        self.assertEqual(benchstats.json_field(summary, "seconds"), "15.200")
        self.assertEqual(benchstats.json_field(summary, "rowsChanged"), "196541")
        self.assertIsNone(benchstats.json_field(summary, "missing"))
        self.assertEqual(run_tool("json-field", "seconds", stdin=summary).stdout, "15.200\n")
        self.assertEqual(run_tool("json-field", "missing", stdin=summary).returncode, 1)

    def test_command_line_checks_its_arguments(self):
        self.assertEqual(run_tool("half").returncode, 2)
        self.assertEqual(run_tool("half", "1", "2").returncode, 2)
        self.assertEqual(run_tool("no-such-command").returncode, 2)
        self.assertEqual(run_tool("half", "10").stdout, "5.000\n")


if __name__ == "__main__":
    unittest.main()
