#include "informer/file_masking.h"

#include "informer/utf16_units.h"
#include "platform/file_removal.h"
#include "runtime/file_helpers.h"
#include "runtime/file_names.h"
#include "runtime/vfilename.h"

#include <array>
#include <cstdint>
#include <cxxabi.h>
#include <vector>

namespace informer {
namespace {

constexpr std::size_t kOutputBuffer = 1 << 16;

// Collects output and writes it in large pieces.
class BufferedOutput {
public:
    explicit BufferedOutput(VFile& file) : file_(file) { buffer_.reserve(kOutputBuffer); }
    void append(const char* data, std::size_t size) {
        buffer_.append(data, size);
        if (buffer_.size() >= kOutputBuffer)
            flush();
    }
    void append(std::string_view text) { append(text.data(), text.size()); }
    void flush() {
        if (!buffer_.empty())
            file_.write(buffer_);
        buffer_.clear();
    }

private:
    VFile& file_;
    std::string buffer_;
};

// Calls onBlock with each block read until the end of input.
template <typename OnBlock> void readBlocks(VFile& input, OnBlock onBlock) {
    std::array<char, kMaskBlockSize> block;
    for (;;) {
        const DWORD count = input.read(block.data(), kMaskBlockSize);
        if (count == 0)
            return;
        onBlock(std::string_view(block.data(), count));
    }
}

char16_t unitAt(const char* bytes, bool bigEndian) {
    const auto first = static_cast<unsigned char>(bytes[0]);
    const auto second = static_cast<unsigned char>(bytes[1]);
    return bigEndian ? static_cast<char16_t>(first << 8 | second)
                     : static_cast<char16_t>(second << 8 | first);
}

void appendUnits(BufferedOutput& output, std::u16string_view units, bool bigEndian) {
    std::string bytes(units.size() * 2, '\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<unsigned>(units[i]);
        bytes[2 * i + (bigEndian ? 1 : 0)] = static_cast<char>(unit & 0xFF);
        bytes[2 * i + (bigEndian ? 0 : 1)] = static_cast<char>(unit >> 8);
    }
    output.append(bytes);
}

// "MZ", then the offset of the "PE\0\0" header at 0x3C; a text that starts with "MZ" has none.
bool isWindowsExecutable(std::string_view firstBlock) {
    if (firstBlock.size() < 0x40 || firstBlock.substr(0, 2) != "MZ")
        return false;
    std::uint32_t offset = 0;
    for (int i = 3; i >= 0; --i)
        offset = offset << 8 | static_cast<unsigned char>(firstBlock[0x3C + i]);
    return offset <= firstBlock.size() - 4 &&
           firstBlock.substr(offset, 4) == std::string_view("PE\0\0", 4);
}

} // namespace

bool looksBinary(std::string_view firstBlock) {
    using namespace std::string_view_literals;
    // Formats whose bytes are not lines of text: compressed, images, executables. Anything else
    // is text, NUL bytes included.
    static constexpr std::array signatures = {
        "\x1F\x8B"sv, // gzip
        "BZh"sv,      // bzip2
        "\xFD"
        "7zXZ\0"sv,             // xz
        "PK\x03\x04"sv,         // zip
        "PK\x05\x06"sv,         // empty zip
        "7z\xBC\xAF\x27\x1C"sv, // 7-Zip
        "\x28\xB5\x2F\xFD"sv,   // zstd
        "\x89PNG\r\n\x1A\n"sv,  // PNG
        "\xFF\xD8\xFF"sv,       // JPEG
        "GIF87a"sv,
        "GIF89a"sv, // GIF
        "II*\0"sv,
        "MM\0*"sv,    // TIFF
        "\0\0\1\0"sv, // icon
        "\x7F"
        "ELF"sv,  // Linux executables and libraries
        "MDMP"sv, // crash dumps
    };
    for (const auto signature : signatures)
        if (firstBlock.substr(0, signature.size()) == signature)
            return true;
    return isWindowsExecutable(firstBlock);
}

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// Splits the text read into lines (without their line ends, empty lines left out) and hands
// them on: each complete line to onLine, the text after the last line feed to onLast.
template <typename Char> class LineSplitter {
public:
    template <typename OnLine> void add(std::basic_string_view<Char> text, OnLine onLine) {
        pending_.append(text);
        std::size_t start = 0;
        for (std::size_t feed = pending_.find(Char('\n'), searchFrom_);
             feed != std::basic_string<Char>::npos; feed = pending_.find(Char('\n'), start)) {
            std::size_t end = feed;
            if (end > start && pending_[end - 1] == Char('\r'))
                --end;
            if (end > start)
                onLine(std::basic_string_view<Char>(pending_.data() + start, end - start));
            start = feed + 1;
        }
        pending_.erase(0, start);
        searchFrom_ = pending_.size();
    }
    // The text after the last line feed: the last line when the input did not end with one.
    const std::basic_string<Char>& rest() const { return pending_; }

private:
    std::basic_string<Char> pending_;
    std::size_t searchFrom_ = 0;
};

// Passes the lines of a file through the rows' masker and the password expressions to the
// output. toUtf8 and fromUtf8 convert a line for the rows' masker; writeLine(line, keywordTest)
// writes one line's text, masked by the expressions, and counts what they changed.
template <typename Char, typename ToUtf8, typename FromUtf8, typename WriteLine> class LineMasking {
public:
    using Line = std::basic_string_view<Char>;
    LineMasking(TableRowMasker& rows, ToUtf8 toUtf8, FromUtf8 fromUtf8, WriteLine writeLine)
        : rows_(rows), toUtf8_(toUtf8), fromUtf8_(fromUtf8), writeLine_(writeLine) {}

    // A complete line (it had a line feed).
    void line(Line text) {
        if (!rows_.concerns(text)) {
            write(text, true);
            return;
        }
        rows_.addLine(toUtf8_(text));
        while (rows_.nextLine(ready_))
            write(fromUtf8_(ready_), true);
    }

    // The end of the input; last: the text after the last line feed. That text is masked
    // without the keyword test and written without a line feed.
    void end(Line last) {
        std::vector<std::basic_string<Char>> lines;
        if (!last.empty() && !rows_.concerns(last)) {
            finishRows(lines);
            lines.emplace_back(last);
        } else {
            if (!last.empty())
                rows_.addLine(toUtf8_(last));
            finishRows(lines);
        }
        for (std::size_t i = 0; i < lines.size(); ++i)
            write(lines[i], last.empty() || i + 1 < lines.size());
        if (feedOwed_ && last.empty())
            writeLine_(Line(), true, true); // the input's last line feed
    }

private:
    void finishRows(std::vector<std::basic_string<Char>>& lines) {
        rows_.finish();
        while (rows_.nextLine(ready_))
            lines.push_back(fromUtf8_(ready_));
    }
    void write(Line text, bool keywordTest) {
        writeLine_(text, keywordTest, feedOwed_);
        feedOwed_ = true;
    }

    TableRowMasker& rows_;
    ToUtf8 toUtf8_;
    FromUtf8 fromUtf8_;
    WriteLine writeLine_;
    bool feedOwed_ = false; // a line was written: the next starts with a line feed
    std::string ready_;
};

template <typename Char, typename ToUtf8, typename FromUtf8, typename WriteLine>
LineMasking<Char, ToUtf8, FromUtf8, WriteLine> lineMasking(TableRowMasker& rows, ToUtf8 toUtf8,
                                                           FromUtf8 fromUtf8, WriteLine writeLine) {
    return {rows, toUtf8, fromUtf8, writeLine};
}

} // namespace

