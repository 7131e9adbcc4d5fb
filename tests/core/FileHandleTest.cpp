// Tests of the handle-based file layer: result codes, LastFileError, the
// access and creation modes, reading, writing, seeking, truncation and times.
#include "core/FileHandle.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/TextConversion.h"
#include "tests/support/RunInChild.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/TextHelpers.h"

namespace {

using testing_support::ChildReport;
using testing_support::ReadFileBytes;
using testing_support::ReportFromChild;
using testing_support::ScratchDirectory;
using testing_support::WriteFileBytes;

using testing_support::Wide;

// Opens `path` and fails the test when that does not succeed.
FileHandle OpenOrFail(const std::string& path, FileAccess access, FileDisposition disposition) {
    // Starting from the invalid value matters because a failed open leaves the output handle
    // untouched, so the caller gets InvalidFileHandle back and HandleCloser then skips the close.
    FileHandle handle = InvalidFileHandle;
    const FileErrorCode code = OpenFileHandle(Wide(path), access, 0, disposition, &handle, FileAttributeNormal);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value; on failure the caller simply receives the invalid handle.
    EXPECT_EQ(code, FileErrorSuccess) << FileErrorName(code) << " opening " << path;
    return handle;
}

// Closes a handle at the end of a test, whatever the test did.
struct HandleCloser {
    // Set by aggregate initialization from OpenOrFail or OpenFileHandle; InvalidFileHandle means
    // there is nothing to close.
    FileHandle handle;
    ~HandleCloser() {
        // The close result is dropped: a destructor has no way to report it.
        if (handle != InvalidFileHandle) (void)CloseFileHandle(handle);
    }
};

// Each failing open must do three things: return its code, leave the output handle at
// InvalidFileHandle, and store that same code as the last file error.
TEST(FileHandleOpen, FailuresLeaveHandleAndSetLastError) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "plain", "x");
    struct Case {
        const char* what;
        std::string path;
        FileAccess access;
        FileDisposition disposition;
        FileErrorCode expected;
    };
    // A missing target or parent, and the empty path, give NotFound. A regular file used as a
    // parent, or a directory opened for writing, give InvalidParameter, matching the ENOTDIR and
    // EISDIR mapping tested at the end of this file.
    const Case cases[] = {
        {"missing file, open existing", scratch / "missing", FileAccessRead, FileOpenExisting, FileErrorNotFound},
        {"missing file, truncate existing", scratch / "missing", FileAccessWrite, FileTruncateExisting,
         FileErrorNotFound},
        {"missing parent, create", scratch / "no/such", FileAccessWrite, FileOpenAlways, FileErrorNotFound},
        {"parent is a regular file", scratch / "plain/child", FileAccessWrite, FileOpenAlways,
         FileErrorInvalidParameter},
        {"directory opened for writing", scratch.Path(), FileAccessWrite, FileOpenExisting,
         FileErrorInvalidParameter},
        {"empty path", "", FileAccessRead, FileOpenExisting, FileErrorNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileHandle handle = InvalidFileHandle;
        EXPECT_EQ(OpenFileHandle(Wide(c.path), c.access, 0, c.disposition, &handle, FileAttributeNormal),
                  c.expected);
        EXPECT_EQ(handle, InvalidFileHandle);
        EXPECT_EQ(GetLastFileError(), c.expected);
    }
    // The open-existing and truncate-existing dispositions must not have created the missing file
    // as a side effect.
    EXPECT_FALSE(testing_support::PathExists(scratch / "missing"));
}

TEST(FileHandleOpen, SuccessClearsLastError) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", "abc");
    // A stale error is planted first, so the test can tell that a successful open overwrites it
    // with FileErrorSuccess rather than leaving it.
    SetLastFileError(FileErrorNotFound);
    FileHandle handle = InvalidFileHandle;
    ASSERT_EQ(OpenFileHandle(Wide(scratch / "file"), FileAccessRead, 0, FileOpenExisting, &handle,
                             FileAttributeNormal),
              FileErrorSuccess);
    // The closer takes the handle only after the ASSERT, so a failed open never reaches a close.
    HandleCloser closer{handle};
    EXPECT_NE(handle, InvalidFileHandle);
    EXPECT_EQ(GetLastFileError(), FileErrorSuccess);
}

