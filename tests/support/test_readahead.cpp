// Reading ahead: a file asked for is read into the page cache in the
// background; anything but a regular file is left alone without waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <tuple>

#include "support/readahead.h"
#include "tests/support/pagecache.h"

namespace {

namespace fs = std::filesystem;

constexpr long long kNoLimit = 1LL << 40;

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

    fs::path folder;
};

TEST_F(ReadAheadTest, AFileAskedForArrivesInThePageCache) {
    const fs::path path = folder / "frame.jpg";
    {
        std::ofstream out(path, std::ios::binary);
        const std::string block(1 << 20, 'x');
        for (int i = 0; i < 3; ++i) out << block;
    }
    if (!pagecache::dropFromCache(path)) GTEST_SKIP() << "this file system keeps the file's pages cached";

    // A limit is kept to; a stop asked for before the first piece asks for nothing.
    EXPECT_EQ(adviseWillRead(path.c_str(), 1 << 20, nullptr), 1 << 20);
    EXPECT_EQ(adviseWillRead(path.c_str(), kNoLimit, [] { return true; }), 0);
    EXPECT_EQ(adviseWillRead(path.c_str(), kNoLimit, nullptr), 3 << 20);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto [cached, pages] = pagecache::cachedPages(path);
    while (cached < pages && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::tie(cached, pages) = pagecache::cachedPages(path);
    }
    EXPECT_EQ(cached, pages);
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
        auto asked =
            std::async(std::launch::async, [&path] { return adviseWillRead(path.c_str(), kNoLimit, nullptr); });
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
