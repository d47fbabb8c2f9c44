// Help and About.
#pragma once

#include <QString>

class QWidget;

// Opens help/lumacomb_help.htm beside the program (or in share/lumacomb/help
// of an installed program) in the default application; when that cannot be
// opened, in the program's own help viewer (see showHelpViewer). Shows the
// built-in help text when no page exists.
void showHelp(QWidget* parent = nullptr);
// The program's own help viewer: a window beside parent showing the page,
// links inside the page followed in it, links elsewhere handed to the
// desktop. One viewer at a time; a second call brings it up again.
void showHelpViewer(QWidget* parent, const QString& page);
// The About box owned by the main window: name, version, what it does, the
// licence and the project's address.
void showAbout(QWidget* mainWindow);
// The About box's text (rich text).
QString aboutText();
