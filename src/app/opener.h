// Hands an address to a browser, for both programs: the phone's default
// handler for the address's scheme (lca-tool), else the phone's browser
// (invoker … grob), else the desktop's xdg-open. Each opener runs without
// a shell, the address one argument of its own, its input and output on
// /dev/null, every other descriptor closed (Debian's libcurl leaves its
// sockets inheritable, and a browser would hold a connection of ours open
// for its whole life), no signal blocked and every signal's action the
// default one. Blocking, up to kOpenerWait for each opener tried: call it
// off the daemon's loop. Every child is reaped, one that outlives the wait
// by a detached thread that waits for its end. Any thread may call it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vandrell {

// How long an opener has to say whether it took the address.
inline constexpr std::chrono::milliseconds kOpenerWait{5000};

// A program and its arguments, the address last.
using OpenerCommand = std::vector<std::string>;

// The openers to try for `address`, in order: lca-tool and invoker … grob
// where `executable` finds their programs, then xdg-open from PATH.
std::vector<OpenerCommand> opener_commands(
    const std::string& address, const std::function<bool(const std::string&)>& executable);

// Runs `command` and says whether it took the address: it ended with 0
// within `wait`, or still runs then (a browser itself, left running).
bool run_opener(const OpenerCommand& command, std::chrono::milliseconds wait = kOpenerWait);

// Tries the openers of this machine for `address` until one takes it;
// false when none did.
bool open_in_browser(const std::string& address);

}  // namespace vandrell
