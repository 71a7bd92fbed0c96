// Masking passwords in one collected file, in place: 8-bit files (UTF-8) and UTF-16 files with
// a byte-order mark, line by line, streamed in blocks. Masked files get LF line ends and lose
// their empty lines. Binary and compressed files are left as they are. In both the secret values
// of tables' rows, in SQL dumps and query outputs, are masked too (table_row_masking.h).
#pragma once

#include "informer/password_patterns.h"
#include "informer/table_row_masking.h"
#include "runtime/vfile.h"

#include <string>
#include <string_view>

namespace informer {

constexpr DWORD kMaskBlockSize = 4096;

enum class MaskOutcome {
    Masked,
    Missing,
    Binary, // the signature of a compressed, image or executable format: left untouched
};

// What masking a file did: never a masked value itself.
struct MaskResult {
    MaskOutcome outcome = MaskOutcome::Masked;
    std::size_t lines = 0; // lines the expressions changed
    std::wstring rows;     // what the rows' masking did (TableRowMasker::summary)
};

// Masks the lines of input from its current position to its end into output; returns how many
// lines the expressions changed. alreadyRead is input's text read before the call; it belongs to
// the first line.
std::size_t maskNarrowLines(VFile& input, VFile& output, const NarrowExpressions& expressions,
                            TableRowMasker& rows, std::string_view alreadyRead = {});
// The same for UTF-16 text (without its byte-order mark) in little- or big-endian order.
std::size_t maskWideLines(VFile& input, VFile& output, const WideExpressions& expressions,
                          TableRowMasker& rows, bool bigEndian, std::string_view alreadyRead = {});

// Masks the file in place through a new temporary file beside it, which then replaces it.
// schema: the panel database's columns when the file is its dump (sql_dump_masking.h).
MaskResult maskFile(const std::wstring& path, const PasswordExpressions& expressions,
                    const TableColumns* schema = nullptr);

// Whether a file's first block starts with the signature of a compressed, image or executable
// format.
bool looksBinary(std::string_view firstBlock);

} // namespace informer
