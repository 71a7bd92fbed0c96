#include "informer/file_masking.h"

#include "platform/file_removal.h"
#include "platform/text.h"
#include "runtime/file_helpers.h"
#include "runtime/file_names.h"
#include "runtime/vfilename.h"

#include <array>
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

} // namespace

bool looksBinary(std::string_view firstBlock) {
    static constexpr std::array<std::string_view, 6> signatures = {
        std::string_view("\x1F\x8B", 2), // gzip
        std::string_view("BZh", 3),      // bzip2
        std::string_view("\xFD"
                         "7zXZ",
                         5),                       // xz
        std::string_view("PK\x03\x04", 4),         // zip
        std::string_view("7z\xBC\xAF\x27\x1C", 6), // 7-Zip
        std::string_view("\x28\xB5\x2F\xFD", 4),   // zstd
    };
    if (firstBlock.find('\0') != std::string_view::npos)
        return true;
    for (const auto signature : signatures)
        if (firstBlock.substr(0, signature.size()) == signature)
            return true;
    return false;
}

void maskNarrowLines(VFile& input, VFile& output, const std::vector<boost::regex>& expressions,
                     std::string_view alreadyRead) {
    BufferedOutput out(output);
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
                const std::string_view line(pending.data() + start, end - start);
                if (hasPasswordKeyword(line))
                    out.append(maskLine(std::string(line), expressions));
                else
                    out.append(line);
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
        out.append(maskLine(pending, expressions));
    out.flush();
}

void maskWideLines(VFile& input, VFile& output, const std::vector<boost::wregex>& expressions,
                   bool bigEndian, std::string_view alreadyRead) {
    BufferedOutput out(output);
    std::u16string pending;
    std::string strayByte; // the first half of a unit split between two blocks
    std::size_t searchFrom = 0;
    const auto maskUnits = [&](std::u16string_view line) {
        const std::wstring masked = maskLine(platform::utf16ToWide(line), expressions);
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
                const std::u16string_view line(pending.data() + start, end - start);
                if (hasPasswordKeyword(line))
                    maskUnits(line);
                else
                    appendUnits(out, line, bigEndian);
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
        maskUnits(pending);
    out.append(strayByte);
    out.flush();
}

MaskOutcome maskFile(const std::wstring& path, const PasswordExpressions& expressions) {
    if (!fileExist(path))
        return MaskOutcome::Missing;
    VFile input(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    std::string first(kMaskBlockSize, '\0');
    first.resize(input.read(first.data(), kMaskBlockSize));
    const bool littleEndian = first.rfind("\xFF\xFE", 0) == 0;
    const bool bigEndian = first.rfind("\xFE\xFF", 0) == 0;
    if (!littleEndian && !bigEndian && looksBinary(first))
        return MaskOutcome::Binary;

    // A new name beside the file, created exclusively: nothing planted there is written to.
    const std::wstring folder = VFileName::removeFileSpec(path);
    const std::wstring temporary = VFileName::removeLongPathPrefix(
        makeUniqueName(folder, L"", VFileName::fileName(path), 100));
    try {
        {
            VFile output(temporary, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL);
            if (littleEndian || bigEndian) {
                output.write(first.substr(0, 2));
                maskWideLines(input, output, expressions.wide, bigEndian,
                              std::string_view(first).substr(2));
            } else {
                maskNarrowLines(input, output, expressions.narrow, first);
            }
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
    return MaskOutcome::Masked;
}

} // namespace informer
