// quarvo-updater on Windows: takes the platform's pieces and the real HID backend from
// ProcessPlatform and runs the dialog.
//   quarvo-updater.exe [FOLDER]   the update files are read from FOLDER (default: the current
//                                 folder, which is the program's own when started from Explorer)
// Other arguments, or a FOLDER that is not an existing folder, are answered with a box and exit
// status 2, as the Linux window answers them on standard error.
#include "folder_argument.h"
#include "updater_window.h"

#include "frontend/process_platform.h"
#include "frontend/window_texts.h"
#include "hid/text_encoding.h"

#include <memory>

int main()
{
    const quarvo::FolderChoice choice = quarvo::chooseFolder(quarvo::programArguments());
    if (!choice.folder) {
        const std::u16string title = quarvo::utf16FromUtf8(quarvo::windowtext::DIALOG_TITLE);
        quarvo::showUsageBox(choice, std::wstring(title.begin(), title.end()));
        return choice.exitStatus;
    }
    // No stop source: the window has no console, and answers the end of the session itself.
    quarvo::ProcessPlatform platform(quarvo::ProcessPlatform::Stops::Unwatched);
    const std::unique_ptr<quarvo::HidBackend> backend = quarvo::ProcessPlatform::realBackend();
    quarvo::UpdaterWindow window(*backend, *choice.folder, platform.session());
    return window.run();
}
