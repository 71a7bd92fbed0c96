#include "runtime/secrets/sql_literal_places.h"

#include "runtime/secrets/secret_names.h"
#include "runtime/secrets/sql_tokens.h"
#include "runtime/text_ops.h"

#include <algorithm>
#include <deque>
#include <initializer_list>

namespace secrets {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A token of the statement (sql_tokens.h), its text a view: a word's or a punctuation
// character's into the statement, a quoted text's (quotes and escapes undone) into the reader's
// store.
struct ReadToken {
    char quote = 0;
    bool word = false;
    bool end = false;
    std::size_t begin = 0;
    std::size_t finish = 0;
    std::string_view text;
    bool is(char punctuation) const {
        return !word && quote == 0 && text.size() == 1 && text[0] == punctuation;
    }
    // Whether it is the word (lower case), in any case.
    bool isWord(std::string_view lowered) const {
        if (!word || text.size() != lowered.size())
            return false;
        for (std::size_t i = 0; i < text.size(); ++i)
            if ((text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]) != lowered[i])
                return false;
        return true;
    }
};

// A call in a column's place has this many tokens read at most for the column it names.
constexpr std::size_t kLongestCallRead = 4096;

bool isAnyWord(const ReadToken& token, std::initializer_list<std::string_view> words) {
    return token.word && std::any_of(words.begin(), words.end(), [&token](std::string_view word) {
               return token.isWord(word);
           });
}

bool isText(const ReadToken& token) {
    return token.quote == '\'' || token.quote == '"';
}

bool isNumberWord(const ReadToken& token) {
    return token.word && std::isdigit(static_cast<unsigned char>(token.text[0])) != 0;
}

// A name that may be a column's or a table's: a word that is no number, or a backquoted name.
bool isPlainName(const ReadToken& token) {
    return (token.word && !isNumberWord(token)) || token.quote == '`';
}

// Words that stand for a value, not a column.
bool isValueWord(const ReadToken& token) {
    return isAnyWord(token, {"null", "true", "false", "default", "unknown"});
}

// The words after which an operand starts: "WHERE col = ...", "AND 'x' = col".
bool opensOperand(const ReadToken& before) {
    return before.is('(') || before.is(',') || before.is(';') ||
           isAnyWord(before, {"where", "having", "on", "and", "or", "xor", "not", "when", "then",
                              "else", "select", "by", "distinct", "return"});
}

// The words before which an operand ends: "... = 'x' AND", "... = 'x')".
bool closesOperand(const ReadToken& after) {
    return after.end || after.is(')') || after.is(',') || after.is(';') ||
           isAnyWord(after,
                     {"and",    "or",    "xor",     "where",         "having",    "group",
                      "order",  "limit", "offset",  "union",         "except",    "intersect",
                      "window", "for",   "lock",    "into",          "returning", "then",
                      "else",   "end",   "when",    "join",          "inner",     "left",
                      "right",  "cross", "natural", "straight_join", "full",      "on",
                      "from",   "as",    "asc",     "desc",          "procedure"});
}

// The words that end a value of a SET list.
bool endsSetValue(const ReadToken& token) {
    return token.end || token.is(',') || token.is(';') ||
           isAnyWord(token, {"where", "on", "order", "limit", "returning"});
}

// The words that may stand before a sign that belongs to the number after it ("= -5").
bool isOperatorWord(const ReadToken& token) {
    return isAnyWord(token, {"and",  "or",     "not",    "xor",     "where",    "having", "on",
                             "when", "then",   "else",   "select",  "by",       "like",   "between",
                             "is",   "limit",  "offset", "default", "case",     "values", "value",
                             "in",   "regexp", "rlike",  "return",  "interval", "set"});
}

// Whether an operand may end with the token: a bracket, a quoted text or name, a word that is no
// operator.
bool endsOperand(const ReadToken& token) {
    return token.is(')') || token.quote != 0 || (token.word && !isOperatorWord(token));
}

// The types whose size or members a definition gives in brackets.
bool isSizedType(const ReadToken& token) {
    return isAnyWord(token, {"bit",      "tinyint",   "smallint", "mediumint", "int",   "integer",
                             "bigint",   "decimal",   "dec",      "numeric",   "fixed", "float",
                             "double",   "real",      "char",     "varchar",   "nchar", "nvarchar",
                             "binary",   "varbinary", "text",     "blob",      "year",  "time",
                             "datetime", "timestamp", "enum",     "set"});
}