std::size_t maskNarrowLines(VFile& input, VFile& output, const NarrowExpressions& expressions,
                            TableRowMasker& rows, std::string_view alreadyRead) {
    BufferedOutput out(output);
    std::size_t changed = 0;
    auto masking = lineMasking<char>(
        rows, [](std::string_view line) { return line; },
        [](const std::string& line) { return line; },
        [&](std::string_view line, bool keywordTest, bool feedFirst) {
            if (feedFirst)
                out.append("\n", 1);
            if (keywordTest && !hasPasswordKeyword(line)) {
                out.append(line);
                return;
            }
            const std::string masked = maskLine(std::string(line), expressions);
            if (masked != line)
                ++changed;
            out.append(masked);
        });
    LineSplitter<char> lines;
    const auto onLine = [&masking](std::string_view line) { masking.line(line); };
    // A UTF-8 byte-order mark is kept as it is, outside the first line.
    std::string start(alreadyRead);
    bool started = false;
    const auto take = [&](std::string_view block) {
        if (!started) {
            start.append(block);
            if (start.size() < kUtf8Mark.size())
                return;
            started = true;
            if (start.starts_with(kUtf8Mark)) {
                out.append(kUtf8Mark);
                start.erase(0, kUtf8Mark.size());
            }
            block = start;
        }
        lines.add(block, onLine);
    };
    take({});
    readBlocks(input, take);
    if (!started) {
        started = true;
        lines.add(std::string_view(start), onLine);
    }
    masking.end(lines.rest());
    out.flush();
    return changed;
}

