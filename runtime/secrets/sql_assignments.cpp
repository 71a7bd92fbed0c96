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

// One literal compared with column, from next: a text in any of its forms ('...', _binary
// '...', N'...', X'...'), or a word (a number, 0x..., NULL, a column).
void readOperand(SqlTokens& tokens, SqlToken& next, const std::string& column,
                 std::vector<ColumnValue>& found) {
    ColumnValue value{column, next.begin, next.begin, false};
    const bool introducer =
        next.word && (next.text[0] == '_' ||
                      (next.text.size() == 1 &&
                       std::string_view("nNxXbB").find(next.text[0]) != std::string_view::npos));
    if (introducer && isText(tokens.peek()))
        next = tokens.next();
    if (isText(next)) {
        while (isText(next)) {
            value.end = next.finish;
            next = tokens.next();
        }
    } else if (next.word) {
        value.end = next.finish;
        next = tokens.next();
    } else {
        return;
    }
    found.push_back(value);
}

// The comparisons of a WHERE clause: col = literal, col <=> literal, col LIKE literal, col IN
// (literal, ...), up to its end.
void readWhere(SqlTokens& tokens, SqlToken& next, std::vector<ColumnValue>& found) {
    while (!next.end && !next.is(';') && !next.isWord("order") && !next.isWord("limit")) {
        if (!next.isName()) {
            next = tokens.next();
            continue;
        }
        const std::string column = readQualifiedName(tokens, next);
        bool comparison = false;
        while (next.is('=') || next.is('<') || next.is('>') || next.is('!')) {
            comparison = true;
            next = tokens.next();
        }
        if (next.isWord("not"))
            next = tokens.next();
        if (next.isWord("like")) {
            comparison = true;
            next = tokens.next();
        }
        if (comparison) {
            readOperand(tokens, next, column, found);
        } else if (next.isWord("in") && tokens.peek().is('(')) {
            tokens.next();
            do {
                next = tokens.next();
                readOperand(tokens, next, column, found);
            } while (next.is(','));
        }
    }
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
        } else if (next.isWord("where")) {
            next = tokens.next();
            readWhere(tokens, next, values);
        } else {
            afterKey = next.isWord("key");
            next = tokens.next();
        }
    }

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
    const std::string_view ofTable = secret.table.empty() ? table : secret.table;
    for (const auto& value : values) {
        bool masked = false;
        if (isSecretColumn(ofTable, value.column))
            masked = !isKeptInSecretPlace(text(value), false);
        else if (!namedSecret || isSettingNameColumn(value.column))
            masked = false;
        else if (isSettingValueColumn(value.column))
            masked = !isKeptInSecretPlace(text(value), false);
        else
            masked =
                value.written && !writesSettingValue && !isKeptInSecretPlace(text(value), true);
        if (masked)
            secret.values.emplace_back(value.begin, value.end);
    }
    return secret;
}

} // namespace secrets
