/*
 * Runs the package download worker against local HTTP servers that drop, stall, ignore ranges or
 * answer wrongly, and checks what ends up on disk. A test sets up an answer for one path, runs the
 * download into a temporary folder, then compares four things: the file, the ranges requested, the
 * progress reports and the log. Bytes already in the file decide the range that is asked for, so a
 * test prepares a resume by writing the file first or by running an interrupted download before
 * the next one. The download switch is state shared by the whole process, which the fixture turns
 * on before and after each test.
 */
#include "support/files.hpp"
#include "support/logged_download.hpp"
#include "support/package_bytes.hpp"
#include "support/progress_recorder.hpp"
#include "support/python_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

#include "platform/task_executor.hpp"
#include "transfer/download.hpp"
#include "transfer/download_switch.hpp"
#include "transfer/package_validators.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace korvane {
namespace {

using namespace std::chrono_literals;
using test::PackageOptions;

// The last part of the path has to stay in step with packageFile() and with the tag expected on
// the final report, both of which use the name pack_2.rar.
constexpr const char* kPackagePath = "/fullclient/korvanecn/pack_2.rar";

using Report = test::ProgressReport;

// Every report, once the tasks the worker handed on have run.
class Recorder : public test::ProgressRecorder {
  public:
    // finals() and blockCounts() read through this method, so they wait for queued reports too and
    // can be called right after a download returns.
    std::vector<Report> reports() {
        waitForTasks();
        return ProgressRecorder::reports();
    }
    std::vector<Report> finals() {
        std::vector<Report> result;
        // A block report carries the tag "null"; a report with another tag is the final one and
        // names the package.
        for (const Report& report : reports())
            if (report.tag != "null")
                result.push_back(report);
        return result;
    }
    std::vector<std::int64_t> blockCounts() {
        std::vector<std::int64_t> result;
        for (const Report& report : reports())
            if (report.tag == "null")
                result.push_back(report.count);
        // Sorted by value, not by arrival: front() is then the lowest count reported and back()
        // the highest.
        std::sort(result.begin(), result.end());
        return result;
    }
};

// The server, the folder and the package are new for each test, while the switch is not, because
// it lives outside the fixture.
class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A test that turned the switch off would otherwise make the next download stop before its
        // first block.
        setDownloadSwitch(DownloadSwitch::on);
        std::filesystem::create_directory(folder());
    }
    void TearDown() override { setDownloadSwitch(DownloadSwitch::on); }

    std::string folder() const { return (dir.path() / "pack_2").string(); }
    std::filesystem::path packageFile() const { return dir.path() / "pack_2" / "pack_2.rar"; }
    std::string url() const { return server.url(kPackagePath); }
    std::string onDisk() const { return test::readFile(packageFile()); }

    // One entry per request in the order of arrival, with an empty string for a request without a
    // Range header, so comparing the whole list also checks how many requests were made.
    std::vector<std::string> rangesSent() const {
        std::vector<std::string> ranges;
        for (const auto& request : server.requests()) {
            auto range = request.headers.find("range");
            ranges.push_back(range == request.headers.end() ? "" : range->second);
        }
        return ranges;
    }

    // Runs the worker and captures what it logs, followed by its error's message, which
    // is what the install flow logs for it.
    ErrorOr<DownloadEnd, DownloadError> download(Recorder& recorder, std::string& log,
                                                 DownloadOptions options = {}) {
        auto [result, logged] = test::downloadLogged(url(), folder(), recorder.reporter(), options);
        // The names of a structured binding get no implicit move on return, so the result below is
        // moved explicitly.
        log = std::move(logged);
        return std::move(result);
    }

    test::TempDir dir;
    test::TestServer server;
    // Not a multiple of the block size, so the last block is a short one.
    const std::string package = test::packageBytes(3 * 1024 * 1024 + 1234);
};

