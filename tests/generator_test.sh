#!/usr/bin/env bash
# The sample data generator keeps its promises: loaded at a small scale into fresh databases on
# the private test server, its data carries every kind of damage the operations look for, in
# sensible proportions, and one seed always gives the same data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/sampledb.sh"
source "$root/tests/lib/shell.sh"

for var in TESS_DB_HOST TESS_DB_PORT TESS_DB_USER TESS_DB_PASSWORD; do
    if [ -z "${!var:-}" ]; then
        echo "The private test server is not running ($var is not set). Run the tests with scripts/test." >&2
        exit 1
    fi
done

scale=2000
db=gen_test_$$_$RANDOM
on_exit tess_sql -e "DROP DATABASE IF EXISTS ${db}; DROP DATABASE IF EXISTS ${db}_b; DROP DATABASE IF EXISTS ${db}_c"

# A check that failed: said on standard output and counted; the script goes on to the next check.
failures=0
note_failure() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# check LABEL MIN MAX: the number that the statement on stdin returns lies in MIN..MAX.
check() {
    local label=$1 min=$2 max=$3 sql value
    sql=$(cat)
    value=$(tess_sql "$db" -e "$sql") || { note_failure "$label: the statement failed"; return; }
    if [[ ! $value =~ ^-?[0-9]+$ ]] || ((value < min || value > max)); then
        note_failure "$label: $value, expected $min to $max"
    else
        echo "ok: $label: $value"
    fi
}

tess_load_sample "$db" "$scale" 11

# --- row counts ----------------------------------------------------------------------------------

while read -r table expected; do
    check "rows in $table" "$expected" "$expected" <<<"SELECT count(*) FROM $table"
done <<EOF
Policy $scale
AttchList $((2 * scale))
InvDetailTbl $((3 * scale))
driver2 $((scale / 2))
Vehicle2 $((scale / 2))
propa $((scale / 2))
EOF
check "customers (a quarter of the policies, less the deleted ones)" $((scale * 95 / 400)) $((scale / 4)) \
    <<<"SELECT count(*) FROM Customer"
check "agencies 01, 02, 03 and \" 1\"" 4 4 <<'SQL'
SELECT count(DISTINCT BINARY AgyCode) FROM Agency WHERE BINARY AgyCode IN ('01', '02', '03', ' 1')
SQL
check "agency \" 1\" has policies" 1 "$scale" <<<"SELECT count(*) FROM Policy WHERE BINARY AgyCode = ' 1'"

# --- policy codes of agency 01 without a lookup row, as the policy code profile looks them up -----
# (a NULL code is read as the empty text and looked up as such)

while read -r lookup column; do
    check "agency 01 policies whose $column is missing from $lookup, per mille" 10 150 <<SQL
SELECT round(1000 * sum(NOT EXISTS (SELECT 1 FROM $lookup l
                                    WHERE l.AgyCode = '01' AND l.Number = coalesce(p.$column, ''))) / count(*))
FROM Policy p WHERE p.AgyCode = '01'
SQL
    check "distinct $column codes of agency 01 missing from $lookup" 3 1000 <<SQL
SELECT count(DISTINCT BINARY coalesce(p.$column, ''))
FROM Policy p
WHERE p.AgyCode = '01'
  AND NOT EXISTS (SELECT 1 FROM $lookup l WHERE l.AgyCode = '01' AND l.Number = coalesce(p.$column, ''))
SQL
done <<'EOF'
ClassTypes ClsCode
Company CmpCode
Department DptCode
Producer `Prd Code`
Trans TrnCode
EOF

check "agency 01 policy codes with an apostrophe or a backslash, the fewer of found and missing" 1 1000 <<'SQL'
SELECT least(sum(found), sum(NOT found)) FROM (
    SELECT DISTINCT BINARY p.ClsCode AS code,
           EXISTS (SELECT 1 FROM ClassTypes l WHERE l.AgyCode = '01' AND l.Number = p.ClsCode) AS found
    FROM Policy p WHERE p.AgyCode = '01'
    UNION
    SELECT DISTINCT BINARY p.CmpCode, EXISTS (SELECT 1 FROM Company l WHERE l.AgyCode = '01' AND l.Number = p.CmpCode)
    FROM Policy p WHERE p.AgyCode = '01'
    UNION
    SELECT DISTINCT BINARY p.`Prd Code`,
           EXISTS (SELECT 1 FROM Producer l WHERE l.AgyCode = '01' AND l.Number = p.`Prd Code`)
    FROM Policy p WHERE p.AgyCode = '01') c