// A path holding a zero unit names no file: neither the file named by its
// part before the zero nor any other is opened, created or emptied.
TEST(FileHandleOpen, PathHoldingAZeroUnitOpensNothing) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", "abc");
    const struct {
        const char* what;
        const char* name;  // the part before the zero
        FileAccess access;
        FileDisposition disposition;
    } cases[] = {
        {"existing file read", "file", FileAccessRead, FileOpenExisting},
        {"existing file emptied", "file", FileAccessWrite, FileTruncateExisting},
        {"new file created", "new", FileAccessWrite, FileOpenAlways},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileHandle handle = InvalidFileHandle;
        // WideWithZeroUnit joins the path, a zero unit and "tail". The expected NotFound shows
        // that the whole wide string is judged, not just the prefix before the zero.
        EXPECT_EQ(OpenFileHandle(testing_support::WideWithZeroUnit(scratch / c.name, "tail"), c.access, 0,
                                 c.disposition, &handle, FileAttributeNormal),
                  FileErrorNotFound);
        HandleCloser closer{handle};
        EXPECT_EQ(handle, InvalidFileHandle);
    }
    // The truncating case must not have emptied the file named by the prefix, and the creating
    // case must not have made "new".
    EXPECT_EQ(ReadFileBytes(scratch / "file"), "abc");
    EXPECT_FALSE(testing_support::PathExists(scratch / "new"));
}

// A named pipe with nobody at its other end must not hold the caller: the
// open for reading succeeds at once and the open for writing fails. The opens
// run in a child that an alarm ends, so a regression fails instead of hanging.
TEST(FileHandleOpen, NamedPipeNeverBlocks) {
    ScratchDirectory scratch;
    const std::string pipe = scratch / "pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The lambda runs in a separate process, so a blocking open cannot stall the test runner.
    // report.value is optional, and value_or is used below because it may hold nothing.
    const ChildReport<bool> report = ReportFromChild<bool>([&] {
        // SIGALRM's default action ends the child after ten seconds if either open blocks.
        alarm(10);
        FileHandle reader = InvalidFileHandle, writer = InvalidFileHandle;
        const bool readOpened =
            OpenFileHandle(Wide(pipe), FileAccessRead, 0, FileOpenExisting, &reader, FileAttributeNormal) == 0;
        if (readOpened) (void)CloseFileHandle(reader);
        // The reader was closed just before, so this open meets a pipe with nobody reading at its
        // other end.
        const bool writeRefused =
            OpenFileHandle(Wide(pipe), FileAccessWrite, 0, FileOpenExisting, &writer, FileAttributeNormal) != 0;
        return readOpened && writeRefused;
    });
    // First confirm the child ended normally, then that it delivered a value, and then that the
    // value is true.
    ASSERT_TRUE(report.end.Ended()) << report.How();
    EXPECT_TRUE(report.value) << "the open blocked: " << report.How();
    EXPECT_TRUE(report.value.value_or(false));
}

TEST(FileHandleOpen, DispositionsCreateKeepOrEmpty) {
    ScratchDirectory scratch;
    const std::string path = scratch / "file";
    // One hundred bytes let the test tell a kept file from an emptied one. Writing ten bytes over
    // it leaves ninety 'o' behind unless the truncation removes them.
    const std::string hundred(100, 'o');
    uint32_t count = 0;

    // Create when missing, keep contents when present; the writer truncates.
    WriteFileBytes(path, hundred);
    {
        HandleCloser h{OpenOrFail(path, FileAccessWrite, FileOpenAlways)};
        // FileOpenAlways on an existing file keeps its contents rather than emptying them.
        EXPECT_EQ(ReadFileBytes(path), hundred);
        ASSERT_EQ(WriteFileHandle(h.handle, "0123456789", 10, &count, nullptr), FileErrorSuccess);
        EXPECT_EQ(count, 10u);
        // TruncateFileHandle takes no length. The result "0123456789" shows it cuts at the current
        // position, which is 10 after the write.
        ASSERT_EQ(TruncateFileHandle(h.handle), FileErrorSuccess);
    }
    EXPECT_EQ(ReadFileBytes(path), "0123456789");

    // Disposition 5 empties an existing file on opening.
    { HandleCloser h{OpenOrFail(path, FileAccessWrite, FileTruncateExisting)}; }
    EXPECT_EQ(ReadFileBytes(path), "");

    // An unknown disposition behaves as "open existing": nothing is created.
    FileHandle handle = InvalidFileHandle;
    // Disposition 4 with attribute 0: the missing file stays missing and the call reports
    // NotFound.
    EXPECT_EQ(OpenFileHandle(Wide(scratch / "new"), FileAccessWrite, 0, 4, &handle, 0), FileErrorNotFound);
}

