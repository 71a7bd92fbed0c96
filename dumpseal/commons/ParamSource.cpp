/*
 * Supplies named product parameters through an exchangeable strategy: getTovixParam asks whichever
 * strategy ParamSource::strategy points at, which is the library-backed one by default. Both
 * strategies throw ParamError when a name has no value.
 */
#include "dumpseal/commons/ParamSource.h"

#include "dumpseal/commons/error_kinds.h"
#include "standins/kdxqmtutils/kdxqmtutils.h"

namespace tovix {

ParamFromKDXStrategy ParamFromKDXStrategy::instance;
TestParamStrategy TestParamStrategy::instance;
// Pointing this at &TestParamStrategy::instance sends every later getTovixParam call to the fixed
// table instead of the library.
ParamSourceStrategy* ParamSource::strategy = &ParamFromKDXStrategy::instance;

std::string ParamFromKDXStrategy::getParam(const char* name) {
    char* value = KDX_GetParam(name);
    if (!value) {
        const char* error = KDX_GetLastKdxQmtError();
        // The library's error text, or "Unknown error" when it gives none, becomes %2% of the
        // ParamError format.
        TOVIX_THROW(ParamError) % name %
            (std::string("kdxqmtutils.dll!KDX_GetParam() failed: ") +
             (error ? error : "Unknown error"));
    }
    // The library's string is copied before KDX_FreeString releases it, so the caller owns what it
    // receives.
    std::string copy = value;
    KDX_FreeString(value);
    return copy;
}

TestParamStrategy::TestParamStrategy()
    : params_{{"PRODUCT_ROOT_D", "./PRODUCT_ROOT_D"},
              {"DumpTempDir", "./PRODUCT_ROOT_D/DumpTempDir"},
              {"DUMP_TMP_D", "./PRODUCT_ROOT_D/DUMP_TMP_D"},
              {"DUMP_D", "./PRODUCT_ROOT_D/Backup"}} {}

std::string TestParamStrategy::getParam(const char* name) {
    auto found = params_.find(name);
    if (found == params_.end())
        TOVIX_THROW(ParamError) % name % "no such test param";
    return found->second;
}

std::string getTovixParam(const std::string& name) {
    return ParamSource::strategy->getParam(name.c_str());
}

} // namespace tovix
