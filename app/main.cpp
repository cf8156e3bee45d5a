/*
 * Runs the program on the real system; Run's result is the exit status.
 */
#include "app/run.h"
#include "os/os.h"

int main(int argc, char** argv) { return tolvek::Run(tolvek::SystemOs(), argc, argv); }
