// Generated dumps, masked as collected files in UTF-8 (with or without a byte-order mark),
// UTF-16LE and UTF-16BE: every secret is masked whatever form its value is written in, and
// every byte that is not part of a masked value comes out as it went in.

#include "informer/file_masking.h"
#include "platform/path_map.h"
#include "platform/text.h"
#include "runtime/secrets/secret_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

using secrets::isSecretColumn;
using secrets::isSecretSettingName;

// Every masked value must become exactly this text, quotes included, whatever form it was written
// in: quoted, introduced by a charset, N-prefixed or hexadecimal.
const std::wstring kMask = L"'******'";

// A dump and what masking must make of it, built side by side. Text is kept as characters; an
// unpaired surrogate is one character of its own value (UTF-16 files only).
struct Dump {
    // What goes into the file.
    std::wstring input;
    // What the file must hold after masking; it differs from input only where a value is replaced
    // by kMask.
    std::wstring expected;
    // Text outside values goes to both sides, so any change masking makes to it fails the
    // comparison; values are appended to each side separately.
    void both(const std::wstring& text) {
        input += text;
        expected += text;
    }
};

// One field of a row.
struct Value {
    // Null values are never masked by the rules below. Where only text counts, a Number is left as
    // written while a Text is masked.
    enum Kind { Text, Null, Number } kind = Text;
    // Empty for Null and Number; the characters here, not the written form, decide whether a value
    // names a secret.
    std::wstring content; // a text's characters
    std::wstring written; // as the dump writes it
};

// Builds a random dump from a seed, so a failing seed rebuilds the same dump; utf16 lets values
// carry unpaired surrogates, which only the UTF-16 files can hold.
class Generator {
public:
    Generator(unsigned seed, bool utf16) : random_(seed), utf16_(utf16) {}

    // Writes one to six statements: pick(0, 4) gives 0 a CREATE TABLE, 1 or 2 an INSERT into a
    // defined or listed table, 3 an INSERT into an unknown table, and 4 an UPDATE. definedColumns_
    // is cleared so INSERTs only use tables this dump created.
    Dump dump() {
        Dump dump;
        definedColumns_.clear();
        const int statements = pick(1, 6);
        for (int i = 0; i < statements; ++i) {
            // Noise always separates two statements; before the first it is there only half the
            // time, so a dump may open with a statement.
            if (i > 0 || chance(2))
                noise(dump);
            switch (pick(0, 4)) {
            case 0:
                createTable(dump);
                break;
            case 1:
            case 2:
                insert(dump, true);
                break;
            case 3:
                insert(dump, false);
                break;
            default:
                update(dump);
                break;
            }
        }
        if (chance(2))
            noise(dump);
        return dump;
    }

private:
    // Both ends are included: pick(1, 6) returns 1 to 6.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    // True with a chance of one in oneIn, so chance(2) is a half and chance(3) a third.
    bool chance(int oneIn) { return pick(1, oneIn) == 1; }
    // items must not be empty.
    template <typename T> const T& oneOf(const std::vector<T>& items) {
        return items[static_cast<std::size_t>(pick(0, static_cast<int>(items.size()) - 1))];
    }

    std::wstring blanks() {
        // Empty three times out of six, so half the time no white space at all; otherwise a space,
        // two spaces or a tab.
        static const std::vector<std::wstring> choices = {L"", L"", L"", L" ", L"  ", L"\t"};
        return oneOf(choices);
    }