TEST_F(DownloadTest, FreshDownloadWritesThePackageAndReportsItsProgress) {
    server.servePackage(kPackagePath, package);
    Recorder recorder;
    std::string log;
    ASSERT_TRUE(download(recorder, log));

    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of package bytes on a
    // mismatch; the size is the useful hint.
    EXPECT_TRUE(onDisk() == package) << "file size " << onDisk().size();
    // A first download asks for a range as well, from byte 0. The check is an ASSERT because
    // front() below needs a request to exist.
    ASSERT_EQ(rangesSent(), std::vector<std::string>{"bytes=0-"});
    const auto request = server.requests().front();
    EXPECT_EQ(request.headers.at("connection"), "close");
    EXPECT_EQ(request.headers.count("accept-encoding"), 0u) << "the package must not be gzipped";

    auto finals = recorder.finals();
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].count, static_cast<std::int64_t>(package.size()));
    EXPECT_EQ(finals[0].tag, "pack_2.rar");
    EXPECT_EQ(finals[0].thread, std::this_thread::get_id())
        << "the final report runs on the worker";

    // Block reports are coalesced (one waits as a task at most, showing the newest count
    // when it runs): each shows bytes written by then, and the final one all of them.
    auto blocks = recorder.blockCounts();
    // Coalescing makes the number of block reports depend on timing, so only their presence and
    // their limits are checked, not how many there are.
    ASSERT_FALSE(blocks.empty());
    for (std::int64_t count : blocks) {
        EXPECT_GT(count, 0);
        EXPECT_LE(count, static_cast<std::int64_t>(package.size()));
    }
    EXPECT_EQ(log, "");
}

TEST_F(DownloadTest, InterruptedDownloadsResumeToAnIdenticalFile) {
    // Each number counts the body bytes of one answer, not a position in the file. The file
    // therefore grows to 100000, then 850001, then 882769 bytes.
    const std::int64_t drops[] = {100000, 750001, 32768};
    std::int64_t expected = 0;
    for (std::int64_t drop : drops) {
        server.servePackage(kPackagePath, package, {.dropAfter = drop});
        Recorder recorder;
        std::string log;
        auto result = download(recorder, log);
        ASSERT_FALSE(result) << "a dropped connection is not a finished download";
        EXPECT_EQ(result.error().fault, DownloadFault::interrupted);
        // The log names the bytes of this connection alone, while the file holds the sum of all
        // connections so far; the two checks below differ for that reason.
        expected += drop;
        EXPECT_EQ(std::filesystem::file_size(packageFile()), static_cast<std::uintmax_t>(expected))
            << "every byte received stays on disk";
        EXPECT_TRUE(recorder.finals().empty());
        EXPECT_NE(log.find("download interrupted after " + std::to_string(drop) + " bytes"),
                  std::string::npos)
            << log;
    }

    server.servePackage(kPackagePath, package);
    Recorder recorder;
    std::string log;
    ASSERT_TRUE(download(recorder, log));
    EXPECT_TRUE(onDisk() == package);
    ASSERT_EQ(recorder.finals().size(), 1u);
    // The final count covers only what this run added: 3146962 - 882769 = 2264193.
    EXPECT_EQ(recorder.finals()[0].count, static_cast<std::int64_t>(package.size()) - expected);
    // The server's request list spans all four runs, and each range starts at the size the run
    // before left on disk.
    EXPECT_EQ(rangesSent(), (std::vector<std::string>{"bytes=0-", "bytes=100000-", "bytes=850001-",
                                                      "bytes=882769-"}));
}

// How the worker handles each kind of answer to its range request.
struct AnswerCase {
    const char* name;
    // Zero still creates the package file, only empty.
    std::size_t onDiskBefore; // a correct prefix of the package already in the file
    PackageOptions options;
    bool succeeds;
    // A success counts the bytes added to those on disk, so a package that was already whole ends
    // with 0, which differs from no report at all.
    std::int64_t finalCount; // -1: no final report
    const char* logged;      // part of the expected log line, "" for none
};

