// Help and About.
#pragma once

class QWidget;

// Opens help/lumacomb_help.htm beside the program (or in share/lumacomb/help
// of an installed program) in the default application, or shows the built-in
// help text when no page exists.
void showHelp();
// The About box owned by the main window.
void showAbout(QWidget* mainWindow);