TEST(FileHandleOpen, CreatedFileHas0660LessUmask) {
    ScratchDirectory scratch;
    // Against the 0660 base, mask 022 gives 0640, mask 0 gives 0660 and mask 077 gives 0600.
    for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        SCOPED_TRACE(mask);
        // std::to_string prints the mask in decimal, so mask 022 yields the file name "file18".
        const std::string path = scratch / ("file" + std::to_string(mask));
        // The umask is process-wide, so it is restored right after the open to keep the other
        // tests unaffected.
        const mode_t previous = umask(mask);
        FileHandle handle = OpenOrFail(path, FileAccessWrite, FileOpenAlways);
        umask(previous);
        (void)CloseFileHandle(handle);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0660u & ~mask);
    }
}

TEST(FileHandleOpen, AccessMaskSelectsDescriptorMode) {
    ScratchDirectory scratch;
    const std::string path = scratch / "file";
    struct Case {
        FileAccess access;
        bool canRead;
        bool canWrite;
    };
    // The cases give a rule. Masks from 0xC0000000 up read and write. Below that, bit 30 set means
    // write-only. Anything else is read-only: 0, 0xBFFFFFFF and 0x80000001 all give read-only.
    const Case cases[] = {
        {FileAccessRead, true, false},      {FileAccessWrite, false, true},     {FileAccessReadWrite, true, true},
        {0xF0000000u, true, true},          {0x40000001u, false, true},         {0x00000000u, true, false},
        {0x7FFFFFFFu, false, true},  // below 0xC0000000 with bit 30 set
        {0xBFFFFFFFu, true, false},  // below 0xC0000000, bit 30 clear
        {0x80000001u, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.access);
        // Rewritten for each case so every read sees four bytes, whatever the previous case wrote.
        WriteFileBytes(path, "data");
        HandleCloser h{OpenOrFail(path, c.access, FileOpenExisting)};
        char buffer[4];
        uint32_t count = 99;
        EXPECT_EQ(ReadFileHandle(h.handle, buffer, 4, &count, nullptr) == FileErrorSuccess, c.canRead);
        EXPECT_EQ(WriteFileHandle(h.handle, "x", 1, &count, nullptr) == FileErrorSuccess, c.canWrite);
    }
}

TEST(FileHandleRead, ReadsUntilLengthOrEndOfFile) {
    ScratchDirectory scratch;
    const std::string content(300, 'r');
    WriteFileBytes(scratch / "file", content);
    HandleCloser h{OpenOrFail(scratch / "file", FileAccessRead, FileOpenExisting)};
    std::string buffer(1000, '\0');
    // Preset to 7 so the test proves the call overwrites the count with 300 instead of adding to
    // it.
    uint32_t count = 7;
    EXPECT_EQ(ReadFileHandle(h.handle, &buffer[0], 1000, &count, nullptr), FileErrorSuccess);
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(buffer.substr(0, 300), content);
    // At the end of the file a further read is no error, with count 0.
    EXPECT_EQ(ReadFileHandle(h.handle, &buffer[0], 1000, &count, nullptr), FileErrorSuccess);
    EXPECT_EQ(count, 0u);
}

