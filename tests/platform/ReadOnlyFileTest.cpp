// Reads at positions of their own, by several threads on one open file, and what a file that shrinks
// or vanishes behind them gives.
#include "platform/Platform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reads through one open ReadOnlyFile, from several threads and after the file was cut or removed,
// and checks that readAt() succeeds only when the entire range is there. counting() supplies the
// contents: each byte follows from its index, and the i / 256 term makes neighbouring blocks of
// 256 bytes differ, so a read from a wrong position is noticed. A semaphore test with one posting
// and one waiting thread closes the set.
std::vector<unsigned char> counting(int n) {
    std::vector<unsigned char> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 7 + i / 256);
    return v;
}

TEST(ReadOnlyFile, ThreadsReadTheirOwnPositionsOfOneOpenFile) {
    testsupport::TempDir dir;
    const std::vector<unsigned char> bytes = counting(1 << 20);
    platform::ReadOnlyFile file;
    dir.write("a/b.bin", bytes);
    ASSERT_TRUE(file.open((dir.str() + "\\a\\b.bin").c_str())) << "backslashes are separators";
    EXPECT_EQ(file.size(), 1 << 20);
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element; they are read only after
    // join().
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<unsigned char> got(4096);
            for (int i = 0; i < 200; ++i) {
                // Threads start 104729 bytes apart and advance by 7919 per read; the remainder
                // keeps at + 4096 inside the 1 MiB file.
                const std::int64_t at =
                    (static_cast<std::int64_t>(i) * 7919 + t * 104729) % ((1 << 20) - 4096);
                if (!file.readAt(at, got.data(), got.size()) ||
                    !std::equal(got.begin(), got.end(), bytes.begin() + at))
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    for (std::thread& t : threads) t.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

TEST(ReadOnlyFile, ReadsPastTheEndFailAndAShrunkOrRemovedFileNeverCrashes) {
    testsupport::TempDir dir;
    const std::string path = dir.write("s.bin", counting(10000));
    platform::ReadOnlyFile file;
    ASSERT_TRUE(file.open(path.c_str()));
    unsigned char buf[200];
    // 9800 + 200 ends exactly at byte 10000; one position later only 199 bytes are left, and a
    // partial read counts as a failure.
    EXPECT_TRUE(file.readAt(9800, buf, 200));
    EXPECT_FALSE(file.readAt(9801, buf, 200)) << "one byte short";
    EXPECT_FALSE(file.readAt(-1, buf, 1));
    // Cut while open: 4800 + 200 just reaches the new end, so the size found at opening is no
    // longer a valid limit.
    ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
    EXPECT_TRUE(file.readAt(4800, buf, 200));
    EXPECT_FALSE(file.readAt(4900, buf, 200)) << "past the new end";
    std::filesystem::remove(path);
    // The open file goes on being read where it still holds bytes.
    EXPECT_TRUE(file.readAt(0, buf, 200));
    // counting() gives 1 * 7 + 1 / 256 = 7 at index 1.
    EXPECT_EQ(buf[1], 7);
}

TEST(ReadOnlyFile, RefusesWhatIsNotARegularFile) {
    testsupport::TempDir dir;
    const std::string fifo = (dir.path() / "pipe").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    platform::ReadOnlyFile file;
    EXPECT_FALSE(file.open(fifo.c_str())) << "a FIFO would block the reader";
    EXPECT_FALSE(file.open(dir.str().c_str()));
    EXPECT_FALSE(file.open((dir.path() / "missing").string().c_str()));
    EXPECT_FALSE(file.isOpen());
    unsigned char b;
    EXPECT_FALSE(file.readAt(0, &b, 1));
}

TEST(Semaphore, EveryPostWakesOneWait) {
    platform::Semaphore s;
    ASSERT_TRUE(s.valid());
    std::atomic<int> taken{0};
    std::thread waiter([&] {
        for (int i = 0; i < 1000; ++i) {
            s.wait();
            ++taken;
        }
    });
    // Posts may run ahead of the waits and must be counted: if one were lost, the waiter would
    // never finish and join() would hang.
    for (int i = 0; i < 1000; ++i) s.post();
    waiter.join();
    EXPECT_EQ(taken.load(), 1000);
}

} // namespace
