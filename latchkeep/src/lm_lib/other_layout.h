#pragma once
// The segments of other layouts that a process of this engine meets under the segment's name:
// told by their first word (lm_lib/segment_state.h), described by the layout they have.

#include <cstdint>
#include <optional>
#include <string>

// The word of the segment open as fd when it is one of another layout than `layout`: built by an
// engine of layout 5 or before, built with another layout, or being set aside. None for anything
// else (this layout's segment, or one being made, broken or cut short, which the mapping deals
// with as before). Reads the word alone, with pread.
std::optional<std::uint32_t> otherLayoutWord(int fd, std::uint32_t layout);

// The same for the object of that name, opened for reading only; none when it cannot be opened.
std::optional<std::uint32_t> otherLayoutUnder(const std::string& objectName, std::uint32_t layout);

// "segment layout 5, made by the lock engine of an earlier version of the module": the layout of
// the segment of another layout open as fd, with word `state`, beside this engine's `layout`; or
// what a process that set it aside left.
std::string otherLayoutText(int fd, std::uint32_t state, std::uint32_t layout);

// Refuses the segment of another layout at `path`, open as fd, that processes map (`holders`
// names them, or is empty): names both layouts and what the administrator does.
[[noreturn]] void refuseOtherLayoutInUse(const std::string& path, int fd, std::uint32_t state,
                                         std::uint32_t layout, const std::string& holders);
