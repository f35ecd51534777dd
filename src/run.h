// SPDX-License-Identifier: MIT
// One whole run of envel: the editor, then the article through the split,
// the header scan, the directive scan, pgp and the rebuild.
#pragma once

// The arguments as main receives them; the exit status.
int envel_main(int argc, char** argv);
