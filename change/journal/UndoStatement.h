#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Channel;
struct TableColumns;

// The one statement form an undo journal holds: it gives one column of one row back its value,
// addressed by every column's value after the change, with hex literals (the same bytes under every
// character set and sql_mode), LIMIT 1:
//   UPDATE `t` SET `c` = _utf8mb4 X'..' WHERE `k` = _utf8mb4 X'..' AND
//   CAST(CONVERT(`c` USING utf8mb4) AS BINARY) = X'..' AND CAST(`n` AS BINARY) = X'..' AND `x` IS NULL LIMIT 1;
struct UndoStatement {
    // How a column's value is compared: text converted as results arrive (utf8mb4), bytes as they are
    // stored or rendered (numbers, binary columns, a binary connection), or NULL. Equal compares in the
    // column's own collation, which lets the server find the row through an index: it is written, before
    // the exact conditions, for a text column whose value holds only letters, digits, blanks and "-_.",
    // which every character set holds as they are, so that it holds for the row the exact ones match.
    enum class Compare { ConvertedText, Bytes, IsNull, Equal };
    struct Condition {
        std::string column;
        Compare compare = Compare::Bytes;
        std::string bytes; // for the two comparisons with a value
        bool operator==(const Condition&) const = default;
    };
    std::string table;
    std::string column;
    std::optional<std::string> value; // the old value's bytes; nothing for NULL
    bool valueIsText = false; // with a value: _utf8mb4 (a text column on a connection that converts), else _binary
    std::vector<Condition> where;
    bool operator==(const UndoStatement&) const = default;

    std::string text() const;
    // The statement a journal line holds; nothing when the line is no such statement, exactly as written.
    static std::optional<UndoStatement> parse(std::string_view line);

    // A condition as the statement writes it, and the value it compares: the column itself for IS NULL
    // and the index lookup, else CAST(... AS BINARY) of the column as it arrived.
    static std::string conditionText(const Condition& c);
    static std::string comparedValue(const Condition& c);
    // The address: the statement's conditions, joined by AND, as its WHERE holds them.
    std::string address() const;
    // The exact condition (a guard: not the index lookup) on `column`, in any letter case; null when none.
    const Condition* guardOn(std::string_view column) const;
    // forRow guards every column of the row read but those the server sets by itself: the first column
    // of the table that the address holds no guard for, when there is one (the statement was edited, or
    // written for a table that has changed since).
    std::optional<std::string> unguardedColumn(const TableColumns& columns) const;
    // The statement that gives the current row of `read` (a "Select *" of `table`) back its value in
    // `column`, addressed by the values the row holds once `column` holds `after` (nothing for NULL),
    // as its values arrive (Field::bytes), less the columns `leftOut` (those the server changes by
    // itself when the row changes).
    static UndoStatement forRow(const Channel& read, std::string_view table, std::string_view column,
                                std::optional<std::string_view> after, const std::vector<std::string>& leftOut = {});
};

} // namespace tess
