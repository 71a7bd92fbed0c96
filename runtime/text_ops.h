// Text operations of the collector: lower case, replacing, joining lists.
#pragma once

#include <set>
#include <string>

// A copy with every byte passed through the C library's tolower (current locale).
std::string toLowerCase(const std::string& text);
// A copy with every character lowered.
std::wstring toLowerCase(const std::wstring& text);

// Every occurrence of find replaced, left to right; the search resumes after the inserted
// replacement, so a replacement that contains find is not replaced again. An empty find
// leaves the text as it is.
std::wstring replaceAll(const std::wstring& text, const std::wstring& find,
                        const std::wstring& replacement);

// list: NUL-terminated strings ended by an empty one (null: none). Each item as prefix + item +
// suffix, separator between items.
std::wstring joinMultiString(const wchar_t* list, const std::wstring& separator,
                             const std::wstring& prefix, const std::wstring& suffix);

// The elements in order joined by separator; at most maxCount of them unless maxCount is
// negative.
std::wstring joinSet(const std::set<std::wstring>& items, const std::wstring& separator,
                     int maxCount);
