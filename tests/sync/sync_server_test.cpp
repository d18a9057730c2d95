// The reference server: its job handling in-process (also under the sanitizers), and the real
// process driven by the curl command-line client.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "curl_cli.h"
#include "file_store.h"
#include "job_handler.h"
#include "platform/digest.h"
#include "request_fields.h"
#include "server_process.h"

using namespace lxsyncserver;
using synctest::curl;
using synctest::CurlResult;
using synctest::ServerProcess;
using synctest::TempDir;

namespace {

// The result is used in two ways: as the head of a stored document, and bare as a JSON number in
// the job builders below. Whatever pads it must therefore be whitespace that JSON skips.
std::string vf(int v) { return versionField(v); }

// Both names and versions are pasted into the JSON text by hand. rel is not escaped, so a caller
// may put JSON escapes in it on purpose. A negative assertVersion leaves assertHeader out, while 0
// sends it, and the store treats those two cases differently.
std::string setJob(const std::string& rel, int newVersion, const std::string& scene, int assertVersion = -1) {
  std::string job = R"([{"cmd":"set","relPath":")" + rel + "\"";
  if (assertVersion >= 0) job += ", \"assertHeader\":" + vf(assertVersion);
  // Initialising from a std::string makes a JSON string value, not a parsed object. dump() then
  // adds the quotes and escapes those inside the scene, so {"A":1} travels as text in the data
  // field.
  nlohmann::json data = vf(newVersion) + scene;
  return job + ", \"data\":" + data.dump() + "}]";
}
std::string getJob(const std::string& rel, int comet = -1) {
  std::string job = R"([{"cmd":"get","relPath":")" + rel + "\"";
  // As with the assertion above, -1 means no cometHeader at all, whereas 0 is a real version to
  // listen from.
  if (comet >= 0) job += ", \"cometHeader\":" + vf(comet);
  return job + "}]";
}

// rfind with position 0 can only match at the start, so each call is a prefix test. An answer that
// merely contains "error: " further on does not count as a refusal.
bool isRefusal(const std::string& answer) {
  return answer.rfind("error: ", 0) == 0 && answer.rfind("success", 0) != 0 && answer.rfind("ver_err", 0) != 0;
}

TEST(SyncServerJobs, RelPathMustBeAPlainTxtName) {
  for (const char* good : {"scene.txt", "a.txt", "My_Scene-2.txt", "x-y_z.txt"})
    EXPECT_TRUE(isValidRelPath(good)) << good;
  // The name with a NUL is built with an explicit length of 7, because the const char* constructor
  // would stop at the NUL and leave just "a". Other entries differ from a good name in one
  // respect, such as the case of the extension, a space or a non-ASCII letter.
  const std::string bad[] = {"../x.txt",
                             "a/b.txt",
                             "/etc/passwd.txt",
                             "..\\x.txt",
                             "a\\b.txt",
                             ".txt",
                             "x.txt.bak",
                             "x.TXT",
                             "x",
                             "",
                             "x .txt",
                             std::string("a\0b.txt", 7),
                             "caf\xC3\xA9.txt",
                             std::string(97, 'a') + ".txt",
                             "..txt",
                             ".hidden.txt",
                             "x.txt/",
                             "%2e%2e.txt"};
  for (const std::string& p : bad) EXPECT_FALSE(isValidRelPath(p)) << p;
  // This is the other side of the length limit: 96 characters before ".txt" pass, and the 97 in
  // the list above do not.
  EXPECT_TRUE(isValidRelPath(std::string(96, 'a') + ".txt"));
}

TEST(SyncServerJobs, MalformedJobsAreRefusedWithAReason) {
  // Most entries break a single rule, so a check that goes missing shows up as one failing job. An
  // array of two jobs is refused because a request carries exactly one. 99999999999 does not fit a
  // 32-bit int. The two bracket entries at the end must come back as an ordinary error, however
  // deeply they nest, and not exhaust the stack.
  const std::string bad[] = {
      "",
      "not json",
      "{\"cmd\":\"get\",\"relPath\":\"a.txt\"}",
      "[]",
      "[1]",
      R"([{"cmd":"get","relPath":"a.txt"},{"cmd":"get","relPath":"b.txt"}])",
      R"([{"relPath":"a.txt"}])",
      R"([{"cmd":"delete","relPath":"a.txt"}])",
      R"([{"cmd":7,"relPath":"a.txt"}])",
      R"([{"cmd":"get"}])",
      R"([{"cmd":"get","relPath":"../a.txt"}])",
      R"([{"cmd":"get","relPath":"a\u0000b.txt"}])",
      R"([{"cmd":"get","relPath":["a.txt"]}])",
      R"([{"cmd":"get","relPath":"a.txt","cometHeader":"5"}])",
      R"([{"cmd":"get","relPath":"a.txt","cometHeader":-1}])",
      R"([{"cmd":"get","relPath":"a.txt","cometHeader":1.5}])",
      R"([{"cmd":"get","relPath":"a.txt","cometHeader":99999999999}])",
      R"([{"cmd":"set","relPath":"a.txt"}])",
      R"([{"cmd":"set","relPath":"a.txt","data":5}])",
      R"([{"cmd":"set","relPath":"a.txt","assertHeader":"x","data":"1          {}"}])",
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
      std::string(200000, '[') + std::string(200000, ']'),
  };
  for (const std::string& job : bad) {
    // The second argument limits the size of the document text in bytes. The error must be filled
    // in whenever ok is false, since it is what the client gets to read.
    JobParse p = parseJob(job, 1000);
    // The longest job here has 400000 characters, so only its first 80 go into a failure message.
    EXPECT_FALSE(p.ok) << job.substr(0, 80);
    EXPECT_FALSE(p.error.empty()) << job.substr(0, 80);
  }
  // 2000 characters of scene against a limit of 1000. The wording is checked too, so that this job
  // is known to fail for its size and not for its form.
  JobParse big = parseJob(setJob("a.txt", 1, std::string(2000, 'x')), 1000);
  EXPECT_FALSE(big.ok);
  EXPECT_NE(big.error.find("larger than"), std::string::npos);

  // The round trip: the escapes that setJob added must be gone from data again. ASSERT_TRUE stops
  // the test before data, which is dereferenced like an optional, is read from a failed parse.
  JobParse ok = parseJob(setJob("a.txt", 4, "{\"A\":1}", 3), 1000);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.job.cmd, "set");
  EXPECT_EQ(ok.job.assertHeader, 3);
  EXPECT_EQ(*ok.job.data, vf(4) + "{\"A\":1}");
  JobParse listen = parseJob(getJob("a.txt", 7), 1000);
  ASSERT_TRUE(listen.ok);
  EXPECT_EQ(listen.job.cometHeader, 7);
}

