#pragma once

class QCoreApplication;

// Qt's own texts (the file dialog's buttons, labels and menus) in the user's language, from
// Qt's translations where the system has them (Debian: qt6-translations-l10n). The program's
// own texts are not translated.
void installQtTranslations(QCoreApplication &app);