// GoogleTest finds this function through the namespace of AnswerCase and prints the name instead
// of the raw bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface adds GetParam() to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class DownloadAnswerTest : public DownloadTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(DownloadAnswerTest, WritesOnlyTheRightBytes) {
    const AnswerCase& c = GetParam();
    // The bytes are the package's true beginning, so a correct resume gives an identical file and
    // a wrong append shows up in the comparison.
    const std::string before = package.substr(0, c.onDiskBefore);
    test::writeFile(packageFile(), before);
    server.servePackage(kPackagePath, package, c.options);

    Recorder recorder;
    std::string log;
    auto result = download(recorder, log);
    EXPECT_EQ(result.has_value(), c.succeeds) << log;
    if (!result) {
        // The failing rows all hold answers the worker turns down before writing, which is a
        // different fault from a connection lost part way through.
        EXPECT_EQ(result.error().fault, DownloadFault::refused) << log;
    }

    auto finals = recorder.finals();
    // A refused answer must leave no trace: no report of either kind, and the file just as it was.
    if (c.finalCount < 0) {
        EXPECT_TRUE(finals.empty());
        EXPECT_TRUE(recorder.blockCounts().empty());
        EXPECT_TRUE(onDisk() == before) << "nothing may be written, size " << onDisk().size();
    } else {
        ASSERT_EQ(finals.size(), 1u);
        EXPECT_EQ(finals[0].count, c.finalCount);
        EXPECT_TRUE(onDisk() == package) << "size " << onDisk().size();
    }
    // An empty text is a check of its own: the worker must then have logged nothing at all.
    if (*c.logged)
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    else
        EXPECT_EQ(log, "");
}

// Has to equal the size of the fixture's package, 3145728 + 1234 = 3146962. The rows below are
// built before any fixture exists, so they cannot ask it.
constexpr std::size_t kWhole = 3 * 1024 * 1024 + 1234;
// Leaves 3146962 - 1500000 = 1646962 bytes to fetch. The expected log texts and the Content-Range
// below spell these sizes out as digits and must change along with the constants.
constexpr std::size_t kHalf = 1500000;

