// Output files are written where nobody sees them and put in place only once
// complete, so an interrupted or failed write never leaves a half-written
// file at the target name, an existing file there stays as it was, and no
// stray file is left beside it.
//
// The file is created unnamed in the target's folder (O_TMPFILE). At commit
// a new target is made by linking the file to its name in one step, so a
// killed process leaves nothing behind; an existing target is replaced by
// linking the file to a hidden ".lumacomb-XXXXXXXX.part" name and renaming
// that over it. Where the file system cannot create unnamed files, the
// hidden file is created at once and renamed at commit; it is removed on
// failure and on SIGINT, SIGTERM and SIGHUP. The process holds a lock
// (flock) on its hidden file for as long as it exists, and create() removes
// hidden files of this naming in the target's folder that nobody holds and
// that were last written at least kStalePartSeconds ago: what a kill -9
// between linking and renaming, or during a write on such a file system,
// left behind.
// Replacing an existing file keeps its permission bits; a write-protected
// file is never replaced, nor is anything but a regular file (a folder, a
// pipe, a device); a symbolic link at the target is followed and the file
// it names is replaced. Hard links to the old file are not carried over.
// SIGXFSZ is ignored from the first output on, so that a file-size limit
// becomes a failed write.
#pragma once

#include <cstdio>
#include <string>

// A hidden part file nobody holds is left alone until it is this old: a
// writer on a file system without unnamed files takes its lock a moment
// after creating the file.
constexpr int kStalePartSeconds = 10;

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
    // fails at once with EACCES, as writing it in place would; a target that
    // exists and is not a regular file with EISDIR (a folder) or EEXIST.
    // Stale hidden parts in the target's folder are removed first.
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
    std::string temporary_;  // the hidden name of the file, or "" while it is unnamed
    int keep_ = -1;          // our own descriptor of the file, open until commit
    bool pending_ = false;
};

// The name of the file a write to target really replaces: target with the
// symbolic links at its end followed (at most 40, as the kernel does), a
// relative link read from the folder the link is in. A link to nothing gives
// the name it points to, where the file will be made.
std::string followOutputLinks(const std::string& target);

// True when path names an existing regular file that must not be replaced: one
// without any write permission bit (read-only for everyone, root included)
// or one this process may not write.
bool isWriteProtected(const char* path);

// Flushes, syncs and closes a stream written through PendingOutput. 0 when
// every byte reached the file, -1 with errno set to the first failure's
// reason otherwise; the stream is closed either way.
int finishStream(std::FILE* file);

// Writes text to path through PendingOutput. 0, or -1 (path unchanged).
int replaceFileContents(const char* path, const std::string& text);

// Removes, in folder ("" for the current one), every hidden part file of
// PendingOutput's naming (".lumacomb-" and eight lower-case letters or
// digits, ".part") that no process holds and that was last written at least
// minimumAge seconds ago. Returns how many were removed.
int removeStaleParts(const std::string& folder, int minimumAge = kStalePartSeconds);