TEST(FileHandleRead, MissingOutputsAndInvalidHandle) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", "abc");
    HandleCloser h{OpenOrFail(scratch / "file", FileAccessRead, FileOpenExisting)};
    char buffer[3] = {'-', '-', '-'};
    int reserved = 0;

    // With neither a count pointer nor the fifth argument the read is refused. With only the fifth
    // argument, below, it succeeds but transfers nothing and leaves the buffer as "---".
    EXPECT_EQ(ReadFileHandle(h.handle, buffer, 3, nullptr, nullptr), FileErrorInvalidParameter);
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidParameter);

    // A current-position seek afterwards returning 0 confirms no bytes were consumed by this call.
    EXPECT_EQ(ReadFileHandle(h.handle, buffer, 3, nullptr, &reserved), FileErrorSuccess);
    EXPECT_EQ(GetLastFileError(), FileErrorSuccess);
    EXPECT_EQ(std::string(buffer, 3), "---");
    // Nothing was consumed either.
    EXPECT_EQ(SeekFileHandle(h.handle, 0, 1), 0);

    // No handle check: the handle -1 fails in the system call.
    uint32_t count = 5;
    // Unlike WriteFileHandle, which answers InvalidHandle for handle -1, a read reports
    // InvalidParameter here. It also resets the count from 5 to 0.
    EXPECT_EQ(ReadFileHandle(InvalidFileHandle, buffer, 3, &count, nullptr), FileErrorInvalidParameter);
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidParameter);
    EXPECT_EQ(count, 0u);
}

TEST(FileHandleWrite, CheckOrderAndCodes) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", "");
    HandleCloser writer{OpenOrFail(scratch / "file", FileAccessWrite, FileOpenExisting)};
    HandleCloser reader{OpenOrFail(scratch / "file", FileAccessRead, FileOpenExisting)};
    int reserved = 0;
    uint32_t count = 42;
    struct Case {
        const char* what;
        FileHandle handle;
        uint32_t* count;
        void* reserved;
        FileErrorCode expected;
    };
    // Together the first three cases fix the check order. With no outputs at all, handle -1 gets
    // InvalidParameter; as soon as either output is given, the same handle gets InvalidHandle.
    const Case cases[] = {
        {"no outputs come before the handle test", InvalidFileHandle, nullptr, nullptr, FileErrorInvalidParameter},
        {"handle -1", InvalidFileHandle, &count, nullptr, FileErrorInvalidHandle},
        {"handle -1 with only the fifth argument", InvalidFileHandle, nullptr, &reserved, FileErrorInvalidHandle},
        {"only the fifth argument writes nothing", writer.handle, nullptr, &reserved, FileErrorSuccess},
        {"refused by a read-only descriptor", reader.handle, &count, nullptr, FileErrorInvalidParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Seeding Cancelled before each case proves every call stores its result, including
        // FileErrorSuccess.
        SetLastFileError(FileErrorCancelled);
        EXPECT_EQ(WriteFileHandle(c.handle, "abc", 3, c.count, c.reserved), c.expected);
        EXPECT_EQ(GetLastFileError(), c.expected);
    }
    // The count began at 42. The final refused write through the read-only descriptor left it at
    // 0, and no bytes reached the file.
    EXPECT_EQ(count, 0u);  // the refused write set the count to 0
    EXPECT_EQ(ReadFileBytes(scratch / "file"), "");

    ASSERT_EQ(WriteFileHandle(writer.handle, "abc", 3, &count, nullptr), FileErrorSuccess);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ReadFileBytes(scratch / "file"), "abc");
}

TEST(FileHandleWrite, NoRoomLeftGivesDiskFull) {
    // /dev/full refuses every write with ENOSPC, as a full file system does.
    HandleCloser full{OpenOrFail("/dev/full", FileAccessWrite, FileOpenExisting)};
    // Preset to 42 so the check below shows a failed write resets the count to 0.
    uint32_t count = 42;
    SetLastFileError(FileErrorSuccess);
    EXPECT_EQ(WriteFileHandle(full.handle, "abc", 3, &count, nullptr), FileErrorDiskFull);
    EXPECT_EQ(GetLastFileError(), FileErrorDiskFull);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(FileErrorName(FileErrorDiskFull), "disk full");
}

