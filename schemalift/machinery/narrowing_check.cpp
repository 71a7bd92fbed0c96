#include "schemalift/machinery/narrowing_check.h"

#include "database/sql_identifier.h"
#include "runtime/vexception.h"

#include <cwctype>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace {

std::wstring lowered(const std::wstring& text) {
    std::wstring lower = text;
    for (auto& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    return lower;
}

// The position of the quote closing the quoted value that opens at `open` (a backslash escapes
// the character after it), or the end of the text.
size_t closingQuote(const std::wstring& text, size_t open) {
    for (size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == L'\\')
            ++i;
        else if (text[i] == text[open])
            return i;
    }
    return text.size();
}

bool isQuote(wchar_t c) {
    return c == L'\'' || c == L'"';
}

// The definition's words outside its quoted values, lowered and without backquotes:
// "varchar(20) CHARACTER SET `utf8mb4` DEFAULT 'a b'" gives varchar 20 character set utf8mb4
// default.
std::vector<std::wstring> wordsOf(const std::wstring& definition) {
    std::vector<std::wstring> words;
    std::wstring word;
    for (size_t i = 0; i < definition.size(); ++i) {
        const wchar_t c = definition[i];
        if (std::iswalnum(c) || c == L'_') {
            word += static_cast<wchar_t>(std::towlower(c));
            continue;
        }
        if (!word.empty())
            words.push_back(std::exchange(word, std::wstring()));
        if (isQuote(c))
            i = closingQuote(definition, i);
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

bool isTextType(const std::wstring& type) {
    for (const wchar_t* text :
         {L"char", L"varchar", L"tinytext", L"text", L"mediumtext", L"longtext"})
        if (type == text)
            return true;
    return false;
}

// A character set or collation name fit to stand unquoted in a statement.
bool isPlainName(const std::wstring& name) {
    return !name.empty() &&
           name.find_first_not_of(L"abcdefghijklmnopqrstuvwxyz0123456789_") == std::wstring::npos;
}

// The range of an integer type, lowest and highest value.
struct IntegerRange {
    __int128 lowest;
    __int128 highest;
};

// The range of an integer type name ("int", "bigint", ...), signed or unsigned; nothing for any
// other type.
std::optional<IntegerRange> integerRange(const std::wstring& type, bool isUnsigned) {
    static const std::pair<const wchar_t*, int> kBits[] = {
        {L"tinyint", 8}, {L"smallint", 16}, {L"mediumint", 24},
        {L"int", 32},    {L"integer", 32},  {L"bigint", 64},
    };
    for (const auto& [name, bits] : kBits) {
        if (type != name)
            continue;
        const __int128 span = static_cast<__int128>(1) << bits;
        if (isUnsigned)
            return IntegerRange{0, span - 1};
        return IntegerRange{-span / 2, span / 2 - 1};
    }
    return std::nullopt;
}

std::wstring decimalText(__int128 number) {
    const bool negative = number < 0;
    std::wstring digits;
    do {
        const int digit = static_cast<int>(number % 10);
        digits.insert(digits.begin(), static_cast<wchar_t>(L'0' + (negative ? -digit : digit)));
        number /= 10;
    } while (number != 0);
    return negative ? L"-" + digits : digits;
}

bool hasWord(const std::vector<std::wstring>& words, const wchar_t* word) {
    for (const auto& w : words)
        if (w == word)
            return true;
    return false;
}

// The integer range of a definition's words ("bigint 20 unsigned not null"), or nothing.
std::optional<IntegerRange> integerRangeOf(const std::vector<std::wstring>& words) {
    if (words.empty())
        return std::nullopt;
    return integerRange(words.front(), hasWord(words, L"unsigned") || hasWord(words, L"zerofill"));
}

// The condition that picks the rows whose value is not a whole number inside the range: the
// permissive server would store 0, or the nearest end of the range, instead.
std::wstring outsideIntegerCondition(const std::wstring& name, const IntegerRange& range) {
    const std::wstring number = L"CAST(" + name + L" AS DECIMAL(65, 0))";
    return name + L" IS NOT NULL AND (CAST(" + name + L" AS CHAR) NOT REGEXP '^[-+]?[0-9]+$' OR " +
           number + L" < " + decimalText(range.lowest) + L" OR " + number + L" > " +
           decimalText(range.highest) + L")";
}

// What the table's columns hold now: the character set a text column takes when its definition
// names none, the one each text column holds its values in, and the range of each integer
// column.
struct TableColumns {
    std::wstring tableDefault;
    std::map<std::wstring, std::wstring> heldByColumn;         // lowered column name
    std::map<std::wstring, IntegerRange> integerRangeByColumn; // lowered column name
    std::set<std::wstring> temporalColumns;                    // lowered column name
};

bool isTemporalType(const std::wstring& type) {
    for (const wchar_t* temporal : {L"date", L"time", L"datetime", L"timestamp", L"year"})
        if (type == temporal)
            return true;
    return false;
}

TableColumns columnsOf(KDXDatabase& db, const std::wstring& table) {
    TableColumns columns;
    try {
        VRecordSet rows(db.provider()->query(
            L"SELECT c.COLUMN_NAME, c.CHARACTER_SET_NAME, l.CHARACTER_SET_NAME, c.DATA_TYPE, "
            L"c.COLUMN_TYPE FROM information_schema.TABLES t "
            L"JOIN information_schema.COLLATIONS l ON l.COLLATION_NAME = t.TABLE_COLLATION "
            L"LEFT JOIN information_schema.COLUMNS c "
            L"ON c.TABLE_SCHEMA = t.TABLE_SCHEMA AND c.TABLE_NAME = t.TABLE_NAME "
            L"WHERE t.TABLE_SCHEMA = DATABASE() AND t.TABLE_NAME = '" +
            db.escape(table) + L"'"));
        while (rows.next()) {
            columns.tableDefault = lowered(rows.get(2));
            const std::wstring column = lowered(rows.get(0));
            if (const std::wstring held = rows.get(1); !held.empty())
                columns.heldByColumn[column] = lowered(held);
            if (isTemporalType(lowered(rows.get(3))))
                columns.temporalColumns.insert(column);
            if (const auto range =
                    integerRange(lowered(rows.get(3)),
                                 lowered(rows.get(4)).find(L"unsigned") != std::wstring::npos))
                columns.integerRangeByColumn[column] = *range;
        }
    } catch (const vexception&) {
        // unknown: the length and list checks still run
    }
    return columns;
}

// The character set a text column takes from its definition: the one it names, the one of the
// collation it names (a collation's name starts with its set's: utf8mb4_bin, latin1_swedish_ci),
// or empty for the table's default.
std::wstring charsetOfWords(const std::vector<std::wstring>& words) {
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == L"charset")
            return words[i + 1];
        if (words[i] == L"character" && words[i + 1] == L"set" && i + 2 < words.size())
            return words[i + 2];
    }
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == L"collate")
            return words[i + 1].substr(0, words[i + 1].find(L'_'));
    return L"";
}

