// Table XML: the one document form of table definitions and rows. The root `tovixdb` holds
// `table` elements; a table holds `column` and `index` definitions and `row` elements of
// `field`s. product/admin/db/README.md describes the elements for the writers of schema files.
#pragma once

#include "database/database_provider.h"

#include <functional>
#include <string>

// The `encoding` attribute of a `field` whose `value` is the base64 form of its bytes: the value
// of a binary column that is not text XML can carry (bytes that are not UTF-8, a NUL).
inline constexpr const wchar_t* kFieldEncodingAttribute = L"encoding";
inline constexpr const wchar_t* kBase64Encoding = L"base64";

// The table that holds the providers' id counter; never exported.
inline constexpr const wchar_t* kJetCounterTable = L"ms_jet_counter";

// Writes every table of the provider's database into the file (created or truncated) as one
// `tovixdb` document, streamed row by row.
void exportDatabase(IDatabaseProvider& provider, const std::wstring& path);
// The same for one table; observer (may be empty) sees every field written.
void exportTableToFile(IDatabaseProvider& provider, const std::wstring& table,
                       const std::wstring& path, const IDatabaseProvider::FieldObserver& observer);

// Whether an element with this `platform` attribute applies here: empty or exactly "WIN".
bool platformApplies(const std::wstring& platform);