    // Lines around the statements; none starts one. A statement may follow one of them on its
    // line, or a byte-order mark (dumps joined).
    void noise(Dump& dump) {
        // Several lines carry words such as password, token or set api_key inside comments or
        // quoted strings, and none of them may be changed.
        static const std::vector<std::wstring> lines = {
            L"-- Dump of kdx, a password kept elsewhere",
            L"/*!40101 SET character_set_client = utf8 */;",
            L"LOCK TABLES `accounts` WRITE;",
            L"UNLOCK TABLES;",
            L"DROP TABLE IF EXISTS `misc`;",
            L"  -- token \u00e9t\u00e9 \U0001F600",
            L"SELECT 'secret; update t set api_key=1' FROM dual;",
            L"Update done: 3 rows",
        };
        const std::wstring& line = oneOf(lines);
        dump.both(line);
        // After a line ending in ';', half the time only blanks follow, so the next statement
        // starts on that same line.
        if (line.back() == L';' && chance(2))
            dump.both(blanks());
        else
            dump.both(L"\n");
        // One time in four a byte-order mark follows, as where dumps were joined; it too must come
        // out as it went in.
        if (chance(4))
            dump.both(L"\uFEFF");
    }

    // Characters of a value: the ones that matter to SQL, others beyond ASCII, and in UTF-16
    // files unpaired surrogates.
    std::wstring content() {
        // Quote, double quote, backslash, backtick, semicolon, comma and parentheses could end or
        // split a literal if it were misread; é and € add characters beyond ASCII.
        static const std::wstring plain = L"abcxyzABC019 _-.,;()'\"\\`*\u00e9\u20ac";
        std::wstring text;
        // A length of 0 gives an empty text. Each character is one time in twenty an emoji beyond
        // the 16-bit range, one in twenty a line feed, and, in UTF-16 files only, one in twenty a
        // lone high or low surrogate; in UTF-8 files that last case falls through to a plain
        // character.
        for (int length = pick(0, 12); length > 0; --length) {
            const int kind = pick(0, 19);
            if (kind == 0)
                text += L'\U0001F600';
            else if (kind == 1 && utf16_)
                text += static_cast<wchar_t>(chance(2) ? 0xD800 + pick(0, 0x3FF)
                                                       : 0xDC00 + pick(0, 0x3FF));
            else if (kind == 2)
                text += L'\n';
            else
                text +=
                    plain[static_cast<std::size_t>(pick(0, static_cast<int>(plain.size()) - 1))];
        }
        // No empty line (two line feeds, or one at the start or end of a line of its own).
        for (std::size_t at = text.find(L"\n\n"); at != std::wstring::npos; at = text.find(L"\n\n"))
            text.erase(at, 1);
        return text;
    }

    // The text quoted: quotes and backslashes escaped one way or the other.
    std::wstring quoted(const std::wstring& text, wchar_t quote) {
        // The chosen quote inside the text is doubled or given a backslash, so it's in single
        // quotes becomes 'it''s' or 'it\'s'. A backslash is always doubled, a line feed is written
        // as \n half the time, and the other quote character stays as it is.
        std::wstring written(1, quote);
        for (const wchar_t c : text) {
            if (c == quote)
                written += chance(2) ? std::wstring{L'\\', c} : std::wstring{c, c};
            else if (c == L'\\')
                written += L"\\\\";
            else if (c == L'\n' && chance(2))
                written += L"\\n";
            else
                written += c;
        }
        return written + quote;
    }