// The condition that picks the rows whose value of `column` does not fit a new varchar(N) or
// char(N), or nothing.
std::optional<std::wstring> tooLongCondition(const std::wstring& name, const std::wstring& lower,
                                             size_t start) {
    for (const wchar_t* type : {L"varchar(", L"char("}) {
        if (lower.compare(start, wcslen(type), type) != 0)
            continue;
        size_t digits = start + wcslen(type);
        size_t end = lower.find_first_not_of(L"0123456789", digits);
        if (end == digits || end == std::wstring::npos || lower[end] != L')')
            return std::nullopt;
        return L"CHAR_LENGTH(" + name + L") > " + lower.substr(digits, end - digits);
    }
    return std::nullopt;
}

// The condition that picks the rows whose value of `column` a new ENUM list lacks, or nothing.
std::optional<std::wstring> outsideListCondition(const std::wstring& name,
                                                 const std::wstring& definition,
                                                 const std::wstring& lower, size_t start) {
    if (lower.compare(start, 5, L"enum(") != 0)
        return std::nullopt;
    // The list as the step wrote it, up to the parenthesis outside every quoted value.
    const size_t listStart = start + 5;
    for (size_t i = listStart; i < definition.size(); ++i) {
        if (isQuote(definition[i]))
            i = closingQuote(definition, i);
        else if (definition[i] == L')')
            return name + L" IS NOT NULL AND " + name + L" NOT IN (" +
                   definition.substr(listStart, i - listStart) + L")";
    }
    return std::nullopt;
}

// The rows of a column whose value does not fit its new definition, and what the definition
// leaves unsaid that the message must add.
struct Misfit {
    std::wstring condition;
    std::wstring implied;
};

