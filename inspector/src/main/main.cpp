#include "main/launcher.hpp"

int main(int argc, char** argv) { return brimly::launcher_main(argc, argv); }