    std::wstring hexOf(const std::wstring& text, bool lower) {
        // Hex digits of the UTF-8 bytes, two per byte: é is C3 A9, so it gives "C3A9" or "c3a9".
        const std::string bytes = platform::wideToUtf8(text);
        static constexpr char kUpper[] = "0123456789ABCDEF";
        static constexpr char kLower[] = "0123456789abcdef";
        std::wstring hex;
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            hex += static_cast<wchar_t>((lower ? kLower : kUpper)[byte >> 4]);
            hex += static_cast<wchar_t>((lower ? kLower : kUpper)[byte & 0xF]);
        }
        return hex;
    }

    // Only the lone surrogates content() adds count here; the emoji is a single character above
    // 0xFFFF and does not.
    bool hasSurrogate(const std::wstring& text) {
        for (const wchar_t c : text)
            if (c >= 0xD800 && c <= 0xDFFF)
                return true;
        return false;
    }

    // A text in one of the forms dump tools write.
    Value text(const std::wstring& characters) {
        Value value;
        value.content = characters;
        // Text with a lone surrogate is written only in the two plainly quoted forms, so the hex
        // forms, built from UTF-8 bytes, never see one.
        const int form = hasSurrogate(characters) ? pick(0, 1) : pick(0, 6);
        switch (form) {
        case 0:
            value.written = quoted(characters, L'\'');
            break;
        case 1:
            value.written = quoted(characters, L'"');
            break;
        case 2:
            value.written = L"_binary " + quoted(characters, L'\'');
            break;
        case 3:
            value.written = L"_utf8mb4" + quoted(characters, L'\'');
            break;
        case 4:
            value.written = L"N" + quoted(characters, L'\'');
            break;
        case 5:
            // An empty text has no digits to write after 0x, so it becomes '' instead.
            value.written = characters.empty() ? L"''" : L"0x" + hexOf(characters, chance(2));
            break;
        default:
            value.written = (chance(2) ? L"X'" : L"x'") + hexOf(characters, chance(2)) + L"'";
            break;
        }
        return value;
    }

    Value anyValue() {
        // One time in six a null in some spelling, one in six a number, four in six a random text.
        static const std::vector<std::wstring> nulls = {L"NULL", L"null", L"Null"};
        static const std::vector<std::wstring> numbers = {L"0", L"17", L"-3", L"2.5", L"1e3"};
        switch (pick(0, 5)) {
        case 0:
            return {Value::Null, L"", oneOf(nulls)};
        case 1:
            return {Value::Number, L"", oneOf(numbers)};
        default:
            return text(content());
        }
    }

    // A setting's name: some mark a secret, some look like one in another column.
    Value settingName() {
        // Whether a name counts as a secret is decided when expected output is built, by the same
        // secrets helpers used for masking, not by this list.
        static const std::vector<std::wstring> names = {L"smtp_pass",
                                                        L"zuq-api-password",
                                                        L"api_key",
                                                        L"db token",
                                                        L"locale",
                                                        L"zuq-api-url",
                                                        L"motd",
                                                        L"lifetime",
                                                        L"password_policy",
                                                        L"mail settings",
                                                        L"Change the password every day"};
        return text(oneOf(names));
    }

    // Tables are named t0 to t3 after their column sets, and a table created again overwrites its
    // entry. Each column's DEFAULT holds a comma, parentheses and a semicolon inside quotes. The
    // UTF-8 column names recorded here let later INSERTs without a column list know which column
    // each value fills.
    void createTable(Dump& dump) {
        static const std::vector<std::vector<std::wstring>> tables = {
            {L"id", L"login", L"password", L"note", L"pwd_hash"},
            {L"serviceNodeId", L"section", L"name", L"value"},
            {L"cl_id", L"param", L"val", L"api_token"},
            {L"id", L"sslKey", L"type"},
        };
        const std::size_t which = static_cast<std::size_t>(pick(0, 3));
        const std::wstring table = L"t" + std::to_wstring(which);
        const auto& columns = tables[which];
        dump.both(L"CREATE TABLE `" + table + L"` (\n");
        for (const auto& column : columns)
            dump.both(L"  `" + column + L"` text DEFAULT 'a, (b); c',\n");
        dump.both(L"  PRIMARY KEY (`" + columns[0] + L"`)\n) ENGINE InnoDB;\n");
        std::vector<std::string> names;
        for (const auto& column : columns)
            names.push_back(platform::wideToUtf8(column));
        definedColumns_[table] = names;
    }

    // An INSERT into a defined table (its columns known), or, without, into a table whose
    // columns are unknown; several rows, on one line or a line each.
    void insert(Dump& dump, bool intoDefined) {
        std::wstring table;
        std::optional<std::vector<std::string>> columns;
        std::wstring columnList;
        if (intoDefined && !definedColumns_.empty()) {
            auto entry = definedColumns_.begin();
            // Chooses one of the defined tables; std::map keeps them in name order, so the choice
            // is fixed by the seed.
            std::advance(entry, pick(0, static_cast<int>(definedColumns_.size()) - 1));
            table = entry->first;
            columns = entry->second;
        } else if (intoDefined) {
            table = L"listed";
            columns = std::vector<std::string>{"id", "name", "value", "user_pass"};
            columnList = L" (`id`, `name`, `value`, `user_pass`)";
        } else {
            // unknown0 to unknown9 are never created and get no column list, so masking must judge
            // each value by the values before it.
            table = L"unknown" + std::to_wstring(pick(0, 9));
        }
        dump.both((chance(2) ? L"INSERT INTO " : L"insert into ") +
                  (chance(2) ? L"`" + table + L"`" : table) + columnList + L" VALUES ");
        const int rows = pick(1, 4);
        bool namedSecret = false;
        for (int r = 0; r < rows; ++r) {
            if (r > 0)
                dump.both(chance(2) ? L",\n" : L",");
            // row is called first so that every row is written; namedSecret then stays true once
            // any row named a secret.
            namedSecret = row(dump, columns) || namedSecret;
        }
        // One INSERT in three ends with ON DUPLICATE KEY UPDATE, whose assignments are masked as
        // though the statement named a secret when any row did.
        if (chance(3)) {
            dump.both(chance(2) ? L" ON DUPLICATE KEY UPDATE " : L"\non duplicate key update\n");
            assignments(dump, namedSecret);
        }
        dump.both(L";\n");
    }

    // An UPDATE of a setting or of a secret column.
    void update(Dump& dump) {
        static const std::vector<std::wstring> nameColumns = {L"param", L"`name`", L"id"};
        // The WHERE part is built first in its own Dump, because its value decides how the SET
        // assignments are masked, yet it must be written after them.
        dump.both(L"UPDATE " + oneOf(std::vector<std::wstring>{L"misc", L"`kdx`.`cl_param`"}) +
                  (chance(2) ? L"\nSET " : L" SET "));
        Dump where;
        const std::wstring column = oneOf(nameColumns);
        where.both(L" WHERE " + column + blanks() + L"=" + blanks());
        const Value name = chance(3) ? anyValue() : settingName();
        where.both(name.written);
        // A WHERE on id never names a setting. Otherwise only a text value counts, and it counts
        // when isSecretColumn accepts its characters: WHERE param = 'smtp_pass' names a secret
        // exactly when isSecretColumn("smtp_pass") is true.
        const bool namedSecret = column != L"id" && name.kind == Value::Text &&
                                 isSecretColumn(platform::wideToUtf8(name.content));
        assignments(dump, namedSecret);
        // The WHERE part is copied to both sides unchanged, so its value is never masked.
        dump.input += where.input;
        dump.expected += where.expected;
        dump.both(L";\n");
    }

    // col = value, ... as an UPDATE or an ON DUPLICATE KEY UPDATE writes them, masked as the
    // masking decides from the columns and whether the statement named a secret setting.
    void assignments(Dump& dump, bool namedSecret) {
        // t.id is qualified and `value` is in backticks, so the column must be recognised by its
        // bare name.
        static const std::vector<std::wstring> columns = {L"val", L"`value`", L"note", L"user_pass",
                                                          L"t.id"};
        std::vector<std::pair<std::wstring, Value>> written;
        for (int n = pick(1, 3); n > 0; --n)
            written.emplace_back(oneOf(columns), anyValue());
        // Drops everything up to the last dot, then the backticks: t.id becomes id and `value`
        // becomes value. With no dot, rfind gives npos, and npos + 1 is 0, so the whole name is
        // kept.
        const auto bare = [](const std::wstring& column) {
            std::wstring name = column.substr(column.rfind(L'.') + 1);
            std::erase(name, L'`');
            return platform::wideToUtf8(name);
        };
        bool writesSettingValue = false;
        for (const auto& [column, value] : written)
            writesSettingValue = writesSettingValue || secrets::isSettingValueColumn(bare(column));
        for (std::size_t i = 0; i < written.size(); ++i) {
            const auto& [column, value] = written[i];
            const std::string name = bare(column);
            // A non-null value is masked when its own column is a secret, or when the statement
            // named a secret and the column holds a setting's value.
            bool masked =
                value.kind != Value::Null &&
                (isSecretColumn(name) || (namedSecret && secrets::isSettingValueColumn(name)));
            // When a secret was named but no assignment writes a setting-value column, the text
            // values of every non-secret column are masked and numbers and nulls are kept: with
            // WHERE param = 'smtp_pass', SET note = 'x', t.id = 5 masks 'x' but not 5, if neither
            // column is itself a secret.
            if (!isSecretColumn(name) && namedSecret && !writesSettingValue)
                masked = value.kind == Value::Text;
            dump.both((i > 0 ? L"," + blanks() : L"") + column + blanks() + L"=" + blanks());
            dump.input += value.written;
            dump.expected += masked ? kMask : value.written;
        }
    }

    // One row; true when it named a secret setting.
    bool row(Dump& dump, const std::optional<std::vector<std::string>>& columns) {
        std::vector<Value> values;
        if (columns) {
            // setting.name and setting.value are the positions findSettingColumns reports; the
            // name column gets a setting name half the time so that secret names occur.
            const auto setting = secrets::findSettingColumns(*columns);
            for (std::size_t i = 0; i < columns->size(); ++i)
                values.push_back(i == setting.name && chance(2) ? settingName() : anyValue());
        } else {
            // With the columns unknown, one to five values, a third of them setting names.
            for (int n = pick(1, 5); n > 0; --n)
                values.push_back(chance(3) ? settingName() : anyValue());
        }
        // Which values are masked, as the masking decides from the columns or, without, from
        // the text fields before.
        std::vector<bool> masked(values.size(), false);
        bool secretName = false;
        bool namedSecret = false;
        if (columns) {
            const auto setting = secrets::findSettingColumns(*columns);
            for (std::size_t i = 0; i < values.size(); ++i) {
                const Value& value = values[i];
                // A value is held secret by a secret column, or by sitting in the setting-value
                // column after a secret name. secretName is set only on reaching the name column,
                // so a value column placed before its name column is never held this way.
                const bool held =
                    isSecretColumn((*columns)[i]) || (i == setting.value && secretName);
                // Even a secret column keeps its NULL.
                masked[i] = held && value.kind != Value::Null;
                if (!held && i == setting.name)
                    secretName = value.kind == Value::Text &&
                                 isSecretColumn(platform::wideToUtf8(value.content));
                namedSecret = namedSecret || secretName;
            }
        } else {
            // Each text value right after a text that names a secret setting is masked, and a
            // masked value may itself name a secret, so the chain goes on. A null or number keeps
            // the flag for the next value: in ('smtp_pass', NULL, 'x'), 'x' is masked if
            // isSecretSettingName accepts smtp_pass.
            for (std::size_t i = 0; i < values.size(); ++i) {
                const Value& value = values[i];
                const bool isName = value.kind == Value::Text &&
                                    isSecretSettingName(platform::wideToUtf8(value.content));
                if (secretName) {
                    masked[i] = value.kind == Value::Text;
                    if (masked[i])
                        secretName = isName;
                } else {
                    secretName = isName;
                }
                namedSecret = namedSecret || secretName;
            }
        }
        dump.both(L"(");
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0)
                dump.both(L",");
            dump.both(blanks());
            dump.input += values[i].written;
            dump.expected += masked[i] ? kMask : values[i].written;
            dump.both(blanks());
        }
        dump.both(L")");
        // Used for an ON DUPLICATE KEY UPDATE that follows the rows.
        return namedSecret;
    }

    // Seeded per Generator, so the same seed always gives the same dump.
    std::mt19937 random_;
    bool utf16_;
    std::map<std::wstring, std::vector<std::string>> definedColumns_;
};