// The words before a name in a definition that make it the column defined: "(col", ", col",
// "ADD col", "MODIFY col", "ALTER COLUMN col".
bool opensColumnDefinition(const ReadToken& before) {
    return before.is('(') || before.is(',') ||
           isAnyWord(before, {"add", "modify", "change", "alter", "column"});
}

class LiteralReader {
public:
    explicit LiteralReader(std::string_view statement);
    LiteralPlaces read();

private:
    struct Literal {
        std::size_t next = 0; // the token after it
        bool number = false;
    };
    struct Operand {
        enum Kind { None, Literal, Name, Call, Value } kind = None;
        std::size_t first = 0; // its first token
        std::size_t next = 0;  // the token after it
        std::string column;    // a name's last part
        bool qualified = false;
        std::size_t begin = 0; // where it starts and ends in the statement
        std::size_t end = 0;
    };

    const ReadToken& token(std::size_t at) const {
        return at < tokens_.size() ? tokens_[at] : end_;
    }
    std::size_t literalAfterSign(std::size_t at) const;
    void findLiterals();
    Operand readOperand(std::size_t at) const;
    std::string columnOfCall(std::size_t open) const;
    bool isColumnSide(const Operand& operand) const;
    static bool isValueSide(const Operand& operand);
    std::string columnOf(const Operand& operand) const;
    void place(const Operand& one, const Operand& other);
    void readComparison(std::size_t at);
    bool isPasswordKeyword(std::size_t at) const;
    void readSetList(std::size_t at, bool variables);
    void readRows(std::size_t first);
    void readDefinitionPlaces(std::size_t at, std::string& definedColumn);
    void readCountPlaces(std::size_t at);
    void readTable(std::size_t at);
    void findSecretNames();
    void addHarmless(std::size_t literal);
    bool isNumberAt(std::size_t at) const {
        return at < literals_.size() && literals_[at].next != kNone && literals_[at].number;
    }
    std::size_t after(std::size_t at) const { return literals_[at].next; }

    std::vector<ReadToken> tokens_;
    std::deque<std::string> quotedTexts_; // the texts of quoted tokens
    ReadToken end_;
    std::vector<std::size_t> closing_; // for a "(": where its ")" is, or kNone
    std::vector<Literal> literals_;    // for a literal's first token; next is kNone elsewhere
    std::vector<bool> assigned_;       // the columns of SET lists
    LiteralPlaces places_;
};

LiteralReader::LiteralReader(std::string_view statement) {
    SqlTokens tokens(statement);
    tokens_.reserve(statement.size() / 3 + 16); // a token and a blank or another token
    for (SqlToken next = tokens.next(); !next.end; next = tokens.next()) {
        ReadToken token{next.quote, next.word, false, next.begin, next.finish, {}};
        if (next.quote != 0) {
            quotedTexts_.push_back(std::move(next.text));
            token.text = quotedTexts_.back();
        } else {
            token.text = statement.substr(next.begin, next.finish - next.begin);
        }
        tokens_.push_back(token);
    }
    end_.end = true;
    end_.begin = end_.finish = statement.size();
    closing_.assign(tokens_.size(), kNone);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        if (tokens_[i].is('(')) {
            open.push_back(i);
        } else if (tokens_[i].is(')') && !open.empty()) {
            closing_[open.back()] = i;
            open.pop_back();
        }
    }
    assigned_.assign(tokens_.size(), false);
}

// The token after the literal that starts at at, sign not included; kNone when none does.
std::size_t LiteralReader::literalAfterSign(std::size_t at) const {
    const ReadToken& first = token(at);
    const bool introducer =
        first.word && (first.text[0] == '_' ||
                       (first.text.size() == 1 &&
                        std::string_view("nNxXbB").find(first.text[0]) != std::string_view::npos));
    if (isText(first) || (introducer && isText(token(at + 1)))) {
        std::size_t next = isText(first) ? at + 1 : at + 2;
        while (isText(token(next)))
            ++next;
        return next;
    }
    if (!isNumberWord(first))
        return kNone;
    // A decimal part: "1.5", written without blanks.
    const ReadToken& point = token(at + 1);
    const ReadToken& decimals = token(at + 2);
    if (point.is('.') && point.begin == first.finish && isNumberWord(decimals) &&
        decimals.begin == point.finish)
        return at + 3;
    return at + 1;
}

