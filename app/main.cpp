#include "app/run.h"

int main(int argc, char** argv) { return tolvek::Run(argc, argv); }
