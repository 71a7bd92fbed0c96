/*
 * Runs a piece of work as one database transaction, committing on success and rolling back when it
 * throws.
 */
#include "schemalift/machinery/transaction.h"

#include <cxxabi.h>

void runInTransaction(KDXDatabase& db, const std::function<void()>& work) {
    IDatabaseProvider& provider = *db.provider();
    provider.beginTransaction();
    try {
        work();
    } catch (abi::__forced_unwind&) {
        // A forced unwind from thread cancelation passes on without a rollback; catching it
        // without rethrowing would abort the process.
        throw;
    } catch (...) {
        provider.rollback();
        throw;
    }
    provider.commit();
}
