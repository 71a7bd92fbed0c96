// The time stamp that begins every line of the file log, "YYYY/MM/DD HH:MM:SS:mmm ", appended
// as UTF-16LE. A log writes many lines a second: the text up to the seconds is made once per
// second and reused.
#pragma once

#include "platform/win_types.h"

#include <string>

namespace tovix::logging {

class LogTimeStamp {
public:
    // Appends the stamp of the local time, with the space after it.
    void append(std::string& out, const SYSTEMTIME& time);
    // The date of the time as "YYYYMMDD".
    const std::wstring& date(const SYSTEMTIME& time);

private:
    // Makes the cached texts for the second of time when they belong to another one.
    void refresh(const SYSTEMTIME& time);

    SYSTEMTIME second_{}; // the time the texts were made for, without its milliseconds
    bool made_ = false;
    std::string upToSeconds_; // "YYYY/MM/DD HH:MM:SS:" as UTF-16LE
    std::wstring date_;
};

} // namespace tovix::logging