TEST(FileHandleSeek, PositionsAndFailures) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", std::string(5000, 's'));
    HandleCloser h{OpenOrFail(scratch / "file", FileAccessRead, FileOpenExisting)};

    SetLastFileError(FileErrorNotFound);
    // A bad handle yields 4294967295, while the refused negative position further down yields -1,
    // so callers see two different failure values.
    EXPECT_EQ(SeekFileHandle(InvalidFileHandle, 0, 0), int64_t{4294967295});
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidHandle);

    struct Case {
        int64_t offset;
        uint32_t origin;
        int64_t expected;
    };
    // Origins 0, 1 and 2 are start, current and end. The trace runs: end 5000, then 100,
    // 100+50=150, 150-10=140, 7 from start, 5000-1=4999, and finally 6000.
    const Case cases[] = {
        {0, 2, 5000},   // end
        {100, 0, 100},  // start
        {50, 1, 150},   // current
        {-10, 1, 140},
        {7, 9, 7},      // any other origin counts as start
        {-1, 2, 4999},
        {6000, 0, 6000},  // beyond the end is allowed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.origin);
        EXPECT_EQ(SeekFileHandle(h.handle, c.offset, c.origin), c.expected);
        EXPECT_EQ(GetLastFileError(), FileErrorSuccess);
    }
    // A negative absolute position is refused with -1 and InvalidParameter. The position itself is
    // not checked afterwards.
    EXPECT_EQ(SeekFileHandle(h.handle, -1, 0), -1);
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidParameter);
}

TEST(FileHandleClose, KeepsLastErrorOnSuccessAndSetsItOnFailure) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", "x");
    const FileHandle handle = OpenOrFail(scratch / "file", FileAccessRead, FileOpenExisting);
    // A successful close leaves the planted NotFound in place; only the failing close below
    // replaces it.
    SetLastFileError(FileErrorNotFound);
    EXPECT_EQ(CloseFileHandle(handle), FileErrorSuccess);
    EXPECT_EQ(GetLastFileError(), FileErrorNotFound);

    SetLastFileError(FileErrorNotFound);
    EXPECT_EQ(CloseFileHandle(InvalidFileHandle), FileErrorInvalidParameter);
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidParameter);
}

TEST(FileHandleTruncate, InvalidHandleAndReadOnlyDescriptor) {
    ScratchDirectory scratch;
    WriteFileBytes(scratch / "file", "keep");
    // An invalid handle gives InvalidHandle. A read-only descriptor gives InvalidParameter and
    // leaves "keep" intact.
    EXPECT_EQ(TruncateFileHandle(InvalidFileHandle), FileErrorInvalidHandle);
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidHandle);
    HandleCloser h{OpenOrFail(scratch / "file", FileAccessRead, FileOpenExisting)};
    EXPECT_EQ(TruncateFileHandle(h.handle), FileErrorInvalidParameter);
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidParameter);
    EXPECT_EQ(ReadFileBytes(scratch / "file"), "keep");
}

TEST(FileTimeConversion, WholeSecondsBothWays) {
    struct Case {
        FileTime time;
        int64_t seconds;
    };
    // One second is 10000000 ticks and the epoch sits at 116444736000000000. So one day is
    // 86400*10000000=864000000000 ticks, and tick 0 is 116444736000000000/10000000=11644473600
    // seconds before 1970. Each case must round-trip both ways.
    const Case exact[] = {
        {116444736000000000ull, 0},
        {0x19DB1DED53E8000ull, 0},
        {116444736000000000ull + 10000000ull, 1},
        {116444736000000000ull - 864000000000ull, -86400},  // one day before 1970
        {0, -11644473600},                                  // 1601-01-01
    };
    for (const Case& c : exact) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(FileTimeToUnixSeconds(c.time), c.seconds);
        EXPECT_EQ(UnixSecondsToFileTime(c.seconds), c.time);
    }
    // The sub-second part is dropped by truncation of the tick count.
    EXPECT_EQ(FileTimeToUnixSeconds(UnixEpochFileTime + 15000000), 1);
    // 9999999 ticks is just short of a second and gives 0. One tick before the epoch gives -1, so
    // results round downward rather than toward zero.
    EXPECT_EQ(FileTimeToUnixSeconds(UnixEpochFileTime + 9999999), 0);
    EXPECT_EQ(FileTimeToUnixSeconds(UnixEpochFileTime - 1), -1);
}

