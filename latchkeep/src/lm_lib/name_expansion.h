#pragma once
// Rewrites of a request set before a query is built. With HIERARCHY every '/'-separated
// name also takes protected read on its ancestors, so a coarse exclusive lock of "a" meets
// every lock below it; with MASK every name whose parts contain '.' also takes its mask
// names (the text after a part's first '.' replaced by "*"), in concurrent write for an
// exclusive request and concurrent read otherwise. Hierarchy runs first.

#include "lm_lib/lock_types.h"

#include <cstddef>
#include <string>
#include <vector>

// Replaces the set by its hierarchy expansion: names trimmed of leading and trailing '/',
// ancestors added as protected read (raised to exclusive when requested so), one type per
// name (the stronger one).
void expandHierarchy(LockRequestSet& requests);

// Adds the mask pairs of every pair of the set as it was on entry. Costs time in proportion to
// the names made: a name without a '.' is passed at once.
void expandMasks(LockRequestSet& requests);

// Adds the mask pairs of one name to `target`.
void expandMask(const std::string& name, MultiLockTypes type, LockRequestSet& target);

// Appends the text before every '/' of `name`, left to right ("a/b/c" -> "a", "a/b").
void splitPathPrefixes(const std::string& name, std::vector<std::string>& out);

// The request set a query locks: the requests expanded by the option bits.
LockRequestSet expandRequests(const LockRequestSet& requests, int options);

// How many names, and how many bytes of names, expandRequests would make of the set (names
// made twice counted twice), counted without making any.
struct ExpansionSize {
    std::size_t names = 0;
    std::size_t bytes = 0;
};
ExpansionSize expansionSize(const LockRequestSet& requests, int options);

// Refuses, before anything is expanded, a set that expandRequests would turn into a name
// checkResourceName refuses (each name is checked as the expansion takes it: without its
// leading and trailing '/' with HIERARCHY), or into more names than a segment of `roomBytes`
// holds records for (their bytes and one record each). Throws LatchKeepException.
void checkExpansion(const LockRequestSet& requests, int options, std::size_t roomBytes);
