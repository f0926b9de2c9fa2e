#include "change/send/JoinedUpdate.h"

#include "db/Channel.h"
#include "text/Ascii.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <map>
#include <optional>

namespace tess {

namespace {

// An INSERT of the rows goes out once its values reach this size; far below the server's default
// max_allowed_packet (16 MiB), and large enough that a batch needs few of them.
constexpr std::size_t insertBytes = 512 * 1024;

// Whether `names` are `wanted`, in order.
bool sameNames(const std::vector<std::string>& names, const std::vector<std::string_view>& wanted)
{
    return std::equal(names.begin(), names.end(), wanted.begin(), wanted.end());
}

// The index of `table` whose leading columns are the most of `keys` (none: ""). Named in the joined
// UPDATE: without statistics, as in a table just loaded, the optimizer may otherwise pick an index
// that holds only the first key and read every row of the agency for each row changed.
std::string keyIndex(Channel& with, std::string_view table, const std::vector<std::string_view>& keys)
{
    with.setSql("SHOW INDEX FROM " + quotedName(table));
    with.open();
    std::optional<unsigned> name, sequence, column, ignored;
    for (unsigned i = 0; i < with.fieldCount(); ++i) {
        const std::string& heading = with.columnName(i);
        if (equalsIgnoringCase(heading, "Key_name"))
            name = i;
        else if (equalsIgnoringCase(heading, "Seq_in_index"))
            sequence = i;
        else if (equalsIgnoringCase(heading, "Column_name"))
            column = i;
        else if (equalsIgnoringCase(heading, "Ignored"))
            ignored = i;
    }
    if (!name || !sequence || !column)
        return {};
    // Rows come by index and then by position in it.
    std::map<std::string, std::size_t> leading; // per index, its leading columns that are keys
    std::map<std::string, bool> broken;         // a column that is no key came first
    for (; !with.eof(); with.next()) {
        const Converted index = with.field(*name).read();
        // An index the optimizer is told to ignore, or whose name the code page cannot carry, is
        // never named.
        if (!index.exact || (ignored && equalsIgnoringCase(with.field(*ignored).asString(), "YES")))
            broken[index.text] = true;
        const std::string columnName = with.field(*column).asString();
        const bool isKey = std::any_of(keys.begin(), keys.end(),
                                       [&](std::string_view key) { return equalsIgnoringCase(key, columnName); });
        if (!isKey)
            broken[index.text] = true;
        else if (!broken[index.text])
            ++leading[index.text];
    }
    with.close();
    std::string best;
    std::size_t most = 0;
    for (const auto& [index, count] : leading)
        if (count > most) {
            best = index;
            most = count;
        }
    return best;
}

std::string indexed(const char* prefix, std::size_t i)
{
    std::string name = prefix;
    name += std::to_string(i);
    return name;
}

} // namespace

bool JoinedUpdate::fits(std::string_view table, std::string_view column, const RowAddress& address) const
{
    const auto sameKey = [](const std::string& name, const auto& key) { return name == key.first; };
    return m_prepared && m_table == table && m_column == column && sameNames(m_textKeys, address.textKeys) &&
           std::equal(m_numberKeys.begin(), m_numberKeys.end(), address.numberKeys.begin(), address.numberKeys.end(),
                      sameKey) &&
           sameNames(m_guarded, address.guarded);
}

void JoinedUpdate::forget()
{
    m_prepared = false;
    m_values.clear();
    m_rows = 0;
}

void JoinedUpdate::prepare(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                           const RowAddress& address)
{
    forget();
    // The key columns and the new value's column are made by selecting the table's own columns, so
    // that they compare (collation, padding) and take values (character set) as the table's do.
    std::string ownColumns, extraColumns, on, guard;
    m_columns = "n";
    for (std::size_t i = 0; i < address.textKeys.size(); ++i) {
        ownColumns += quotedName(address.textKeys[i]) + " AS " + indexed("k", i) + ", ";
        m_columns += ", " + indexed("k", i);
        on += (on.empty() ? "" : " AND ") + ("a." + quotedName(address.textKeys[i])) + " = t." + indexed("k", i);
    }
    for (std::size_t i = 0; i < address.numberKeys.size(); ++i) {
        extraColumns += ", " + indexed("x", i) + " BIGINT";
        m_columns += ", " + indexed("x", i);
        on +=
            (on.empty() ? "" : " AND ") + ("a." + quotedName(address.numberKeys[i].first)) + " = t." + indexed("x", i);
    }
    // A guarded column that arrives as a number is compared by its key, not guarded (see rowGuard).
    m_guards.clear();
    for (const std::string_view guarded : address.guarded) {
        const Field field = read.fieldByName(guarded);
        if (field.isNumeric())
            continue;
        const std::string g = indexed("g", m_guards.size());
        extraColumns += ", " + g + " LONGBLOB";
        m_columns += ", " + g;
        guard += " AND " + field.arrivingBytes("a." + quotedName(guarded)) + " <=> t." + g;
        m_guards.emplace_back(guarded);
    }
    m_columns += ", nv";
    // Its row number is its primary key: servers that require one (innodb_force_primary_key, a Galera
    // node with wsrep_mode=REQUIRED_PRIMARY_KEY) refuse a table without, temporary or not.
    with.setSql(std::string("CREATE OR REPLACE TEMPORARY TABLE ") + tableName +
                " (n INT NOT NULL DEFAULT 0 PRIMARY KEY" + extraColumns + ", hit TINYINT NOT NULL DEFAULT 0) SELECT " +
                ownColumns + quotedName(column) + " AS nv FROM " + quotedName(table) + " LIMIT 0");
    with.execSql();
    // The temporary table first: each of its rows finds the table's row by the table's key index.
    std::vector<std::string_view> keys = address.textKeys;
    for (const auto& [key, value] : address.numberKeys)
        keys.push_back(key);
    const std::string index = keyIndex(with, table, keys);
    m_update = std::string("UPDATE ") + tableName + " t STRAIGHT_JOIN " + quotedName(table) + " a" +
               (index.empty() ? "" : " FORCE INDEX FOR JOIN (" + quotedName(index) + ")") + " ON " + on + guard +
               " SET a." + quotedName(column) + " = t.nv, t.hit = 1";
    m_table = std::string(table);
    m_column = std::string(column);
    m_textKeys.assign(address.textKeys.begin(), address.textKeys.end());
    m_numberKeys.clear();
    for (const auto& [key, value] : address.numberKeys)
        m_numberKeys.emplace_back(key);
    m_guarded.assign(address.guarded.begin(), address.guarded.end());
    m_prepared = true;
}

void JoinedUpdate::add(const Channel& read, const RowAddress& address, std::string_view newValue)
{
    const auto literalOf = [](const Field& field) {
        return field.isNull() ? std::string("NULL") : field.exactLiteral();
    };
    std::string values = "(";
    values += std::to_string(m_rows);
    for (const std::string_view key : address.textKeys)
        values += ", " + literalOf(read.fieldByName(key));
    for (const auto& [key, number] : address.numberKeys)
        values.append(", ").append(std::to_string(number));
    for (const std::string& guarded : m_guards) {
        const Field field = read.fieldByName(guarded);
        values += ", " + (field.isNull() ? std::string("NULL") : HexLiteral(field.bytes()));
    }
    values += ", " + read.fieldByName(m_column).literalFor(newValue) + ")";
    if (m_values.empty() || m_values.back().size() + values.size() > insertBytes)
        m_values.emplace_back();
    m_values.back() += (m_values.back().empty() ? "" : ", ") + values;
    ++m_rows;
}

std::optional<std::vector<bool>> JoinedUpdate::apply(Channel& with)
{
    const std::vector<std::string> values = std::move(m_values);
    const std::size_t rows = m_rows;
    m_values.clear();
    m_rows = 0;
    try {
        return applyRows(with, values, rows);
    } catch (...) {
        // Made anew next time: a table whose engine keeps rows past a rollback would hold these.
        forget();
        throw;
    }
}

std::optional<std::vector<bool>> JoinedUpdate::applyRows(Channel& with, const std::vector<std::string>& values,
                                                         std::size_t rows)
{
    // Emptied of the last batch, filled and joined without waiting for each answer: all within the
    // group's transaction, which a failure of any of them rolls back. The rows not found are read
    // once every answer is in.
    const auto send = [&with](std::string statement) {
        with.setSql(std::move(statement));
        with.sendWithoutWaiting();
    };
    send("SAVEPOINT tess_batch");
    send(std::string("DELETE FROM ") + tableName);
    for (const std::string& list : values)
        send(std::string("INSERT INTO ") + tableName + " (" + m_columns + ") VALUES " + list);
    send(m_update);
    Connection& connection = with.connection();
    std::int64_t matched = 0; // by the UPDATE, the last answer: its rows found in both tables
    while (connection.answersDue() > 0) {
        const Connection::Answer answer = connection.readAnswer();
        if (answer.error) {
            connection.dropAnswers();
            throw *answer.error;
        }
        matched = answer.rows;
    }
    std::vector<bool> changed(rows, true);
    std::int64_t found = static_cast<std::int64_t>(rows);
    with.setSql(std::string("SELECT n FROM ") + tableName + " WHERE hit = 0");
    with.open();
    for (; !with.eof(); with.next()) {
        const std::int32_t n = with.field(0).asInteger();
        if (n < 0 || static_cast<std::size_t>(n) >= rows)
            throw Error("The temporary table of changed rows holds a row that was not sent");
        changed[static_cast<std::size_t>(n)] = false;
        --found;
    }
    // Each row of the batch that was found marks itself once; each row of the table it changed counts
    // once more. More rows of the table than rows found: some row found more than one (rows that only
    // their whole contents tell apart); fewer: two found the same one.
    if (matched - found != found) {
        with.setSql("ROLLBACK TO SAVEPOINT tess_batch");
        with.execSql();
        return std::nullopt;
    }
    return changed;
}

} // namespace tess
