// Output files are written where nobody sees them and put in place only once
// complete, so an interrupted or failed write never leaves a half-written
// file at the target name, an existing file there stays as it was, and no
// stray file is left beside it.
//
// The file is created unnamed in the target's folder (O_TMPFILE) and linked
// into place at commit; a killed process leaves nothing behind. Where the
// file system cannot create unnamed files, a hidden ".lumacomb-*.part" file
// is used instead and removed on failure and on SIGINT, SIGTERM and SIGHUP.
// Replacing an existing file keeps its permission bits; a write-protected
// file is never replaced; a symbolic link at the target is followed and the
// file it names is replaced. Hard links to
// the old file are not carried over. SIGXFSZ is ignored from the first
// output on, so that a file-size limit becomes a failed write.
#pragma once

#include <cstdio>
#include <string>

class PendingOutput {
public:
    PendingOutput() = default;
    // Drops the unfinished file unless commit() succeeded.
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // Creates a new, empty file for target: permission bits of an existing
    // target, else those of a new file (0666 less the umask). Returns a
    // descriptor the caller writes through and may close, or -1 with errno
    // set; reports nothing. A write-protected target (isWriteProtected)
    // fails at once with EACCES, as writing it in place would.
    int create(const char* target);
    // The same, as a binary stdio stream; nullptr on failure.
    std::FILE* createStream(const char* target);
    // Puts the completed file in place of the target. 0, or -1 with errno
    // set after dropping the file; reports nothing.
    int commit();
    // Drops the unfinished file now (also done by the destructor).
    void discard();

private:
    std::string target_;     // where the file goes (a link at the target followed)
    std::string temporary_;  // the named fallback, or "" for an unnamed file
    int keep_ = -1;          // our own descriptor of the file, open until commit
    bool pending_ = false;
};

// True when path names an existing regular file that must not be replaced: one
// without any write permission bit (read-only for everyone, root included)
// or one this process may not write.
bool isWriteProtected(const char* path);

// Flushes, syncs and closes a stream written through PendingOutput. 0 when
// every byte reached the file, -1 otherwise; the stream is closed either way.
int finishStream(std::FILE* file);

// Writes text to path through PendingOutput. 0, or -1 (path unchanged).
int replaceFileContents(const char* path, const std::string& text);
