// The shell's start-up as shipped, opening the page the contract test names instead of
// looking for a server:
//   sdk_driver URL
#include <cstdio>

#include "startup.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: sdk_driver URL\n", stderr);
        return 2;
    }
    startup::Options options;
    options.Title = "Vellamoria contract test";
    options.FirstAddress = argv[1];
    startup::run(options);
}
