/*
 * Hands the process to StartProgram and exits with its status.
 */
#include "runtime/startup.h"

int main() { return boral::StartProgram(); }
