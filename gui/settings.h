// The desktop program's settings file "lumacomb.ini".
//
// The file lives beside the program when the program's directory is writable
// (a build tree or a portable install); otherwise in
// $XDG_CONFIG_HOME/lumacomb/lumacomb.ini ($HOME/.config when unset). Its text
// is one "[General]" section with twelve "key=value" lines, CRLF line ends,
// numbers with a full stop whatever the locale. It is read with the rules of
// the classic private-profile functions: names match without regard to case,
// blanks around names and values are dropped, one matching pair of quotes
// around a value is removed, the first line naming a key counts, values are
// cut to 510 characters.
//
// A section "Trails" keeps the Trails group (comet trails, the growing stack
// as frames and as a video: TrailOptions), each key only when it differs
// from its default; likewise a section "Rejection" (RejectionSettings) and a
// section "Output" (the depth of the result, when not 8). A last section, "Desktop", keeps what the program
// remembers of the last session (see SessionState). Each is written only
// when it holds something, so a session that changed neither leaves exactly
// the classic file.
//
// Whatever the file holds (binary data, a line of megabytes, no line ends at
// all), the program starts with the values it can read and the defaults for
// the rest; the next close replaces it with a clean file. Only the first
// megabyte of a larger file is read, and only a regular file is read at all.
#pragma once

#include <cstddef>
#include <string>

struct StackOptions;

// What the desktop program remembers of its last session, in section Desktop.
// Each key is written only when it differs from its default.
struct SessionState {
    // The folder the file dialogs last opened in (imageFolder=...); empty:
    // none, the dialogs start in the Pictures folder.
    std::string imageFolder;
    // The main window's place and size (windowGeometry=x,y,width,height);
    // false: none, the window opens at its own size.
    bool hasGeometry = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const SessionState&) const = default;
};

// The process-wide record, read and written with stackOptions.
extern SessionState sessionState;

// Reads the file, when it exists, into stackOptions (applySettingsText) and
// sessionState.
void loadSettings();
// Applies the text of a settings file to options: each key found in section
// General (and in sections Trails, Rejection and Output) with a value that is neither empty nor
// "$$$$" is converted and stored (a decimal number beyond the range of a
// double is not, nor a value of the later sections out of its range); every other field
// keeps its value. No file is touched; any text
// is accepted.
void applySettingsText(const std::string& text, StackOptions& options);
// Rewrites the file from stackOptions and sessionState (written beside it,
// then renamed over it).
// Failures are silent: the previous file, if any, stays as it was.
void saveSettings();

// True when the program's own directory accepts new files; decides where the
// settings file and the default output image go.
bool programDirectoryWritable();

// The fallback location: $XDG_CONFIG_HOME/lumacomb/lumacomb.ini, or
// $HOME/.config/lumacomb/lumacomb.ini when XDG_CONFIG_HOME is unset, empty or
// relative. Returns false (path empty) when no home is known or the path would
// exceed 511 characters.
bool userSettingsPath(char* path, std::size_t capacity);

// Tests only: keep the settings file in directory instead of the usual place
// (nullptr restores the usual choice). The text is copied.
void setSettingsDirectory(const char* directory);

// The complete text saveSettings writes for the current stackOptions and
// sessionState.
std::string settingsText();

// Looks up key in section of an initialisation-file text with the profile
// rules above and copies the value (at most capacity - 1 characters, capacity
// at least 1) into value. A key that is absent yields defaultValue instead.
// Returns the number of characters copied.
std::size_t readProfileString(const std::string& text, const char* section, const char* key,
                              const char* defaultValue, char* value, std::size_t capacity);