// The row's name becomes part of the test's name, so it must be unique and free of blanks. In
// ContentRangeFromElsewhere the total is right but the answer starts at byte 0 where byte 1500000
// was asked for; appending it would put the package's beginning in its middle.
INSTANTIATE_TEST_SUITE_P(
    Answers, DownloadAnswerTest,
    ::testing::Values(
        AnswerCase{"PartialContentAppends", kHalf, {}, true, kWhole - kHalf, ""},
        AnswerCase{"ChunkedBodyWithoutLength", kHalf, {.chunked = true}, true, kWhole - kHalf, ""},
        AnswerCase{"RangeIgnoredSkipsWhatIsOnDisk",
                   kHalf,
                   {.honourRange = false},
                   true,
                   kWhole - kHalf,
                   "ignored the range; checking the 1500000 bytes already on disk"},
        AnswerCase{"RangeIgnoredOnFirstDownload", 0, {.honourRange = false}, true, kWhole, ""},
        AnswerCase{"WholeFileAlreadyThere", kWhole, {}, true, 0, ""},
        AnswerCase{
            "NotFound", kHalf, {.forceStatus = 404}, false, -1, "unexpected HTTP status 404"},
        AnswerCase{"ServerError", 0, {.forceStatus = 500}, false, -1, "unexpected HTTP status 500"},
        AnswerCase{"ContentRangeFromElsewhere",
                   kHalf,
                   {.contentRangeOverride = "bytes 0-3146961/3146962"},
                   false,
                   -1,
                   "but the answer covers \"bytes 0-3146961/3146962\""},
        AnswerCase{"GzippedPackage", kHalf, {.gzip = true}, false, -1, "Content-Encoding gzip"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, FileLongerThanThePackageStartsOver) {
    // More on disk than the package holds: the 416 shows the file is not this package's
    // beginning, so the download empties it and fetches the package from its first byte.
    test::writeFile(packageFile(), package + "extra");
    server.servePackage(kPackagePath, package);
    Recorder recorder;
    std::string log;
    EXPECT_EQ(download(recorder, log), DownloadEnd::finished) << log;
    EXPECT_TRUE(onDisk() == package);
    // Five extra bytes make the first range start at 3146967, past the package's end; the second
    // request then asks for everything.
    EXPECT_EQ(rangesSent(), (std::vector<std::string>{
                                "bytes=" + std::to_string(package.size() + 5) + "-", "bytes=0-"}));
    EXPECT_NE(log.find("starting the download over: the file holds"), std::string::npos) << log;
}

TEST_F(DownloadTest, StalledBodyCountsAsAFailedRead) {
    // The hold must outlast the stall timeout, 5 s against 300 ms, or the server would end the
    // wait first and the log would name another cause.
    server.servePackage(kPackagePath, package, {.stallAfter = 70000, .holdFor = 5s});
    Recorder recorder;
    std::string log;
    auto result = download(recorder, log, {.stallTimeout = 300ms});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().fault, DownloadFault::interrupted);
    EXPECT_TRUE(recorder.finals().empty());
    // What arrived before the stall is kept, so a later run could resume from byte 70000.
    EXPECT_EQ(std::filesystem::file_size(packageFile()), 70000u);
    EXPECT_NE(log.find("nothing received for 300 ms while receiving the body"), std::string::npos)
        << log;
}

TEST_F(DownloadTest, SwitchOffBeforeTheFirstBlockEndsWithoutAReport) {
    server.servePackage(kPackagePath, package);
    setDownloadSwitch(DownloadSwitch::off);
    Recorder recorder;
    std::string log;
    EXPECT_EQ(download(recorder, log), DownloadEnd::stopped);
    EXPECT_TRUE(recorder.reports().empty());
    // The package file is created even though nothing is written to it.
    EXPECT_EQ(std::filesystem::file_size(packageFile()), 0u);
    // Whether the worker notices the switch before or after sending its request is left open; more
    // than one request would mean it had gone on.
    EXPECT_LE(server.requests().size(), 1u);
}

TEST_F(DownloadTest, StopEndsAWaitingDownloadAndKeepsEveryByte) {
    // The server pauses after a few blocks for far longer than the test runs; the stop
    // lands while the worker waits for more and ends it there, not when data flows again.
    server.servePackage(kPackagePath, package,
                        {.stallAfter = 200000, .holdFor = 30s, .resumeAfterHold = true});
    Recorder recorder;
    std::string log;
    // The thread is joined when the test body ends, before TearDown runs, so its switch-off cannot
    // undo the reset and reach the next test.
    std::jthread stopper([&] {
        // Leaves time for the 200000 bytes to arrive, so that the stop finds the worker waiting
        // for data.
        std::this_thread::sleep_for(500ms);
        setDownloadSwitch(DownloadSwitch::off);
    });
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(download(recorder, log), DownloadEnd::stopped);
    // The limit lies well between the stop at 0.5 s and the server's 30 s hold, which leaves room
    // for a slow machine and still tells the two apart.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 15s) << "ended by the stop, not the server";
    EXPECT_TRUE(recorder.finals().empty());
    EXPECT_TRUE(onDisk() == package.substr(0, 200000)) << "size " << onDisk().size();
    EXPECT_EQ(recorder.blockCounts().back(), 200000);
}

TEST_F(DownloadTest, SecondWorkerOnTheSameFileWaitsForTheFirst) {
    server.servePackage(kPackagePath, package,
                        {.stallAfter = 100000, .holdFor = 800ms, .resumeAfterHold = true});
    Recorder first, second;
    ErrorOr<DownloadEnd, DownloadError> firstResult, secondResult;
    {
        // The end of this block joins both threads, so the results are read only after both have
        // been stored.
        std::jthread a([&] { firstResult = downloadFile(url(), folder(), first.reporter()); });
        // The second worker starts at about 200 ms, while the first is still held by the server's
        // pause of 800 ms after 100000 bytes.
        std::this_thread::sleep_for(200ms);
        std::jthread b([&] { secondResult = downloadFile(url(), folder(), second.reporter()); });
    }
    EXPECT_EQ(firstResult, DownloadEnd::finished);
    EXPECT_EQ(secondResult, DownloadEnd::alreadyComplete);
    EXPECT_TRUE(onDisk() == package);
    // The second measured the file only after the first had finished it.
    EXPECT_EQ(rangesSent(), (std::vector<std::string>{
                                "bytes=0-", "bytes=" + std::to_string(package.size()) + "-"}));
    ASSERT_EQ(second.finals().size(), 1u);
    // A worker that finds the package complete still sends a final report, with a count of 0.
    EXPECT_EQ(second.finals()[0].count, 0);
}

TEST_F(DownloadTest, UnreachableServerEndsWithTheErrorAndNoReport) {
    std::string unreachable;
    {
        // The server takes a port and gives it up at the end of the block, which leaves a
        // well-formed URL with nobody listening behind it.
        test::TestServer gone;
        unreachable = gone.url(kPackagePath);
    }
    Recorder recorder;
    auto result = downloadFile(unreachable, folder(), recorder.reporter());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().fault, DownloadFault::request);
    EXPECT_NE(result.error().error.message.find("127.0.0.1"), std::string::npos)
        << result.error().error.message;
    EXPECT_TRUE(recorder.reports().empty());
    // The package file is opened before the connection is made, so a failed request leaves an
    // empty one behind.
    EXPECT_EQ(std::filesystem::file_size(packageFile()), 0u);
}

