#!/usr/bin/env python3
"""Statistics and result tables of the benchmark scripts (scripts/bench, bench-window, bench-rtt-pairs,
bench-memory): the shell starts servers, runs and times the contenders; this turns what it wrote
down into medians, ratios and Markdown. Standard library only.

usage: benchstats.py COMMAND ARGUMENTS... (without arguments: the list of commands)
"""

import json
import re
import sys
from pathlib import Path

CONTENDERS = (
    ("tool", "tool (tessarine-run)"),
    ("peer", "peer (mariadb client, same statements)"),
    ("floor", "floor (set-based)"),
)
MIB = 1048576

# --- numbers ---------------------------------------------------------------------------------------


def median(values):
    """The middle value, or the mean of the two middle ones; None for no values."""
    ordered = sorted(values)
    count = len(ordered)
    if count == 0:
        return None
    if count % 2:
        return ordered[count // 2]
    return (ordered[count // 2 - 1] + ordered[count // 2]) / 2


def median_text(texts):
    """The median of numbers written as text, as the shell scripts printed it: the middle value as it
    was written, the mean of the two middle ones as awk prints a number."""
    ordered = sorted(texts, key=float)
    if len(ordered) % 2:
        return ordered[len(ordered) // 2]
    return awk_number(median([float(text) for text in ordered]))


def awk_number(value):
    """A number as awk's print writes it: whole numbers in full, others to six significant digits."""
    return "%d" % value if value == int(value) else "%.6g" % value


def whole_or_tenths(value):
    """A count that may be the mean of two counts: whole, or to a tenth."""
    return "%d" % value if value == int(value) else "%.1f" % value


def ratio(numerator, denominator):
    """a/b to two places, or - where b is not positive."""
    return "%.2f" % (numerator / denominator) if denominator > 0 else "-"


def repetition_ratio(first, second, column):
    """The median of the repetitions' ratios first/second of one column (row i of each is repetition
    i): the contenders of one repetition share the machine's passing load, which this cancels.
    Repetitions whose denominator is not positive are left out; None if none is left."""
    return median([a[column] / b[column] for a, b in zip(first, second) if b[column] > 0])


def paired_ratio(first, second, column):
    """repetition_ratio to four places, the precision scripts/bench compares its targets at."""
    middle = repetition_ratio(first, second, column)
    return None if middle is None else round(middle, 4)


def two_places(value):
    return "-" if value is None else "%.2f" % value


def half(milliseconds):
    """The one-way delay of a round trip, to the microsecond."""
    return "%.3f" % (float(milliseconds) / 2)


def client_and_server(wall, user, system, server_ticks, clock_ticks):
    """Wall and client CPU seconds (user + system) to the millisecond, server CPU seconds to the
    hundredth from the server's clock ticks."""
    return (
        "%.3f" % float(wall),
        "%.3f" % (float(user) + float(system)),
        "%.2f" % (int(server_ticks) / int(clock_ticks)),
    )


# --- results files ---------------------------------------------------------------------------------
# A contender's results file has one line per run: "wall-s cpu-s rss-KiB server-cpu-s server-rows".

WALL, CPU, RSS, SERVER_CPU, SERVER_ROWS = range(5)


def read_runs(path):
    """The runs of a results file as rows of text fields."""
    return [line.split() for line in Path(path).read_text().splitlines() if line.strip()]


def numeric(runs):
    return [[float(field) for field in run] for run in runs]


def column(runs, index):
    return [run[index] for run in runs]


def sample_line(wall, user, system, rss_kib, server_ticks, clock_ticks, server_rows):
    """One run's line of a results file."""
    w, c, s = client_and_server(wall, user, system, server_ticks, clock_ticks)
    return "%s %s %d %s %d" % (w, c, int(rss_kib), s, int(server_rows))


def common_state(lines):
    """The final database state that every "CONTENDER CHECKSUMS..." line names, or None if they differ."""
    states = {line.partition(" ")[2] for line in lines if line}
    return states.pop() if len(states) == 1 else None


# --- scripts/bench's report ------------------------------------------------------------------------


def bench_table(heading, results_dir):
    """One operation's tables, targets and runs, from the results folder of one scale."""
    folder = Path(results_dir)
    runs = {name: read_runs(folder / name) for name, _ in CONTENDERS}
    values = {name: numeric(rows) for name, rows in runs.items()}
    statements = {name: (folder / ("statements-" + name)).read_text().strip() for name, _ in CONTENDERS}
    medians = {name: [median(column(values[name], i)) for i in range(5)] for name, _ in CONTENDERS}
    rss_mib = {name: float("%.1f" % (medians[name][RSS] / 1024)) for name, _ in CONTENDERS}

    lines = [
        "| %s | wall s | client CPU s | peak RSS MiB | statements | server CPU s | server row reads and writes |"
        % heading,
        "|---|--:|--:|--:|--:|--:|--:|",
    ]
    for name, label in CONTENDERS:
        m = medians[name]
        lines.append(
            "| %s | %.3f | %.3f | %.1f | %s | %.2f | %s |"
            % (label, m[WALL], m[CPU], rss_mib[name], statements[name], m[SERVER_CPU], whole_or_tenths(m[SERVER_ROWS]))
        )
    paired = {}
    for name in ("peer", "floor"):
        paired[name] = [paired_ratio(values["tool"], values[name], i) for i in range(4)]
        lines.append(
            "| tool/%s | %s | %s | %s | %s | %s | %s |"
            % (
                name,
                two_places(paired[name][WALL]),
                two_places(paired[name][CPU]),
                two_places(paired[name][RSS]),
                ratio(float(statements["tool"]), float(statements[name])),
                two_places(paired[name][SERVER_CPU]),
                ratio(medians["tool"][SERVER_ROWS], medians[name][SERVER_ROWS]),
            )
        )
    lines.append("")
    largest = int((folder / "largest").read_text().strip())
    state = (folder / "state").read_text().strip()
    lines.append(targets_line(paired["peer"][WALL], paired["peer"][CPU], medians["tool"][SERVER_ROWS],
                              medians["peer"][SERVER_ROWS], rss_mib["tool"], largest, state))
    lines.append("")
    lines.append(
        "Every run, wall s (CPU s): "
        + "; ".join(
            "%s %s" % (name, ", ".join("%s (%s)" % (run[WALL], run[CPU]) for run in runs[name]))
            for name, _ in CONTENDERS
        )
        + "."
    )
    return "\n".join(lines) + "\n"


def verdict(value, limit):
    if value is None:
        return "not measured"
    return "met" if value <= limit else "MISSED"


def three_places(value):
    return "-" if value is None else "%.3f" % value


def targets_line(wall_ratio, cpu_ratio, tool_rows, peer_rows, tool_rss_mib, largest, state):
    """The tool's targets against the peer: wall time, client CPU, server work and peak memory."""
    limit = float("%.1f" % (1.5 * largest / MIB + 40))
    return (
        "Targets: wall %s (tool/peer %s, at most 1.05); client CPU %s (tool/peer %s, at most 1); "
        "server work %s (%s row reads and writes against %s); "
        "peak memory %s (%.1f MiB, at most 1.5 x %.3f MiB largest result + 40 MiB = %.1f MiB). "
        "Final states identical in every run (checksum %s)."
        % (
            verdict(wall_ratio, 1.05),
            three_places(wall_ratio),
            verdict(cpu_ratio, 1),
            three_places(cpu_ratio),
            verdict(tool_rows, peer_rows),
            whole_or_tenths(tool_rows),
            whole_or_tenths(peer_rows),
            verdict(tool_rss_mib, limit),
            tool_rss_mib,
            largest / MIB,
            limit,
            state,
        )
    )


def rows_table(counts):
    """The sample database's table sizes from "NAME<TAB>COUNT" lines."""
    lines = ["| table | rows |", "|---|--:|"]
    for line in counts.splitlines():
        fields = line.split("\t") + [""]
        lines.append("| %s | %s |" % (fields[0], fields[1]))
    return "\n".join(lines) + "\n"


def growth_table(results_root, previous, scale, operations):
    """The tool's median wall time of each operation at one scale against the scale before."""
    root = Path(results_root)
    lines = [
        "### Growth from scale %s to %s (tool, median wall s)" % (previous, scale),
        "",
        "| operation | at %s | at %s | ratio |" % (previous, scale),
        "|---|--:|--:|--:|",
    ]
    for operation in operations:
        before, after = (
            median(column(numeric(read_runs(root / at / operation / "tool")), WALL)) for at in (previous, scale)
        )
        lines.append("| %s | %.3f | %.3f | %s |" % (operation, before, after, ratio(after, before)))
    return "\n".join(lines) + "\n"


LSCPU_FIELDS = re.compile(r"^(Model name|CPU\(s\)|Thread\(s\) per core|Hypervisor vendor|L2 cache|L3 cache):")


def lscpu_lines(text):
    """The machine's processor as list items, from lscpu's output."""
    return "".join("- %s: %s\n" % tuple(re.split(r": *", line)[:2]) for line in text.splitlines()
                   if LSCPU_FIELDS.match(line))


def memory_line(text):
    """The machine's memory as a list item, from the output of free -h."""
    for line in text.splitlines():
        fields = line.split() + [""] * 7
        if line.startswith("Mem:"):
            return "- Memory: %s total, %s available at the end of the run\n" % (fields[1], fields[6])
    return ""


# --- the largest result --------------------------------------------------------------------------
# Each SELECT is followed by a marker that reads the session's Bytes_sent; the first two markers
# measure what a marker itself costs.

SENT_MARKER = (
    "SELECT concat('@@sent ', lpad(VARIABLE_VALUE, 20, '0')) FROM information_schema.SESSION_STATUS"
    " WHERE VARIABLE_NAME = 'BYTES_SENT';"
)


def sent_script(statements):
    """A script that runs each distinct SELECT of the captured statements, each followed by a marker.
    The rows a joined update did not find come from its temporary table, which only its session
    has; few, and left out."""
    selects = {
        line
        for line in statements.splitlines()
        if line[:7].lower() == "select " and " FROM tess_changed_rows " not in line
    }
    script = [SENT_MARKER, SENT_MARKER] + [select + ";" + SENT_MARKER for select in sorted(selects)]
    return "".join(line + "\n" for line in script)


def largest_result(output):
    """The most bytes the server sent for one SELECT, from the markers in the script's output."""
    counters = [int(line.split()[1]) for line in output.splitlines() if line.startswith("@@sent ")]
    if len(counters) < 2:
        return 0
    overhead = counters[1] - counters[0]
    sizes = [after - before - overhead for before, after in zip(counters[1:], counters[2:])]
    return max([0] + sizes)


# --- Markdown sections between marker lines -------------------------------------------------------


class SpliceError(Exception):
    pass


def splice(document, marker, section, append_if_missing=False):
    """The document with the lines between <!-- MARKER:begin --> and <!-- MARKER:end --> replaced by
    the section. Without those lines the section is appended (append_if_missing) or refused."""
    begin, end = "<!-- %s:begin -->" % marker, "<!-- %s:end -->" % marker
    if section and not section.endswith("\n"):
        section += "\n"
    lines = document.split("\n")
    if document.endswith("\n"):
        lines.pop()
    if begin not in lines or end not in lines:
        if append_if_missing and begin not in lines:
            return document + "\n" + begin + "\n" + section + end + "\n"
        raise SpliceError("lacks the lines %s and %s" % (begin, end))
    out = []
    inside = False
    for line in lines:
        if inside and line != end:
            continue
        out.append(line + "\n")
        inside = line == begin
        if inside:
            out.append(section)
    if inside:
        raise SpliceError("has the line %s without %s after it" % (begin, end))
    return "".join(out)


# --- the other scripts -----------------------------------------------------------------------------


def window_result(runner_runs, window_runs):
    """scripts/bench-window's table of both contenders' runs and the window/runner ratios."""
    runner_median, window_median = median_text(runner_runs), median_text(window_runs)
    of_medians = "%.3f" % (float(window_median) / float(runner_median)) if float(runner_median) > 0 else "-"
    paired = repetition_ratio([[float(v)] for v in window_runs], [[float(v)] for v in runner_runs], 0)
    return (
        "| contender | runs, s | median s |\n"
        "|---|---|--:|\n"
        "| runner (tessarine-run) | %s | %s |\n"
        "| window (clicked) | %s | %s |\n"
        "\n"
        "window/runner: %s of the medians, %s the median of each repetition's ratio (target at most 1.05)\n"
        % (" ".join(runner_runs), runner_median, " ".join(window_runs), window_median, of_medians,
           three_places(paired))
    )


def json_field(text, key):
    """A field of the JSON object on one of the lines, as it was written; None if no line has it."""
    for line in text.splitlines():
        try:
            document = json.loads(line, parse_float=str, parse_int=str)
        except ValueError:
            continue
        if isinstance(document, dict) and key in document:
            value = document[key]
            return value if isinstance(value, str) else json.dumps(value)
    return None


def rtt_row(label, depth, wall, user, system, server_ticks, clock_ticks, changed):
    """One run of scripts/bench-rtt-pairs as a table row."""
    w, c, s = client_and_server(wall, user, system, server_ticks, clock_ticks)
    return "| %s | %s | %s | %s | %s | %s |" % (label, depth, w, c, s, changed)


def memory_row(rows, rss_kib, seconds):
    """One table size of scripts/bench-memory as a table row."""
    return "| %s | %.1f | %s |" % (rows, int(rss_kib) / 1024, seconds)


# --- command line ----------------------------------------------------------------------------------


def fail(message):
    sys.stderr.write("benchstats: %s\n" % message)
    sys.exit(1)


def text_of(path):
    return Path(path).read_text(encoding="utf-8", errors="surrogateescape")


def lines_of(path):
    return [line.strip() for line in text_of(path).splitlines() if line.strip()]


def write(text):
    sys.stdout.write(text if text.endswith("\n") or not text else text + "\n")


def command_splice(document, marker, section, append_if_missing=False):
    path = Path(document)
    try:
        spliced = splice(text_of(path) if path.exists() else "", marker, text_of(section), append_if_missing)
    except SpliceError as error:
        fail("%s %s" % (document, error))
    # Written in place, as a shell redirection writes: the file keeps its owner and mode.
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as out:
        out.write(spliced)


def command_common_state(states):
    lines = text_of(states).splitlines()
    state = common_state(lines)
    if state is None:
        sys.stderr.write("".join(line + "\n" for line in lines))
        fail("the final database states differ")
    write(state)


def command_json_field(key):
    value = json_field(sys.stdin.read(), key)
    if value is None:
        fail("no JSON object with the field %s" % key)
    write(value)


# name: (arguments, function); "..." takes one or more, "<" reads standard input.
def check_table(check_file, previews_file):
    """Check all against the six previews one by one: one line a repetition in each file (the check's
    seconds; the sum of the six previews' seconds), as a table with the medians and the paired ratio."""
    checks = [float(line) for line in read_lines(check_file)]
    sums = [float(line) for line in read_lines(previews_file)]
    ratios = [c / p for c, p in zip(checks, sums) if p > 0]
    paired = median(ratios)
    lines = [
        "| contender | median s | every run, s |",
        "|---|--:|---|",
        "| tessarine-run check | %.3f | %s |" % (median(checks), ", ".join("%.3f" % v for v in checks)),
        "| the six --dry-run one by one (sum) | %.3f | %s |" % (median(sums), ", ".join("%.3f" % v for v in sums)),
        "",
        "check / sum of the previews: %s of the medians, %s paired (target: at most 1)"
        % (ratio(median(checks), median(sums)), "-" if paired is None else "%.2f" % paired),
    ]
    return "\n".join(lines) + "\n"


def read_lines(path):
    with open(path, encoding="utf-8") as handle:
        return [line.strip() for line in handle if line.strip()]


COMMANDS = {
    "sample": ("WALL USER SYSTEM RSS-KIB SERVER-TICKS CLOCK-TICKS SERVER-ROWS",
               lambda *values: write(sample_line(*values))),
    "common-state": ("STATES-FILE", command_common_state),
    "table": ("HEADING RESULTS-DIR", lambda heading, folder: write(bench_table(heading, folder))),
    "rows": ("COUNTS-FILE", lambda counts: write(rows_table(text_of(counts)))),
    "growth": ("RESULTS-ROOT PREVIOUS-SCALE SCALE OPERATION...",
               lambda root, previous, scale, *operations: write(growth_table(root, previous, scale, operations))),
    "lscpu": ("<LSCPU-OUTPUT", lambda: write(lscpu_lines(sys.stdin.read()))),
    "memory": ("<FREE-H-OUTPUT", lambda: write(memory_line(sys.stdin.read()))),
    "sent-script": ("STATEMENTS-FILE", lambda statements: write(sent_script(text_of(statements)))),
    "largest": ("<SENT-SCRIPT-OUTPUT", lambda: write(str(largest_result(sys.stdin.read())))),
    "splice": ("DOCUMENT MARKER SECTION-FILE", command_splice),
    "splice-or-append": ("DOCUMENT MARKER SECTION-FILE",
                         lambda document, marker, section: command_splice(document, marker, section, True)),
    "window": ("RUNNER-FILE WINDOW-FILE",
               lambda runner, window: write(window_result(lines_of(runner), lines_of(window)))),
    "json-field": ("KEY <JSON", command_json_field),
    "half": ("MILLISECONDS", lambda milliseconds: write(half(milliseconds))),
    "rtt-row": ("LABEL PIPELINE WALL USER SYSTEM SERVER-TICKS CLOCK-TICKS ROWS-CHANGED",
                lambda *values: write(rtt_row(*values))),
    "memory-row": ("ROWS RSS-KIB SECONDS", lambda *values: write(memory_row(*values))),
    "check-table": ("CHECK-FILE PREVIEWS-FILE", lambda *values: write(check_table(*values))),
}


def main(argv):
    if not argv or argv[0] not in COMMANDS:
        usage = "".join("  benchstats.py %s %s\n" % (name, entry[0]) for name, entry in COMMANDS.items())
        sys.stderr.write("usage:\n" + usage)
        sys.exit(2)
    name, values = argv[0], argv[1:]
    arguments, run = COMMANDS[name]
    wanted = [word for word in arguments.split() if not word.startswith("<")]
    variadic = bool(wanted) and wanted[-1].endswith("...")
    if len(values) < len(wanted) or (not variadic and len(values) > len(wanted)):
        sys.stderr.write("usage: benchstats.py %s %s\n" % (name, arguments))
        sys.exit(2)
    run(*values)


if __name__ == "__main__":
    main(sys.argv[1:])
