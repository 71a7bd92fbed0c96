// Where the elements of a table data file stand, and the check of a whole file before an
// import changes anything. A data file is a root element holding `table`s, each holding
// `row`s, each holding `field`s (a field's value in its attributes or its text); a table may
// also carry its definition (`column` and `index` elements, which the data import passes by).
// The importer reads rows there alone: any other element, or one of these elsewhere, is
// refused, as is a file that is not well-formed to its end (such as an export cut short).
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TableDataLayout {
public:
    // Takes the start of an element; raises a vexception naming the element (and its line
    // when line > 0) when it cannot stand where it starts.
    void enter(std::wstring_view localName, int line);
    void leave();

    enum class Kind { Root, Table, Row, Field, Definition, Other };

private:
    std::vector<Kind> open_; // the elements open, the root first
};

// Reads the data file to its end and changes nothing; raises a vexception naming the file and
// what is wrong when it is not table data that the import takes whole.
void checkTableDataFile(const std::wstring& path);
// The same for a schema file: well-formed to its end.
void checkSchemaFile(const std::wstring& path);