TEST_F(DownloadTest, UnopenablePackageFileIsAPackageFileFault) {
    // This remove() deletes a directory only when it is empty, which the folder is straight after
    // SetUp.
    std::filesystem::remove(folder());
    test::writeFile(folder(), "a file where the install folder should be");
    server.servePackage(kPackagePath, package);
    auto result = downloadFile(url(), folder(), [](std::int64_t, const std::string&) {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().fault, DownloadFault::packageFile);
    EXPECT_EQ(result.error().error.code, ENOTDIR);
    const std::string& message = result.error().error.message;
    // The temporary folder's path in the middle changes from run to run, so only the two ends of
    // the message are compared.
    EXPECT_TRUE(message.starts_with("open ") &&
                message.ends_with("pack_2/pack_2.rar: Not a directory"))
        << message;
    // An unusable file is noticed before the server is asked for anything.
    EXPECT_TRUE(server.requests().empty());
}

// A server that ignores ranges answers a resume's If-Range with the whole package: with the
// validators kept, the bytes on disk are checked against it, and only bytes that differ, or
// another validator, are written anew.
TEST_F(DownloadTest, AWholeAnswerWithTheKeptValidatorsIsCheckedAgainstTheDisk) {
    const std::string etag = "\"build-1\"", date = "Mon, 14 Dec 2026 10:00:00 GMT";
    const auto length = static_cast<std::int64_t>(package.size());
    // The wrong byte must lie below kOnDisk, or the check of the bytes on disk would never meet
    // it. Both numbers also appear as digits in the expected log texts.
    constexpr std::size_t kOnDisk = 1500000, kWrongAt = 1234567;
    struct Case {
        const char* name;
        // What an earlier run would have noted about the package it was fetching.
        PackageValidators kept;
        PackageOptions served;
        bool wrongByte; // one byte on disk is not the package's
        const char* logged;
    };
    // The server sends the same package in each row, so the validators alone decide between
    // checking and starting over. An equal tag, or an equal date with an equal length, leads to a
    // check. Another tag, a length one byte off or an answer without the kept date starts over,
    // although the bytes on disk are right in those rows.
    const Case cases[] = {
        {"same entity tag",
         {.etag = etag, .length = length},
         {.honourRange = false, .etag = etag},
         false,
         "checking the 1500000 bytes already on disk"},
        {"same date and length",
         {.lastModified = date, .length = length},
         {.honourRange = false, .lastModified = date},
         false,
         "checking the 1500000 bytes already on disk"},
        {"a byte on disk differs",
         {.etag = etag, .length = length},
         {.honourRange = false, .etag = etag},
         true,
         "the bytes on disk differ from the server's from byte 1234567; rewriting the package "
         "from there"},
        {"another entity tag",
         {.etag = "\"build-0\"", .length = length},
         {.honourRange = false, .etag = etag},
         false,
         "starting the download over: the server has another package: its ETag is"},
        {"the same date but another length",
         {.lastModified = date, .length = length + 1},
         {.honourRange = false, .lastModified = date},
         false,
         "starting the download over: the server has another package: it is"},
        {"a date alone that the answer does not show",
         {.lastModified = date},
         {.honourRange = false},
         false,
         "starting the download over: the server has another package (it answered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = package.substr(0, kOnDisk);
        // Flipping one bit changes the byte whatever its value was.
        if (c.wrongByte)
            before[kWrongAt] ^= 0x01;
        // The row before left a complete package, so the partial file and its validators are both
        // written anew.
        test::writeFile(packageFile(), before);
        ASSERT_TRUE(writeValidators(packageFile().string(), c.kept));
        server.servePackage(kPackagePath, package, c.served);
        Recorder recorder;
        std::string log;
        ASSERT_EQ(download(recorder, log), DownloadEnd::finished) << log;
        EXPECT_TRUE(onDisk() == package);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        ASSERT_EQ(recorder.finals().size(), 1u);
        // The count is measured from what the disk held at the start, even when the package is
        // written again from byte 0: 3146962 - 1500000 = 1646962 in each row.
        EXPECT_EQ(recorder.finals()[0].count, length - static_cast<std::int64_t>(kOnDisk));
        const auto counts = recorder.blockCounts();
        // Only the rows whose bytes on disk pass the check promise progress above the starting
        // point, so the rows that rewrite bytes are left out.
        if (std::string_view(c.logged).starts_with("checking")) {
            EXPECT_TRUE(counts.empty() || counts.front() > 0) << "the progress fell below the disk";
        }
        EXPECT_EQ(server.requests().back().headers.at("if-range"), c.kept.ifRange());
        // Keeps the requests of one row from being taken for those of the next.
        server.clearRequests();
    }
}

// Python's file server ignores ranges: every resume gets 200 and the whole package, with the
// same Last-Modified and length as long as the file is the same. Killed part way through
// the first download, then started again: the resume checks the bytes on disk against the
// answer and goes on from the file's end, the progress never below what was there.
TEST_F(DownloadTest, AServerThatIgnoresRangesCostsNoBytesOnDisk) {
    // Far larger than what the sockets hold once the server stops sending (a few MiB), and
    // than what can arrive before the pause, which comes once the file holds 1 MiB.
    const std::string big = test::packageBytes(64 * 1024 * 1024, 9);
    // The served copy lives in a folder of its own, apart from the install folder the download
    // writes to.
    test::TempDir site;
    test::writeFile(site.path() / "pack_2.rar", big);
    constexpr std::int64_t kPauseAt = 1 << 20;

    // Declared outside the block because the second run's log and final count are checked against
    // it.
    std::uintmax_t partial = 0;
    {
        test::PythonHttpServer python(site.path());
        if (!python.unavailable().empty())
            GTEST_SKIP() << python.unavailable();
        Recorder recorder;
        // Starts out holding a value, so the ASSERT_FALSE below passes only if the worker has
        // stored an error.
        ErrorOr<DownloadEnd, DownloadError> first = DownloadEnd::stopped;
        // Declared after the recorder and the result, so the thread is joined before either is
        // destroyed, even when an ASSERT leaves the block early.
        std::jthread worker([&] {
            first = downloadFile(python.url("/pack_2.rar"), folder(), recorder.reporter());
        });
        // Watched on the disk, not through the reports, which come at most every 25 ms.
        const bool reached = test::waitForFileSize(packageFile(), kPauseAt, 30s, 1ms);
        // Pausing comes first because it stops the flow at once; the kill then breaks the
        // connection, which the worker must see as an interruption.
        python.pause();
        ASSERT_TRUE(reached) << "the download never reached " << kPauseAt << " bytes";
        python.kill();
        worker.join();
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().fault, DownloadFault::interrupted) << first.error().error.message;
        // Read after the join, since bytes already in the sockets go on reaching the file after
        // the pause. The size is thus not exactly 1048576 but somewhere from there up to below
        // 67108864.
        partial = std::filesystem::file_size(packageFile());
        ASSERT_GE(partial, static_cast<std::uintmax_t>(kPauseAt));
        ASSERT_LT(partial, big.size()) << "the kill came part way";
        EXPECT_TRUE(onDisk() == std::string_view(big).substr(0, partial));
    }

    test::PythonHttpServer python(site.path());
    // Python ran a moment ago, so its absence now is a failure and no reason to skip.
    ASSERT_EQ(python.unavailable(), "");
    Recorder recorder;
    // The fixture's download() is tied to the URL of its own server, so the log is captured by
    // hand here, and collected before the first check that could leave the test.
    testing::internal::CaptureStderr();
    auto second = downloadFile(python.url("/pack_2.rar"), folder(), recorder.reporter());
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(second, DownloadEnd::finished) << log;
    EXPECT_TRUE(onDisk() == big);
    EXPECT_NE(log.find("the server ignored the range; checking the " + std::to_string(partial) +
                       " bytes already on disk"),
              std::string::npos)
        << log;
    // A start from scratch would also give a correct file, so the log has to show that it did not
    // happen.
    EXPECT_EQ(log.find("starting the download over"), std::string::npos) << log;
    ASSERT_EQ(recorder.finals().size(), 1u);
    EXPECT_EQ(recorder.finals()[0].count, static_cast<std::int64_t>(big.size() - partial));
    const auto counts = recorder.blockCounts();
    EXPECT_TRUE(counts.empty() || counts.front() > 0) << "the progress fell below the disk";
}

} // namespace
} // namespace korvane