WHERE code LIKE '%''%' OR code LIKE '%\\\\%'
SQL
check "agency 02 class codes missing there but valid in agency 01" 1 1000 <<'SQL'
SELECT count(*) FROM Policy p
WHERE p.AgyCode = '02'
  AND NOT EXISTS (SELECT 1 FROM ClassTypes l WHERE l.AgyCode = '02' AND l.Number = p.ClsCode)
  AND EXISTS (SELECT 1 FROM ClassTypes l WHERE l.AgyCode = '01' AND l.Number = p.ClsCode)
SQL
check "lookup keys that occur twice" 1 100 <<'SQL'
SELECT count(*) FROM (SELECT AgyCode, Number FROM ClassTypes GROUP BY AgyCode, Number HAVING count(*) > 1) d
SQL

# --- invoice detail codes without a lookup row of their agency, as the invoice scan joins them ----

while read -r column lookup min max; do
    check "invoice lines whose $column is missing from $lookup, per mille" "$min" "$max" <<SQL
SELECT round(1000 * sum(NOT EXISTS (SELECT 1 FROM $lookup l
                                    WHERE l.AgyCode = i.agyCode AND l.Number = i.$column)) / count(*))
FROM InvDetailTbl i
SQL
    check "agency and $column pairs the invoice scan lists" 3 100000 <<SQL
SELECT count(*) FROM (
    SELECT DISTINCT InvDetailTbl.agyCode AS Agy, InvDetailTbl.$column AS Cd
    FROM InvDetailTbl LEFT JOIN $lookup
      ON $lookup.agycode = InvDetailTbl.agycode AND $lookup.number = invdetailtbl.$column
    WHERE $lookup.number IS NULL) d
SQL
done <<'EOF'
TrnCode Trans 10 150
CltNum Customer 10 150
PrdCode Producer 10 150
Prd2Code Producer 500 750
ClsCode ClassTypes 10 150
CmpCode Company 10 150
DptCode Department 10 150
EOF
check "invoice second producer codes missing though given" 1 100000 <<'SQL'
SELECT count(*) FROM InvDetailTbl i
WHERE i.Prd2Code IS NOT NULL
  AND NOT EXISTS (SELECT 1 FROM Producer l WHERE l.AgyCode = i.agyCode AND l.Number = i.Prd2Code)
SQL

# --- attachment paths ------------------------------------------------------------------------------

check "paths with the legacy prefix, per mille" 400 600 <<'SQL'
SELECT round(1000 * sum(BINARY left(FilePath, 9) = 'C:\\OBRENA') / count(*)) FROM AttchList
SQL
while read -r label sql; do
    check "${label//-/ }" 1 100000 <<<"SELECT count(*) FROM AttchList WHERE $sql"
done <<'EOF'
paths-that-are-exactly-the-prefix BINARY FilePath = 'C:\\OBRENA'
prefixed-paths-whose-folder-name-goes-on BINARY left(FilePath, 9) = 'C:\\OBRENA' AND substr(FilePath, 10, 1) NOT IN ('', '\\')
prefix-in-another-letter-case left(FilePath, 9) = 'C:\\OBRENA' AND BINARY left(FilePath, 9) <> 'C:\\OBRENA'
prefixed-paths-with-apostrophe BINARY left(FilePath, 9) = 'C:\\OBRENA' AND FilePath LIKE '%''%'
prefixed-paths-with-ampersand-number-sign-or-percent BINARY left(FilePath, 9) = 'C:\\OBRENA' AND (FilePath LIKE '%&%' OR FilePath LIKE '%#%' OR FilePath LIKE '%\%%')
prefixed-rows-with-a-NULL-key BINARY left(FilePath, 9) = 'C:\\OBRENA' AND (AgyCode IS NULL OR CltNum IS NULL OR PolNum IS NULL OR AttchSeq IS NULL)
NULL-paths FilePath IS NULL
empty-paths BINARY FilePath = ''
short-paths length(FilePath) BETWEEN 1 AND 8
EOF

# --- the three producers of agency 01 and their departments -------------------------------------

