// The id counter table ms_jet_counter, filled after a schema or data import.
#pragma once

class IDatabaseProvider;

// Leaves ms_jet_counter with the single row (largest known id + 1, 0), the largest id taken
// over the id columns of the panel tables that draw their ids from the counter. A table or
// column that is missing is passed over; any other failure raises, so that the counter never
// starts below a key in use.
void seedJetCounters(IDatabaseProvider& provider);
