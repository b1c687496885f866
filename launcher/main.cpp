#include "launcher/startup.hpp"
#include "platform/drives.hpp"
#include "platform/log.hpp"

int main() {
    // Before any other thread runs: settling the prefix changes the environment.
    korvane::startLogFile();
    korvane::settleWinePrefix();
    int status = korvane::runLauncher();
    // Downloads and reports may still run on other threads: end without unwinding
    // static objects under them. The package file keeps what was written.
    korvane::exitNow(status);
}