// Each seed's encoding is chosen from these by seed % 4.
enum class Encoding { Utf8, Utf8WithMark, Utf16LE, Utf16BE };

// The characters as the file's bytes; an unpaired surrogate as its one unit.
std::string encode(const std::wstring& text, Encoding encoding) {
    // The UTF-8 forms get no surrogate handling, since content() only adds lone surrogates for the
    // UTF-16 files.
    if (encoding == Encoding::Utf8)
        return platform::wideToUtf8(text);
    if (encoding == Encoding::Utf8WithMark)
        return "\xEF\xBB\xBF" + platform::wideToUtf8(text);
    // A byte-order mark comes first, then each character as 16-bit units. U+1F600 becomes D83D
    // DE00: 0x1F600 - 0x10000 is 0xF600, shifted right by 10 is 0x3D, and its low ten bits are
    // 0x200. A lone surrogate is below 0x10000 and stays one unit.
    const bool big = encoding == Encoding::Utf16BE;
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    const auto unit = [&bytes, big](unsigned u) {
        // Big-endian writes the high byte first, little-endian the low byte first.
        bytes += static_cast<char>(big ? u >> 8 : u & 0xFF);
        bytes += static_cast<char>(big ? u & 0xFF : u >> 8);
    };
    for (const wchar_t c : text) {
        const auto code = static_cast<unsigned>(c);
        if (code >= 0x10000) {
            unit(0xD800 + ((code - 0x10000) >> 10));
            unit(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            unit(code);
        }
    }
    return bytes;
}

// A folder of the test's own in memory when the system has one: thousands of files are masked
// in it.
class MemoryFolder {
public:
    // mkdtemp replaces the XXXXXX in the pattern with a unique name and creates that folder;
    // failure throws before the object exists, so the destructor never runs on a folder that was
    // not made.
    MemoryFolder() {
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        std::string pattern = base / "tovix-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a folder from " + pattern);
        path_ = pattern;
    }
    ~MemoryFolder() {
        // Errors are ignored so the destructor never throws.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copies are forbidden so the folder is removed only once.
    MemoryFolder(const MemoryFolder&) = delete;
    MemoryFolder& operator=(const MemoryFolder&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

TEST(DumpMaskingProperty, EveryByteNotMaskedIsKeptInEveryEncoding) {
    const MemoryFolder dir;
    const std::string path = dir.file("generated.sql");
    // maskFile takes a Windows-form path, so the native file path is mapped once.
    const std::wstring windowsPath = platform::nativeToWindowsPath(path);
    // The expressions are compiled once and reused for every seed.
    const auto expressions = informer::compilePasswordExpressions();
    const Encoding encodings[] = {Encoding::Utf8, Encoding::Utf8WithMark, Encoding::Utf16LE,
                                  Encoding::Utf16BE};
    // 3000 seeds take each encoding 750 times; only the UTF-16 encodings allow lone surrogates in
    // values.
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        const Encoding encoding = encodings[seed % 4];
        const bool utf16 = encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE;
        Generator generator(seed, utf16);
        Dump dump = generator.dump();
        // Drops the last character from both sides; after a statement that is its line feed.
        if (seed % 3 == 0) { // the last line without its line feed
            dump.input.pop_back();
            dump.expected.pop_back();
        }
        // The temporary stream is closed at the end of this statement, so the whole file is
        // written before maskFile reads it; trunc removes the previous seed's contents.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << encode(dump.input, encoding);
        ASSERT_EQ(informer::maskFile(windowsPath, expressions).outcome,
                  informer::MaskOutcome::Masked);
        std::ifstream in(path, std::ios::binary);
        std::stringstream masked;
        masked << in.rdbuf();
        const std::string expected = encode(dump.expected, encoding);
        // On a mismatch, the seed, input and expected text are printed; the seed is enough to
        // rebuild the same dump.
        ASSERT_EQ(masked.str(), expected) << "seed " << seed << "\n--- input:\n"
                                          << platform::wideToUtf8(dump.input) << "\n--- expected:\n"
                                          << platform::wideToUtf8(dump.expected);
    }
}

} // namespace
