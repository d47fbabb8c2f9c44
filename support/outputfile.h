// Output files are written under a temporary name in the target's directory
// and renamed over the target only once complete, so a failed write never
// leaves a half-written file at the target name and an existing file there
// stays as it was.
#pragma once

#include <cstdio>
#include <string>

class PendingOutput {
public:
    PendingOutput() = default;
    // Removes the temporary file unless commit() succeeded.
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Creates a new, empty temporary file beside target with the ordinary
    // permissions of a new file (0666 less the umask). Returns its
    // descriptor, or -1 with errno set; reports nothing.
    int create(const char* target);
    // The same, as a binary stdio stream; nullptr on failure.
    std::FILE* createStream(const char* target);
    // Moves the completed temporary file over the target. 0, or -1 with
    // errno set after removing the temporary file; reports nothing.
    int commit();
    // Removes the temporary file now (also done by the destructor).
    void discard();

    const char* temporaryPath() const { return temporary_.c_str(); }

private:
    std::string target_;
    std::string temporary_;
    bool pending_ = false;
};

// Flushes, syncs and closes a stream written through PendingOutput. 0 when
// every byte reached the file, -1 otherwise; the stream is closed either way.
int finishStream(std::FILE* file);
