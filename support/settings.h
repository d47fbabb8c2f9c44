// The desktop program's settings file "lumacomb.ini".
#pragma once

// Reads the file, when it exists, into stackOptions; absent, empty or "$$$$"
// values leave their fields unchanged.
void loadSettings();
// Rewrites the file from stackOptions (written beside it, then renamed over it).
void saveSettings();
