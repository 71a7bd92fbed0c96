/*
 * Helpers behind the traceable exceptions: a fresh UUID for each exception, trimming of
 * __PRETTY_FUNCTION__ down to a qualified name, and the plain-text visitor that renders an
 * exception chain one part per exception.
 */
#include "dumpseal/commons/exceptions.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace tovix {

std::string newUUID() {
    // thread_local gives each thread its own generator, so throws on different threads share no
    // generator state.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

std::string qualifiedFunctionName(const char* prettyFunction) {
    std::string name = prettyFunction;
    name = name.substr(0, name.find('('));
    const size_t blank = name.rfind(' ');
    return blank == std::string::npos ? name : name.substr(blank + 1);
}

void TextMsgFormatter::formatPart() {
    result_ += (boost::format("%1%[%2%]: %3% [%4%:%5%]\n%6%") % code_ % id_ % message_ % file_ %
                line_ % context_)
                   .str();
}

void TextMsgFormatter::advanceToInnerException() {
    formatPart();
    result_ += "\nInner exception:\n";
}

std::string formatPlainTextMessage(const IExTraceable& e) {
    TextMsgFormatter formatter;
    e.accept(formatter);
    // The innermost part is flushed here; each outer part was flushed by advanceToInnerException
    // before its inner exception was visited.
    formatter.formatPart();
    return formatter.result();
}

} // namespace tovix
