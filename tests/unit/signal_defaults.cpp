// SPDX-License-Identifier: MIT
// The unit tests send SIGINT, SIGQUIT and SIGTERM and rely on a broken pipe
// ending a writer. A caller that ignored them (nohup, a script's job without
// job control) passes that on through exec, so they are set to their
// default actions before the first test runs.
#include <csignal>
#include <initializer_list>

namespace {

const bool signals_at_default = [] {
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE})
        std::signal(signal, SIG_DFL);
    return true;
}();

}  // namespace
