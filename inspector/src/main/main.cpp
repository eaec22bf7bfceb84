#include "common/process.hpp"
#include "main/launcher.hpp"

int main(int argc, char** argv) {
    brimly::process::raise_open_file_limit();
    return brimly::launcher_main(argc, argv);
}
