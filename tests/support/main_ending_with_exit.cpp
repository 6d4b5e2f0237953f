// main() for test programs that start threads the program itself never stops: the tray's
// service thread, the colour-scheme watch's bus thread. They are detached, as in the
// program, and live until their bus goes away, which may be after the last test has returned.
// The program never runs static destructors under them (it ends with _exit), and neither may
// such a test process: sdbus-c++ keeps the connection behind every Variant in a
// function-local static, and a thread still freeing its variants while exit() destroys that
// static crashes the process after a passed run. It ends the way the program does, so that
// in a build with the sanitizers the leak check runs first here as well.

#include "common/exit.hpp"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::fflush(nullptr);
    velmaron::end_process(status);
}
