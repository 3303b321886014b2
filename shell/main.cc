/*
 * Hands the argument vector to run_hub and exits with its result.
 */
#include "shell/app.h"

int main(int, char** argv) { return hub::run_hub(argv); }
