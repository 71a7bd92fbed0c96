// The id counter table ms_jet_counter, filled after a schema or data import.
#pragma once

class IDatabaseProvider;

// Leaves ms_jet_counter with the single row (largest known id + 1, 0), the largest id taken
// over the id columns of the panel tables that draw their ids from the counter. A table that
// is missing or cannot be read is passed over; a failure on the counter table itself raises.
void seedJetCounters(IDatabaseProvider& provider);
