// Which names mark a secret: a column of a table ("password", "user_pass", "sslKey"), or a
// setting kept as a name/value row ("zuq-api-password", "smtp_pass", "System User Password"),
// and which columns of a table hold such settings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace secrets {

// Whether a name holds, in any case, password, passwd, pwd, passphrase, secret, token, hash,
// salt, a private or API key, or the word pass, key, pkey or psk (words split at non-letters
// and where a lower-case letter meets a capital), and is not a column of names
// (isSettingNameColumn: "Key_name", "tokenName").
bool isSecretColumn(std::string_view name);

// Whether a column of a table holds secrets: a column isSecretColumn accepts, or one of the
// few panel columns whose names do not tell (the session tables' ids and data). table: its
// name, any case; empty when unknown.
bool isSecretColumn(std::string_view table, std::string_view column);

// The same for names in wide characters, as the database layer holds them.
bool isSecretColumn(std::wstring_view table, std::wstring_view column);

// Whether a text (a statement) may name a column or a setting that isSecretColumn accepts, of
// any table: false when it holds none of the parts, words and tables that make one, in any case.
bool mayNameSecret(std::string_view text);
bool mayNameSecret(std::wstring_view text);

// Whether a text field of a row whose columns are unknown is the name of a secret setting:
// a short name (letters, digits, "_", "-", ".", at most four words, a keyword in the last one
// when there are blanks) that isSecretColumn accepts. A sentence that mentions a password is
// not a name.
bool isSecretSettingName(std::string_view text);

constexpr std::size_t kNoColumn = static_cast<std::size_t>(-1);

// The columns of a table that keeps settings as rows: the first value column ("value", "val",
// "..._value") and the nearest name column before it ("name", "param", "parameter", "element",
// "..._name"), in any table. Both kNoColumn when the table has no such pair.
struct SettingColumns {
    std::size_t name = kNoColumn;
    std::size_t value = kNoColumn;
    bool found() const { return value != kNoColumn; }
};
SettingColumns findSettingColumns(const std::vector<std::string>& columns);

// The two kinds of column findSettingColumns pairs.
bool isSettingNameColumn(std::string_view column);
bool isSettingValueColumn(std::string_view column);

} // namespace secrets
