// Input names read from a file list (--files-from).
#pragma once

#include <string>
#include <vector>

// Appends the names in the file list to names: one name a line, kept exactly
// as written (spaces and a leading '-' included; a relative name is taken
// from the current folder when it is loaded), lines of nothing but blanks
// skipped. "-" reads standard input. A last line without a line end is a
// name too. 0, or -1 with error set to one line saying why the list could not
// be read (then names is unchanged).
int readFileList(const std::string& list, std::vector<std::string>& names, std::string& error);
