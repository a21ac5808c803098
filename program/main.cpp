// The process entry.
#include "program/startup.h"

int main() { return boral::StartProgram(); }