void LiteralReader::findLiterals() {
    literals_.assign(tokens_.size(), Literal{kNone, false});
    for (std::size_t i = 0; i < tokens_.size();) {
        const std::size_t first = i;
        // A sign belongs to the number after it where no operand ends before it ("= -5").
        if ((tokens_[i].is('-') || tokens_[i].is('+')) && isNumberWord(token(i + 1)) &&
            (i == 0 || !endsOperand(tokens_[i - 1])))
            ++i;
        const std::size_t next = literalAfterSign(i);
        if (next == kNone) {
            i = first + 1;
            continue;
        }
        literals_[first] = {next, isNumberWord(tokens_[i])};
        places_.literals.emplace_back(tokens_[first].begin, token(next - 1).finish);
        for (std::size_t text = i; text < next; ++text)
            if (isText(tokens_[text]) && mayNameSecret(tokens_[text].text) &&
                isSecretSettingName(tokens_[text].text))
                places_.namesSecretSetting = true;
        i = next;
    }
}

// One operand from at: a literal, a name, a call, or a word that stands for a value; BINARY
// before it and COLLATE after it belong to it.
LiteralReader::Operand LiteralReader::readOperand(std::size_t at) const {
    Operand operand;
    operand.first = at;
    std::size_t i = at;
    if (token(i).isWord("binary") && !token(i + 1).is('(') && !closesOperand(token(i + 1)))
        ++i;
    const ReadToken& first = token(i);
    if (i < literals_.size() && literals_[i].next != kNone) {
        operand.kind = Operand::Literal;
        operand.next = literals_[i].next;
    } else if (isValueWord(first)) {
        operand.kind = Operand::Value;
        operand.next = i + 1;
    } else if (first.word && token(i + 1).is('(') && !isNumberWord(first)) {
        const std::size_t close = closing_[i + 1];
        if (close == kNone)
            return {};
        operand.kind = Operand::Call;
        operand.next = close + 1;
    } else if (isPlainName(first)) {
        operand.kind = Operand::Name;
        operand.column = first.text;
        std::size_t next = i + 1;
        while (token(next).is('.') && isPlainName(token(next + 1))) {
            operand.column = token(next + 1).text;
            operand.qualified = true;
            next += 2;
        }
        if (token(next).is('(') || token(next).is('.'))
            return {}; // a qualified call, or "t.*"
        operand.next = next;
    } else {
        return {};
    }
    if (token(operand.next).isWord("collate") && !token(operand.next + 1).end)
        operand.next += 2;
    operand.begin = token(at).begin;
    operand.end = token(operand.next - 1).finish;
    return operand;
}

// The column a call compares, from its opening bracket: the first secret one it names, else
// its last; empty when it names none (or is too long to read).
std::string LiteralReader::columnOfCall(std::size_t open) const {
    const std::size_t close = closing_[open];
    if (close == kNone || close - open > kLongestCallRead)
        return {};
    std::string last;
    for (std::size_t i = open + 1; i < close; ++i) {
        const ReadToken& name = tokens_[i];
        if (!isPlainName(name) || isValueWord(name) || tokens_[i + 1].is('(') ||
            tokens_[i + 1].is('.') || (i < literals_.size() && literals_[i].next != kNone))
            continue;
        if (isSecretColumn(name.text))
            return std::string(name.text);
        last = name.text;
    }
    return last;
}

bool LiteralReader::isColumnSide(const Operand& operand) const {
    return operand.kind == Operand::Name ||
           (operand.kind == Operand::Call && !columnOf(operand).empty());
}

// A value: a literal, a call, or a name that is not qualified (a bare word).
bool LiteralReader::isValueSide(const Operand& operand) {
    return operand.kind == Operand::Literal || operand.kind == Operand::Call ||
           (operand.kind == Operand::Name && !operand.qualified);
}

std::string LiteralReader::columnOf(const Operand& operand) const {
    if (operand.kind == Operand::Name)
        return operand.column;
    std::size_t open = operand.first;
    while (!token(open).is('('))
        ++open;
    return columnOfCall(open);
}

