#include "runtime/secrets/sql_assignments.h"

#include "runtime/secrets/secret_names.h"
#include "runtime/secrets/sql_tokens.h"
#include "runtime/secrets/sql_values.h"
#include "runtime/text_ops.h"

#include <array>

namespace secrets {
namespace {

using enum AssignmentsStart;

// A value written to a column (col = value in a SET list) or compared with it (in a WHERE).
struct ColumnValue {
    std::string column; // as written
    std::size_t begin = 0;
    std::size_t end = 0;
    bool written = false;
};

void skipUpdateOptions(SqlTokens& tokens, SqlToken& next) {
    skipSqlWords(tokens, next, {"low_priority", "ignore"});
}

// Steps over the name at next: Found when it is one (next is then the token after it),
// Incomplete at the text's end.
AssignmentsStart stepOverName(SqlTokens& tokens, SqlToken& next) {
    if (next.end)
        return Incomplete;
    if (!next.isName() || next.isWord("set"))
        return NotAssignments;
    next = tokens.next();
    return Found;
}

// The tables of an UPDATE, after its first word: t [[AS] alias] [, ...] SET.
AssignmentsStart findUpdateSet(SqlTokens& tokens) {
    SqlToken next = tokens.next();
    skipUpdateOptions(tokens, next);
    for (;;) {
        for (bool part = true; part; part = next.is('.')) {
            if (next.is('.'))
                next = tokens.next();
            if (const auto name = stepOverName(tokens, next); name != Found)
                return name;
        }
        if (next.isWord("as")) {
            next = tokens.next();
            if (const auto alias = stepOverName(tokens, next); alias != Found)
                return alias;
        } else if (next.isName() && !next.isWord("set")) {
            next = tokens.next();
        }
        if (next.end)
            return Incomplete;
        if (next.isWord("set"))
            return Found;
        if (!next.is(','))
            return NotAssignments;
        next = tokens.next();
    }
}

// The words that end a SET list's value.
bool endsValue(const SqlToken& token) {
    static constexpr std::array<std::string_view, 5> words = {"where", "on", "order", "limit",
                                                              "returning"};
    if (token.end || token.is(',') || token.is(';'))
        return true;
    for (const auto word : words)
        if (token.isWord(word))
            return true;
    return false;
}

// col = value, ... from next, up to the first token that does not go on with the list.
void readSetList(SqlTokens& tokens, SqlToken& next, std::vector<ColumnValue>& found) {
    while (next.isName()) {
        ColumnValue value;
        value.column = readQualifiedName(tokens, next);
        if (!next.is('='))
            return;
        next = tokens.next();
        value.begin = value.end = next.begin;
        value.written = true;
        for (int depth = 0; !(depth == 0 && endsValue(next)) && !next.end; next = tokens.next()) {
            if (next.is('('))
                ++depth;
            else if (next.is(')') && --depth < 0)
                break;
            value.end = next.finish;
        }
        found.push_back(value);
        if (!next.is(','))
            return;
        next = tokens.next();
    }
}

bool isText(const SqlToken& token) {
    return token.quote == '\'' || token.quote == '"';
}

// A literal's start at next: a text in any of its forms ('...', _binary '...', N'...', X'...').
bool startsText(SqlTokens& tokens, const SqlToken& next) {
    const bool introducer =
        next.word && (next.text[0] == '_' ||
                      (next.text.size() == 1 &&
                       std::string_view("nNxXbB").find(next.text[0]) != std::string_view::npos));
    return isText(next) || (introducer && isText(tokens.peek()));
}

// One operand compared with a column, from next: a text in any of its forms, adjacent texts
// joined; a call with its arguments (PASSWORD('...'), CONCAT(...)); or a word (a number, 0x...,
// NULL, a column). Where it starts and ends; begin == end when next starts none.
std::pair<std::size_t, std::size_t> readOperand(SqlTokens& tokens, SqlToken& next) {
    const std::size_t begin = next.begin;
    std::size_t end = begin;
    if (startsText(tokens, next)) {
        if (!isText(next))
            next = tokens.next(); // the introducer
        while (isText(next)) {
            end = next.finish;
            next = tokens.next();
        }
    } else if (next.word && tokens.peek().is('(')) {
        next = tokens.next();
        for (int depth = 0; !next.end; next = tokens.next()) {
            if (next.is('('))
                ++depth;
            else if (next.is(')') && --depth == 0)
                break;
        }
        end = next.finish;
        if (!next.end)
            next = tokens.next();
    } else if (next.word) {
        end = next.finish;
        next = tokens.next();
    }
    return {begin, end};
}

// Steps over a comparison's operator at next (=, <=>, <>, !=, <, >, LIKE); false when next is
// none.
bool stepOverComparison(SqlTokens& tokens, SqlToken& next) {
    bool comparison = false;
    while (next.is('=') || next.is('<') || next.is('>') || next.is('!')) {
        comparison = true;
        next = tokens.next();
    }
    if (next.isWord("like")) {
        comparison = true;
        next = tokens.next();
    }
    return comparison;
}

// The words that end a clause of comparisons.
bool endsComparisons(const SqlToken& token) {
    return token.end || token.is(';') || token.isWord("order") || token.isWord("limit");
}

// The comparisons of a clause (WHERE, HAVING, a join's ON), in either order: col = literal,
// literal = col, col <=> literal, col LIKE literal, col IN (literal, ...), up to its end. A
// call compared (LOWER(col) = literal) compares the last column it names.
void readComparisons(SqlTokens& tokens, SqlToken& next, std::vector<ColumnValue>& found) {
    std::string lastColumn;
    while (!endsComparisons(next)) {
        // A text or a number before the column: 'x' = password ("x" is read as a name).
        if ((startsText(tokens, next) && next.quote != '"') ||
            (next.word && isSqlNumber(next.text))) {
            const auto [begin, end] = readOperand(tokens, next);
            if (stepOverComparison(tokens, next) && next.isName() && !endsComparisons(next))
                found.push_back({readQualifiedName(tokens, next), begin, end, false});
            continue;
        }
        if (next.is(')')) {
            next = tokens.next();
            if (!lastColumn.empty() && stepOverComparison(tokens, next)) {
                const auto [begin, end] = readOperand(tokens, next);
                if (begin != end)
                    found.push_back({lastColumn, begin, end, false});
            }
            continue;
        }
        if (!next.isName()) {
            next = tokens.next();
            continue;
        }
        const std::string column = readQualifiedName(tokens, next);
        lastColumn = column;
        if (next.isWord("not"))
            next = tokens.next(); // NOT LIKE, NOT IN
        if (stepOverComparison(tokens, next)) {
            const auto [begin, end] = readOperand(tokens, next);
            if (begin != end)
                found.push_back({column, begin, end, false});
        } else if (next.isWord("in") && tokens.peek().is('(')) {
            tokens.next();
            do {
                next = tokens.next();
                const auto [begin, end] = readOperand(tokens, next);
                if (begin != end)
                    found.push_back({column, begin, end, false});
            } while (next.is(','));
        }
    }
}

// Whether next opens a clause of comparisons: WHERE, HAVING, or a join's ON (not ON DUPLICATE
// KEY UPDATE).
bool opensComparisons(SqlTokens& tokens, const SqlToken& next) {
    return next.isWord("where") || next.isWord("having") ||
           (next.isWord("on") && !tokens.peek().isWord("duplicate"));
}

// Which of the values found (in the statement's order) are secret, as sql_assignments.h says.
std::vector<std::pair<std::size_t, std::size_t>>
secretValues(std::string_view statement, const std::vector<ColumnValue>& values, bool namedSecret,
             std::string_view table) {
    const auto text = [statement](const ColumnValue& value) {
        return statement.substr(value.begin, value.end - value.begin);
    };
    bool writesSettingValue = false;
    for (const auto& value : values) {
        if (isSettingNameColumn(value.column)) {
            const auto name = sqlTextValue(text(value));
            namedSecret = namedSecret || (name && isSecretColumn(*name));
        }
        writesSettingValue =
            writesSettingValue || (value.written && isSettingValueColumn(value.column));
    }
    std::vector<std::pair<std::size_t, std::size_t>> secret;
    for (const auto& value : values) {
        bool masked = false;
        if (isSecretColumn(table, value.column))
            masked = !isKeptInSecretPlace(text(value), false);
        else if (!namedSecret || isSettingNameColumn(value.column))
            masked = false;
        else if (isSettingValueColumn(value.column))
            masked = !isKeptInSecretPlace(text(value), false);
        else
            masked =
                value.written && !writesSettingValue && !isKeptInSecretPlace(text(value), true);
        if (masked)
            secret.emplace_back(value.begin, value.end);
    }
    return secret;
}

} // namespace

AssignmentsStart findAssignmentsStart(std::string_view text) {
    SqlTokens tokens(text);
    SqlToken next = tokens.next();
    if (next.isWord("set"))
        return Found;
    if (next.isWord("update"))
        return findUpdateSet(tokens);
    if (next.isWord("as")) {
        next = tokens.next();
        if (const auto alias = stepOverName(tokens, next); alias != Found)
            return alias;
        if (next.is('(')) {
            while (!next.end && !next.is(')'))
                next = tokens.next();
            if (next.end)
                return Incomplete;
            next = tokens.next();
        }
    }
    for (const char* word : {"on", "duplicate", "key", "update"}) {
        if (next.end)
            return Incomplete;
        if (!next.isWord(word))
            return NotAssignments;
        next = tokens.next();
    }
    return Found;
}

SecretAssignments findSecretAssignments(std::string_view statement, bool namedSecret,
                                        std::string_view table) {
    SecretAssignments secret;
    std::vector<ColumnValue> values;
    SqlTokens tokens(statement);
    SqlToken next = tokens.next();
    if (next.isWord("update")) {
        next = tokens.next();
        skipUpdateOptions(tokens, next);
        if (next.isName())
            secret.table = toLowerCase(readQualifiedName(tokens, next));
    }
    bool afterKey = false;
    while (!next.end) {
        if (next.isWord("set") || (afterKey && next.isWord("update"))) {
            next = tokens.next();
            readSetList(tokens, next, values);
        } else if (opensComparisons(tokens, next)) {
            next = tokens.next();
            readComparisons(tokens, next, values);
        } else {
            afterKey = next.isWord("key");
            next = tokens.next();
        }
    }
    secret.values =
        secretValues(statement, values, namedSecret, secret.table.empty() ? table : secret.table);
    return secret;
}

std::vector<std::pair<std::size_t, std::size_t>> findSecretComparisons(std::string_view statement) {
    std::vector<ColumnValue> values;
    std::string table;
    SqlTokens tokens(statement);
    for (SqlToken next = tokens.next(); !next.end;) {
        if (opensComparisons(tokens, next)) {
            next = tokens.next();
            readComparisons(tokens, next, values);
            continue;
        }
        const bool namesTable = table.empty() && (next.isWord("from") || next.isWord("update"));
        next = tokens.next();
        if (namesTable) {
            skipUpdateOptions(tokens, next);
            if (next.isName() && !opensComparisons(tokens, next))
                table = toLowerCase(readQualifiedName(tokens, next));
        }
    }
    return secretValues(statement, values, false, table);
}

} // namespace secrets
