/*
 * Holds the running step's schema file name and builds its full path.
 */
#include "schemalift/machinery/schema_file.h"

#include "runtime/vfilename.h"
#include "sysint/tovix_srv_client.h"

std::wstring currentSchemaFile;

std::wstring getSchemaFilePath() {
    return VFileName::combine(getAdminDir(), L"db\\" + currentSchemaFile);
}