std::size_t maskWideLines(VFile& input, VFile& output, const WideExpressions& expressions,
                          TableRowMasker& rows, bool bigEndian, std::string_view alreadyRead) {
    BufferedOutput out(output);
    std::size_t changed = 0;
    auto masking = lineMasking<char16_t>(
        rows, [](std::u16string_view line) { return unitsToUtf8(line); },
        [](const std::string& line) { return utf8ToUnits(line); },
        [&](std::u16string_view line, bool keywordTest, bool feedFirst) {
            if (feedFirst)
                appendUnits(out, u"\n", bigEndian);
            if (keywordTest && !hasPasswordKeyword(line)) {
                appendUnits(out, line, bigEndian);
                return;
            }
            // An unpaired surrogate keeps its value through the expressions.
            const std::wstring wide = unitsToWide(line);
            const std::wstring masked = maskLine(wide, expressions);
            if (masked == wide) {
                appendUnits(out, line, bigEndian);
                return;
            }
            ++changed;
            appendUnits(out, wideToUnits(masked), bigEndian);
        });
    LineSplitter<char16_t> lines;
    const auto onLine = [&masking](std::u16string_view line) { masking.line(line); };
    std::string strayByte; // the first half of a unit split between two blocks
    std::u16string units;
    const auto takeBlock = [&](std::string_view block) {
        std::string bytes = strayByte + std::string(block);
        strayByte.clear();
        if (bytes.size() % 2 != 0) {
            strayByte = bytes.substr(bytes.size() - 1);
            bytes.pop_back();
        }
        units.clear();
        for (std::size_t i = 0; i < bytes.size(); i += 2)
            units += unitAt(bytes.data() + i, bigEndian);
        lines.add(std::u16string_view(units), onLine);
    };
    takeBlock(alreadyRead);
    readBlocks(input, takeBlock);
    masking.end(lines.rest());
    out.append(strayByte);
    out.flush();
    return changed;
}

MaskResult maskFile(const std::wstring& path, const PasswordExpressions& expressions,
                    const TableColumns* schema) {
    MaskResult result;
    if (!fileExist(path)) {
        result.outcome = MaskOutcome::Missing;
        return result;
    }
    VFile input(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    std::string first(kMaskBlockSize, '\0');
    first.resize(input.read(first.data(), kMaskBlockSize));
    const bool littleEndian = first.rfind("\xFF\xFE", 0) == 0;
    const bool bigEndian = first.rfind("\xFE\xFF", 0) == 0;
    if (!littleEndian && !bigEndian && looksBinary(first)) {
        result.outcome = MaskOutcome::Binary;
        return result;
    }

    // A new name beside the file, created exclusively: nothing planted there is written to.
    const std::wstring folder = VFileName::removeFileSpec(path);
    const std::wstring temporary = VFileName::removeLongPathPrefix(
        makeUniqueName(folder, L"", VFileName::fileName(path), 100));
    try {
        {
            VFile output(temporary, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL);
            TableRowMasker rows(schema);
            if (littleEndian || bigEndian) {
                output.write(first.substr(0, 2));
                result.lines = maskWideLines(input, output, expressions.wide, rows, bigEndian,
                                             std::string_view(first).substr(2));
            } else {
                result.lines = maskNarrowLines(input, output, expressions.narrow, rows, first);
            }
            result.rows = rows.summary();
        }
        input.close();
        VFile::moveEx(temporary, path, MOVEFILE_REPLACE_EXISTING);
    } catch (abi::__forced_unwind&) {
        DeleteFileW(VFileName::toLongPath(temporary).c_str());
        throw;
    } catch (...) {
        DeleteFileW(VFileName::toLongPath(temporary).c_str());
        throw;
    }
    return result;
}

} // namespace informer
