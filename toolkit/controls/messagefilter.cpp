#include "messagefilter.h"

#include <QLoggingCategory>
#include <QString>

namespace {
// Qt's image I/O category, for the decoder messages that come without one.
Q_LOGGING_CATEGORY(lcQtImageIo, "qt.gui.imageio")

// Qt's ICNS reader prints its complaints in the default category; they are treated as messages
// of Qt's image I/O category, so that its rules decide about them too.
bool isUncategorisedDecoderMessage(const QString &message) {
    return message.startsWith(QLatin1String("QICNSHandler::"));
}

// Qt warns at every start without a desktop session (as root from a shell, over ssh) that it
// falls back to a runtime folder of its own; nothing the user can act on.
bool isMissingRuntimeFolderWarning(QtMsgType type, const QString &message) {
    return type == QtWarningMsg &&
           message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"));
}

QtMessageHandler previousHandler = nullptr;

void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    const bool uncategorised = !context.category || qstrcmp(context.category, "default") == 0;
    if (type != QtFatalMsg && uncategorised && isUncategorisedDecoderMessage(message) &&
        !lcQtImageIo().isEnabled(type))
        return;
    if (uncategorised && isMissingRuntimeFolderWarning(type, message))
        return;
    previousHandler(type, context, message);
}
} // namespace

void installMessageFilter() {
    if (previousHandler)
        return;
    // Rules set here rank below QT_LOGGING_CONF and QT_LOGGING_RULES.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false\n"
                                                    "qt.gui.icc=false\n"
                                                    "qt.imageformats*=false"));
    previousHandler = qInstallMessageHandler(filterMessage);
}
