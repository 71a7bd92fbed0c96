// Stand-in of a PHP interpreter shipped with the panel: the system's PHP command line.
#include "standins/wintools/exec_program.h"

int main(int argc, char** argv) {
    return wintools::execFirstFound({"/usr/bin/php"},
                                    std::vector<std::string>(argv + 1, argv + argc));
}
