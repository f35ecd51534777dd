// SPDX-License-Identifier: MIT
#include "run.h"

// Hands the arguments on; the result becomes the exit status.
int main(int argc, char** argv)
{
    return envel_main(argc, argv);
}
