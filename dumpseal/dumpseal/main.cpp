// dumpseal: signs backup dumps with the server's key pair and verifies them.
#include <clocale>
#include <iostream>

#include "dumpseal/dumpseal/db_helper.h"
#include "dumpseal/dumpseal/run.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    tovix::DbHelper store;
    return runDumpseal(argc, argv, store, std::cout);
}