TEST(FileHandleTimes, ReadAndSetInWholeSeconds) {
    ScratchDirectory scratch;
    const std::string path = scratch / "file";
    WriteFileBytes(path, "t");
    // Sets the access time to exactly the epoch and the modification time to a quarter second
    // after it.
    const struct timeval epoch[2] = {{0, 0}, {0, 250000}};
    ASSERT_EQ(utimes(path.c_str(), epoch), 0);

    HandleCloser h{OpenOrFail(path, FileAccessWrite, FileOpenExisting)};
    // Preset to 1 so every output is seen to be overwritten.
    FileTime access = 1, write = 1, creation = 1;
    ASSERT_EQ(GetFileHandleTimes(h.handle, &creation, &access, &write), FileErrorSuccess);
    EXPECT_EQ(write, 116444736000000000ull);  // the quarter second is dropped
    EXPECT_EQ(access, 116444736000000000ull);
    // Only checked to be later than the epoch, since the creation time is not one of the times set
    // above.
    EXPECT_GT(creation, 116444736000000000ull);
    // All three outputs are optional; passing none still succeeds.
    EXPECT_EQ(GetFileHandleTimes(h.handle, nullptr, nullptr, nullptr), FileErrorSuccess);

    struct Case {
        FileTime lastWrite;
        int64_t expectedSeconds;
    };
    const Case cases[] = {
        {UnixEpochFileTime + 15000000, 1},                 // 1.5 s: the half second is dropped
        {UnixEpochFileTime - 864000000000ull, -86400},    // before 1970
        {UnixSecondsToFileTime(1700000000), 1700000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedSeconds);
        // The access time ends up equal to the last-write seconds, which shows the value passed in
        // "unused" is not applied.
        const FileTime unused = 12345;
        ASSERT_EQ(SetFileHandleTime(h.handle, &unused, &unused, &c.lastWrite), FileErrorSuccess);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        // Whole seconds only: the 1.5 s case lands on 1 with no nanoseconds.
        EXPECT_EQ(status.st_mtim.tv_sec, c.expectedSeconds);
        EXPECT_EQ(status.st_mtim.tv_nsec, 0);
        EXPECT_EQ(status.st_atim.tv_sec, c.expectedSeconds);
        ASSERT_EQ(GetFileHandleTimes(h.handle, nullptr, nullptr, &write), FileErrorSuccess);
        EXPECT_EQ(write, UnixSecondsToFileTime(c.expectedSeconds));
    }

    // Without a last-write time nothing changes and a failure is returned.
    EXPECT_EQ(SetFileHandleTime(h.handle, nullptr, nullptr, nullptr), FileErrorInvalidParameter);
    // The last loop case set 1700000000, and the refused call must have left it there.
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, 1700000000);
}

TEST(FileHandleTimes, InvalidHandle) {
    // Preset to 77 so the test proves a failed call leaves the output untouched.
    FileTime write = 77;
    const FileTime time = UnixEpochFileTime;
    SetLastFileError(FileErrorSuccess);
    EXPECT_EQ(GetFileHandleTimes(InvalidFileHandle, nullptr, nullptr, &write), FileErrorInvalidHandle);
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidHandle);
    EXPECT_EQ(write, 77u);
    SetLastFileError(FileErrorSuccess);
    EXPECT_EQ(SetFileHandleTime(InvalidFileHandle, nullptr, nullptr, &time), FileErrorInvalidHandle);
    // Both the get and the set calls report InvalidHandle for handle -1.
    EXPECT_EQ(GetLastFileError(), FileErrorInvalidHandle);
    // A descriptor that is not open fails fstat, which counts as an invalid
    // handle too.
    EXPECT_EQ(GetFileHandleTimes(FileHandle{1000000}, nullptr, nullptr, &write), FileErrorInvalidHandle);
}

TEST(FileError, ErrnoMappingAndNames) {
    // Mapping also records the result as the last file error, which the next line reads back.
    EXPECT_EQ(MapErrnoToFileError(ENOENT), FileErrorNotFound);
    EXPECT_EQ(GetLastFileError(), FileErrorNotFound);
    // Apart from ENOENT, every errno tried here maps to InvalidParameter, including 0 and ENOSPC.
    // The write layer reports disk full separately, as the /dev/full test shows.
    for (int e : {EACCES, ENOTDIR, EISDIR, EBADF, ENOSPC, 0}) {
        EXPECT_EQ(MapErrnoToFileError(e), FileErrorInvalidParameter) << e;
        EXPECT_EQ(GetLastFileError(), FileErrorInvalidParameter);
    }
    EXPECT_STREQ(FileErrorName(FileErrorNotFound), "file not found");
    // A code without a name gets the generic text rather than an empty string.
    EXPECT_STREQ(FileErrorName(4242), "unknown code");
}

}  // namespace
