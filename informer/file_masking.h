// Masking passwords in one collected file, in place: 8-bit files (UTF-8) and UTF-16 files with
// a byte-order mark, line by line, streamed in blocks. Masked files get LF line ends and lose
// their empty lines. Binary and compressed files are left as they are. In 8-bit files the values
// of secret columns in the rows of SQL dumps are masked too (sql_dump_masking.h).
#pragma once

#include "informer/password_patterns.h"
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

// Masks the lines of input from its current position to its end into output. alreadyRead is
// input's text read before the call; it belongs to the first line.
void maskNarrowLines(VFile& input, VFile& output, const NarrowExpressions& expressions,
                     std::string_view alreadyRead = {});
// The same for UTF-16 text (without its byte-order mark) in little- or big-endian order.
void maskWideLines(VFile& input, VFile& output, const WideExpressions& expressions, bool bigEndian,
                   std::string_view alreadyRead = {});

// Masks the file in place through a new temporary file beside it, which then replaces it.
MaskOutcome maskFile(const std::wstring& path, const PasswordExpressions& expressions);

// Whether a file's first block starts with the signature of a compressed, image or executable
// format.
bool looksBinary(std::string_view firstBlock);

} // namespace informer
