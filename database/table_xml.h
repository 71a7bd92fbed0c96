// Table XML: the one document form of table definitions and rows. The root `tovixdb` holds
// `table` elements; a table holds `column` and `index` definitions and `row` elements of
// `field`s. product/admin/db/README.md describes the elements for the writers of schema files.
#pragma once

#include "database/database_provider.h"
#include "database/xml/xml_dom.h"

#include <functional>
#include <string>
#include <utility>

// The `encoding` attribute of a `field` whose `value` is the base64 form of its bytes: the value
// of a binary column that is not text XML can carry (bytes that are not UTF-8, a NUL).
inline constexpr const wchar_t* kFieldEncodingAttribute = L"encoding";
inline constexpr const wchar_t* kBase64Encoding = L"base64";
// The same two for the readers and writers of UTF-8.
inline constexpr const char* kFieldEncodingAttributeUtf8 = "encoding";
inline constexpr const char* kBase64EncodingUtf8 = "base64";

// The table that holds the providers' id counter; never exported.
inline constexpr const wchar_t* kJetCounterTable = L"ms_jet_counter";

// Writes every table of the provider's database into the file (created or truncated) as one
// `tovixdb` document, streamed row by row.
void exportDatabase(IDatabaseProvider& provider, const std::wstring& path);
// The same for one table; observer (may be empty) sees every field written.
void exportTableToFile(IDatabaseProvider& provider, const std::wstring& table,
                       const std::wstring& path, const IDatabaseProvider::FieldObserver& observer);

// Hands every row of the table, in turn, to each as a `row` element of `field`s (as exportTable
// builds them) in a document of the row's own, so that a table of any size is read row by row
// in little memory; stops early when each returns false.
void forEachExportedRow(IDatabaseProvider& provider, const std::wstring& table,
                        const std::function<bool(XmlElement row)>& each);
// Writes a `tovixdb` document holding the one table into the file (created or truncated, owner
// only); rows writes its rows. A non-empty mark is written as the table's attribute of that
// name after `name` (what wrote the rows, which readers of table data pass over).
void writeTableFile(const std::wstring& path, const std::wstring& table,
                    const std::function<void(SaxXmlWriter&)>& rows,
                    const std::pair<std::wstring, std::wstring>& mark = {});
// Writes a `row` element of `field`s (a value as its text, as writeTable streams them);
// observer (may be empty) sees every field written.
void writeRowElement(SaxXmlWriter& writer, const XmlElement& row,
                     const IDatabaseProvider::FieldObserver& observer);

// Whether an element with this `platform` attribute applies here: empty or exactly "WIN".
bool platformApplies(const std::wstring& platform);
