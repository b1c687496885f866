#include "launcher/startup.hpp"
#include "platform/log.hpp"

int main() {
    int status = korvane::runLauncher();
    // Downloads and reports may still run on other threads: end without unwinding
    // static objects under them. The package file keeps what was written.
    korvane::exitNow(status);
}
