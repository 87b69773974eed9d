#include "boot/run.hpp"

// Arguments are ignored: everything the program needs is built in.
int main() { return tovik::runWallpaper(); }