class FitCheck {
public:
    FitCheck(KDXDatabase& db, const std::wstring& table) : db_(db), table_(table) {}

    std::optional<Misfit> misfit(const std::wstring& column, const std::wstring& definition) {
        const std::wstring lower = lowered(definition);
        const size_t start = lower.find_first_not_of(L" \t");
        if (start == std::wstring::npos)
            return std::nullopt;
        const std::wstring name = backquoted(column);
        std::vector<std::wstring> conditions;
        Misfit found;
        if (auto longer = tooLongCondition(name, lower, start))
            conditions.push_back(*longer);
        if (auto outside = outsideListCondition(name, definition, lower, start))
            conditions.push_back(*outside);
        const std::vector<std::wstring> words = wordsOf(definition);
        if (const auto range = integerRangeOf(words)) {
            // An integer column whose range lies inside the new one holds nothing to check. A
            // date or time becomes a number of another meaning: the redefinition means to
            // change what the column holds, and no value of it is a whole number to compare.
            const auto& held = columns().integerRangeByColumn;
            const auto now = held.find(lowered(column));
            const bool inside = now != held.end() && now->second.lowest >= range->lowest &&
                                now->second.highest <= range->highest;
            if (!inside && !columns().temporalColumns.count(lowered(column)))
                conditions.push_back(outsideIntegerCondition(name, *range));
        }
        if (!words.empty() && isTextType(words.front())) {
            const TableColumns& charsets = columns();
            std::wstring target = charsetOfWords(words);
            const bool byDefault = target.empty();
            if (byDefault)
                target = charsets.tableDefault;
            const auto held = charsets.heldByColumn.find(lowered(column));
            // A character the new set lacks would be stored as '?': such a value does not come
            // back unchanged from the new set.
            if (held != charsets.heldByColumn.end() && isPlainName(held->second) &&
                isPlainName(target) && target != held->second && target != L"binary") {
                conditions.push_back(L"CAST(CONVERT(CONVERT(" + name + L" USING " + target +
                                     L") USING " + held->second + L") AS BINARY) <> CAST(" + name +
                                     L" AS BINARY)");
                if (byDefault)
                    found.implied = L" in the table's character set " + target;
            }
        }
        if (conditions.empty())
            return std::nullopt;
        for (const auto& condition : conditions)
            found.condition += (found.condition.empty() ? L"(" : L" OR (") + condition + L")";
        return found;
    }

private:
    const TableColumns& columns() {
        if (!columns_)
            columns_ = columnsOf(db_, table_);
        return *columns_;
    }

    KDXDatabase& db_;
    const std::wstring& table_;
    std::optional<TableColumns> columns_;
};

} // namespace

std::wstring namedCharset(const std::wstring& definition) {
    const std::vector<std::wstring> words = wordsOf(definition);
    return !words.empty() && isTextType(words.front()) ? charsetOfWords(words) : L"";
}

bool isTextDefinition(const std::wstring& definition) {
    const std::vector<std::wstring> words = wordsOf(definition);
    return !words.empty() && isTextType(words.front());
}

void checkValuesFit(KDXDatabase& db, const std::wstring& table, const ColumnPairList& columns) {
    FitCheck check(db, table);
    std::wstring misfits;
    for (const auto& [column, definition] : columns) {
        const auto misfit = check.misfit(column, definition);
        if (!misfit)
            continue;
        std::wstring count;
        try {
            VRecordSet rows(db.provider()->query(L"SELECT COUNT(*) FROM " + backquoted(table) +
                                                 L" WHERE " + misfit->condition));
            if (rows.next())
                count = rows.get(0);
        } catch (const vexception&) {
            continue; // the redefinition reports what the server has against it
        }
        if (!count.empty() && count != L"0")
            misfits += (misfits.empty() ? L"" : L", ") + backquoted(column) + L" (" + count +
                       (count == L"1" ? L" row" : L" rows") + L" not fitting " + definition +
                       misfit->implied + L")";
    }
    if (!misfits.empty())
        throw vexception(L"Table " + backquoted(table) +
                             L" keeps its columns: values would be cut or lost by the new "
                             L"definition of " +
                             misfits +
                             L". Shorten or correct these values, then run the "
                             L"upgrade again",
                         VPLACE(L"", "checkValuesFit"));
}
