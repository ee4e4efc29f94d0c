// The shell's start-up as shipped, plus one document script of the test's own that reports
// what every document shows (the offline page's counter and button above all):
//   connection_driver WATCHER.js
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "startup.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: connection_driver WATCHER.js\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream watcher;
    watcher << in.rdbuf();

    startup::Options options;
    options.DocumentScripts.push_back(watcher.str());
    startup::run(options);
}