// One side of a comparison as a value of the other, and the other way round.
void LiteralReader::place(const Operand& one, const Operand& other) {
    for (const auto& [column, value] : {std::pair{&one, &other}, std::pair{&other, &one}}) {
        if (!isColumnSide(*column) || !isValueSide(*value))
            continue;
        places_.values.push_back(
            {columnOf(*column), value->begin, value->end, false,
             column->kind == Operand::Name && value->kind == Operand::Literal});
    }
}

// A comparison whose first operand starts at at.
void LiteralReader::readComparison(std::size_t at) {
    const Operand left = readOperand(at);
    if (left.kind == Operand::None || left.kind == Operand::Value)
        return;
    std::size_t i = left.next;
    const bool negated = token(i).isWord("not");
    if (negated)
        ++i;
    const std::size_t operatorStart = i;
    while (!negated &&
           (token(i).is('=') || token(i).is('<') || token(i).is('>') || token(i).is('!')))
        ++i;
    if (i == operatorStart) {
        if (isAnyWord(token(i), {"like", "regexp", "rlike"})) {
            ++i;
        } else if (!negated && token(i).isWord("sounds") && token(i + 1).isWord("like")) {
            i += 2;
        } else if (token(i).isWord("in") && token(i + 1).is('(')) {
            const std::size_t close = closing_[i + 1];
            if (close == kNone || !closesOperand(token(close + 1)))
                return;
            for (std::size_t element = i + 2; element < close;) {
                const Operand value = readOperand(element);
                if (value.kind != Operand::None &&
                    (value.next == close || token(value.next).is(',')))
                    place(left, value);
                // On to the next element, over brackets.
                while (element < close && !tokens_[element].is(','))
                    element = tokens_[element].is('(') && closing_[element] != kNone
                                  ? closing_[element] + 1
                                  : element + 1;
                ++element;
            }
            return;
        } else if (token(i).isWord("between")) {
            const Operand low = readOperand(i + 1);
            if (low.kind == Operand::None || !token(low.next).isWord("and"))
                return;
            const Operand high = readOperand(low.next + 1);
            if (high.kind == Operand::None || !closesOperand(token(high.next)))
                return;
            place(left, low);
            place(left, high);
            return;
        } else {
            return;
        }
    }
    const Operand right = readOperand(i);
    if (right.kind == Operand::None)
        return;
    Operand escape;
    std::size_t end = right.next;
    if (token(end).isWord("escape")) {
        escape = readOperand(end + 1);
        if (escape.kind != Operand::Literal)
            return;
        end = escape.next;
    }
    if (!closesOperand(token(end)))
        return;
    place(left, right);
    if (escape.kind == Operand::Literal)
        place(left, escape);
}

// Whether the token at at is the keyword of SET PASSWORD [FOR ...] or IDENTIFIED BY PASSWORD.
bool LiteralReader::isPasswordKeyword(std::size_t at) const {
    if (!tokens_[at].isWord("password") || at == 0)
        return false;
    const ReadToken& before = tokens_[at - 1];
    return (before.isWord("set") && (at == 1 || tokens_[at - 2].is(';'))) ||
           (before.isWord("by") && at > 1 && tokens_[at - 2].isWord("identified"));
}

// col = value, ... after the SET (or UPDATE) at at. The SET statement (variables: at is its
// first token) sets the session's or the server's variables ([SESSION|GLOBAL] name, @@name) and
// user variables (@name): a number it gives a variable is harmless, whatever the variable's name
// (SET SESSION old_passwords=0).
void LiteralReader::readSetList(std::size_t at, bool variables) {
    if (at + 1 < tokens_.size() && isPasswordKeyword(at + 1))
        return;
    for (std::size_t i = at + 1;;) {
        if (variables) {
            while (isAnyWord(token(i), {"session", "global", "local", "persist", "persist_only"}) ||
                   token(i).is('@'))
                ++i;
        }
        if (!isPlainName(token(i)))
            return;
        const std::size_t name = i;
        ColumnValue value;
        value.column = token(i).text;
        for (++i; token(i).is('.') && isPlainName(token(i + 1)); i += 2)
            value.column = token(i + 1).text;
        if (!token(i).is('='))
            return;
        const std::size_t start = ++i;
        while (!endsSetValue(token(i)) && !token(i).is(')'))
            i = token(i).is('(') && closing_[i] != kNone ? closing_[i] + 1 : i + 1;
        if (i == start)
            return;
        assigned_[name] = true;
        value.begin = token(start).begin;
        value.end = token(i - 1).finish;
        value.written = true;
        const Operand operand = readOperand(start);
        value.lone = operand.kind == Operand::Literal && operand.next == i;
        if (variables && value.lone && literals_[start].number)
            addHarmless(start);
        else
            places_.values.push_back(std::move(value));
        if (!token(i).is(','))
            return;
        ++i;
    }
}

