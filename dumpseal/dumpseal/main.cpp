// dumpseal: signs backup dumps with the server's key pair and verifies them.
#include <clocale>
#include <csignal>
#include <iostream>

#include "dumpseal/dumpseal/db_helper.h"
#include "dumpseal/dumpseal/run.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    // A write beyond the file-size limit then fails with EFBIG instead of killing the program
    // halfway through a signature block, so the volume is cut back to its old size.
    std::signal(SIGXFSZ, SIG_IGN);
    tovix::DbHelper store;
    return runDumpseal(argc, argv, store, std::cout);
}
