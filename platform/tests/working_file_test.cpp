// Why a working file cannot be opened: each failing step names its
// operation and the system's error text.
#include "platform/working_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/temp_dir.h"

namespace vanrix {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileSize = 0xD60000;
constexpr uint64_t kViewOffset = 0x100000;
constexpr size_t kViewSize = 0xC60000;

TEST(WorkingFileFailure, NamesTheOperationAndTheSystemsText) {
    testing::TempDir dir;
    fs::create_directories(dir.path() / "a directory");
    WorkingFile holder;
    ASSERT_EQ(holder.Open(dir.path() / "held", kFileSize, kViewOffset, kViewSize), 0);
    EXPECT_EQ(holder.Failure(), "");
    const struct {
        const char* name;
        fs::path path;
        int code;
        const char* failure;
    } rows[] = {
        {"missing directory", dir.path() / "none" / "WORK@ST.S7D", WorkingFile::kOpenFailed,
         "cannot open or create: No such file or directory"},
        {"a directory", dir.path() / "a directory", WorkingFile::kOpenFailed, "cannot open or create: Is a directory"},
        {"locked by another holder", dir.path() / "held", WorkingFile::kOpenFailed,
         "cannot lock: Resource temporarily unavailable (another runtime uses this data directory)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WorkingFile file;
        EXPECT_EQ(file.Open(row.path, kFileSize, kViewOffset, kViewSize), row.code);
        EXPECT_EQ(file.Failure(), row.failure);
        EXPECT_FALSE(file.IsOpen());
    }
}

// A file system with 1 MiB room, in a mount namespace of a child process:
// the extension fails the way a full disk fails it.
TEST(WorkingFileFailure, AFullFileSystemSaysNoSpace) {
    testing::TempDir dir;
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        const auto report = [&](const std::string& text) {
            (void)!::write(pipeFds[1], text.data(), text.size());
            ::_exit(0);
        };
        const int namespaces = ::geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
        if (::unshare(namespaces) != 0) report("skip: no mount namespace");
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=1m") != 0) report("skip: tmpfs refused");
        WorkingFile file;
        const int r = file.Open(dir.path() / "WORK@ST.S7D", kFileSize, kViewOffset, kViewSize);
        report(std::to_string(r) + " " + file.Failure());
    }
    ::close(pipeFds[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
    EXPECT_EQ(text, "-11 cannot extend to 14024704 bytes: No space left on device");
}

}  // namespace
}  // namespace vanrix