TEST(SyncServerJobs, AdmissionChecksTheSignature) {
  ServerConfig config;
  config.salt = "salt-default";
  config.secret = "s3cret";
  const std::string job = getJob("a.txt");
  // The signature is the SHA-256 hex digest of the job text, the salt and the secret joined in
  // that order. The job is hashed exactly as sent, so a change of whitespace in the JSON also
  // changes the hash.
  const std::string good = engine::sha256Hex(job + "salt-default" + "s3cret");
  std::string upper = good;
  // toupper is undefined for negative values, hence the step through unsigned char before the
  // call.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string flipped = good;
  // The digit is swapped for one that surely differs: an 'a' becomes 'b', and anything else
  // becomes 'a'. The hash stays 64 valid hex digits, so it can fail on comparison alone.
  flipped[10] = flipped[10] == 'a' ? 'b' : 'a';

  struct Case {
    const char* what;
    Fields fields;
    bool acceptUnsigned;
    bool admitted;
  };
  // Signed jobs are tried with acceptUnsigned off, so a pass cannot come from the laxer mode.
  // Sending both fields is refused even with that mode on and a correct hash, as it would be
  // unclear which job is meant.
  const Case cases[] = {
      {"signed", {{"hashJobs", job}, {"hash", good}}, false, true},
      {"upper-case hash", {{"hashJobs", job}, {"hash", upper}}, false, true},
      {"one digit off", {{"hashJobs", job}, {"hash", flipped}}, false, false},
      {"hash of another job", {{"hashJobs", getJob("b.txt")}, {"hash", good}}, false, false},
      {"no hash", {{"hashJobs", job}}, false, false},
      {"short hash", {{"hashJobs", job}, {"hash", good.substr(0, 63)}}, false, false},
      {"hash not hex", {{"hashJobs", job}, {"hash", std::string(64, 'z')}}, false, false},
      {"secret itself as hash", {{"hashJobs", job}, {"hash", "s3cret"}}, false, false},
      {"plain refused", {{"plainJobs", job}}, false, false},
      {"plain allowed", {{"plainJobs", job}}, true, true},
      {"both fields", {{"plainJobs", job}, {"hashJobs", job}, {"hash", good}}, true, false},
      {"nothing", {}, true, false},
  };
  for (const Case& c : cases) {
    config.acceptUnsigned = c.acceptUnsigned;
    Admission a = admitJob(c.fields, config);
    EXPECT_EQ(a.ok, c.admitted) << c.what << ": " << a.error;
    if (a.ok)
      EXPECT_EQ(a.job, job) << c.what;
    else
      EXPECT_FALSE(a.error.empty()) << c.what;
  }
  // The hash sent next is what the formula gives with nothing after the salt, so a plain
  // comparison would match. The refusal has to come from the secret being unset.
  config.secret.clear();
  EXPECT_FALSE(admitJob({{"hashJobs", job}, {"hash", engine::sha256Hex(job + "salt-default")}}, config).ok)
      << "without a secret no signature is valid";
}

TEST(SyncServerJobs, QueryAndFormDecoding) {
  // In this decoding a plus sign stays a plus. %uXXXX is a UTF-16 unit and %XX a code point, both
  // written out as UTF-8: %u20AC gives the bytes E2 82 AC, and %E9 gives C3 A9, not the single
  // byte E9.
  EXPECT_EQ(decodeEscaped("a+b%20c%2C%5B%u20AC%E9"), "a+b c,[\xE2\x82\xAC\xC3\xA9");
  // Two surrogate units combine into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600,
  // which takes four bytes in UTF-8.
  EXPECT_EQ(decodeEscaped("%uD83D%uDE00"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(decodeEscaped("%uD83Dx"), "\xEF\xBF\xBDx") << "a lone surrogate is replaced";
  EXPECT_EQ(decodeEscaped("%zz%4"), "%zz%4") << "broken escapes stay as they are";
  EXPECT_EQ(decodeEscaped("%00"), std::string("\0", 1));
  // Form decoding differs in that "+" means a space, so a literal plus has to arrive as %2B.
  EXPECT_EQ(decodeForm("a+b%2B%26"), "a b+&");
  // The empty piece between the two ampersands yields no field, which leaves x, y and z. Splitting
  // comes before decoding, so the %3D becomes part of y's value. A name without "=" gets an empty
  // value.
  Fields f = parseFields("x=1&&y=%3D&z", &decodeForm);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1], (std::pair<std::string, std::string>{"y", "="}));
  EXPECT_EQ(f[2].second, "");
}

class SyncServerStore : public testing::Test {
 protected:
  // Stores are locals of the test bodies and are destroyed before this member, so the folder
  // object is still there when a closing store syncs its files and empties the journal.
  TempDir dir;
};

