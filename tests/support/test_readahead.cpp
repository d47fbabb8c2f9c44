// Reading ahead: a file asked for is read into the page cache in the
// background; anything but a regular file is left alone without waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/readahead.h"

namespace {

namespace fs = std::filesystem;

class ReadAheadTest : public testing::Test {
protected:
    void SetUp() override {
        // /var/tmp is on disk where /tmp may be in memory, whose pages
        // cannot be dropped from the cache.
        char pattern[] = "/var/tmp/lumacomb-readahead-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // Pages of the file now in the page cache, and pages in all.
    static std::pair<long, long> cachedPages(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) return {-1, -1};
        const long size = static_cast<long>(fs::file_size(path));
        const long page = ::sysconf(_SC_PAGESIZE);
        const long pages = (size + page - 1) / page;
        void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) return {-1, -1};
        std::vector<unsigned char> resident(static_cast<std::size_t>(pages));
        long cached = -1;
        if (::mincore(map, static_cast<std::size_t>(size), resident.data()) == 0) {
            cached = 0;
            for (unsigned char r : resident) cached += r & 1;
        }
        ::munmap(map, static_cast<std::size_t>(size));
        return {cached, pages};
    }

    fs::path folder;
};

TEST_F(ReadAheadTest, AFileAskedForArrivesInThePageCache) {
    const fs::path path = folder / "frame.jpg";
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 3; ++i) out << block;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (cachedPages(path).first != 0) GTEST_SKIP() << "this file system keeps the file's pages cached";

    EXPECT_EQ(adviseWillRead(path.c_str(), nullptr), 3 << 20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto [cached, pages] = cachedPages(path);
    while (cached < pages && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::tie(cached, pages) = cachedPages(path);
    }
    EXPECT_EQ(cached, pages);

    // A stop asked for before the first piece asks for nothing more.
    EXPECT_EQ(adviseWillRead(path.c_str(), [] { return true; }), 3 << 20);
}

TEST_F(ReadAheadTest, LeavesAnythingButARegularFileAlone) {
    const fs::path fifo = folder / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path directory = folder / "folder.jpg";
    fs::create_directory(directory);
    const fs::path empty = folder / "empty.jpg";
    std::ofstream(empty).close();

    for (const fs::path& path : {fifo, directory, folder / "missing.jpg", empty}) {
        SCOPED_TRACE(path.string());
        // Opening the pipe for reading would wait for a writer.
        auto asked = std::async(std::launch::async, [&path] { return adviseWillRead(path.c_str(), nullptr); });
        if (asked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            asked.wait();
            if (writer >= 0) ::close(writer);
            ADD_FAILURE() << "waited on the path";
            continue;
        }
        EXPECT_EQ(asked.get(), 0);
    }
}

}  // namespace
