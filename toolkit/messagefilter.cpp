#include "messagefilter.h"

#include "libpngerrors.h"
#include "tiffmessages.h"

#include <QLoggingCategory>
#include <QString>

const QLoggingCategory &QtImageIoCategory() {
    static const QLoggingCategory category("qt.gui.imageio");
    return category;
}

namespace {
// Qt's ICNS reader prints its complaints in the default category; they are treated as messages
// of Qt's image I/O category, so that its rules decide about them too.
bool isUncategorisedDecoderMessage(const QString &message) {
    return message.startsWith(QLatin1String("QICNSHandler::"));
}

QtMessageHandler previousHandler = nullptr;

void filterMessage(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    const bool uncategorised = !context.category || qstrcmp(context.category, "default") == 0;
    if (type != QtFatalMsg && uncategorised && isUncategorisedDecoderMessage(message) &&
        !QtImageIoCategory().isEnabled(type))
        return;
    previousHandler(type, context, message);
}
} // namespace

void InstallMessageFilter() {
    if (previousHandler)
        return;
    // Rules set here rank below QT_LOGGING_CONF and QT_LOGGING_RULES.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.gui.imageio*=false\n"
                                                    "qt.gui.icc=false\n"
                                                    "qt.imageformats*=false"));
    previousHandler = qInstallMessageHandler(filterMessage);
    routeLibpngErrors();
    routeLibtiffMessages();
}
