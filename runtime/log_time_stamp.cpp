/*
 * Builds the "YYYY/MM/DD HH:MM:SS:mmm " stamp of the file log as UTF-16LE bytes. refresh remakes
 * the text up to the seconds and the "YYYYMMDD" date only when the time falls in another second
 * than the cached one; append and date both call it first, then add the milliseconds or return the
 * date.
 */
#include "runtime/log_time_stamp.h"

#include "platform/text.h"

#include <cwchar>
#include <iterator>

namespace tovix::logging {
namespace {

bool sameSecond(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return a.wSecond == b.wSecond && a.wMinute == b.wMinute && a.wHour == b.wHour &&
           a.wDay == b.wDay && a.wMonth == b.wMonth && a.wYear == b.wYear;
}

} // namespace

void LogTimeStamp::refresh(const SYSTEMTIME& time) {
    // made_ covers the first call, when second_ is still all zero.
    if (made_ && sameSecond(time, second_))
        return;
    wchar_t text[32];
    const int length =
        std::swprintf(text, std::size(text), L"%04u/%02u/%02u %02u:%02u:%02u:", time.wYear,
                      time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
    upToSeconds_.clear();
    platform::appendUtf16leBytes(upToSeconds_,
                                 std::wstring_view(text, static_cast<std::size_t>(length)));
    // Skips the slashes at positions 4 and 7 of "YYYY/MM/DD".
    date_.assign({text[0], text[1], text[2], text[3], text[5], text[6], text[8], text[9]});
    second_ = time;
    made_ = true;
}

void LogTimeStamp::append(std::string& out, const SYSTEMTIME& time) {
    refresh(time);
    out += upToSeconds_;
    // Each digit is followed by a zero byte, the UTF-16LE form of ASCII; 47 ms gives '0','4','7'.
    const unsigned milliseconds = time.wMilliseconds % 1000u;
    const char tail[] = {static_cast<char>('0' + milliseconds / 100),
                         0,
                         static_cast<char>('0' + milliseconds / 10 % 10),
                         0,
                         static_cast<char>('0' + milliseconds % 10),
                         0,
                         ' ',
                         0};
    out.append(tail, sizeof tail);
}

const std::wstring& LogTimeStamp::date(const SYSTEMTIME& time) {
    refresh(time);
    return date_;
}

} // namespace tovix::logging
