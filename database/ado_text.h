// Text helpers of the ADO providers: field values as text, statements as they go into the log,
// and the small string routines the providers share.
#pragma once

#include "runtime/text_ops.h"

#include "database/ado/ado.h"

#include <string>
#include <vector>

// The value as text: bytes read as UTF-8, text up to its first NUL, a date as
// "YYYY-MM-DD hh:mm:ss" (milliseconds dropped; an impossible date gives
// "0000-00-00 00:00:00"), numbers in the C form (a "." before the decimals whatever the
// locale), Empty as the empty text. NULL has no text: it raises _com_error.
std::wstring variantToText(const ado::Value& value);

// The statement with the quoted passwords of "sp_password" and "PASSWORD = N'...'" replaced by
// "*", in any letter case, each literal up to its real closing quote (a doubled quote inside
// it does not end it).
std::wstring maskAdoSqlPassword(const std::wstring& statement);

// The first count items (all when count is negative) with separator between neighbours.
std::wstring joinStrings(const std::vector<std::wstring>& items, const std::wstring& separator,
                         long count);

// The leading decimal integer of the text (an optional sign, then digits); 0 when there is
// none.
std::int64_t leadingInteger(const std::wstring& text);
