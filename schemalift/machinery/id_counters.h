// Where the id counters stood before the step under way, recorded in the database for as long as
// an upgrade run carries its mark: a run resumed after a kill, or one on a backup taken during
// the run, gives the ids that rolled-back rows took out again, and never one below where a
// counter stood. Only MySQL keeps counters that a rollback advances; elsewhere these do nothing.
#pragma once

#include "database/kdx_database.h"

#include <string>

// Replaces the record with where every counter stands now (misc rows
// "upgrade_id_counter_<table>", the table's next id), inside the transaction open on db.
void recordIdCounters(KDXDatabase& db);

// Removes the record, inside the transaction open on db.
void forgetIdCounters(KDXDatabase& db);

// Removes the record of one table, which is about to be created anew: what its counter stood at
// belongs to the table it replaces. Only while an upgrade run is under way.
void forgetIdCounter(IDatabaseProvider& provider, const std::wstring& table);

// Sets every counter back to where the record says it stood (the server takes a value at or
// below the table's highest id as the one after it), or, for a table the record does not name,
// to the one after its highest id. A counter that cannot be set back is named in a Warning.
void giveBackIdCounters(KDXDatabase& db);
