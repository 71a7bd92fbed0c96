// Masking the secrets in the output of the panel's query utility, which prints each row of a
// table as a line "*************************** 1. row ***************************" and then one
// line "column: value" per column, the column names aligned on the colon. Masked, every value
// but NULL replaced by "******": the values of a column whose name marks a secret, and in a
// table that keeps settings as name/value rows, the value of a row whose name marks a secret
// (secret_names.h). A value that goes on over further lines has them masked too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace informer {

class QueryOutputMasker {
public:
    // The line (without its line end) with a secret value masked: line itself when nothing
    // changed, else a text valid until the next call.
    std::string_view maskLine(std::string_view line);

    // Whether no row has started: a line then concerns the masker only when it starts with
    // kRowStart.
    bool idle() const { return !inRow_; }
    static constexpr char kRowStart = '*';

    std::size_t masked() const { return masked_; }

private:
    bool inRow_ = false;
    std::size_t colon_ = std::string_view::npos; // where ": " stands in the column lines
    bool settingValueSeen_ = false;              // the row's first value column was passed
    bool secretName_ = false;                    // the row's latest name column named a secret
    bool maskingValue_ = false;                  // the lines that follow belong to a masked value
    std::size_t masked_ = 0;
    std::string output_;
};

} // namespace informer
