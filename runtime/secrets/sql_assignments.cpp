#include "runtime/secrets/sql_assignments.h"

#include "runtime/secrets/secret_names.h"
#include "runtime/secrets/sql_literal_places.h"
#include "runtime/secrets/sql_tokens.h"
#include "runtime/secrets/sql_values.h"
#include "runtime/text_ops.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace secrets {
namespace {

using enum AssignmentsStart;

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

// What a column is to the rule of sql_assignments.h.
struct ColumnKind {
    bool secret = false;
    bool settingName = false;
    bool settingValue = false;
};

ColumnKind kindOf(std::string_view column, const std::vector<std::string>& tables) {
    // Only a name or a table that holds a secret's mark may make a secret column.
    const bool marked = mayNameSecret(column);
    return {(marked && isSecretColumn(column)) ||
                std::any_of(tables.begin(), tables.end(),
                            [column](const std::string& table) {
                                return mayNameSecret(table) && isSecretColumn(table, column);
                            }),
            isSettingNameColumn(column), isSettingValueColumn(column)};
}

// Which of the values found (in the statement's order) are secret, as sql_assignments.h says;
// kinds: their columns'.
std::vector<bool> secretOnes(std::string_view statement, const std::vector<ColumnValue>& values,
                             const std::vector<ColumnKind>& kinds, bool namedSecret) {
    const auto text = [statement](const ColumnValue& value) {
        return statement.substr(value.begin, value.end - value.begin);
    };
    bool writesSettingValue = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (kinds[i].settingName) {
            const auto name = sqlTextValue(text(values[i]));
            namedSecret = namedSecret || (name && isSecretColumn(*name));
        }
        writesSettingValue = writesSettingValue || (values[i].written && kinds[i].settingValue);
    }
    std::vector<bool> secret;
    secret.reserve(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const ColumnValue& value = values[i];
        if (kinds[i].secret)
            secret.push_back(!isKeptInSecretPlace(text(value), false));
        else if (!namedSecret || kinds[i].settingName)
            secret.push_back(false);
        else if (kinds[i].settingValue)
            secret.push_back(!isKeptInSecretPlace(text(value), false));
        else
            secret.push_back(value.written && !writesSettingValue &&
                             !isKeptInSecretPlace(text(value), true));
    }
    return secret;
}

// The values found that are secret, and (harmless not null) those that are not but are one
// literal; kinds: their columns'.
void sortValues(std::string_view statement, const std::vector<ColumnValue>& values,
                const std::vector<ColumnKind>& kinds, bool namedSecret,
                std::vector<TextRange>& secret, std::vector<TextRange>* harmless) {
    const std::vector<bool> secretOne = secretOnes(statement, values, kinds, namedSecret);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (secretOne[i])
            secret.emplace_back(values[i].begin, values[i].end);
        else if (harmless != nullptr && values[i].lone)
            harmless->emplace_back(values[i].begin, values[i].end);
    }
}

void sortValues(std::string_view statement, const std::vector<ColumnValue>& values,
                const std::vector<std::string>& tables, bool namedSecret,
                std::vector<TextRange>& secret, std::vector<TextRange>* harmless) {
    std::vector<ColumnKind> kinds;
    kinds.reserve(values.size());
    for (const auto& value : values)
        kinds.push_back(kindOf(value.column, tables));
    sortValues(statement, values, kinds, namedSecret, secret, harmless);
}

// The fields of an INSERT's rows that are secret, and those that hold a harmless literal: with
// columns, row by row as a SET list is; without, when no name of the statement marks a secret,
// the fields of a row after a field that names a secret setting are secret, the others harmless.
void sortRows(std::string_view statement, const InsertedRows& inserted, const LiteralPlaces& places,
              std::vector<TextRange>& secret, std::vector<TextRange>& harmless) {
    if (!inserted.columns.empty()) {
        std::vector<ColumnKind> kinds;
        for (const auto& column : inserted.columns)
            kinds.push_back(kindOf(column, places.tables));
        std::vector<ColumnValue> values;
        for (const auto& row : inserted.rows) {
            values.clear();
            for (std::size_t i = 0; i < row.size() && i < inserted.columns.size(); ++i)
                values.push_back({{}, row[i].begin, row[i].end, true, row[i].lone});
            sortValues(statement, values, kinds, false, secret, &harmless);
        }
        return;
    }
    if (places.namesSecretColumn)
        return; // the fields cannot be placed
    for (const auto& row : inserted.rows) {
        bool afterSecretName = false;
        for (const auto& field : row) {
            if (afterSecretName) {
                if (!isKeptInSecretPlace(statement.substr(field.begin, field.end - field.begin),
                                         false))
                    secret.emplace_back(field.begin, field.end);
                continue;
            }
            if (!field.lone)
                continue;
            harmless.emplace_back(field.begin, field.end);
            const auto text = sqlTextValue(statement.substr(field.begin, field.end - field.begin));
            afterSecretName = text && isSecretSettingName(*text);
        }
    }
}

// Sorted by start, ranges that overlap one another merged.
std::vector<TextRange> merged(std::vector<TextRange> ranges) {
    if (!std::is_sorted(ranges.begin(), ranges.end())) // mostly found in order
        std::sort(ranges.begin(), ranges.end());
    std::vector<TextRange> apart;
    for (const auto& range : ranges) {
        if (!apart.empty() && range.first < apart.back().second)
            apart.back().second = std::max(apart.back().second, range.second);
        else
            apart.push_back(range);
    }
    return apart;
}

// Whether one of the ranges (sorted by start, apart) holds the range.
bool isWithin(const std::vector<TextRange>& ranges, const TextRange& range) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(),
                                  TextRange{range.first, static_cast<std::size_t>(-1)});
    return after != ranges.begin() && std::prev(after)->second >= range.second;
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
    const LiteralPlaces places = readLiteralPlaces(statement);
    SecretAssignments secret;
    secret.table = places.updatedTable;
    const std::vector<std::string> tables = {secret.table.empty() ? std::string(table)
                                                                  : secret.table};
    sortValues(statement, places.values, tables, namedSecret, secret.values, nullptr);
    return secret;
}

std::vector<TextRange> findShownSecrets(std::string_view statement) {
    if (!mayNameSecret(statement))
        return {};
    const LiteralPlaces places = readLiteralPlaces(statement);
    std::vector<TextRange> secret;
    std::vector<TextRange> harmless = places.harmless;
    sortValues(statement, places.values, places.tables, places.namesSecretSetting, secret,
               &harmless);
    for (const auto& inserted : places.inserts)
        sortRows(statement, inserted, places, secret, harmless);
    secret = merged(std::move(secret));
    if (!places.namesSecretColumn && !places.namesSecretSetting && secret.empty())
        return secret;
    // Fails closed: every literal that is not placed as harmless.
    harmless = merged(std::move(harmless));
    std::vector<TextRange> unplaced;
    for (const auto& literal : places.literals)
        if (!isWithin(harmless, literal) && !isWithin(secret, literal))
            unplaced.push_back(literal);
    std::vector<TextRange> masked;
    masked.reserve(secret.size() + unplaced.size());
    std::merge(secret.begin(), secret.end(), unplaced.begin(), unplaced.end(),
               std::back_inserter(masked));
    return merged(std::move(masked));
}

} // namespace secrets
