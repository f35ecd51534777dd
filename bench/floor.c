// SPDX-License-Identifier: MIT
#include <stdlib.h>
int main(void)
{
    return system("true " ARTICLE) != 0;
}
