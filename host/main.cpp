/*
 * Hands the arguments on unconverted; Main's result becomes the process's exit status.
 */
#include "kerfcut_main.h"

int main(int argc, char** argv) { return kerfcut::Main(argc, argv); }
