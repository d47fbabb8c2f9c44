// What Start checks besides the output (checkOutput): the dark frame, from
// file headers only, and whether an existing output is the result the
// previous run of this session wrote (which a new run may replace without
// asking).
#pragma once

#include <QString>

#include <sys/types.h>

struct StackJob;

// The dark frame of a job that asks for one: empty when it can be used (it
// exists, its header can be read, and it has the size of the first input
// whose header can be read); else one sentence naming the file and the
// problem. Empty too when the job asks for no dark frame.
QString darkFrameProblem(const StackJob& job);

// The file a run wrote, as it was when the run ended.
class WrittenOutput {
public:
    // Remembers path as written just now (nothing when it is not a file).
    void remember(const QString& path);
    // True when path is that file, unchanged since.
    bool matches(const QString& path) const;

private:
    bool known_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    long long modified_ = 0;  // nanoseconds
    long long size_ = 0;
};