// The rows of the INSERT or REPLACE whose first token is first.
void LiteralReader::readRows(std::size_t first) {
    std::size_t i = first + 1;
    while (isAnyWord(token(i), {"low_priority", "delayed", "high_priority", "ignore", "into"}))
        ++i;
    if (!isPlainName(token(i)))
        return;
    while (token(i + 1).is('.') && isPlainName(token(i + 2)))
        i += 2;
    ++i;
    if (token(i).isWord("partition") && token(i + 1).is('(') && closing_[i + 1] != kNone)
        i = closing_[i + 1] + 1;
    InsertedRows inserted;
    if (token(i).is('(')) {
        const std::size_t close = closing_[i];
        if (close == kNone)
            return;
        for (std::size_t column = i + 1; column < close; column += 2) {
            if (!isPlainName(tokens_[column]))
                return; // not a column list
            inserted.columns.emplace_back(tokens_[column].text);
            if (!tokens_[column + 1].is(',') && column + 1 != close)
                return;
        }
        i = close + 1;
    }
    if (!token(i).isWord("values") && !token(i).isWord("value"))
        return;
    for (++i; token(i).is('(');) {
        // A row not closed goes to the statement's end.
        const std::size_t close = closing_[i] == kNone ? tokens_.size() : closing_[i];
        std::vector<InsertedRows::Field> row;
        for (std::size_t field = i + 1; field < close;) {
            std::size_t next = field;
            while (next < close && !tokens_[next].is(','))
                next = tokens_[next].is('(') && closing_[next] != kNone ? closing_[next] + 1
                                                                        : next + 1;
            next = std::min(next, close);
            const Operand operand = readOperand(field);
            if (next == field)
                row.push_back({tokens_[field].begin, tokens_[field].begin, false});
            else
                row.push_back({tokens_[field].begin, tokens_[next - 1].finish,
                               operand.kind == Operand::Literal && operand.next == next});
            field = next + 1;
        }
        inserted.rows.push_back(std::move(row));
        i = close + 1;
        if (!token(i).is(','))
            break;
        ++i;
    }
    places_.inserts.push_back(std::move(inserted));
}

void LiteralReader::addHarmless(std::size_t literal) {
    places_.harmless.emplace_back(tokens_[literal].begin, token(after(literal) - 1).finish);
}

// In a definition (CREATE, ALTER): the column a DEFAULT is written to, a type's size or
// members, which hold no secret.
void LiteralReader::readDefinitionPlaces(std::size_t at, std::string& definedColumn) {
    const ReadToken& here = tokens_[at];
    if (at > 0 && isPlainName(here) && !isValueWord(here) && opensColumnDefinition(tokens_[at - 1]))
        definedColumn = here.text;
    if (here.isWord("default") && at + 1 < literals_.size() && literals_[at + 1].next != kNone &&
        !definedColumn.empty()) {
        places_.values.push_back(
            {definedColumn, token(at + 1).begin, token(after(at + 1) - 1).finish, true, true});
    } else if (isSizedType(here) && token(at + 1).is('(') && closing_[at + 1] != kNone) {
        const std::size_t close = closing_[at + 1];
        std::vector<std::size_t> members;
        for (std::size_t i = at + 2; i < close; i = after(i) + 1) {
            if (literals_[i].next == kNone || !(after(i) == close || tokens_[after(i)].is(',')))
                return;
            members.push_back(i);
        }
        for (const std::size_t member : members)
            addHarmless(member);
    }
}

