// quarvo-flash: takes the process's platform pieces (its console, and from ProcessPlatform its
// stop requests, the machine-wide guard, the system hold and the real HID backend) and hands them
// with the process's streams to the front end.
#include "cli_app.h"

#include "frontend/history.h"
#include "frontend/process_platform.h"
#include "platform/console.h"
#include "platform/process_stops.h"
#include "platform/udev_rule.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    quarvo::Console console;
    const std::vector<std::string> args = console.arguments(argc, argv);
    quarvo::ProcessPlatform platform;
    quarvo::CliEnvironment env{
        std::cout,
        std::cerr,
        console.terminal(),
        &quarvo::ProcessPlatform::realBackend,
        quarvo::ProcessPlatform::transportVersion(),
        [&console] { return console.columns(); },
        platform.stops(),
        &platform.guard(),
        console.escapes(),
        quarvo::installedUdevRule(),
        &platform.hold(),
        console.outputChannel(1),
        console.outputChannel(2),
        console.outputsShareFile(),
        quarvo::defaultHistoryFile(),
    };
    const int status = quarvo::runCli(args, env);
    // The run has ended and its status is what the process answers: a stop request that comes
    // now, as the stop source gives the signals back to the system, must not end the process
    // with a signal's status instead.
    quarvo::blockStopSignals();
    // A writer thread is still blocked on a standard stream whose reader stalled: the flush of
    // the streams at exit would wait on it for as long. The status is what matters now.
    if (env.outputLeftBehind)
        std::_Exit(status);
    console.holdIfAlone();
    return status;
}
