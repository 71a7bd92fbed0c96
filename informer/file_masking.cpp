#include "informer/file_masking.h"

#include "platform/file_removal.h"
#include "platform/text.h"
#include "runtime/file_helpers.h"
#include "runtime/file_names.h"
#include "runtime/vfilename.h"

#include <array>
#include <cstdint>
#include <cxxabi.h>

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

std::size_t maskNarrowLines(VFile& input, VFile& output, const NarrowExpressions& expressions,
                            TableRowMasker& rows, std::string_view alreadyRead) {
    BufferedOutput out(output);
    std::size_t changed = 0;
    const auto maskOne = [&](std::string_view line, bool keywordTest) {
        if (rows.concerns(line))
            line = rows.maskLine(line);
        if (keywordTest && !hasPasswordKeyword(line)) {
            out.append(line);
            return;
        }
        const std::string masked = maskLine(std::string(line), expressions);
        if (masked != line)
            ++changed;
        out.append(masked);
    };
    std::string pending(alreadyRead);
    std::size_t searchFrom = 0;
    const auto takeLines = [&]() {
        std::size_t start = 0;
        for (std::size_t feed = pending.find('\n', searchFrom); feed != std::string::npos;
             feed = pending.find('\n', start)) {
            std::size_t end = feed;
            if (end > start && pending[end - 1] == '\r')
                --end;
            if (end > start) {
                maskOne(std::string_view(pending.data() + start, end - start), true);
                out.append("\n", 1);
            }
            start = feed + 1;
        }
        pending.erase(0, start);
        searchFrom = pending.size();
    };
    takeLines();
    readBlocks(input, [&](std::string_view block) {
        pending.append(block);
        takeLines();
    });
    if (!pending.empty())
        maskOne(pending, false);
    out.flush();
    return changed;
}

std::size_t maskWideLines(VFile& input, VFile& output, const WideExpressions& expressions,
                          TableRowMasker& rows, bool bigEndian, std::string_view alreadyRead) {
    BufferedOutput out(output);
    std::size_t changed = 0;
    std::u16string pending;
    std::string strayByte; // the first half of a unit split between two blocks
    std::size_t searchFrom = 0;
    const auto maskOne = [&](std::u16string_view line, bool keywordTest) {
        // The rows are masked in their UTF-8 form; a line they leave alone keeps its units.
        std::u16string rowsMasked;
        if (rows.concerns(line)) {
            const std::string text = platform::wideToUtf8(platform::utf16ToWide(line));
            const std::string_view masked = rows.maskLine(text);
            if (masked != text) {
                rowsMasked = platform::wideToUtf16(platform::utf8ToWide(masked));
                line = rowsMasked;
            }
        }
        if (keywordTest && !hasPasswordKeyword(line)) {
            appendUnits(out, line, bigEndian);
            return;
        }
        const std::wstring wide = platform::utf16ToWide(line);
        const std::wstring masked = maskLine(wide, expressions);
        if (masked != wide)
            ++changed;
        appendUnits(out, platform::wideToUtf16(masked), bigEndian);
    };
    const auto takeBlock = [&](std::string_view block) {
        std::string bytes = strayByte + std::string(block);
        strayByte.clear();
        if (bytes.size() % 2 != 0) {
            strayByte = bytes.substr(bytes.size() - 1);
            bytes.pop_back();
        }
        for (std::size_t i = 0; i < bytes.size(); i += 2)
            pending += unitAt(bytes.data() + i, bigEndian);
        std::size_t start = 0;
        for (std::size_t feed = pending.find(u'\n', searchFrom); feed != std::u16string::npos;
             feed = pending.find(u'\n', start)) {
            std::size_t end = feed;
            if (end > start && pending[end - 1] == u'\r')
                --end;
            if (end > start) {
                maskOne(std::u16string_view(pending.data() + start, end - start), true);
                appendUnits(out, u"\n", bigEndian);
            }
            start = feed + 1;
        }
        pending.erase(0, start);
        searchFrom = pending.size();
    };
    takeBlock(alreadyRead);
    readBlocks(input, takeBlock);
    if (!pending.empty())
        maskOne(pending, false);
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
