/*
 * Masks secret values in the query utility's row-by-row output, one line per call, keeping state
 * between calls. A row-start line resets the row's flags. Each later line is either a column line,
 * split into name and value at the remembered colon, or a further line of the previous value,
 * which is masked only while that value is.
 */
#include "informer/query_output_masking.h"

#include "runtime/secrets/secret_names.h"

namespace informer {
namespace {

constexpr std::string_view kMask = "******";

// "*************************** 12. row ***************************"
bool isRowStart(std::string_view line) {
    // Accepts only lines like "*************************** 12. row ***************************":
    // stars, a blank, one or more digits, ". row ", and stars that end the line.
    constexpr std::string_view stars = "***************************";
    constexpr std::string_view row = ". row ";
    if (line.size() < 2 * stars.size() + row.size() + 2 || line.substr(0, stars.size()) != stars ||
        line.substr(line.size() - stars.size()) != stars || line[stars.size()] != ' ')
        return false;
    std::size_t at = stars.size() + 1;
    const std::size_t digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9')
        ++at;
    return at > digits && line.substr(at, row.size()) == row &&
           at + row.size() + stars.size() == line.size();
}

} // namespace

std::string_view QueryOutputMasker::maskLine(std::string_view line) {
    if (isRowStart(line)) {
        inRow_ = true;
        settingValueSeen_ = secretName_ = maskingValue_ = false;
        return line;
    }
    if (!inRow_)
        return line;
    // A column line: blanks, the column's name, ": ", its value.
    const std::size_t colon = colon_ != std::string_view::npos ? colon_ : line.find(": ");
    const std::size_t nameStart = line.find_first_not_of(' ');
    if (colon == std::string_view::npos || colon + 1 >= line.size() ||
        line.compare(colon, 2, ": ") != 0 || nameStart >= colon ||
        line.substr(nameStart, colon - nameStart).find(' ') != std::string_view::npos) {
        if (!maskingValue_)
            return line; // a further line of a value
        ++masked_;
        return kMask;
    }
    colon_ = colon;
    const std::string_view column = line.substr(nameStart, colon - nameStart);
    const std::string_view value = line.substr(colon + 2);
    bool secret = secrets::isSecretColumn(column);
    // Only the row's first value column uses the secret-name flag; name columns after it change
    // nothing.
    if (!secret && !settingValueSeen_ && secrets::isSettingValueColumn(column)) {
        settingValueSeen_ = true;
        secret = secretName_;
    } else if (!secret && !settingValueSeen_ && secrets::isSettingNameColumn(column)) {
        secretName_ = secrets::isSecretColumn(value);
    }
    maskingValue_ = secret && value != "NULL";
    if (!maskingValue_)
        return line;
    ++masked_;
    output_.assign(line.substr(0, colon + 2));
    output_ += kMask;
    return output_;
}

} // namespace informer
