/*
 * prepareApplication sets the application-wide icon, font and Qt's translations. run calls it,
 * builds the dialog on the backend, directory and platform pieces, runs the start-up check and
 * then the modal loop, and maps the dialog's result to the exit code.
 */
#include "updater_app.h"

#include "dialog_units.h"
#include "updater_dialog.h"

#include "frontend/access_help.h"
#include "platform/udev_rule.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

namespace quarvo {

bool prepareApplication(QTranslator& translator)
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/quarvo/icon.png")));
    QApplication::setFont(dialogFont());
    const bool loaded = translator.load(QStringLiteral("qtbase_zh_TW"),
                                        QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    if (loaded)
        QCoreApplication::installTranslator(&translator);
    else
        qWarning("quarvo-updater: Qt's Traditional Chinese translations are not installed; "
                 "standard buttons will read in English");
    return loaded;
}

int UpdaterApp::run()
{
    // Kept in run's frame until the loop has ended, since Qt holds only a pointer to an installed
    // translator.
    QTranslator translator;
    prepareApplication(translator);
    UpdaterDialogOptions options;
    options.platform = m_platform;
#if defined(__linux__)
    options.accessHelp = linuxAccessHelp(installedUdevRule());
#endif
    UpdaterDialog dialog(m_backend, m_directory, std::move(options));
    // A refused guard has already shown its box here; the exit code is then 1.
    if (!dialog.start())
        return 1;
    // 128 + N when signal N ended the window (a job it ran stopped between reports).
    const int result = dialog.exec();
    // Accept and reject, both below 128, become 0; only an end by a signal keeps its code.
    return result >= 128 ? result : 0;
}

} // namespace quarvo