while read -r producer own_p own_c; do
    check "$producer policies outside $own_p and $own_c, per mille of its policies" 250 650 <<SQL
SELECT round(1000 * sum(DptCode <> '$own_p' AND DptCode <> '$own_c') / count(*))
FROM Policy WHERE AgyCode = '01' AND \`Prd Code\` = '$producer'
SQL
done <<'EOF'
MPL FP FC
WVN RP RC
HBS RP RC
EOF
# The rows the department fix selects, with the department code as it trims it.
found="SELECT DptCode, PolSeq, regexp_replace(DptCode, '^[\\\\x00-\\\\x20]+|[\\\\x00-\\\\x20]+\$', '') AS trimmed
       FROM Policy
       WHERE AgyCode = '01'
         AND (\`Prd Code\` = 'MPL' AND DptCode <> 'FP' AND DptCode <> 'FC'
              OR \`Prd Code\` IN ('WVN', 'HBS') AND DptCode <> 'RP' AND DptCode <> 'RC')"
check "found department codes of two letters" 1 100000 <<<"SELECT count(*) FROM ($found) f WHERE char_length(trimmed) = 2"
check "found department codes of one letter" 1 100000 <<<"SELECT count(*) FROM ($found) f WHERE char_length(trimmed) = 1"
check "found department codes that are empty" 1 100000 <<<"SELECT count(*) FROM ($found) f WHERE trimmed = ''"
check "found department codes of three letters or more" 1 100000 <<<"SELECT count(*) FROM ($found) f WHERE char_length(trimmed) > 2"
check "found department codes with blanks or control characters" 1 100000 <<<"SELECT count(*) FROM ($found) f WHERE BINARY trimmed <> BINARY DptCode"
check "found policies with a NULL PolSeq" 1 100000 <<<"SELECT count(*) FROM ($found) f WHERE PolSeq IS NULL"
check "producers' policies with a NULL department" 1 100000 <<'SQL'
SELECT count(*) FROM Policy WHERE AgyCode = '01' AND `Prd Code` IN ('MPL', 'WVN', 'HBS') AND DptCode IS NULL
SQL

# --- named insureds and related clients ----------------------------------------------------------

for table in driver2 Vehicle2 propa; do
    check "$table rows whose NamedInsured equals the empty text" 1 100000 <<<"SELECT count(*) FROM $table WHERE NamedInsured = ''"
    check "$table rows whose NamedInsured is NULL" 1 100000 <<<"SELECT count(*) FROM $table WHERE NamedInsured IS NULL"
done
while read -r label sql; do
    check "agency 01 customers whose RelatedClt is ${label//-/ }" 1 100000 \
        <<<"SELECT count(*) FROM Customer WHERE AgyCode = '01' AND $sql"
done <<'EOF'
NULL RelatedClt IS NULL
empty BINARY RelatedClt = ''
six-blanks BINARY RelatedClt = '      '
EOF

# --- one seed, one set of rows -------------------------------------------------------------------

checksum() {
    tess_sql -e "CHECKSUM TABLE $1.Agency, $1.Policy, $1.ClassTypes, $1.Company, $1.Department, $1.Producer,
                 $1.Trans, $1.Customer, $1.InvDetailTbl, $1.AttchList, $1.driver2, $1.Vehicle2, $1.propa EXTENDED" |
        cut -f2 | tr '\n' ' '
}
tess_load_sample "${db}_b" "$scale" 11
tess_load_sample "${db}_c" "$scale" 12
first=$(checksum "$db")
again=$(checksum "${db}_b")
other=$(checksum "${db}_c")
if [ "$first" = "$again" ]; then
    echo "ok: the same seed gives the same checksums: $first"
else
    note_failure "the same seed gave different checksums: $first / $again"
fi
if [ "$first" = "$other" ]; then
    note_failure "another seed gave the same checksums: $first"
else
    echo "ok: another seed gives other checksums"
fi

# --- the generator's own guards ------------------------------------------------------------------

if { echo 'SET @scale = 10, @seed = 1;'; cat "$root/scripts/lib/generate.sql"; } | tess_sql "$db" 2>/dev/null; then
    note_failure "the generator ran a second time into tables that hold rows"
else
    echo "ok: the generator refuses tables that hold rows"
fi

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
