// SPDX-License-Identifier: MIT
// The directive scan: which of encryption and signing the body asks for, the
// values its directive lines name, and the plaintext that pgp works on.
#pragma once

#include <string>

// What the directive lines of a body ask of pgp.
struct directives {
    std::string options;
    bool encrypt = false;
    bool sign = false;
};

// Copies the body file to the plaintext file without its first "[encrypt]"
// and first "[sign]" line, gathering their options and values; 3 on failure.
int scan_directives(const std::string& body_file, const std::string& plaintext_file,
                    directives& found, std::string& recipient, std::string& signer);
