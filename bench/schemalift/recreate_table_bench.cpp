// Re-creates one table with its rows through the upgrade's table machinery, as a step does,
// and prints the seconds it took and the peak resident memory of the process.
//
//   recreate_table_bench PRODUCT_ROOT SCHEMA_FILE TABLE
//
// The database comes from TOVIX_DB_HOST, _PORT, _NAME, _LOGIN and _PASSWD; the schema file is
// PRODUCT_ROOT/admin/db/SCHEMA_FILE. A management service of the test stand-ins serves the
// product root and the provider name for the run.
#include "runtime/text.h"
#include "schemalift/machinery/schema_file.h"
#include "schemalift/machinery/table_recreation.h"
#include "standins/tovixsrv/harness.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

long peakResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PRODUCT_ROOT SCHEMA_FILE TABLE\n", argv[0]);
        return 2;
    }
    try {
        tovixsrv::ServiceProcess::Config config;
        config.settings = {{L"PRODUCT_ROOT_D", wstr(argv[1], CP_UTF8)},
                           {L"TOVIX_DATABASE_PROVIDER_NAME", L"MySQL"}};
        tovixsrv::ServiceProcess service(config);
        currentSchemaFile = wstr(argv[2], CP_UTF8);
        const auto start = std::chrono::steady_clock::now();
        recreateTable(wstr(argv[3], CP_UTF8), true);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("seconds %.3f\npeak_rss_kb %ld\n", took.count(), peakResidentKilobytes());
        return 0;
    } catch (const vexception& e) {
        std::fprintf(stderr, "%s\n", cstr(e.toString(), CP_UTF8).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
