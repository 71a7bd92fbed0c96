// informer's entry point.
#include "informer/caught_text.h"
#include "informer/informer.h"
#include "runtime/console_print.h"
#include "runtime/log_manager.h"

#include <clocale>
#include <sys/stat.h>

int main(int argc, char** argv) {
    // What is collected (database rows, registry exports, environments) is for the user alone.
    ::umask(077);
    std::setlocale(LC_ALL, "C.UTF-8");
    LogManager::instance();
    applyInformerOutputPreset();
    try {
        Informer informer;
        return informer.run(argc, argv);
    } catch (...) {
        printText(informer::describeCaught(L"FATAL EXCEPTION", L"FATAL EXCEPTION."));
        return 3;
    }
}
