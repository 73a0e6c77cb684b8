/*
 * Drops the program name, if present, and returns tessaryMain's exit status.
 */
#include <string>
#include <vector>

#include "TessaryCLI/Program/TessaryCLI.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tessary::tessaryMain(arguments);
}