TEST_F(SyncServerStore, VersionsAdvanceByOneAndMismatchesAreRefused) {
  // The second argument turns the per-document history file on or off. Here it is off, which is
  // why the folder listing at the end allows the document and the journal only.
  FileStore store(dir.path(), false);
  // A document that was never written is no error: it reads as version 0 with empty text.
  EXPECT_EQ(store.get("a.txt").version, 0);
  EXPECT_EQ(store.get("a.txt").text, "");
  EXPECT_EQ(store.set("a.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::Stored);
  EXPECT_EQ(store.set("a.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::VersionMismatch)
      << "an unasserted write only creates";
  EXPECT_EQ(store.set("a.txt", 0, vf(1) + "{}").outcome, SyncStore::SetOutcome::VersionMismatch);
  // The assertion matches the stored version 1, but the text claims version 3 where 2 must follow.
  // That is Invalid, a faulty request, as opposed to VersionMismatch, which tells a writer that
  // somebody else was first.
  EXPECT_EQ(store.set("a.txt", 1, vf(3) + "{}").outcome, SyncStore::SetOutcome::Invalid);
  EXPECT_EQ(store.set("a.txt", 1, "garbage").outcome, SyncStore::SetOutcome::Invalid);
  EXPECT_EQ(store.set("a.txt", 1, vf(2) + "{\"x\":1}").outcome, SyncStore::SetOutcome::Stored);
  // A second write based on version 1 loses, because the store is at 2 by now. The text read next
  // shows that the refused write left nothing behind.
  EXPECT_EQ(store.set("a.txt", 1, vf(2) + "{}").outcome, SyncStore::SetOutcome::VersionMismatch);
  EXPECT_EQ(store.get("a.txt").text, vf(2) + "{\"x\":1}");

  // Opened while the first store still exists, so version 2 has to come from the folder and not
  // from the first store's memory.
  FileStore reopened(dir.path(), false);
  EXPECT_EQ(reopened.get("a.txt").version, 2);
  EXPECT_EQ(synctest::readFile(dir.path() / "a.txt"), vf(2) + "{\"x\":1}");
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n == "a.txt" || n == ".journal") << "no temporary files are left: " << n;
  }
}

TEST_F(SyncServerStore, DamagedDocumentIsMovedAsideNotOverwritten) {
  synctest::writeFile(dir.path() / "a.txt", "torn{");
  FileStore store(dir.path(), false);
  // With the unreadable text kept under another name, the document counts as never written. That
  // is why the create at version 1 below is accepted.
  EXPECT_EQ(store.get("a.txt").version, 0);
  EXPECT_EQ(synctest::readFile(dir.path() / "a.txt.damaged"), "torn{");
  EXPECT_EQ(store.set("a.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::Stored);
}

TEST_F(SyncServerStore, AtomicWriteFailsCleanly) {
  // The parent folder does not exist, and the write reports failure rather than creating it.
  EXPECT_FALSE(writeFileAtomically(dir.path() / "missing" / "a.txt", "x", 1));
  EXPECT_TRUE(writeFileAtomically(dir.path() / "a.txt", "one", 2));
  EXPECT_TRUE(writeFileAtomically(dir.path() / "a.txt", "two", 3));
  EXPECT_EQ(synctest::readFile(dir.path() / "a.txt"), "two");
}

TEST_F(SyncServerStore, ListenersWakeOnAChangeOrWhenTheHoldEnds) {
  FileStore store(dir.path(), false);
  ASSERT_EQ(store.set("a.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::Stored);
  // The hold only matters while the version still equals the one passed in. The store is at 1 and
  // the caller knows 0, so this returns at once despite the 60 seconds.
  EXPECT_EQ(store.waitForChange("a.txt", 0, std::chrono::seconds(60)).version, 1) << "differs already";
  EXPECT_EQ(store.waitForChange("a.txt", 1, std::chrono::milliseconds(50)).version, 1) << "hold ended";

  std::atomic<int> seen{-1};
  auto started = std::chrono::steady_clock::now();
  std::thread listener([&] { seen = store.waitForChange("a.txt", 1, std::chrono::seconds(60)).version; });
  // The pause lets the listener start waiting before the write. Should it be late, it finds
  // version 2 already there, which differs from 1, and the result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(store.set("a.txt", 1, vf(2) + "{}").outcome, SyncStore::SetOutcome::Stored);
  listener.join();
  EXPECT_EQ(seen, 2);
  // 30 seconds is far below the 60-second hold, so staying under it shows that the listener was
  // woken and did not just time out. The clock started before the first listener, and the same
  // bound covers both phases.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "woken by the write";

  std::thread held([&] { seen = store.waitForChange("a.txt", 2, std::chrono::seconds(60)).version; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // shutdown() ends the hold early and the listener returns the version it already knew. Since
  // seen is 2 before this phase as well, the time bound is the check that counts.
  store.shutdown();
  held.join();
  EXPECT_EQ(seen, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "released by shutdown";
}

// Descriptors taken until open() fails with EMFILE, then given back.
class DescriptorsExhausted {
 public:
  // The constructor uses up the process's descriptors, so for as long as the object lives,
  // anything that needs to open a file fails. Scopes should be kept short and hold no code that
  // must open files.
  DescriptorsExhausted() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // Only the soft limit is lowered, to 256, which keeps the loop short. The hard limit stays as
    // it was, so the destructor can raise the soft one again without special rights.
    rlimit low = saved_;
    low.rlim_cur = 256;
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      fds_.push_back(fd);
    }
  }
  ~DescriptorsExhausted() {
    for (int fd : fds_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> fds_;
};

TEST_F(SyncServerStore, AReadFailureIsAnErrorAndNothingIsCached) {
  {
    // The versions are written through a separate store that closes again, so the store under test
    // starts without a.txt in its cache and has to go to the disk for it.
    FileStore writer(dir.path(), false);
    ASSERT_EQ(writer.set("a.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::Stored);
    ASSERT_EQ(writer.set("a.txt", 1, vf(2) + "{}").outcome, SyncStore::SetOutcome::Stored);
    ASSERT_EQ(writer.set("a.txt", 2, vf(3) + "{\"n\":3}").outcome, SyncStore::SetOutcome::Stored);
  }
  // Opened before the descriptors run out, since opening a store needs some itself.
  FileStore store(dir.path(), false);
  // The results are carried out of the block and judged afterwards, because the checks below read
  // files and need descriptors too.
  SyncStore::Document during;
  SyncStore::SetResult createDuring;
  {
    DescriptorsExhausted full;
    during = store.get("a.txt");
    // If the failed read passed for "never written", this unasserted create would be allowed and
    // would replace version 3 with version 1.
    createDuring = store.set("a.txt", std::nullopt, vf(1) + "{}");
  }
  EXPECT_FALSE(during.ok()) << "no descriptor left is not \"never written\"";
  EXPECT_NE(during.error.find("a.txt"), std::string::npos) << during.error;
  EXPECT_EQ(createDuring.outcome, SyncStore::SetOutcome::WriteFailed) << "a create must not replace version 3";
  EXPECT_EQ(store.get("a.txt").version, 3) << "the failure was not cached";
  EXPECT_EQ(synctest::readFile(dir.path() / "a.txt"), vf(3) + "{\"n\":3}");

  // A name that cannot be read as a file at all (here a folder) is an error, not version 0.
  std::filesystem::create_directory(dir.path() / "b.txt");
  EXPECT_FALSE(store.get("b.txt").ok());
  EXPECT_EQ(store.set("b.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::WriteFailed);
  JobHandler h(store, ServerConfig{.acceptUnsigned = true});
  EXPECT_TRUE(isRefusal(h.handle({{"plainJobs", getJob("b.txt")}}))) << "never answered as success";
}

TEST_F(SyncServerStore, TheLastVersionIsRefusedWithAClearError) {
  const int last = 2147483647;
  // The file is placed directly, one step below the largest int, since no test could get there
  // through set() one version at a time.
  synctest::writeFile(dir.path() / "a.txt", vf(last - 1) + "{}");
  FileStore store(dir.path(), false);
  EXPECT_EQ(store.set("a.txt", last - 1, vf(last) + "{\"x\":1}").outcome, SyncStore::SetOutcome::Stored);
  // The head is spelled out because vf takes an int and cannot express 2147483648. The assertion
  // is right, so it is the version after it that gets refused.
  SyncStore::SetResult r = store.set("a.txt", last, "2147483648 {}");
  EXPECT_EQ(r.outcome, SyncStore::SetOutcome::Invalid);
  EXPECT_NE(r.message.find("2147483647 is the last"), std::string::npos) << r.message;
  EXPECT_EQ(store.get("a.txt").version, last);
  // An outdated assertion is still answered as a mismatch at the end of the range, not as Invalid.
  EXPECT_EQ(store.set("a.txt", last - 1, vf(last) + "{}").outcome, SyncStore::SetOutcome::VersionMismatch);
}

TEST_F(SyncServerStore, HistoryHoldsEveryAcknowledgedVersion) {
  {
    FileStore store(dir.path(), true);
    ASSERT_EQ(store.set("a.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::Stored);
    ASSERT_EQ(store.set("a.txt", 1, vf(2) + "{\"k\":\"x\ny\"}").outcome, SyncStore::SetOutcome::Stored);
  }
  // A history entry is the document's length in bytes, a newline, the document and another
  // newline. The second document contains a newline of its own, so a reader must go by the length
  // and cannot split on lines.
  const std::string two = vf(1) + "{}";
  const std::string three = vf(2) + "{\"k\":\"x\ny\"}";
  const std::string expected =
      std::to_string(two.size()) + "\n" + two + "\n" + std::to_string(three.size()) + "\n" + three + "\n";
  EXPECT_EQ(synctest::readFile(dir.path() / "a.txt.history"), expected);

  // A crash after the rename but before the entry, and a torn entry, are both mended on opening.
  synctest::writeFile(dir.path() / "a.txt", vf(3) + "{\"v\":3}");
  // The last entry promises 40 bytes but fewer follow, which marks it as torn. Opening has to cut
  // it off and write a whole entry from the a.txt on disk. The check runs while the store is open,
  // so the mending is done by the constructor.
  synctest::writeFile(dir.path() / "a.txt.history", expected + "40\n" + vf(3) + "{\"v");
  {
    FileStore store(dir.path(), true);
    const std::string four = vf(3) + "{\"v\":3}";
    EXPECT_EQ(synctest::readFile(dir.path() / "a.txt.history"),
              expected + std::to_string(four.size()) + "\n" + four + "\n");
  }

  // A history that cannot be written fails the write and leaves the document as it was.
  std::filesystem::create_directory(dir.path() / "b.txt.history");
  synctest::writeFile(dir.path() / "c.txt", vf(4) + "{}");
  std::filesystem::create_directory(dir.path() / "c.txt.history");
  FileStore store(dir.path(), true);
  EXPECT_EQ(store.set("b.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::WriteFailed);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "b.txt")) << "the unacknowledged create was taken back";
  EXPECT_EQ(store.get("b.txt").version, 0);
  EXPECT_EQ(store.set("c.txt", 4, vf(5) + "{\"new\":1}").outcome, SyncStore::SetOutcome::WriteFailed);
  EXPECT_EQ(synctest::readFile(dir.path() / "c.txt"), vf(4) + "{}");
  EXPECT_EQ(store.get("c.txt").version, 4);
}

// Writes to many documents at once run side by side (sharing folder syncs); each document's versions
// still advance one at a time, every acknowledged write is in its history in order, and a race on
// one document acknowledges each version once.
TEST_F(SyncServerStore, ConcurrentWritesKeepEveryDocumentsHistoryAndVersions) {
  constexpr int kOwn = 8, kVersions = 20, kRacers = 4;
  // Each racer appends to its own slot, and the outer vector never grows, so the threads need no
  // lock here. The slots are read after the joins.
  std::vector<std::vector<std::pair<int, std::string>>> acked(kRacers);
  std::atomic<bool> readerSawBackwards{false};
  std::atomic<int> ownFailures{0};
  {
    FileStore store(dir.path(), true);
    std::vector<std::thread> threads;
    for (int d = 0; d < kOwn; ++d)
      threads.emplace_back([&, d] {
        const std::string name = "own" + std::to_string(d) + ".txt";
        for (int v = 1; v <= kVersions; ++v) {
          const auto assert = v == 1 ? std::nullopt : std::optional<int>(v - 1);
          // Nobody else writes this document, so each write must succeed. Failures are counted and
          // checked once all threads are done.
          if (store.set(name, assert, vf(v) + "{\"d\":" + std::to_string(d) + "}").outcome !=
              SyncStore::SetOutcome::Stored)
            ++ownFailures;
        }
      });
    for (int r = 0; r < kRacers; ++r)
      threads.emplace_back([&, r] {
        for (int i = 0; i < 25; ++i) {
          // The racers read, then try to write the next version. Several may see the same version,
          // and then one wins while the others move on without a retry. The r and i in the text
          // tell apart two racers' candidates for the same version.
          SyncStore::Document now = store.get("shared.txt");
          const std::string text =
              vf(now.version + 1) + "{\"r\":" + std::to_string(r) + ",\"i\":" + std::to_string(i) + "}";
          const auto assert = now.version == 0 ? std::nullopt : std::optional<int>(now.version);
          if (store.set("shared.txt", assert, text).outcome == SyncStore::SetOutcome::Stored)
            acked[r].emplace_back(now.version + 1, text);
        }
      });
    threads.emplace_back([&] {
      int last = 0;
      for (int i = 0; i < 2000; ++i) {
        // Reads run alongside the writer of own0.txt and may lag behind it, but must not return an
        // older version than an earlier read did.
        int v = store.get("own0.txt").version;
        if (v < last) readerSawBackwards = true;
        last = v;
      }
    });
    for (auto& t : threads) t.join();
  }
  EXPECT_EQ(ownFailures, 0);
  EXPECT_FALSE(readerSawBackwards);
  // Splits a history by its length lines. For an entry starting at 0 with the text "13", nl is 2,
  // the document takes bytes 3 to 15, and the next entry starts at 2 + 1 + 13 + 1 = 17.
  auto entries = [&](const std::string& name) {
    std::vector<std::string> out;
    const std::string h = synctest::readFile(dir.path() / (name + ".history"));
    for (std::size_t at = 0; at < h.size();) {
      std::size_t nl = h.find('\n', at);
      std::size_t len = std::stoul(h.substr(at, nl - at));
      out.push_back(h.substr(nl + 1, len));
      at = nl + 1 + len + 1;
    }
    return out;
  };
  FileStore reopened(dir.path(), true);
  for (int d = 0; d < kOwn; ++d) {
    const std::string name = "own" + std::to_string(d) + ".txt";
    EXPECT_EQ(reopened.get(name).version, kVersions) << name;
    std::vector<std::string> h = entries(name);
    ASSERT_EQ(h.size(), static_cast<std::size_t>(kVersions)) << name;
    // Versions start at 1 and have no gaps, so entry v - 1 holds version v.
    for (int v = 1; v <= kVersions; ++v) EXPECT_EQ(h[v - 1], vf(v) + "{\"d\":" + std::to_string(d) + "}");
  }
  std::vector<std::string> shared = entries("shared.txt");
  std::set<int> versions;
  for (const auto& mine : acked)
    for (const auto& [v, text] : mine) {
      // insert() reports false for a version already in the set, which would mean that two racers
      // were both told they had stored it.
      EXPECT_TRUE(versions.insert(v).second) << "version " << v << " acknowledged twice";
      ASSERT_LE(static_cast<std::size_t>(v), shared.size());
      EXPECT_EQ(shared[v - 1], text) << "acknowledged version " << v << " is not the one in the history";
    }
  // The reverse check: a history entry without an acknowledgement would mean a write was stored
  // although its caller was told it failed.
  EXPECT_EQ(versions.size(), shared.size()) << "every stored version was acknowledged to someone";
  EXPECT_EQ(reopened.get("shared.txt").version, static_cast<int>(shared.size()));
}

// What a crash after the journal's sync but before the files were written leaves is put right on
// opening: documents older than their last entry, missing or damaged are rewritten, histories get
// the entries they lack in order, a torn last entry is ignored, and the journal is emptied.
TEST_F(SyncServerStore, OpeningReplaysTheJournal) {
  const std::string a1 = vf(1) + "{}", a2 = vf(2) + "{\"a\":2}", b1 = vf(1) + "{\"b\":1}", c3 = vf(3) + "{\"c\":3}";
  // The documents start from different states: a.txt is one version behind the journal, b.txt is
  // missing and c.txt is damaged. a.txt's history already holds version 1, which the journal holds
  // too, so replaying must not add it twice.
  synctest::writeFile(dir.path() / "a.txt", a1);
  synctest::writeFile(dir.path() / "a.txt.history", std::to_string(a1.size()) + "\n" + a1 + "\n");
  synctest::writeFile(dir.path() / "c.txt", "torn{");
  const std::string torn = journalEntry("d.txt", vf(1) + "{}");
  // The last entry lacks its final 3 bytes and is followed by 300 zero bytes. Zero bytes after the
  // content must be read as the end of the journal, not as more entries.
  synctest::writeFile(dir.path() / ".journal", journalEntry("a.txt", a1) + journalEntry("a.txt", a2) +
                                                   journalEntry("b.txt", b1) + journalEntry("c.txt", c3) +
                                                   torn.substr(0, torn.size() - 3) + std::string(300, '\0'));
  {
    FileStore store(dir.path(), true);
    EXPECT_EQ(store.get("a.txt").text, a2);
    EXPECT_EQ(store.get("b.txt").text, b1);
    EXPECT_EQ(store.get("c.txt").text, c3);
    EXPECT_EQ(store.get("d.txt").version, 0) << "a torn entry was never acknowledged";
    EXPECT_EQ(synctest::readFile(dir.path() / ".journal"), "");
    // Writes go on from there, through the journal again.
    EXPECT_EQ(store.set("a.txt", 2, vf(3) + "{}").outcome, SyncStore::SetOutcome::Stored);
    // parseJournal counts the entries and ignores what may follow them. There is just one, because
    // opening emptied the journal after the replay.
    EXPECT_EQ(parseJournal(synctest::readFile(dir.path() / ".journal")).size(), 1u);
  }
  auto entry = [](const std::string& d) { return std::to_string(d.size()) + "\n" + d + "\n"; };
  EXPECT_EQ(synctest::readFile(dir.path() / "a.txt.history"), entry(a1) + entry(a2) + entry(vf(3) + "{}"));
  EXPECT_EQ(synctest::readFile(dir.path() / "b.txt.history"), entry(b1));
  EXPECT_EQ(synctest::readFile(dir.path() / "c.txt.history"), entry(c3));
  EXPECT_EQ(synctest::readFile(dir.path() / ".journal"), "") << "a store that closes syncs and empties it";
}

// Past its size limit the journal is emptied once the files it covers are synced; nothing is lost.
TEST_F(SyncServerStore, TheJournalIsEmptiedPastItsLimit) {
  FileStore::Settings settings;
  settings.keepHistory = true;
  settings.journalBytes = 2000;
  {
    FileStore store(dir.path(), settings);
    // 80 versions, each with its number in the text, so that every one can be searched for in the
    // history later. Together they exceed the 2000 bytes, which forces the journal to be emptied
    // along the way.
    for (int v = 1; v <= 80; ++v)
      ASSERT_EQ(store
                    .set("a.txt", v == 1 ? std::nullopt : std::optional<int>(v - 1),
                         vf(v) + "{\"v\":" + std::to_string(v) + "}")
                    .outcome,
                SyncStore::SetOutcome::Stored);
    // The size that counts is the used part, up to the first zero byte, or the whole file if there
    // is none. The 200 bytes above the limit leave room for the entry that crosses it.
    EXPECT_LT(synctest::readFile(dir.path() / ".journal").find('\0') == std::string::npos
                  ? synctest::readFile(dir.path() / ".journal").size()
                  : synctest::readFile(dir.path() / ".journal").find('\0'),
              2200u);
  }
  FileStore reopened(dir.path(), true);
  EXPECT_EQ(reopened.get("a.txt").version, 80);
  const std::string h = synctest::readFile(dir.path() / "a.txt.history");
  for (int v = 1; v <= 80; ++v) EXPECT_NE(h.find(vf(v) + "{\"v\":" + std::to_string(v) + "}"), std::string::npos) << v;
}

TEST_F(SyncServerStore, UnfinishedWritesAreSweptAtStartUp) {
  // A leftover temporary file carries the document's name and a valid version 9. It must be
  // deleted and not adopted, so a.txt still reads as version 0.
  synctest::writeFile(dir.path() / ".a.txt.tmp.4242.7", vf(9) + "{}");
  synctest::writeFile(dir.path() / "keep.txt", vf(1) + "{}");
  FileStore store(dir.path(), false);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / ".a.txt.tmp.4242.7"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "keep.txt"));
  EXPECT_EQ(store.get("a.txt").version, 0);
}

TEST_F(SyncServerStore, TheCacheHoldsOnlyWhatExistsWithinItsBudget) {
  FileStore store(dir.path(), FileStore::Settings{.cacheBytes = 1000});
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(store.get("missing" + std::to_string(i) + ".txt").version, 0);
  EXPECT_EQ(store.stats().cachedDocuments, 0u) << "names that were never written cost nothing";
  const std::string scene = "{\"pad\":\"" + std::string(80, 'p') + "\"}";
  // Each document is over 90 bytes, so 50 of them cannot fit in 1000 and older ones have to leave
  // the cache.
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(store.set("d" + std::to_string(i) + ".txt", std::nullopt, vf(1) + scene).outcome,
              SyncStore::SetOutcome::Stored);
  EXPECT_LE(store.stats().cachedBytes, 1000u);
  EXPECT_GT(store.stats().cachedDocuments, 0u);
  // Documents dropped from the cache are read from disk again with the same text, and reading them
  // back must keep to the budget as well.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(store.get("d" + std::to_string(i) + ".txt").text, vf(1) + scene) << i;
  EXPECT_LE(store.stats().cachedBytes, 1000u);
}

TEST_F(SyncServerStore, WatchersHearOfTheNextVersionOnce) {
  FileStore store(dir.path(), false);
  SyncStore::Document now;
  // watch() returns 0 and registers nothing when the stored version already differs from the given
  // one, and now receives the current document. Any other return value is the id that unwatch()
  // takes.
  EXPECT_EQ(store.watch(
                "a.txt", 5, [](const SyncStore::Document&) {}, now),
            0u)
      << "differs at once";
  EXPECT_EQ(now.version, 0);
  std::vector<int> heard;
  std::uint64_t kept = store.watch(
      "a.txt", 0, [&](const SyncStore::Document& d) { heard.push_back(d.version); }, now);
  std::uint64_t dropped = store.watch(
      "a.txt", 0, [&](const SyncStore::Document&) { heard.push_back(-1); }, now);
  ASSERT_NE(kept, 0u);
  // Removed before any write, so its callback must not run. A -1 in heard would show that it did.
  EXPECT_TRUE(store.unwatch(dropped));
  ASSERT_EQ(store.set("a.txt", std::nullopt, vf(1) + "{}").outcome, SyncStore::SetOutcome::Stored);
  ASSERT_EQ(store.set("a.txt", 1, vf(2) + "{}").outcome, SyncStore::SetOutcome::Stored);
  // Only version 1 is heard, as a watcher is used up by its first call. heard is read without
  // waiting, so this counts on set() calling the watchers before it returns.
  EXPECT_EQ(heard, std::vector<int>{1});
  EXPECT_FALSE(store.unwatch(kept)) << "already called";
  EXPECT_EQ(store.stats().watchers, 0u);
}

TEST_F(SyncServerStore, HandlerAnswersInProtocolTerms) {
  FileStore store(dir.path(), false);
  ServerConfig config;
  config.acceptUnsigned = true;
  config.maxDocumentBytes = 100;
  JobHandler h(store, config);
  // A document never written is answered as a success at version 0 with nothing after the version,
  // so a client can tell it from a refusal.
  EXPECT_EQ(h.handle({{"plainJobs", getJob("a.txt")}}), "success:" + vf(0));
  EXPECT_EQ(h.handle({{"plainJobs", setJob("a.txt", 1, "{}")}}), "success");
  EXPECT_EQ(h.handle({{"plainJobs", getJob("a.txt")}}), "success:" + vf(1) + "{}");
  EXPECT_EQ(h.handle({{"plainJobs", setJob("a.txt", 2, "{}", 0)}}), "ver_err");
  EXPECT_EQ(h.handle({{"plainJobs", setJob("a.txt", 2, "{\"b\":2}", 1)}}), "success");
  // The listener knows version 1 and the store is at 2, so the answer comes at once with the new
  // document.
  EXPECT_EQ(h.handle({{"plainJobs", getJob("a.txt", 1)}}), "success:" + vf(2) + "{\"b\":2}");
  EXPECT_TRUE(isRefusal(h.handle({{"plainJobs", setJob("a.txt", 3, std::string(200, 'x'), 2)}})));
  EXPECT_TRUE(isRefusal(h.handle({{"plainJobs", getJob("../a.txt")}})));
  EXPECT_TRUE(isRefusal(h.handle({{"plainJobs", "[{\"cmd\":\"rm\",\"relPath\":\"a.txt\"}]"}})));
}

class SyncServerProcess : public testing::Test {
 protected:
  // A fatal failure in SetUp makes the framework skip the test body, so no test talks to a server
  // that did not start.
  void SetUp() override { ASSERT_TRUE(server.start()) << server.stderrText(); }
  // A signed job by POST: the job and its hash go through files, so nothing needs shell quoting.
  CurlResult post(const std::string& job, const std::string& hash) {
    std::string jobFile = (server.folder() / ("job" + std::to_string(++files_))).string();
    synctest::writeFile(jobFile, job);
    return curl("--data-urlencode hashJobs@" + jobFile + " --data-urlencode hash=" + hash + " " + server.endpoint());
  }
  CurlResult postSigned(const std::string& job) {
    return post(job, engine::sha256Hex(job + server.options().salt + server.options().secret));
  }
  // The single quotes keep the shell from acting on "?" and "&". The job itself cannot break them,
  // because queryEscape turns every quote into %27.
  CurlResult getSigned(const std::string& job) {
    return curl("'" + server.endpoint() + "?hashJobs=" + queryEscape(job) +
                "&hash=" + engine::sha256Hex(job + server.options().salt + server.options().secret) + "'");
  }
  // Query escaping as the sync client does it for ASCII: everything but letters and digits as %XX
  // (curl's own --data-urlencode writes a space as "+", which this protocol reads as a plus).
  static std::string queryEscape(const std::string& s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Going through unsigned char matters twice: isalnum is undefined for negative values, and the
    // shifts below index kHex. '[' is 0x5B, so it picks kHex[5] and kHex[11] and becomes %5B.
    for (unsigned char c : s) {
      if (std::isalnum(c)) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      }
    }
    return out;
  }

  // The hold of one second lets an unanswered listen end quickly. The body limit of 100000 bytes
  // is what the oversized request further down runs into.
  ServerProcess server{ServerProcess::Options{.holdSeconds = 1.0, .extra = {"--max-body", "100000"}}};
  int files_ = 0;
};

TEST_F(SyncServerProcess, GetSetVerErrAndLongPoll) {
  EXPECT_EQ(getSigned(getJob("ctx.txt")).body, "success:" + vf(0));
  EXPECT_EQ(postSigned(setJob("ctx.txt", 1, R"({"A":{"pos":[1,2,3]}})")).body, "success");
  CurlResult r = getSigned(getJob("ctx.txt"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "success:" + vf(1) + R"({"A":{"pos":[1,2,3]}})");
  EXPECT_EQ(postSigned(setJob("ctx.txt", 2, "{}", 0)).body, "ver_err");
  EXPECT_EQ(postSigned(setJob("ctx.txt", 2, "{}")).body, "ver_err") << "no assertion: only creates";

  // A held listen returns when the hold (1 s) ends, with the same version...
  EXPECT_EQ(getSigned(getJob("ctx.txt", 1)).body, "success:" + vf(1) + R"({"A":{"pos":[1,2,3]}})");
  // ...or as soon as another request stores a new version.
  std::string listenAnswer;
  std::thread listener([&] { listenAnswer = getSigned(getJob("ctx.txt", 1)).body; });
  // Long enough for the listen to reach the server, yet well within the hold of one second, so the
  // write arrives while it is being held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(postSigned(setJob("ctx.txt", 2, R"({"B":1})", 1)).body, "success");
  listener.join();
  EXPECT_EQ(listenAnswer, "success:" + vf(2) + R"({"B":1})");
  EXPECT_EQ(server.document("ctx"), vf(2) + R"({"B":1})");
}

TEST_F(SyncServerProcess, RefusedRequestsWriteNothing) {
  const std::string outside = (server.folder() / "x.txt").string();
  const std::string badPaths[] = {
      "../x.txt", "a/b.txt", outside, "..\\\\x.txt", "a\\u0000b.txt", std::string(200, 'a') + ".txt", "x.php", ""};
  for (const std::string& p : badPaths) {
    CurlResult r = postSigned(R"([{"cmd":"set","relPath":")" + p + R"(", "data":"1          {}"}])");
    EXPECT_TRUE(isRefusal(r.body)) << p << " -> " << r.body;
  }
  // Signatures: wrong, missing, unsigned.
  const std::string job = setJob("ctx.txt", 1, "{}");
  // 64 zeros have the right form and fail on comparison, while "abc" fails on its form. The
  // messages differ, so each check is seen to work.
  EXPECT_EQ(post(job, std::string(64, '0')).body, "error: bad signature");
  EXPECT_EQ(post(job, "abc").body, "error: hashJobs needs a 64-digit hash");
  synctest::writeFile(server.folder() / "plain", job);
  EXPECT_EQ(curl("--data-urlencode plainJobs@" + (server.folder() / "plain").string() + " " + server.endpoint()).body,
            "error: unsigned jobs are not accepted");
  EXPECT_TRUE(isRefusal(curl("'" + server.endpoint() + "?hashJobs=%00&hash=%00'").body));
  EXPECT_EQ(curl(server.baseUrl() + "/other.php").status, 404);

  // Oversized request body and request line.
  std::string huge = "plainJobs=" + std::string(200000, 'a');
  synctest::writeFile(server.folder() / "huge", huge);
  EXPECT_EQ(curl("--data-binary @" + (server.folder() / "huge").string() + " " + server.endpoint()).status, 413);
  EXPECT_EQ(curl("'" + server.endpoint() + "?plainJobs=" + std::string(20000, 'a') + "'").status, 414);

  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(server.folder() / "b.txt"));
  for (const auto& e : std::filesystem::directory_iterator(server.dataDir())) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n == ".lock" || n == ".journal") << "nothing was stored: " << n;
  }
  // The journal's entries are counted rather than its file size, since the file may hold zero
  // bytes without any entry.
  EXPECT_EQ(lxsyncserver::parseJournal(synctest::readFile(server.dataDir() / ".journal")).size(), 0u);
  // Still serving.
  EXPECT_EQ(postSigned(job).body, "success");
  const std::string log = server.stderrText();
  EXPECT_EQ(log.find(server.options().secret), std::string::npos) << "the secret is never logged";
}

TEST(SyncServerCommandLine, HelpAndRefusedStartUps) {
  std::string out;
  FILE* p = ::popen((synctest::serverBinary() + " --help").c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output is read to its end first, so the program is not cut off while writing. pclose()
  // then returns its exit status, and --help has to end with 0.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_NE(out.find("--secret-file"), std::string::npos);
  EXPECT_NE(out.find("--accept-unsigned"), std::string::npos);

  TempDir dir;
  std::string base = synctest::serverBinary() + " --port 0 --data " + (dir.path() / "d").string();
  // std::system returns only when the command has ended, so a server that did start here would
  // hang the test rather than fail it. Each call must therefore be refused at start-up with a
  // non-zero status.
  EXPECT_NE(std::system((base + " >/dev/null 2>&1").c_str()), 0) << "no secret and not --accept-unsigned";
  EXPECT_NE(std::system((base + " --secret-file " + (dir.path() / "missing").string() + " >/dev/null 2>&1").c_str()),
            0);
  EXPECT_NE(std::system((synctest::serverBinary() + " --port 0 >/dev/null 2>&1").c_str()), 0) << "no data folder";
  // --accept-unsigned removes the need for a secret, which leaves the unknown option as the reason
  // to refuse.
  EXPECT_NE(std::system((base + " --accept-unsigned --bogus >/dev/null 2>&1").c_str()), 0);
}

TEST(SyncServerCommandLine, SecretFromTheEnvironmentAndUnsignedWhenAllowed) {
  const std::string job = getJob("a.txt");
  {
    ServerProcess::Options o;
    o.secret = "";
    ::setenv("LXSYNC_SECRET", "secret-from-env", 1);
    ServerProcess s(o);
    // The child takes over the environment as it starts, so the variable is needed only for this
    // call. The result is kept in a variable because a failing ASSERT returns at once, and the
    // variable would stay set for the tests that follow.
    bool started = s.start();
    ::unsetenv("LXSYNC_SECRET");
    ASSERT_TRUE(started) << s.stderrText();
    synctest::writeFile(s.folder() / "job", job);
    // The salt comes from the options and the secret from the environment, so a matching hash
    // shows that the server picked up the variable.
    const std::string hash = engine::sha256Hex(job + o.salt + "secret-from-env");
    EXPECT_EQ(curl("--data-urlencode hashJobs@" + (s.folder() / "job").string() + " --data-urlencode hash=" + hash +
                   " " + s.endpoint())
                  .body,
              "success:" + vf(0));
    EXPECT_EQ(curl("--data-urlencode plainJobs@" + (s.folder() / "job").string() + " " + s.endpoint()).body,
              "error: unsigned jobs are not accepted");
  }
  // The second server starts after the variable is gone, and has to come up without any secret
  // because unsigned jobs are allowed. The same plain job that was refused above is answered now.
  ServerProcess::Options o;
  o.secret = "";
  o.acceptUnsigned = true;
  ServerProcess s(o);
  ASSERT_TRUE(s.start()) << s.stderrText();
  synctest::writeFile(s.folder() / "job", job);
  EXPECT_EQ(curl("--data-urlencode plainJobs@" + (s.folder() / "job").string() + " " + s.endpoint()).body,
            "success:" + vf(0));
}

}  // namespace
