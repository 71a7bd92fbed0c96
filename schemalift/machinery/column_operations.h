// Column, index and action changes the steps make on the connection they pass in. Failures
// are raised to the caller's block; each statement is logged before it runs.
#pragma once

#include "database/kdx_database.h"

#include <string>
#include <utility>
#include <vector>

// (column, definition) for modifyColumns; (index key name, column) for addIndexes.
using ColumnPair = std::pair<std::wstring, std::wstring>;
using ColumnPairList = std::vector<ColumnPair>;

// Registers a panel action unless one of that name exists.
void addAction(KDXDatabase& db, const std::wstring& name, const std::wstring& description,
               const std::wstring& enabled);
// ALTER TABLE `table` MODIFY `column` type NULL|NOT NULL [AUTO_INCREMENT]. Like modifyColumns,
// it first raises, changing nothing, when held values do not fit a shorter varchar/char, a new
// ENUM list or the character set of a new text type (checkValuesFit).
void modifyColumn(KDXDatabase& db, const std::wstring& table, const std::wstring& column,
                  const std::wstring& type, bool nullable, bool autoIncrement);
// One ALTER TABLE changing every listed column; an empty list raises.
void modifyColumns(KDXDatabase& db, const std::wstring& table, const ColumnPairList& columns);
void setColumnDefault(KDXDatabase& db, const std::wstring& table, const std::wstring& column,
                      const std::wstring& value);
// Adds the index unless a key of that name exists.
void addIndex(KDXDatabase& db, const std::wstring& table, const std::wstring& keyName,
              const std::wstring& column);
// One ALTER TABLE adding the listed indexes that do not exist yet; nothing when all exist.
void addIndexes(KDXDatabase& db, const std::wstring& table, const ColumnPairList& indexes);