// Counts and positions: LIMIT n [, n], OFFSET n, ORDER BY n, GROUP BY n, SELECT n,
// AUTO_INCREMENT [=] n.
void LiteralReader::readCountPlaces(std::size_t at) {
    const ReadToken& here = tokens_[at];
    if (here.isWord("limit") && isNumberAt(at + 1)) {
        addHarmless(at + 1);
        if (token(after(at + 1)).is(',') && isNumberAt(after(at + 1) + 1))
            addHarmless(after(at + 1) + 1);
    } else if (here.isWord("offset") && isNumberAt(at + 1)) {
        addHarmless(at + 1);
    } else if (here.isWord("by") && at > 0 && isAnyWord(tokens_[at - 1], {"order", "group"}) &&
               isNumberAt(at + 1)) {
        const ReadToken& next = token(after(at + 1));
        if (next.is(',') || closesOperand(next) || next.isWord("with"))
            addHarmless(at + 1);
    } else if (here.isWord("select") && isNumberAt(at + 1)) {
        const ReadToken& next = token(after(at + 1));
        if (next.end || next.is(';') || next.is(')') ||
            isAnyWord(next, {"from", "union", "except", "intersect", "limit", "into"}))
            addHarmless(at + 1);
    } else if (here.isWord("auto_increment")) {
        const std::size_t value = token(at + 1).is('=') ? at + 2 : at + 1;
        if (isNumberAt(value))
            addHarmless(value);
    }
}

// The table named after the word at at (FROM, JOIN, UPDATE, INTO, TABLE).
void LiteralReader::readTable(std::size_t at) {
    if (!isAnyWord(tokens_[at], {"from", "join", "update", "into", "table"}))
        return;
    std::size_t i = at + 1;
    while (isAnyWord(token(i), {"low_priority", "ignore", "if", "not", "exists"}))
        ++i;
    if (!isPlainName(token(i)) || token(i + 1).is('('))
        return;
    std::string table(token(i).text);
    for (++i; token(i).is('.') && isPlainName(token(i + 1)); i += 2)
        table = token(i + 1).text;
    places_.tables.push_back(toLowerCase(table));
    if (at == 0 && tokens_[at].isWord("update"))
        places_.updatedTable = places_.tables.back();
}

// Whether a name of the statement marks a secret: a column's or a table's, unless it is a call's
// or a keyword that holds a secret's word (KEY, SET PASSWORD, IDENTIFIED BY PASSWORD).
void LiteralReader::findSecretNames() {
    std::vector<std::string_view> tablesWithSecrets; // whose columns' names may not tell
    for (const auto& table : places_.tables)
        if (mayNameSecret(table))
            tablesWithSecrets.push_back(table);
    for (std::size_t i = 0; i < tokens_.size() && !places_.namesSecretColumn; ++i) {
        const ReadToken& name = tokens_[i];
        if (!isPlainName(name) || (name.word && token(i + 1).is('(')) || name.isWord("key"))
            continue;
        if (isPasswordKeyword(i))
            continue;
        if (mayNameSecret(name.text) && isSecretColumn(name.text))
            places_.namesSecretColumn = true;
        for (const auto table : tablesWithSecrets)
            if (isSecretColumn(table, name.text))
                places_.namesSecretColumn = true;
    }
}

LiteralPlaces LiteralReader::read() {
    findLiterals();
    std::size_t first = 0; // the first token of the statement being read
    bool definition = false;
    std::string definedColumn;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        const ReadToken& here = tokens_[i];
        if (i == first) {
            definition = isAnyWord(here, {"create", "alter"});
            definedColumn.clear();
            if (isAnyWord(here, {"insert", "replace"}))
                readRows(i);
        }
        if (here.isWord("set") || (here.isWord("update") && i > 0 && tokens_[i - 1].isWord("key")))
            readSetList(i, i == first && here.isWord("set"));
        if (!assigned_[i] && (i == first || opensOperand(tokens_[i - 1])))
            readComparison(i);
        if (definition)
            readDefinitionPlaces(i, definedColumn);
        readCountPlaces(i);
        readTable(i);
        if (here.is(';'))
            first = i + 1;
    }
    findSecretNames();
    return std::move(places_);
}

} // namespace

LiteralPlaces readLiteralPlaces(std::string_view statement) {
    return LiteralReader(statement).read();
}

} // namespace secrets
